# What a Windows user unpacks into one folder: meldotub.exe, meldotub-check.exe,
# README.md, and the manual pages as plain text (meldotub.txt,
# meldotub-check.txt), since Windows has no man. groff renders them on the
# build machine; without it the folder holds the programs and the README.
install(TARGETS meldotub meldotub-check RUNTIME DESTINATION .)
install(FILES README.md DESTINATION .)

find_program(MELDOTUB_GROFF groff)
find_program(MELDOTUB_COL col)
if(NOT CMAKE_HOST_UNIX OR NOT MELDOTUB_GROFF OR NOT MELDOTUB_COL)
  message(WARNING "groff or col not found (Debian: groff-base, bsdextrautils): "
                  "the Windows package gets no text of the manual pages")
  return()
endif()

set(pages_as_text "")
foreach(page meldotub meldotub-check)
  set(text ${CMAKE_BINARY_DIR}/${page}.txt)
  # ASCII with overstrikes for bold and underline (-P-c), which col removes.
  add_custom_command(OUTPUT ${text}
    COMMAND sh -c "\"$0\" -man -Tascii -P-c \"$1\" | \"$2\" -bx >\"$3\""
            ${MELDOTUB_GROFF} ${PROJECT_SOURCE_DIR}/${page}.1 ${MELDOTUB_COL} ${text}
    DEPENDS ${PROJECT_SOURCE_DIR}/${page}.1
    COMMENT "Rendering ${page}.1 as text"
    VERBATIM)
  list(APPEND pages_as_text ${text})
endforeach()
add_custom_target(manual_pages_as_text ALL DEPENDS ${pages_as_text})
install(FILES ${pages_as_text} DESTINATION .)
