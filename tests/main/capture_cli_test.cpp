// The capture from the command line: the real client without a phone (no usbmux service), or
// the build's stand-in for a client it lacks, and scripted phones' captures end to end. The
// stand-in usbmux service is POSIX's (capture_cli_posix_test.cpp).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "main/capture_cli_fixture.h"
#include "platform/path_text.h"
#include "sources/apps.h"
#include "support/backup_builder.h"
#include "support/encrypted_backup_builder.h"
#include "support/fake_device_client.h"
#include "support/ios_schema_builder.h"
#include "support/plist_builder.h"

namespace talvex::capture_cli_test {
namespace {

using testing::PlistValue;

TEST_F(CaptureCli, SaysNoIPhoneWasFoundWhenTheUsbmuxServiceIsAbsent) {
  expect_no_iphone(capture("UNIX:" + (dir_ / "no-such.sock").string()));
}

// The files of a phone with one WhatsApp chat among many other files, and the names under
// which the phone would send them.
class PhoneCapture : public CaptureCli {
 protected:
  PhoneCapture() {
    {
      testing::IosStoreBuilder store(dir_ / "ChatStorage.sqlite");
      auto chat = store.add_chat({{"ZCONTACTJID", "15550001@s.whatsapp.net"},
                                  {"ZPARTNERNAME", "Alice"},
                                  {"ZLASTMESSAGEDATE", 7e8}});
      store.add_message(
          {{"ZCHATSESSION", chat}, {"ZTEXT", "hello from the phone"}, {"ZMESSAGEDATE", 7e8}});
    }
    add(WA, "ChatStorage.sqlite", testing::read_text(dir_ / "ChatStorage.sqlite"),
        "/var/mobile/Containers/Shared/AppGroup/6A1B/ChatStorage.sqlite");
    for (int i = 0; i < 300; ++i) {
      std::string path = "Media/file" + std::to_string(i);
      add(i % 2 ? "CameraRollDomain" : "HomeDomain", path, std::string(100, 'p'),
          "/var/mobile/" + path);
    }
  }

  void add(const std::string& domain, const std::string& path, const std::string& contents,
           const std::string& device_name) {
    files_.push_back({domain, path, contents});
    device_names_[testing::BackupBuilder::file_id(domain, path)] = device_name;
  }

  // Captures what the phone offers into the capture folder under the default output folder.
  Source capture_phone(const fs::path& phone_folder) {
    phone_.offer_backup(phone_folder,
                        [this](const std::string& id) { return device_names_.at(id); });
    return capture_from_iphone(destination_, phone_, Platform{});
  }

  // Every file of the capture, relative to its folder.
  std::set<std::string> captured_files() const {
    std::set<std::string> written;
    fs::path backup = destination_ / phone_.udid;
    for (const auto& entry : fs::recursive_directory_iterator(backup)) {
      // "/" between the names on every system, as the backup's own file list has them.
      if (entry.is_regular_file())
        written.insert(generic_path_text(entry.path().lexically_relative(backup)));
    }
    return written;
  }

  std::string chat_db_stored() const {
    std::string id = testing::BackupBuilder::file_id(WA, "ChatStorage.sqlite");
    return id.substr(0, 2) + "/" + id;
  }

  const std::string WA = std::string(APPS[0].domain);
  std::vector<testing::BackupFileSpec> files_;
  std::map<std::string, std::string> device_names_;
  testing::FakeDeviceClient phone_;
  fs::path destination_ = home_ / "Desktop" / std::string(CAPTURE_DIR_NAME);
};

// A plain backup offered by a scripted phone: the capture keeps the chat database, and the
// result lists as a capture and exports like any backup.
TEST_F(PhoneCapture, OfAPlainBackupListsAsACaptureAndExports) {
  fs::path phone_folder = dir_ / "phone";
  testing::BackupBuilder phone_backup(phone_folder);
  phone_backup.write_manifest_plist({false, 1714555800.0, "Sara's iPhone", "iPhone14,2"});
  phone_backup.write_plist("Status.plist",
                           PlistValue::dict({{"SnapshotState", PlistValue::string("finished")}}));
  for (const auto& file : files_)
    phone_backup.add_file(file.domain, file.relative_path, file.contents);

  Source source = capture_phone(phone_folder);
  fs::path backup = destination_ / phone_.udid;
  ASSERT_EQ(source.path, backup);
  EXPECT_EQ(captured_files(),
            (std::set<std::string>{"Manifest.db", "Manifest.plist", "Status.plist",
                                   "talvex-capture-log.txt", chat_db_stored()}));
  EXPECT_EQ(testing::read_text(backup / "talvex-capture-log.txt").substr(0, 19),
            "kept=1 skipped=303\n");

  RunResult list = talvex({"--list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out,
            "- iPhone capture (WhatsApp only): Sara's iPhone (iPhone14,2) — 2024-05-01 "
            "09:30 — not encrypted\n    " +
                backup.string() + "\n");

  RunResult run = talvex({"--source", backup.string(), "--out", (dir_ / "export").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  fs::path root = only_export(dir_ / "export");
  EXPECT_TRUE(fs::exists(root / "index.html"));
  EXPECT_NE(testing::read_text(root / "chats/Alice/messages.csv").find("hello from the phone"),
            std::string::npos);
}

// An encrypted phone sends an encrypted backup: the capture keeps the encrypted chat database
// and is opened with the backup password like any encrypted backup.
TEST_F(PhoneCapture, OfAnEncryptedPhoneOpensWithTheBackupPassword) {
  fs::path phone_folder = dir_ / "phone";
  testing::write_encrypted_backup(phone_folder, {}, files_);

  Source source = capture_phone(phone_folder);
  EXPECT_TRUE(source.encrypted);
  EXPECT_EQ(source.label.rfind("iPhone capture (WhatsApp only): ", 0), 0u) << source.label;
  EXPECT_EQ(captured_files(), (std::set<std::string>{"Manifest.db", "Manifest.plist",
                                                     "talvex-capture-log.txt", chat_db_stored()}));

  RunResult chats = talvex({"--source", source.path.string(), "--password=secret", "--list-chats"});
  ASSERT_EQ(chats.status, 0) << chats.err;
  EXPECT_NE(chats.out.find("  Alice\n"), std::string::npos) << chats.out;
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace talvex::capture_cli_test
