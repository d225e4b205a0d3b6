// Our DeviceLink message loop against a scripted phone.
#include "capture/device_link.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "capture/capture.h"
#include "capture/device_link_fixture.h"
#include "platform/errors.h"
#include "sources/recognise.h"
#include "support/plist_builder.h"
#include "support/scripted_transport.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using namespace link_test;
using testing::be32;
using testing::stream_block;

// Five files arrive and four are kept: two by the hook alone, two with bookkeeping names. The
// photo's device path lacks "want", so its bytes are read and thrown away.
TEST_F(DeviceLink, WritesWantedFilesAndBookkeepingAndDropsTheRestOfTheStream) {
  const std::string big(5000, 'x');
  const std::string chats(3000, 'c');
  phone_.message(upload()).message(process_message(0));
  phone_.raw(stream_file("/var/want/ChatStorage.sqlite", "U/7c/7c01", chats))
      .raw(stream_file("/var/mobile/Media/photo.jpg", "U/ab/ab02", big))
      .raw(stream_file("/var/other/manifest", "U/Manifest.db", "manifest"))
      .raw(stream_file("/var/want/ContactsV2.sqlite", "U/cd/cd03", ""))
      .raw(stream_file("/var/want/x", "U/Status.plist", "status"))
      .raw(stream_end());
  run();

  // The hook says no to "/var/other/manifest", yet U/Manifest.db is written, because a bookkeeping
  // name is kept whatever the hook answers. The contacts file has no data and must still appear,
  // as an empty file.
  EXPECT_EQ(files_below(folder_), (std::map<std::string, std::string>{
                                      {"U/7c/7c01", chats},
                                      {"U/Manifest.db", "manifest"},
                                      {"U/cd/cd03", ""},
                                      {"U/Status.plist", "status"},
                                  }));
  // The dropped photo's 5000 bytes must be consumed as well, otherwise the next file's header
  // would be looked for in the middle of its data.
  EXPECT_EQ(phone_.raw_left(), 0u);
  EXPECT_EQ(phone_.messages_left(), 0u);
  // The hook is asked about each of the five files, including the bookkeeping ones whose answer
  // does not decide anything.
  ASSERT_EQ(offered_.size(), 5u);
  EXPECT_EQ(offered_[1],
            (std::pair<std::string, std::string>{"/var/mobile/Media/photo.jpg", "U/ab/ab02"}));
  // The upload gets one status, code 0 with an empty dictionary as payload. The closing process
  // message is not answered.
  ASSERT_EQ(phone_.statuses.size(), 1u);
  EXPECT_EQ(phone_.statuses[0].code, 0);
  ASSERT_TRUE(phone_.statuses[0].payload);
  EXPECT_EQ(phone_.statuses[0].payload->root().kind(), PlistNode::Kind::dict);
  EXPECT_EQ(phone_.statuses[0].payload->root().size(), 0u);
}

TEST_F(DeviceLink, AnswersTheFreeSpaceRequestWithTheCapturesFigure) {
  phone_.message(message("DLMessageGetFreeDiskSpace")).message(message("DLMessageDisconnect"));
  run();
  ASSERT_EQ(phone_.statuses.size(), 1u);
  EXPECT_EQ(phone_.statuses[0].code, 0);
  ASSERT_TRUE(phone_.statuses[0].payload);
  // This is 2 to the power 42, or 4 TiB, too large for 32 bits, so the figure has to travel as a
  // 64-bit integer.
  EXPECT_EQ(phone_.statuses[0].payload->root().as_uint(), 4398046511104u);
}

