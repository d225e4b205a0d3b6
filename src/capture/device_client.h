#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

// The iOS device-services client as the capture sees it: find an iPhone on USB, run one full
// backup of it into a folder while a filter decides which files reach the disk, and answer the
// phone's question for the computer's free disk space. It is an interface so that tests can
// replay a scripted phone; the real one drives libimobiledevice.

namespace talvex {

// The failure of connecting when no iPhone is attached by USB (also when the system's usbmux
// service is not running, which looks the same to the user).
class NoDeviceError : public std::runtime_error {
 public:
  explicit NoDeviceError(const std::string& message) : std::runtime_error(message) {}
};

// The failure of loading the client: this build of the program has none, or it cannot start.
class ComponentMissing : public std::runtime_error {
 public:
  explicit ComponentMissing(const std::string& message) : std::runtime_error(message) {}
};

// What an answer to the phone's free-space request may do on the connection that asked.
class FreeSpaceRequest {
 public:
  virtual ~FreeSpaceRequest() = default;
  // Records the figure as this connection's reported free space.
  virtual void set_reported_free_space(std::uint64_t bytes) = 0;
  // Sends the phone a status response with `code` whose payload is the number of free bytes.
  virtual void send_status(int code, std::uint64_t free_bytes) = 0;
};

// The answer given when the phone asks for the computer's free disk space.
using FreeSpaceAnswer = std::function<void(FreeSpaceRequest&)>;

// The callbacks of one backup. Both run on the thread that runs the backup; an exception thrown
// by either ends the backup and comes out of run_full_backup unchanged.
struct BackupHooks {
  // The overall percentage, from 0 to 100 (a phone's estimate can run past 100), reported from
  // time to time, also while the phone is busy without sending anything.
  std::function<void(double percent)> progress;
  // Asked for every file the phone sends, before any byte of it is written, with the phone-side
  // name and the backup-side name ("<UDID>/<2 hex>/<file ID>" or a bookkeeping file); true
  // writes the file. Bookkeeping files are written whatever it answers.
  std::function<bool(const std::string& device_name, const std::string& backup_name)> keep;
};

// One phone reached over USB, with a lockdown session open. Not copyable; one thread at a time.
class DeviceConnection {
 public:
  virtual ~DeviceConnection() = default;
  // The phone's UDID.
  virtual std::string udid() const = 0;
  // Starts the phone's backup service and runs a full (not incremental) backup into
  // `folder`/<UDID> (created when missing), closing the service however the backup ends. The
  // finished folder holds the backup's bookkeeping (manifest database, property lists, an
  // Info.plist written from the phone's lockdown values) and the files `hooks.keep` accepted.
  // Throws what the hooks throw unchanged, and a std::runtime_error (or std::system_error for
  // the disk) describing any other failure; what was written so far stays on disk.
  virtual void run_full_backup(const std::filesystem::path& folder, const BackupHooks& hooks) = 0;
};

// The client. The free-space answer holds for the whole client, so one backup at a time.
class DeviceClient {
 public:
  virtual ~DeviceClient() = default;
  // Finds an iPhone on USB (never over the network), opens lockdown, pairing or waiting for the
  // user to trust the computer as the phone requires. Throws NoDeviceError when none is
  // attached, another std::exception for every other failure. The caller owns the connection,
  // which must not outlive the client.
  virtual std::unique_ptr<DeviceConnection> connect_usb() = 0;
  // The answer currently in place (the client's own unless replaced).
  virtual FreeSpaceAnswer free_space_answer() const = 0;
  // Puts another answer in place for every later request, until replaced again.
  virtual void set_free_space_answer(FreeSpaceAnswer answer) = 0;
};

// The real client of this build (libimobiledevice). Throws ComponentMissing when the program
// was built without it. The caller owns the result.
std::unique_ptr<DeviceClient> load_device_client();

// Whether this build has the real client (false: load_device_client always throws).
extern const bool DEVICE_CLIENT_BUILT_IN;

}  // namespace talvex
