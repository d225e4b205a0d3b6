#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "capture/device_client.h"
#include "sources/plist.h"

// Our side of the DeviceLink conversation that a MobileBackup2 backup is: the phone sends
// messages (arrays whose first item is the message name) and raw file streams, and the computer
// stores, lists, moves and removes files as asked and answers each message with a status
// response. The loop runs over a small transport so that tests can replay a scripted phone.

namespace talvex {

// Frees a libplist node (plist_t) and its children.
struct PlistFree {
  void operator()(void* node) const;
};
// Owns one libplist tree.
using PlistPtr = std::unique_ptr<void, PlistFree>;

// The phone broke the protocol or reported a failure; the message says what happened.
class DeviceLinkError : public std::runtime_error {
 public:
  explicit DeviceLinkError(const std::string& message) : std::runtime_error(message) {}
};

// The four operations the loop needs of a MobileBackup2 connection.
class DeviceLinkTransport {
 public:
  virtual ~DeviceLinkTransport() = default;
  // The next message; null when nothing has arrived yet (the loop waits and asks again).
  // Throws DeviceLinkError when the connection is broken or the message is not DeviceLink's.
  virtual PlistPtr receive_message() = 0;
  // Fills `data` with exactly `length` bytes of the raw stream. Throws DeviceLinkError when the
  // stream ends or breaks first.
  virtual void receive_raw(char* data, std::size_t length) = 0;
  // Sends all `length` bytes or throws DeviceLinkError.
  virtual void send_raw(const char* data, std::size_t length) = 0;
  // Sends a status response: `code`, a text (empty: none) and a payload (borrowed; null: none).
  virtual void send_status(int code, const std::string& text, void* payload) = 0;
};

// The longest name (in bytes) the file streams may carry.
inline constexpr std::size_t MAX_STREAM_NAME = 4096;

// Is a backup-side name one of the backup's bookkeeping files, which are written whatever the
// filter says? Those are the files directly inside the UDID folder ("<UDID>/Manifest.db",
// "<UDID>/Status.plist", …), except stored files kept there under a bare 40-hex file ID.
bool is_bookkeeping_name(std::string_view backup_name);

// Runs one backup's message loop, reading and writing below `folder` (the destination folder;
// the phone's names start with the UDID folder). Returns when the phone sends
// DLMessageProcessMessage with error code 0 or DLMessageDisconnect. Unwanted files are read off
// the stream and dropped; a file being written when the stream fails is deleted, so nothing
// half-written is left under its name. Move, remove and copy requests for things that were never
// written succeed without doing anything.
//
// Throws DeviceLinkError for a broken stream (a name longer than MAX_STREAM_NAME, a block cut
// short, an unknown block code), an unknown message, a name that could leave `folder`, and a
// process message with a non-zero error code; what the hooks and the free-space answer throw
// comes out unchanged; std::system_error when an uploaded file cannot be written. Failures of
// the phone's file requests (download, create, move, remove, copy) are answered to the phone.
// Progress is the share of bytes received of the total that upload messages announce, reported
// as it grows and about once a second while the phone is quiet. `idle_pause` is how long to wait
// when no message has arrived yet.
void run_device_link(DeviceLinkTransport& transport, const std::filesystem::path& folder,
                     const BackupHooks& hooks, const FreeSpaceAnswer& free_space,
                     std::chrono::milliseconds idle_pause = std::chrono::milliseconds(100));

// Writes the Info.plist that backup software keeps beside the phone's own bookkeeping, from the
// phone's lockdown values (DeviceName, ProductType, ProductVersion, …; absent ones are left out),
// its UDID and the time of the backup, which recognition shows as the backup's date. Throws
// std::system_error when the file cannot be written.
void write_info_plist(const std::filesystem::path& file, PlistNode lockdown_values,
                      const std::string& udid, std::chrono::system_clock::time_point when);

// Throws DeviceLinkError unless `backup_folder`/Status.plist says the snapshot is "finished".
void check_backup_finished(const std::filesystem::path& backup_folder);

}  // namespace talvex