// The items are handled in order. U/Snapshot/a replaces U/aa/a, which is then copied to U/bb/b,
// while missing sources are passed over without an error. The last move and copy name the same
// file as source and target, and that file must survive.
TEST_F(DeviceLink, MovesRemovesAndCopiesOnlyWhatExistsAndAlwaysSucceedsForTheRest) {
  phone_.message(upload())
      .message(message("DLMessageMoveItems",
                       {PlistValue::dict({{"U/Snapshot/a", PlistValue::string("U/aa/a")},
                                          {"U/never", PlistValue::string("U/also-never")}})}))
      .message(message("DLMessageMoveFiles",
                       {PlistValue::dict({{"U/gone", PlistValue::string("U/aa/a")}})}))
      .message(message("DLMessageRemoveItems", {strings({"U/never-written", "U/no/such/dir"})}))
      .message(message("DLMessageRemoveFiles", {strings({"U/old"})}))
      .message(message("DLMessageCopyItem",
                       {PlistValue::string("U/missing"), PlistValue::string("U/copy")}))
      .message(message("DLMessageCopyItem",
                       {PlistValue::string("U/aa/a"), PlistValue::string("U/bb/b")}))
      .message(message("DLMessageCreateDirectory", {PlistValue::string("U/new/deep")}))
      .message(message("DLMessageMoveItems",
                       {PlistValue::dict({{"U/bb/b", PlistValue::string("U/bb//./b")}})}))
      .message(message("DLMessageCopyItem",
                       {PlistValue::string("U/aa/a"), PlistValue::string("U/aa/a")}))
      .message(process_message(0));
  // These bytes belong to the upload, the first message, so the three files are on disk before the
  // first move is handled.
  phone_.raw(stream_file("want", "U/Snapshot/a", "first"))
      .raw(stream_file("want", "U/aa/a", "replaced"))
      .raw(stream_file("want", "U/old", "stale"))
      .raw(stream_end());
  run();
  // "first" in U/aa/a shows that a move overwrites its target, since the upload had put "replaced"
  // there. U/old is gone through the remove request.
  EXPECT_EQ(files_below(folder_), (std::map<std::string, std::string>{
                                      {"U/aa/a", "first"},
                                      {"U/bb/b", "first"},
                                  }));
  // files_below lists regular files only, so an empty folder needs its own check.
  EXPECT_TRUE(fs::is_directory(folder_ / "U/new/deep"));
  // One status for the upload and one for each of the nine requests after it; the process message
  // adds none.
  ASSERT_EQ(phone_.statuses.size(), 10u);
  for (const auto& status : phone_.statuses) EXPECT_EQ(status.code, 0) << status.text;
}

TEST_F(DeviceLink, EndsWithTheErrorOfAProcessMessage) {
  phone_.message(process_message(105, "Insufficient free disk space on drive to back up"));
  EXPECT_EQ(failure(),
            "the iPhone reported error 105: Insufficient free disk space on drive to "
            "back up");
  ScriptedTransport fine;
  fine.message(process_message(0)).message(message("DLMessageDisconnect"));
  run_device_link(fine, folder_, hooks_, fake_free_space, std::chrono::milliseconds(0));
  // The disconnect is still queued, which shows that a process message with code 0 ends the loop
  // at once, without reading further.
  EXPECT_EQ(fine.messages_left(), 1u);
}

