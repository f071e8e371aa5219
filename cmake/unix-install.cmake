# What the Linux install holds: both programs, their manual pages compressed
# (man reads them so, and Debian requires it), and, under share/doc/meldotub,
# the copyright file and the changelog a Debian package must carry. The
# compressed files are made when CMake configures, and again whenever a page
# or the changelog changes, so that any build target installs them.
include(GNUInstallDirs)
install(TARGETS meldotub meldotub-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# gzip -n: no name and no time stamp inside, so the same page gives the same
# bytes on every build.
function(meldotub_gzip source compressed)
  execute_process(COMMAND gzip -n -9 -c ${source} OUTPUT_FILE ${compressed}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${source}: ${status}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()

set(pages "")
foreach(page meldotub meldotub-check)
  meldotub_gzip(${PROJECT_SOURCE_DIR}/${page}.1 ${CMAKE_BINARY_DIR}/${page}.1.gz)
  list(APPEND pages ${CMAKE_BINARY_DIR}/${page}.1.gz)
endforeach()
install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# A native package's changelog is changelog.gz, its newest entry the package's
# version.
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${CMAKE_BINARY_DIR}/changelog @ONLY)
meldotub_gzip(${CMAKE_BINARY_DIR}/changelog ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${CMAKE_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
