# `make cross`: the Windows side built on this Linux machine with MinGW-w64
# (cmake/mingw-w64.cmake). The platform module, which needs nothing but the system, is linked
# with GoogleTest (built from Debian's source package) into platform_test and run under Wine,
# together with the manifest of the program. Every other module is compiled for Windows into
# objects against this machine's copies of the libraries' headers, which are the same on both
# systems; Debian has no Windows builds of those libraries to link with.
find_package(Threads REQUIRED)
talvex_module(platform DEPS Threads::Threads)
target_link_libraries(talvex_platform PUBLIC shell32 ole32 advapi32)

set(host_headers ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers}/openssl)
foreach(entry sqlite3.h zlib.h zconf.h httplib.h plist nlohmann unicode)
  file(CREATE_LINK /usr/include/${entry} ${host_headers}/${entry} SYMBOLIC)
endforeach()
# OpenSSL keeps two of its headers in the architecture's folder.
file(GLOB openssl_headers /usr/include/openssl/*.h /usr/include/x86_64-linux-gnu/openssl/*.h)
foreach(header ${openssl_headers})
  get_filename_component(name ${header} NAME)
  file(CREATE_LINK ${header} ${host_headers}/openssl/${name} SYMBOLIC)
endforeach()

foreach(module sources opening reading export capture window main)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${module}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "${TALVEX_NOT_THIS_PLATFORM}")
  # No libimobiledevice for Windows here: the stand-in client is the one built.
  list(FILTER sources EXCLUDE REGEX "/device_client_imobiledevice\\.cpp$")
  add_library(talvex_windows_${module} OBJECT ${sources})
  target_include_directories(talvex_windows_${module} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_include_directories(talvex_windows_${module} SYSTEM PRIVATE ${host_headers})
  talvex_warnings(talvex_windows_${module})
endforeach()
target_compile_definitions(talvex_windows_main PRIVATE TALVEX_VERSION="${PROJECT_VERSION}")

add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
enable_language(RC)
configure_file(packaging/windows/talvex.manifest.in ${PROJECT_BINARY_DIR}/packaging/talvex.manifest
               @ONLY)
configure_file(packaging/windows/talvex.rc ${PROJECT_BINARY_DIR}/packaging/talvex.rc COPYONLY)
file(GLOB platform_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/platform/*_test.cpp)
list(FILTER platform_tests EXCLUDE REGEX "_(posix|mac|linux)_test\\.cpp$")
add_executable(platform_test ${platform_tests} ${PROJECT_SOURCE_DIR}/tests/support/temp_dir.cpp
               ${PROJECT_BINARY_DIR}/packaging/talvex.rc)
target_include_directories(platform_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(platform_test PRIVATE talvex_platform GTest::gtest_main)
talvex_warnings(platform_test)

enable_testing()
add_test(NAME platform_test COMMAND platform_test --gtest_filter=-InterruptCleanup* --gtest_color=no)
# Wine delivers Ctrl-C only to a program that has a console, which it makes from a terminal:
# `script` gives the run one.
add_test(NAME platform_interrupt
         COMMAND script -qec "${TALVEX_WINE} $<TARGET_FILE:platform_test> --gtest_filter=InterruptCleanup* --gtest_color=no"
                 /dev/null)
# Wine's own diagnostics would bury the tests' output.
set_tests_properties(platform_test platform_interrupt PROPERTIES ENVIRONMENT "WINEDEBUG=-all"
                     TIMEOUT 300)
