// The capture from the command line: the real client without a phone (no usbmux service, and a
// fake one that lists no device or one that refuses the connection), and scripted phones'
// captures end to end.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture.h"
#include "sources/apps.h"
#include "sources/plist.h"
#include "support/backup_builder.h"
#include "support/cli_fixture.h"
#include "support/encrypted_backup_builder.h"
#include "support/fake_device_client.h"
#include "support/ios_schema_builder.h"
#include "support/plist_builder.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;
using testing::PlistValue;
using testing::RunResult;

const std::string NO_IPHONE =
    "Error: Could not connect to an iPhone (no iPhone was found on USB). Is the iPhone connected "
    "by cable, unlocked, and trusted?\n";
const std::string LOOKING =
    "Looking for an iPhone on USB … unlock it and tap “Trust” if it asks.\n";

// A stand-in for the system's usbmux service on a UNIX socket: it answers device-list requests
// with an empty list (or one USB device with `udid`), refuses every connection to a device,
// answers everything else with success, records the message types it was sent, and stops when
// destroyed.
class FakeUsbmuxd {
 public:
  explicit FakeUsbmuxd(const fs::path& socket_path, std::string udid = "")
      : udid_(std::move(udid)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 8) != 0) {
      throw std::runtime_error("fake usbmuxd: cannot listen on " + socket_path.string());
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeUsbmuxd() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    std::vector<int> clients;
    while (!stop_) {
      std::vector<pollfd> fds{{fd_, POLLIN, 0}};
      for (int c : clients) fds.push_back({c, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        int client = ::accept(fd_, nullptr, nullptr);
        if (client >= 0) clients.push_back(client);
      }
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        if (!answer(fds[i].fd)) {
          ::close(fds[i].fd);
          std::erase(clients, fds[i].fd);
        }
      }
    }
    for (int c : clients) ::close(c);
  }

  static bool read_all(int fd, char* data, std::size_t length) {
    while (length > 0) {
      ssize_t n = ::read(fd, data, length);
      if (n <= 0) return false;
      data += n;
      length -= static_cast<std::size_t>(n);
    }
    return true;
  }

  static std::uint32_t le32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return u[0] | (u[1] << 8) | (u[2] << 16) | (std::uint32_t{u[3]} << 24);
  }

  static void put_le32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  }

  // Reads one request and answers it; false when the client has gone.
  bool answer(int fd) {
    char header[16];
    if (!read_all(fd, header, sizeof header)) return false;
    std::uint32_t length = le32(header);
    if (length < 16 || length > (1 << 20)) return false;
    std::string body(length - 16, '\0');
    if (!read_all(fd, body.data(), body.size())) return false;
    std::optional<Plist> request = Plist::parse(body);
    std::string type = request ? request->root()["MessageType"].as_string().value_or("?") : "?";
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(type);
    }
    PlistValue reply = type == "ListDevices" ? device_list() : result(type == "Connect" ? 3 : 0);
    std::string payload = testing::to_plist_bytes(reply, testing::PlistFormat::xml);
    std::string message;
    put_le32(message, static_cast<std::uint32_t>(16 + payload.size()));
    put_le32(message, 1);                  // protocol version: plist messages
    put_le32(message, 8);                  // message type: plist
    put_le32(message, le32(header + 12));  // the request's tag
    message += payload;
    return ::write(fd, message.data(), message.size()) == static_cast<ssize_t>(message.size());
  }

  PlistValue device_list() const {
    std::vector<PlistValue> devices;
    if (!udid_.empty()) {
      PlistValue properties = PlistValue::dict({{"ConnectionType", PlistValue::string("USB")},
                                                {"DeviceID", PlistValue::integer(7)},
                                                {"LocationID", PlistValue::integer(0)},
                                                {"ProductID", PlistValue::integer(0x12a8)},
                                                {"SerialNumber", PlistValue::string(udid_)}});
      devices.push_back(PlistValue::dict({{"DeviceID", PlistValue::integer(7)},
                                          {"MessageType", PlistValue::string("Attached")},
                                          {"Properties", properties}}));
    }
    return PlistValue::dict({{"DeviceList", PlistValue::array(devices)}});
  }

  // 0 is success; 3 means the device refused the connection.
  static PlistValue result(int number) {
    return PlistValue::dict(
        {{"MessageType", PlistValue::string("Result")}, {"Number", PlistValue::integer(number)}});
  }

  std::string udid_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

class CaptureCli : public testing::CliFixture {
 protected:
  RunResult capture(const std::string& usbmuxd_address) {
    testing::RunOptions options;
    options.env = testing::base_env(home_);
    options.env["TMPDIR"] = tmp_.string();
    options.env["TZ"] = "UTC";
    options.env["USBMUXD_SOCKET_ADDRESS"] = usbmuxd_address;
    options.cwd = dir_.path();
    return testing::run_talvex({"--capture", "--out", (dir_ / "out").string()}, options);
  }

  void expect_no_iphone(const RunResult& r) {
    if (!DEVICE_CLIENT_BUILT_IN) {
      EXPECT_EQ(r.err.rfind("Error: Capturing from an iPhone needs an extra component", 0), 0u)
          << r.err;
      EXPECT_EQ(r.status, 2);
      return;
    }
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, LOOKING + NO_IPHONE);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fs::is_directory(dir_ / "out" / "WhatsApp iPhone capture"));
    EXPECT_TRUE(leftovers().empty());
  }
};

TEST_F(CaptureCli, SaysNoIPhoneWasFoundWhenTheUsbmuxServiceIsAbsent) {
  expect_no_iphone(capture("UNIX:" + (dir_ / "no-such.sock").string()));
}

TEST_F(CaptureCli, SaysNoIPhoneWasFoundWhenTheUsbmuxServiceListsNone) {
  FakeUsbmuxd usbmuxd(dir_ / "usbmuxd.sock");
  expect_no_iphone(capture("UNIX:" + (dir_ / "usbmuxd.sock").string()));
  if (DEVICE_CLIENT_BUILT_IN) {
    std::vector<std::string> requests = usbmuxd.requests();
    EXPECT_NE(std::find(requests.begin(), requests.end(), "ListDevices"), requests.end());
  }
}

// A phone that usbmux lists but that refuses the lockdown connection: the real client's
// connection path runs and its failure reaches the user with its kind.
TEST_F(CaptureCli, ReportsAPhoneThatRefusesTheConnection) {
  if (!DEVICE_CLIENT_BUILT_IN) GTEST_SKIP() << "built without libimobiledevice";
  FakeUsbmuxd usbmuxd(dir_ / "usbmuxd.sock", "00008030-001A2B3C4D5E6F70");
  RunResult r = capture("UNIX:" + (dir_ / "usbmuxd.sock").string());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind(LOOKING + "Error: Could not connect to an iPhone (LockdownError: ", 0), 0u)
      << r.err;
  EXPECT_NE(r.err.find("). Is the iPhone connected by cable, unlocked, and trusted?\n"),
            std::string::npos);
  std::vector<std::string> requests = usbmuxd.requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), "Connect"), requests.end());
  EXPECT_TRUE(leftovers().empty());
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
      if (entry.is_regular_file()) written.insert(entry.path().lexically_relative(backup).string());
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
}  // namespace talvex
