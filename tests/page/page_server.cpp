// The window server on a made-up home folder, for the browser tests of the page.
//
// It builds the home in a fresh temporary folder (a Mac with the messenger's store, iPhone
// backups plain and encrypted, an Android folder, and a loose database and a backup that
// recognition refuses to add by hand), serves
// it with the real handler and a folder dialog that answers from a script, and prints one JSON
// line: the page address and the paths the test needs. Then it takes commands on its standard
// input, one a line:
//   answer <folder>   the next folder dialog chooses <folder>
//   answer            the next folder dialog is dismissed
//   calls             prints a JSON line with the programs the desktop was asked to start,
//                     the addresses and folders it was asked to open, and the dialogs shown
//   release           lets the waiting fake capture finish
//   nodialog          from now on no folder dialog can be shown, as on a machine without one
//   print             the fake printer of PDF copies, which holds every part it is given until
//                     then, prints the held part and every later one at once
//   noprinter         from now on nothing can print PDF copies, as on a machine without a
//                     Chromium-family browser
//   quit              stops the server (so does the end of the input)
// Everything it made is deleted when it stops.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "export/pdf.h"
#include "platform/errors.h"
#include "sources/apps.h"
#include "sources/recognise.h"
#include "support/android_builder.h"
#include "support/android_store_builder.h"
#include "support/backup_builder.h"
#include "support/encrypted_backup_builder.h"
#include "support/ios_schema_builder.h"
#include "support/plist_builder.h"
#include "support/served_app.h"
#include "support/temp_dir.h"

namespace talvex::testing {
namespace {

constexpr char PASSWORD[] = "tangerine-7261";
// Seconds since 2001-01-01 UTC: 2024-02-16.
constexpr double T0 = 7.3e8;
constexpr double DAY = 86400;
// Unix times of the backups.
constexpr double MAY_2024 = 1714640400;
constexpr double APRIL_2024 = 1713610800;
constexpr double MARCH_2024 = 1710500000;
constexpr double JAN_2023 = 1672570000;

const std::string PHOTO = "Media/15550001@s.whatsapp.net/a/b/IMG_0042.jpg";

struct ChatFixture {
  std::string jid;
  std::string name;
  std::int64_t type = 0;  // 0 a person, 1 a group, 2 a broadcast list
  int messages = 1;
  bool archived = false;
  double last = T0;
};

// The chats of the main backup: every kind, an archived one, names with markup, right-to-left
// text, emoji and one too long for its row.
const std::vector<ChatFixture> MAIN_CHATS = {
    {"15550001@s.whatsapp.net", "Alice", 0, 3, false, T0 + 9 * DAY},
    {"120363001@g.us", "Family 🏡", 1, 4, false, T0 + 8 * DAY},
    {"15550002@s.whatsapp.net", "<img src=x onerror=alert(1)>", 0, 1, false, T0 + 7 * DAY},
    {"15550003@s.whatsapp.net", "سارة 🌙", 0, 2, true, T0 + 6 * DAY},
    {"15550004@broadcast", "Weekly offers", 2, 1, false, T0 + 5 * DAY},
    {"15550005@s.whatsapp.net",
     "Bartholomew Maximilian Featherstonehaugh-Cholmondeley of the Exceedingly Long Names Society",
     0, 2, false, T0 + 4 * DAY},
    {"120363002@g.us", "Book club", 1, 3, false, T0 + 3 * DAY},
};

// Writes a chat store with `chats` (the first chat's first message is the photo PHOTO) and
// returns its bytes.
std::string chat_store(const fs::path& scratch, const std::vector<ChatFixture>& chats) {
  fs::path file = scratch / "ChatStorage.sqlite";
  fs::remove(file);
  {
    IosStoreBuilder store(file);
    bool photo = true;
    for (const ChatFixture& chat_fixture : chats) {
      auto chat = store.add_chat({{"ZCONTACTJID", chat_fixture.jid},
                                  {"ZPARTNERNAME", chat_fixture.name},
                                  {"ZSESSIONTYPE", chat_fixture.type},
                                  {"ZARCHIVED", std::int64_t{chat_fixture.archived}},
                                  {"ZLASTMESSAGEDATE", chat_fixture.last}});
      for (int i = 0; i < chat_fixture.messages; ++i) {
        double at = chat_fixture.last - (chat_fixture.messages - i) * 60;
        if (photo) {
          auto item = store.add_media({{"ZMEDIALOCALPATH", PHOTO}});
          store.add_message({{"ZCHATSESSION", chat},
                             {"ZMESSAGEDATE", at},
                             {"ZMESSAGETYPE", std::int64_t{1}},
                             {"ZMEDIAITEM", item}});
          photo = false;
          continue;
        }
        store.add_message(
            {{"ZCHATSESSION", chat},
             {"ZMESSAGEDATE", at},
             {"ZTEXT", "Message " + std::to_string(i + 1) + " to " + chat_fixture.name}});
      }
    }
    store.finish();
  }
  return read_text(file);
}

void plain_backup(const fs::path& folder, const std::string& device, double date,
                  const std::vector<std::string>& apps, const std::string& store) {
  BackupBuilder b(folder);
  b.write_manifest_plist(
      {.encrypted = false, .date = date, .device_name = device, .product_type = std::nullopt});
  b.write_info_plist({.device_name = device, .product_name = "iPhone", .last_backup_date = date});
  b.create_manifest_db();
  for (const std::string& app : apps) {
    b.add_file(app_domain(app), "ChatStorage.sqlite", store);
    b.add_file(app_domain(app), "Message/" + PHOTO, "jpeg!");
  }
  b.add_file("HomeDomain", "Library/Preferences/com.apple.springboard.plist", "prefs");
}

void encrypted_backup(const fs::path& folder, const std::string& device, double date,
                      const std::string& store) {
  std::vector<BackupFileSpec> files;
  for (const App& app : APPS) {
    files.push_back({.domain = std::string(app.domain),
                     .relative_path = "ChatStorage.sqlite",
                     .contents = store});
  }
  write_encrypted_backup(folder, {.password = PASSWORD}, files);
  BackupBuilder(folder).write_info_plist(
      {.device_name = device, .product_name = "iPhone", .last_backup_date = date});
}

// An Android app folder with two chats in one database: a crypt15 container for the test key,
// or a plain msgstore.db.
void android_folder(const fs::path& scratch, const fs::path& picked, bool encrypted) {
  AndroidBuilder phone(picked);
  fs::path plain = scratch / (encrypted ? "android-encrypted.db" : "android-plain.db");
  {
    AndroidStoreBuilder store(plain);
    auto chat = store.add_chat("15555550123@s.whatsapp.net");
    auto group = store.add_chat("120363999@g.us", {{"subject", "Hiking 🥾"}}, 1);
    for (int i = 0; i < 3; ++i) {
      store.add_message({{"chat_row_id", chat},
                         {"timestamp", std::int64_t{1700000000000} + i},
                         {"text_data", "hello " + std::to_string(i)}});
    }
    store.add_message({{"chat_row_id", group},
                       {"timestamp", std::int64_t{1700000100000}},
                       {"text_data", "trail at nine"}});
    store.finish();
  }
  fs::path databases = phone.app_folder() / "Databases";
  fs::create_directories(databases);
  if (encrypted) {
    encrypt_android_store(plain, databases / "msgstore.db.crypt15");
  } else {
    fs::copy_file(plain, databases / "msgstore.db");
  }
}

struct Home {
  TempDir dir;
  fs::path home = dir / "home";
  fs::path backups = home / "Library/Application Support/MobileSync/Backup";
  fs::path scratch = dir / "scratch";
  fs::path android = home / "phone" / "WhatsApp";
  fs::path android_plain = home / "phone-plain" / "WhatsApp";
  fs::path loose = home / "loose";
  fs::path odd = home / "odd" / "0000-odd";
  // Out of discovery's way: a backup whose Info.plist recognition refuses, to add by hand.
  fs::path refused = home / "refused" / "0000-deep";
  fs::path not_backup = home / "Documents";
  fs::path chosen_out = home / "Exports" / "Chosen";
  fs::path captured = backups / "00008101-CAPTURED";

