# `make cross`: the Windows side built on this Linux machine with MinGW-w64
# (cmake/mingw-w64.cmake) and tested under Wine.
#
# With TALVEX_WINDOWS_PREFIX (the folder scripts/build-windows-deps prints) the libraries are the
# Windows builds made there from Debian's source packages: the top CMakeLists.txt then builds
# every module and links talvex.exe against the targets made here. Without it only the platform
# module, which needs nothing but the system, is linked, and every other module is compiled into
# objects against this machine's copies of the libraries' headers.
set(TALVEX_WINDOWS_PREFIX "" CACHE PATH "Windows builds of the libraries (scripts/build-windows-deps)")

# JSON for Modern C++ is header-only and the same on both systems: this machine's copy serves.
set(host_headers ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
file(CREATE_LINK /usr/include/nlohmann ${host_headers}/nlohmann SYMBOLIC)

add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
enable_testing()
# Wine's own diagnostics would bury the tests' output. Wine sets the zone of its Windows from the
# TZ it starts with (the programs' own TZ changes nothing on Windows): UTC, whatever this machine's.
set(TALVEX_WINE_ENVIRONMENT "WINEDEBUG=-all;TZ=UTC")
enable_language(RC)
configure_file(packaging/windows/talvex.manifest.in ${PROJECT_BINARY_DIR}/packaging/talvex.manifest
               @ONLY)
configure_file(packaging/windows/talvex.rc ${PROJECT_BINARY_DIR}/packaging/talvex.rc COPYONLY)

if(TALVEX_WINDOWS_PREFIX)
  set(prefix ${TALVEX_WINDOWS_PREFIX})
  if(NOT EXISTS ${prefix}/.complete)
    message(FATAL_ERROR "${prefix} is not a finished build of scripts/build-windows-deps")
  endif()
  # One imported target per library, named as the Linux build's find modules name them.
  function(talvex_windows_library name)
    cmake_parse_arguments(L "" "" "FILES;LINKS;DEFINES" ${ARGN})
    add_library(${name} INTERFACE IMPORTED GLOBAL)
    target_include_directories(${name} SYSTEM INTERFACE ${prefix}/include)
    target_link_libraries(${name} INTERFACE ${L_FILES} ${L_LINKS})
    target_compile_definitions(${name} INTERFACE ${L_DEFINES})
  endfunction()
  talvex_windows_library(SQLite::SQLite3 FILES ${prefix}/lib/libsqlite3.a)
  talvex_windows_library(OpenSSL::Crypto FILES ${prefix}/lib/libcrypto.a LINKS ws2_32 crypt32 user32)
  # ICU's headers mark its functions as imported from a DLL unless told it is linked statically.
  talvex_windows_library(ICU::uc FILES ${prefix}/lib/libsicuuc.a ${prefix}/lib/libsicudt.a
                         DEFINES U_STATIC_IMPLEMENTATION)
  talvex_windows_library(ICU::i18n FILES ${prefix}/lib/libsicuin.a ${prefix}/lib/libsicuuc.a
                         ${prefix}/lib/libsicudt.a DEFINES U_STATIC_IMPLEMENTATION)
  talvex_windows_library(ZLIB::ZLIB FILES ${CMAKE_FIND_ROOT_PATH}/lib/libz.a)
  talvex_windows_library(PkgConfig::PLIST FILES ${prefix}/lib/libplist-2.0.dll.a)
  # qpdf with its own crypto (the secure random numbers from advapi32), its JPEG library and zlib;
  # only its current API, as on Linux.
  talvex_windows_library(PkgConfig::QPDF FILES ${prefix}/lib/libqpdf.a ${prefix}/lib/libjpeg.a
                         ${CMAKE_FIND_ROOT_PATH}/lib/libz.a LINKS advapi32
                         DEFINES POINTERHOLDER_TRANSITION=4)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${host_headers})
  # cpp-httplib whole in its header (Debian's own splits it into a Linux library).
  talvex_windows_library(PkgConfig::HTTPLIB LINKS ws2_32 crypt32)
  # The DLLs talvex.exe needs beside it (the compiler's runtime is linked statically).
  set(TALVEX_WINDOWS_DLLS ${prefix}/bin/libplist-2.0.dll)
  set(TALVEX_WITH_IMOBILEDEVICE OFF)
  return()
endif()

find_package(Threads REQUIRED)
talvex_module(platform DEPS Threads::Threads)
target_link_libraries(talvex_platform PUBLIC shell32 ole32 advapi32)

file(MAKE_DIRECTORY ${host_headers}/openssl)
foreach(entry sqlite3.h zlib.h zconf.h httplib.h plist unicode qpdf)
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
target_compile_definitions(talvex_windows_export PRIVATE POINTERHOLDER_TRANSITION=4)
include(${CMAKE_CURRENT_LIST_DIR}/windows_tests.cmake)
