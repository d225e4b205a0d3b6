# talvex.exe as `make cross` links it: the DLLs it needs are copied beside it, so that it runs
# from its build folder under Wine as it will from its installed folder.
foreach(dll ${TALVEX_WINDOWS_DLLS})
  get_filename_component(name ${dll} NAME)
  add_custom_command(TARGET talvex POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -E copy_if_different ${dll} $<TARGET_FILE_DIR:talvex>/${name})
endforeach()

# The program starts, finds its DLLs and answers under Wine, with a Windows default folder.
add_test(NAME talvex_help COMMAND talvex --help)
set_tests_properties(talvex_help PROPERTIES ENVIRONMENT "${TALVEX_WINE_ENVIRONMENT}" TIMEOUT 120
                     PASS_REGULAR_EXPRESSION "--out OUT +output folder \\(default: [A-Za-z]:\\\\")

# The installer and the portable .zip (packaging/windows/make-packages), checked as a user
# installs them: a silent install for the user and for all users, the installed program's help
# and an export, a silent uninstall, and the unpacked .zip (packaging/windows/check-installer).
find_program(TALVEX_MAKENSIS makensis)
set(windows_packages ${PROJECT_BINARY_DIR}/talvex-${PROJECT_VERSION}-windows-x64)
add_custom_target(windows_packages
  COMMAND ${PROJECT_SOURCE_DIR}/packaging/windows/make-packages ${PROJECT_BINARY_DIR} ${PROJECT_VERSION}
  DEPENDS talvex
  COMMENT "Making the Windows installer and the portable .zip")
add_test(NAME windows_installer
         COMMAND ${CMAKE_COMMAND} -E env WINE=${TALVEX_WINE}
                 ${PROJECT_SOURCE_DIR}/packaging/windows/check-installer ${windows_packages}-setup.exe
                 ${windows_packages}.zip $<TARGET_FILE:talvex_make_demo>)
set_tests_properties(windows_installer PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE)

# One source exported on Linux and under Wine gives the same bytes (the Linux program is the one
# `make build` left in TALVEX_LINUX_BUILD; skipped without it).
set(TALVEX_LINUX_BUILD ${PROJECT_SOURCE_DIR}/build CACHE PATH "A Linux build folder to compare exports with")
add_test(NAME same_export_as_linux
         COMMAND ${CMAKE_COMMAND} -E env WINE=${TALVEX_WINE}
                 ${PROJECT_SOURCE_DIR}/tests/windows/check-same-export $<TARGET_FILE:talvex>
                 $<TARGET_FILE:talvex_make_demo> ${TALVEX_LINUX_BUILD})
set_tests_properties(same_export_as_linux PROPERTIES TIMEOUT 300 SKIP_REGULAR_EXPRESSION "SKIPPED")