  Home() {
    fs::create_directories(home / "Desktop");
    fs::create_directories(not_backup);
    fs::create_directories(chosen_out);
    fs::create_directories(scratch);
    const std::string main = chat_store(scratch, MAIN_CHATS);
    plain_backup(backups / "00008101-LENA", "Lena's iPhone", MAY_2024, {"whatsapp"}, main);
    encrypted_backup(backups / "00008101-OMAR", "Omar's iPhone", APRIL_2024,
                     chat_store(scratch, {{"15550011@s.whatsapp.net", "Bob", 0, 2},
                                          {"120363011@g.us", "Team", 1, 1}}));
    plain_backup(backups / "00008101-WORK", "Work iPhone", MARCH_2024, {"business"},
                 chat_store(scratch, {{"15550021@s.whatsapp.net", "Supplier", 0, 2}}));
    plain_backup(backups / "00008101-IPAD", "Old iPad", JAN_2023, {}, main);

    fs::path mac = home / "Library/Group Containers" / std::string(APPS[0].mac_container);
    fs::create_directories(mac);
    std::string mac_store = chat_store(scratch, {{"15550031@s.whatsapp.net", "Mac friend", 0, 2}});
    write_text(mac / "ChatStorage.sqlite", mac_store);

    android_folder(scratch, android, true);
    android_folder(scratch, android_plain, false);
    write_text(loose / "ChatStorage.sqlite",
               chat_store(scratch, {{"15550041@s.whatsapp.net", "Loose chat", 0, 1}}));
    fs::create_directories(loose / "Message");
    plain_backup(odd, "<b>Bold</b> \"quoted\" 'single' \u200fRTL 🙂", MAY_2024 + 60, {"whatsapp"},
                 main);
    plain_backup(refused, "Deep", MAY_2024, {"whatsapp"}, main);
    write_text(refused / "Info.plist", nested_arrays(100000, PlistFormat::xml));
  }
};

// Stands in for the USB capture: reports a fraction, then waits until the test releases it
// (the capture then "finds" a copy of the main backup) or the page cancels it.
class FakeCapture {
 public:
  explicit FakeCapture(fs::path from) : from_(std::move(from)) {}

