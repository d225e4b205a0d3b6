# The libraries Talvex links, as this system provides them.
find_package(PkgConfig REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(QPDF REQUIRED IMPORTED_TARGET libqpdf)
# Only qpdf's current API: without this its headers warn about the old smart pointer.
set_property(TARGET PkgConfig::QPDF APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS
             POINTERHOLDER_TRANSITION=4)
pkg_check_modules(IMOBILEDEVICE IMPORTED_TARGET libimobiledevice-1.0 libusbmuxd-2.0)
option(TALVEX_WITH_IMOBILEDEVICE "Capture from an iPhone on USB through libimobiledevice"
       ${IMOBILEDEVICE_FOUND})
if(TALVEX_WITH_IMOBILEDEVICE AND NOT IMOBILEDEVICE_FOUND)
  message(FATAL_ERROR "TALVEX_WITH_IMOBILEDEVICE needs libimobiledevice-1.0 and libusbmuxd-2.0 "
                      "(scripts/install-deps installs them)")
endif()

