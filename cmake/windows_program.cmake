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

# The window: the browser launch (through a stand-in installed where Edge is), the page and the
# API, and Ctrl-C at the program's console.
add_executable(talvex_stand_in_browser ${PROJECT_SOURCE_DIR}/tests/windows/stand_in_browser.cpp)
talvex_warnings(talvex_stand_in_browser)
add_test(NAME window_server_and_browser
         COMMAND ${CMAKE_COMMAND} -E env WINE=${TALVEX_WINE}
                 ${PROJECT_SOURCE_DIR}/tests/windows/check-window-server $<TARGET_FILE:talvex>
                 $<TARGET_FILE:talvex_stand_in_browser>)
set_tests_properties(window_server_and_browser PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)

# An export into a folder past 260 characters, with blanks and non-ASCII letters.
add_test(NAME export_into_deep_folder
         COMMAND ${CMAKE_COMMAND} -E env WINE=${TALVEX_WINE}
                 ${PROJECT_SOURCE_DIR}/tests/windows/check-deep-export $<TARGET_FILE:talvex>
                 $<TARGET_FILE:talvex_make_demo>)
set_tests_properties(export_into_deep_folder PROPERTIES TIMEOUT 300)

# The modules' test programs built for Windows and run under Wine. What only POSIX can do (mounts,
# signals, another user, /proc, prlimit, UNIX sockets) is in _posix_test.cpp files, left out by
# their suffix.
file(GLOB support_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/*.cpp)
list(FILTER support_sources EXCLUDE REGEX "_(posix|mac|linux)\\.cpp$")
add_library(talvex_test_support STATIC ${support_sources})
target_include_directories(talvex_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(talvex_test_support PUBLIC talvex_cli GTest::gtest SQLite::SQLite3
                      PkgConfig::PLIST OpenSSL::Crypto)
target_compile_definitions(talvex_test_support PUBLIC
  TALVEX_BINARY="$<TARGET_FILE:talvex>" TALVEX_MAKE_DEMO="$<TARGET_FILE:talvex_make_demo>"
  TALVEX_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared")
talvex_warnings(talvex_test_support)
# Tests that check what only a POSIX file system has, skipped by name under Wine, each for its
# reason.
set(TALVEX_WINDOWS_SKIPPED_TESTS
  # A backslash inside a file name (a folder separator on Windows); "?" and "#" in a folder name,
  # which Windows refuses.
  EncryptedBackup.TreatsOnlyPercentAsAWildcard BackupApps.ReadsManifestsWhoseNameNeedsEscaping
  # Group and other permission bits, and files made unreadable with chmod: Windows has access
  # lists instead, which std::filesystem cannot set.
  EncryptedBackup.DeletesItsDecryptedManifestWhenItEnds
  DescribeBackup.FallsBackWhenPropertyListsCannotBeRead
  DiscoverSources.SkipsARootWhoseListingIsRefused
  # They expect the folder named in one letter case ("databases") and not the other
  # ("Databases"), which a case-insensitive file system finds as well.
  DescribeAndroid.FindsTheAppFolderInEachKnownPlace SourceFromPath.RefusesOtherFoldersAndCreatesNothing
  # The computer's zone set for the test's own process through TZ: on Windows the computer's zone
  # is Windows' own setting, which TZ does not change (computer_zone_berlin shows it instead).
  AppleDt.ConvertsToLocalTimeWithThatDaysDaylightSavingRule AndroidDt.ConvertsMillisecondsToLocalTime
  DescribeAndroid.ShowsTheDatabaseTimeInLocalTime
  # A password or key typed at a terminal, or the progress line a terminal shows: the test runs
  # the program on a POSIX pseudo-terminal.
  BackupCli.TakesThePasswordFromATerminalWithoutEchoAFileOrStandardInput
  AndroidCli.AsksForTheKeyOnATerminalWhenNoneIsGiven
  Cli.OnATerminalTheProgressIsOneLineRewrittenInPlace Cli.OnATerminalTheLineNamesThePartThatGoesToPdf
  # A computer without a display, where no folder dialog can be shown: Windows always has its own.
  ServeTest.WithoutADisplayFolderRequestsAnswerAtOnceAndSaySo
  # Under Wine a thread's wait on a socket is now and then not woken when another thread shuts
  # that socket (once in ten to forty runs), so the pool's close waits out its limit.
  ConnectionPool.ClosingCutsOffEveryReaderAndWaitsForTheThreads)
list(JOIN TALVEX_WINDOWS_SKIPPED_TESTS ":" skipped)
foreach(module sources opening reading export capture main window robustness)
  file(GLOB test_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${module}/*_test.cpp)
  list(FILTER test_sources EXCLUDE REGEX "${TALVEX_NOT_THIS_PLATFORM}")
  list(FILTER test_sources EXCLUDE REGEX "_(posix|mac|linux)_test\\.cpp$")
  if(test_sources)
    add_executable(${module}_test ${test_sources})
    target_link_libraries(${module}_test PRIVATE talvex_test_support GTest::gtest_main)
    talvex_warnings(${module}_test)
    add_test(NAME ${module}_test COMMAND ${module}_test --gtest_filter=-${skipped} --gtest_color=no)
    set_tests_properties(${module}_test PROPERTIES ENVIRONMENT "${TALVEX_WINE_ENVIRONMENT}"
                         TIMEOUT 600)
  endif()
endforeach()

# --list finds backups in %APPDATA%\Apple Computer and %USERPROFILE%\Apple, and one exports.
add_test(NAME list_and_export_backups
         COMMAND ${CMAKE_COMMAND} -E env WINE=${TALVEX_WINE}
                 ${PROJECT_SOURCE_DIR}/tests/windows/check-listing $<TARGET_FILE:talvex>
                 $<TARGET_FILE:talvex_make_demo>)
set_tests_properties(list_and_export_backups PROPERTIES TIMEOUT 300)

# The computer's own zone: Wine takes it from the TZ it is started with, and a program's TZ
# changes nothing on Windows, so this run of the command line's zone test is started in Berlin's.
add_test(NAME computer_zone_berlin
         COMMAND main_test --gtest_filter=ZoneCli.TimesFollowTheComputersZoneAcrossItsChanges
                 --gtest_color=no)
set_tests_properties(computer_zone_berlin PROPERTIES
                     ENVIRONMENT "WINEDEBUG=-all;TZ=Europe/Berlin;TALVEX_COMPUTER_ZONE=Europe/Berlin"
                     TIMEOUT 300 FAIL_REGULAR_EXPRESSION "SKIPPED|Running 0 tests")
