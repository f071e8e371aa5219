# cpack --config <build>/CPackConfig.cmake -B <folder>: a .deb of a Linux build
# (both programs, both manual pages), a .zip of the Windows build (what
# windows-install.cmake installs, in a folder of the package's name).
set(CPACK_PACKAGE_NAME meldotub)
set(CPACK_PACKAGE_VENDOR "meldotub")
set(CPACK_PACKAGE_CONTACT "meldotub developers <meldotub@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "AVR firmware (Intel HEX) to a serial programming bit stream, and its checker")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "meldotub converts AVR firmware, given as an Intel HEX file, into image text, a\n"
       "programming script and a bit stream that is clocked into a chip through its\n"
       "serial programming interface. meldotub-check replays the bit stream on a model\n"
       "of the part and tells whether it programs exactly the firmware.")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # The libraries the programs load, as dpkg-shlibdeps (dpkg-dev) finds them.
  find_program(MELDOTUB_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(MELDOTUB_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
  endif()
endif()

include(CPack)