  // Copies the main backup to `to` once released.
  Source run(const fs::path& to, const Progress& progress, const CancelCheck& cancelled) {
    progress("Waiting for the iPhone …", 0.4567);
    std::unique_lock lock(lock_);
    while (!released_) {
      if (cancelled && cancelled()) throw UserError("Capture cancelled.");
      signal_.wait_for(lock, std::chrono::milliseconds(50));
    }
    released_ = false;
    lock.unlock();
    progress("Saving the capture …", std::nullopt);
    fs::remove_all(to);
    fs::copy(from_, to, fs::copy_options::recursive);
    std::optional<Source> source = describe_backup(to);
    if (!source) throw UserError("The capture is incomplete.");
    return *source;
  }

  void release() {
    std::lock_guard lock(lock_);
    released_ = true;
    signal_.notify_all();
  }

 private:
  fs::path from_;
  std::mutex lock_;
  std::condition_variable signal_;
  bool released_ = false;  // guarded by lock_
};

// Stands in for the browser that prints PDF copies: each part waits until the test lets the
// printing go on, so that the page can be seen while a part prints.
class FakePrinting {
 public:
  std::unique_ptr<PagePrinter> printer() {
    if (!available_) return nullptr;
    return std::make_unique<Printer>(*this);
  }
  void go_on() {
    std::lock_guard lock(lock_);
    going_ = true;
    signal_.notify_all();
  }
  void remove() { available_ = false; }

 private:
  struct Printer : PagePrinter {
    explicit Printer(FakePrinting& printing) : printing_(printing) {}
    void print(const fs::path&, const fs::path& pdf) override {
      std::unique_lock lock(printing_.lock_);
      printing_.signal_.wait(lock, [this] { return printing_.going_; });
      write_text(pdf, "%PDF-1.4 fake");
    }
    FakePrinting& printing_;
  };

  std::atomic<bool> available_{true};
  std::mutex lock_;
  std::condition_variable signal_;
  bool going_ = false;  // guarded by lock_
};

Json calls(ServedApp& served) {
  Json dialogs = Json::array();
  for (const auto& shown : served.dialog().shown()) {
    dialogs.push_back({{"initial", shown.initial.string()}, {"title", shown.title}});
  }
  return {{"started", served.desktop().started()},
          {"urls", served.desktop().urls()},
          {"folders", served.desktop().folders()},
          {"dialogs", dialogs}};
}

int serve() {
  Home home;
  FakeCapture capture(home.backups / "00008101-LENA");
  FakePrinting printing;
  const fs::path captured = home.captured;
  Platform platform{System::mac, home.home, {{"HOME", home.home.string()}}};
  ServedApp served(
      platform,
      [&](const fs::path&, const Progress& progress, const CancelCheck& cancelled) {
        return capture.run(captured, progress, cancelled);
      },
      ServerLimits{}, [&printing](const fs::path&) { return printing.printer(); });

  Json ready = {
      {"url", served.origin() + "/" + served.token()},
      {"origin", served.origin()},
      {"home", home.home.string()},
      {"desktop", (home.home / "Desktop").string()},
      {"password", PASSWORD},
      {"key", TEST_BACKUP_KEY_HEX},
      {"android", home.android.string()},
      {"android_plain", home.android_plain.string()},
      {"loose", home.loose.string()},
      {"odd", home.odd.string()},
      {"refused", home.refused.string()},
      {"not_backup", home.not_backup.string()},
      {"chosen_out", home.chosen_out.string()},
  };
  std::cout << ready.dump() << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    if (line == "answer") {
      served.dialog().answer("");
    } else if (line.rfind("answer ", 0) == 0) {
      served.dialog().answer(line.substr(7));
    } else if (line == "calls") {
      std::cout << calls(served).dump() << std::endl;
    } else if (line == "nodialog") {
      served.dialog().set_available(false);
    } else if (line == "release") {
      capture.release();
    } else if (line == "print") {
      printing.go_on();
    } else if (line == "noprinter") {
      printing.remove();
    } else {
      std::cout << Json{{"error", "unknown command: " + line}}.dump() << std::endl;
    }
  }
  served.app().job().cancel();
  capture.release();
  printing.go_on();
  return 0;
}

}  // namespace
}  // namespace talvex::testing

int main() {
  try {
    return talvex::testing::serve();
  } catch (const std::exception& e) {
    std::cerr << "page_server: " << e.what() << "\n";
    return 1;
  }
}