TEST_F(DeviceLink, StopsOnABrokenStreamAndLeavesNothingHalfWritten) {
  // Each name is preceded by its length as four big-endian bytes: 6 for "wanted" and 9 for
  // "U/aa/file". The device name contains "want", so the hook accepts the file and the cases reach
  // the writing stage.
  const std::string wanted_head = be32(6) + "wanted" + be32(9) + "U/aa/file";
  struct Case {
    std::string stream;
    std::string message;
  };
  // The first two cases break the limit on the device name and on the backup name. The next two
  // cut the stream inside a block and after a whole one, so received data has to be cleaned up. A
  // block length counts its code byte, so 1001 promises 1000 bytes of data where only 10 follow,
  // and a length of 0 leaves no room even for the code.
  const std::vector<Case> cases = {
      {be32(4097) + std::string(4097, 'n'), "a file name of 4097 bytes, longer than 4096"},
      {be32(6) + "wanted" + be32(5000) + std::string(5000, 'n'), "longer than 4096"},
      {wanted_head + be32(1001) + "\x0C" + std::string(10, 'd'), "the scripted stream ended"},
      {wanted_head + stream_block(0x0C, "data") + be32(3), "the scripted stream ended"},
      {wanted_head + stream_block(0x0C, "data") + stream_block(0x07, ""),
       "unknown block code 0x07"},
      {wanted_head + be32(0), "an empty block"},
      {be32(6) + "wanted" + be32(0), "without a backup name"},
  };
  for (const Case& c : cases) {
    ScriptedTransport phone;
    phone.message(upload()).raw(c.stream);
    try {
      run_device_link(phone, folder_, hooks_, fake_free_space, std::chrono::milliseconds(0));
      ADD_FAILURE() << "no failure for " << c.message;
    } catch (const DeviceLinkError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    // The cases share one destination, so each must leave it empty or the next would fail for the
    // wrong reason.
    EXPECT_TRUE(files_below(folder_).empty()) << c.message;
  }
}

TEST_F(DeviceLink, RefusesUnknownMessages) {
  phone_.message(message("DLMessageFrobnicate"));
  EXPECT_EQ(failure(), "the iPhone sent an unknown message \"DLMessageFrobnicate\"");
  ScriptedTransport odd;
  // A known name used as a dictionary key is still refused, because a message has to be an array
  // that starts with its name.
  odd.message(PlistValue::dict({{"DLMessageDisconnect", PlistValue::boolean(true)}}));
  EXPECT_THROW(run_device_link(odd, folder_, hooks_, fake_free_space, std::chrono::milliseconds(0)),
               DeviceLinkError);
}

TEST_F(DeviceLink, NeverWritesOutsideTheDestination) {
  // The list mixes parent steps, an absolute path, backslashes and a drive letter. Backslash and
  // drive forms are ordinary file names on POSIX but paths on Windows, and they must be refused on
  // both. "U/.." climbs back to the destination folder itself, which is no place for a file.
  for (const std::string name : {"../evil", "/tmp/talvex-evil", "U/../../evil", "U\\..\\..\\evil",
                                 "C:evil", "U/..", "..\\evil"})
    expect_refused(upload_of(name), name);
  // U/a does not exist, and a missing source is normally passed over with success. The refusal
  // therefore has to come from checking the target, whether or not there is something to move.
  expect_refused(message("DLMessageMoveItems",
                         {PlistValue::dict({{"U/a", PlistValue::string("../../moved")}})}),
                 "move");
  // The scan starts at the parent of the destination, so it would find a file that climbed one
  // level as well as one left inside.
  EXPECT_EQ(files_below(dir_.path()), (std::map<std::string, std::string>{}));
  EXPECT_FALSE(fs::exists("/tmp/talvex-evil"));
}

// A link already in the destination, to a folder or a file outside it, must not carry the
// phone's writes, moves or reads out of the destination.
TEST_F(DeviceLink, NeverWritesOrReadsThroughALinkInTheDestination) {
  // Beside the destination and not below it, but still within the temporary folder, so it is
  // removed with the rest.
  const fs::path outside = dir_ / "outside";
  testing::write_text(outside / "secret", "secret");
  if (!testing::make_symlink(outside, folder_ / "U" / "ab") ||
      !testing::make_symlink(outside / "secret", folder_ / "U" / "Status.plist"))
    GTEST_SKIP() << "this system does not let us make links";
  // The first name passes through a linked folder, the second is itself a link to a file. Its
  // bookkeeping name does not exempt it.
  for (const std::string name : {"U/ab/ab02", "U/Status.plist"})
    expect_refused(upload_of(name), name);
  expect_refused(message("DLMessageDownloadFiles", {strings({"U/ab/secret"})}), "download");
  // An upload that followed the link would have added ab02 or replaced the text with "evil".
  EXPECT_EQ(files_below(outside), (std::map<std::string, std::string>{{"secret", "secret"}}));
}

TEST(BookkeepingNames, AreTheFilesAtTheTopOfTheUdidFolder) {
  // Both place and name count. The hash directly below U is at the right depth but has the wrong
  // name, while Manifest.db fails with no folder above it, with one too many, or with ".." in
  // place of the folder.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"U/Manifest.db", true},
      {"U/Manifest.plist", true},
      {"U/Status.plist", true},
      {"U/Info.plist", true},
      {"U/7c/7c7fba66680ef796b916b067077cc246adacf01d", false},
      {"U/7c7fba66680ef796b916b067077cc246adacf01d", false},
      {"Manifest.db", false},
      {"U/Snapshot/Manifest.db", false},
      {"../Manifest.db", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(is_bookkeeping_name(name), expected) << name;
}

// The first request mixes a present file with a missing one, the second asks only for the present
// one. The failure must neither stop the first answer nor carry over into the second.
TEST_F(DeviceLink, SendsRequestedFilesBackAndReportsMissingOnes) {
  testing::write_text(folder_ / "U/Status.plist", "abc");
  phone_.message(message("DLMessageDownloadFiles", {strings({"U/Status.plist", "U/Manifest.db"})}))
      .message(message("DLMessageDownloadFiles", {strings({"U/Status.plist"})}))
      .message(message("DLMessageDisconnect"));
  run();
  // Taken from the standard library because the wording differs between systems.
  const std::string missing = std::make_error_code(std::errc::no_such_file_or_directory).message();
  // A sent file is its name length, its name, a data block with code 0x0C and a closing block with
  // code 0x00. "U/Status.plist" has 14 characters.
  const std::string one =
      be32(14) + "U/Status.plist" + stream_block(0x0C, "abc") + stream_block(0x00, "");
  // A missing file has a single 0x06 block with the error text in place of data. A zero length
  // ends the list for each request.
  EXPECT_EQ(phone_.sent, one + be32(13) + "U/Manifest.db" + stream_block(0x06, missing) + be32(0) +
                             one + be32(0));
  ASSERT_EQ(phone_.statuses.size(), 2u);
  // One missing file turns the whole status into -13, and the payload then names only the files
  // that failed, so U/Status.plist is not in it.
  EXPECT_EQ(phone_.statuses[0].code, -13);
  EXPECT_EQ(phone_.statuses[0].text, "Multi status");
  PlistNode error = phone_.statuses[0].payload->root()["U/Manifest.db"];
  EXPECT_EQ(error["DLFileErrorCode"].as_int(), -6);
  EXPECT_EQ(error["DLFileErrorString"].as_string(), missing);
  EXPECT_EQ(phone_.statuses[0].payload->root().size(), 1u);
  EXPECT_EQ(phone_.statuses[1].code, 0);
}

TEST_F(DeviceLink, ListsAFolderWithTypesAndSizes) {
  testing::write_text(folder_ / "U/a.plist", "12345");
  fs::create_directories(folder_ / "U/sub");
  phone_.message(message("DLContentsOfDirectory", {PlistValue::string("U")}))
      .message(message("DLContentsOfDirectory", {PlistValue::string("U/none")}))
      .message(message("DLMessageDisconnect"));
  run();
  ASSERT_EQ(phone_.statuses.size(), 2u);
  PlistNode listing = phone_.statuses[0].payload->root();
  EXPECT_EQ(listing.size(), 2u);
  EXPECT_EQ(listing["a.plist"]["DLFileType"].as_string(), "DLFileTypeRegular");
  EXPECT_EQ(listing["a.plist"]["DLFileSize"].as_uint(), 5u);
  EXPECT_EQ(listing["a.plist"]["DLFileModificationDate"].kind(), PlistNode::Kind::date);
  EXPECT_EQ(listing["sub"]["DLFileType"].as_string(), "DLFileTypeDirectory");
  // A folder that does not exist is answered as an empty one, with code 0 and no entries.
  EXPECT_EQ(phone_.statuses[1].code, 0);
  EXPECT_EQ(phone_.statuses[1].payload->root().size(), 0u);
}

// Block 0x0B reports a read error on the phone. After the four bytes of "part" it closes the file
// with what it has; with no data before it, no file is made. The third file shows that the loop
// goes on reading the stream in step after both.
TEST_F(DeviceLink, ARemoteErrorEndsAFileKeepingWhatArrivedOrMeansNoFile) {
  phone_.message(upload()).message(process_message(0));
  phone_
      .raw(be32(5) + "want1" + be32(5) + "U/a/1" + stream_block(0x0C, "part") +
           stream_block(0x0B, "read error"))
      .raw(be32(5) + "want2" + be32(5) + "U/b/2" + stream_block(0x0B, "vanished"))
      .raw(stream_file("want3", "U/c/3", "three"))
      .raw(stream_end());
  run();
  EXPECT_EQ(files_below(folder_),
            (std::map<std::string, std::string>{{"U/a/1", "part"}, {"U/c/3", "three"}}));
}

// The empty turns before the upload and before the process message must not end the loop or count
// as failures.
TEST_F(DeviceLink, WaitsOutIdleTurnsAndReportsProgressFromTheAnnouncedTotal) {
  phone_.nothing_yet().message(upload(4000)).nothing_yet().message(process_message(0));
  // 2000 bytes in blocks of 1000, against a total of 4000, give 1000 / 4000 = 25 percent and then
  // 50.
  phone_.raw(stream_file("want", "U/aa/a", std::string(2000, 'a'), 1000)).raw(stream_end());
  run();
  ASSERT_GE(percents_.size(), 2u);
  EXPECT_DOUBLE_EQ(percents_[0], 25.0);
  EXPECT_DOUBLE_EQ(percents_[1], 50.0);
}

// The hook throws at the first report, after 1000 of the 2000 bytes, so the file is half received
// at that moment. The exception has to reach the caller with its own type and text, since that is
// how a cancelled capture is told from a link error.
TEST_F(DeviceLink, LetsAProgressFailureThroughUnchangedAndDropsTheHalfFile) {
  hooks_.progress = [](double) { throw UserError("Capture cancelled."); };
  phone_.message(upload(4000)).raw(stream_file("want", "U/aa/a", std::string(2000, 'a'), 1000));
  try {
    run();
    ADD_FAILURE() << "the loop did not fail";
  } catch (const UserError& e) {
    EXPECT_EQ(std::string(e.what()), "Capture cancelled.");
  }
  EXPECT_TRUE(files_below(folder_).empty());
}

TEST(InfoPlist, CarriesTheLockdownValuesThatRecognitionShows) {
  testing::TempDir dir;
  std::string bytes =
      testing::to_plist_bytes(PlistValue::dict({{"DeviceName", PlistValue::string("Sara's iPhone")},
                                                {"ProductType", PlistValue::string("iPhone14,2")},
                                                {"ProductVersion", PlistValue::string("17.4")},
                                                {"SerialNumber", PlistValue::string("")}}));
  plist_t values = nullptr;
  plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &values);
  // plist_from_bin hands over a tree the caller must free. Ownership is taken here, before an
  // ASSERT can leave the test early.
  PlistPtr owned(values);
  // 2024-05-01 09:30:00 UTC
  write_info_plist(dir / "Info.plist", PlistNode(values), "00008030-0001",
                   std::chrono::system_clock::from_time_t(1714555800));
  std::optional<Plist> info = Plist::read(dir / "Info.plist");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->root()["Device Name"].as_string(), "Sara's iPhone");
  EXPECT_EQ(info->root()["Product Type"].as_string(), "iPhone14,2");
  EXPECT_EQ(info->root()["Product Version"].as_string(), "17.4");
  EXPECT_EQ(info->root()["Unique Identifier"].as_string(), "00008030-0001");
  // The phone gave an empty serial number, and an empty value is left out instead of being written
  // as an empty string. The phone number was not among the values at all.
  EXPECT_FALSE(info->root()["Serial Number"]);
  EXPECT_FALSE(info->root()["Phone Number"]);

  testing::write_text(dir / "Manifest.db", "");
  // Reading the folder back through recognition checks that the writer's keys and date are the
  // ones the label is built from.
  std::optional<Source> source = describe_backup(dir.path());
  ASSERT_TRUE(source);
  EXPECT_EQ(source->label, "iPhone backup: Sara's iPhone — 2024-05-01 09:30 — not encrypted");
}

// Three steps over one folder: no Status.plist, a state of "new", then "finished". The first two
// must throw, so a backup that was cut short is not taken for a complete one.
TEST(BackupFinished, NeedsTheStatusToSayFinished) {
  testing::TempDir dir;
  EXPECT_THROW(check_backup_finished(dir.path()), DeviceLinkError);
  testing::write_plist(dir / "Status.plist",
                       PlistValue::dict({{"SnapshotState", PlistValue::string("new")}}));
  EXPECT_THROW(check_backup_finished(dir.path()), DeviceLinkError);
  testing::write_plist(dir / "Status.plist",
                       PlistValue::dict({{"SnapshotState", PlistValue::string("finished")}}));
  EXPECT_NO_THROW(check_backup_finished(dir.path()));
}

}  // namespace
}  // namespace talvex
