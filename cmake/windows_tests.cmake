# The tests `make cross` runs under Wine (CMAKE_CROSSCOMPILING_EMULATOR). Included by
# cmake/windows_check.cmake, or by the top CMakeLists.txt once talvex.exe is linked.
# The platform module's tests, built with the manifest the program carries.
file(GLOB platform_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/platform/*_test.cpp)
list(FILTER platform_tests EXCLUDE REGEX "_(posix|mac|linux)_test\\.cpp$")
add_executable(platform_test ${platform_tests} ${PROJECT_SOURCE_DIR}/tests/support/temp_dir.cpp
               ${PROJECT_BINARY_DIR}/packaging/talvex.rc)
target_include_directories(platform_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(platform_test PRIVATE talvex_platform GTest::gtest_main)
talvex_warnings(platform_test)
# A program that hangs with a child of its own, for the limit of run_and_wait.
add_executable(talvex_hanging_parent ${PROJECT_SOURCE_DIR}/tests/windows/hanging_parent.cpp)
target_link_libraries(talvex_hanging_parent PRIVATE shell32)
talvex_warnings(talvex_hanging_parent)
target_compile_definitions(platform_test PRIVATE
                           TALVEX_HANGING_PARENT="$<TARGET_FILE:talvex_hanging_parent>")
add_dependencies(platform_test talvex_hanging_parent)

add_test(NAME platform_test COMMAND platform_test --gtest_filter=-InterruptCleanup* --gtest_color=no)
# Wine delivers Ctrl-C only to a program that has a console, which it makes from a terminal:
# `script` gives the run one.
add_test(NAME platform_interrupt
         COMMAND script -qec "${TALVEX_WINE} $<TARGET_FILE:platform_test> --gtest_filter=InterruptCleanup* --gtest_color=no"
                 /dev/null)
set_tests_properties(platform_test platform_interrupt PROPERTIES
                     ENVIRONMENT "${TALVEX_WINE_ENVIRONMENT}" TIMEOUT 300)
