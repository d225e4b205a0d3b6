#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/device_client.h"

namespace talvex::testing {

namespace fs = std::filesystem;

// A device-services client that replays a scripted iPhone instead of talking to one:
//
//   FakeDeviceClient phone;
//   phone.offer("/var/mobile/…/ChatStorage.sqlite", phone.stored_name(id), "SQLite…")
//        .progress(12.5)
//        .ask_free_space()
//        .fail(std::runtime_error("cable pulled"));
//
// Every backup replays the script from its first step. Offered files are written below
// "<folder>/<backup-side name>" when the filter keeps them or when they are bookkeeping files,
// as the real client does. Everything the capture did to it is recorded for the test to check.
class FakeDeviceClient : public DeviceClient {
 public:
  // The figure the fake's own free-space answer reports.
  static constexpr std::uint64_t OWN_FREE_SPACE = 123456789;

  FakeDeviceClient();

  std::string udid = "00008030-001A2B3C4D5E6F70";
  // Thrown by connect_usb when set (NoDeviceError for the no-device case).
  std::exception_ptr connect_failure;

  // ---- The script ----
  // Offers one file with its phone-side and backup-side names.
  FakeDeviceClient& offer(std::string device_name, std::string backup_name, std::string contents);
  // Reports a percentage through the progress callback.
  FakeDeviceClient& progress(double percent);
  // Asks the answer in place for the free disk space, as the phone does before sending files.
  FakeDeviceClient& ask_free_space();
  // Throws the error, ending the backup.
  template <typename Error>
  FakeDeviceClient& fail(Error error) {
    return add_failure(std::make_exception_ptr(std::move(error)));
  }
  // Runs any code at this point of the backup (to request a cancel, for instance).
  FakeDeviceClient& then(std::function<void()> action);
  // Offers every file of a backup folder (a built plain or encrypted backup) as the phone would
  // send it: its top-level files as bookkeeping ("<UDID>/<name>", phone-side name empty), then
  // each stored file "<2 hex>/<ID>" under "<UDID>/<2 hex>/<ID>", in name order, its phone-side
  // name given by `device_name(ID)`.
  FakeDeviceClient& offer_backup(
      const fs::path& folder, const std::function<std::string(const std::string& id)>& device_name);

  // "<UDID>/<id[0:2]>/<id>".
  std::string stored_name(const std::string& id) const;

  // ---- What happened ----
  int connects = 0;
  int backups = 0;
  // The figure the answer in place gave when connect_usb was called, per call.
  std::vector<std::uint64_t> free_space_at_connect;
  // Per ask_free_space step: the figure recorded as reported, the status code and payload sent.
  struct FreeSpaceReply {
    std::optional<std::uint64_t> reported;
    std::optional<int> code;
    std::optional<std::uint64_t> payload;
  };
  std::vector<FreeSpaceReply> free_space_replies;

  // What the answer now in place reports when asked (the fake's own: OWN_FREE_SPACE).
  FreeSpaceReply ask_answer_in_place() const;

  // DeviceClient
  std::unique_ptr<DeviceConnection> connect_usb() override;
  FreeSpaceAnswer free_space_answer() const override { return answer_; }
  void set_free_space_answer(FreeSpaceAnswer answer) override { answer_ = std::move(answer); }

  // Replays the script into `folder`/<udid>; used by the connection connect_usb hands out.
  void replay(const fs::path& folder, const BackupHooks& hooks);

 private:
  FakeDeviceClient& add_failure(std::exception_ptr error);
  std::vector<std::function<void(const fs::path& folder, const BackupHooks& hooks)>> steps_;
  FreeSpaceAnswer answer_;
};

}  // namespace talvex::testing
