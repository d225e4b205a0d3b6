// The capture from the command line against a stand-in for the system's usbmux service on a
// UNIX socket: one that lists no device, and one whose phone refuses the connection.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main/capture_cli_fixture.h"
#include "sources/plist.h"
#include "support/plist_builder.h"

namespace talvex::capture_cli_test {
namespace {

using testing::PlistValue;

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

}  // namespace
}  // namespace talvex::capture_cli_test
