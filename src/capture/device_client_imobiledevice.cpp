// The device-services client on libimobiledevice and libusbmuxd: the libraries find the phone
// on USB, pair, open lockdown and start the backup service; the DeviceLink conversation of the
// backup itself is ours (capture/device_link.h).

#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <libimobiledevice/mobilebackup2.h>
#include <plist/plist.h>
#include <usbmuxd.h>

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "capture/device_client.h"
#include "capture/device_link.h"
#include "platform/files.h"
#include "sources/plist.h"

namespace talvex {

// The extern declaration in device_client.h gives this constant external linkage; a
// namespace-scope const without one would be visible in this file only.
const bool DEVICE_CLIENT_BUILT_IN = true;

namespace {

namespace fs = std::filesystem;

// The name under which the program introduces itself to lockdown and to the backup service.
constexpr const char* LABEL = "talvex";
// How long lockdown may keep answering "locked" or "Trust not tapped yet" before we give up.
constexpr int HANDSHAKE_TRIES = 60;
// Together with HANDSHAKE_TRIES this allows 60 pauses of one second, so the user has about a
// minute to unlock the phone and tap "Trust", plus the time the handshakes take.
constexpr auto HANDSHAKE_PAUSE = std::chrono::seconds(1);
// How long a raw transfer may make no headway before the connection counts as lost.
constexpr int STALLED_TRIES = 600;
// 600 tries of 100 ms make 60 seconds. The count covers consecutive empty transfers only, so a
// slow transfer that keeps moving is never cut off.
constexpr auto STALLED_PAUSE = std::chrono::milliseconds(100);

// A library call failed; the message names what did not work and the library's code.
class DeviceError : public std::runtime_error {
 public:
  explicit DeviceError(const std::string& message) : std::runtime_error(message) {}
};

// Lockdown refused the connection; the message says what the user can do about it.
class LockdownError : public std::runtime_error {
 public:
  explicit LockdownError(const std::string& message) : std::runtime_error(message) {}
};

// The library's handles are pointers to opaque structs, so a unique_ptr over the struct can own
// them. unique_ptr does not call its deleter for a null handle.
struct DeviceFree {
  void operator()(idevice_private* device) const { idevice_free(device); }
};
using DevicePtr = std::unique_ptr<idevice_private, DeviceFree>;

// Freeing the client also ends its lockdown session, so the lifetime of a LockdownPtr is the
// lifetime of the session.
struct LockdownFree {
  void operator()(lockdownd_client_private* client) const { lockdownd_client_free(client); }
};
using LockdownPtr = std::unique_ptr<lockdownd_client_private, LockdownFree>;

struct BackupServiceFree {
  void operator()(mobilebackup2_client_private* client) const { mobilebackup2_client_free(client); }
};
using BackupServicePtr = std::unique_ptr<mobilebackup2_client_private, BackupServiceFree>;

// The texts are fragments without a capital or full stop because the capture puts them inside a
// longer message. The "locked" and "nobody tapped" cases are reached only after open_lockdown has
// used up its tries.
std::string lockdown_text(lockdownd_error_t err) {
  switch (err) {
    case LOCKDOWN_E_PASSWORD_PROTECTED:
      return "the iPhone is locked; unlock it with its passcode";
    case LOCKDOWN_E_USER_DENIED_PAIRING:
      return "the request to trust this computer was declined on the iPhone";
    case LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING:
      return "nobody tapped \u201cTrust\u201d on the iPhone";
    case LOCKDOWN_E_INVALID_HOST_ID:
      return "the iPhone no longer trusts this computer; unplug it, plug it in again and tap "
             "\u201cTrust\u201d";
    case LOCKDOWN_E_MUX_ERROR:
      return "the iPhone did not accept a connection (lockdown error " + std::to_string(err) + ")";
    case LOCKDOWN_E_PAIRING_FAILED:
      return "pairing with the iPhone failed (lockdown error " + std::to_string(err) + ")";
    default:
      return "lockdown refused the connection (error " + std::to_string(err) + ")";
  }
}

// Is the system's usbmux service answering? (No device and no service look alike otherwise.)
bool usbmux_reachable() {
  usbmuxd_device_info_t* list = nullptr;
  int count = usbmuxd_get_device_list(&list);
  if (list) usbmuxd_device_list_free(&list);
  // A negative count is an error code, meaning that the service could not be asked; zero means it
  // runs but sees no device.
  return count >= 0;
}

// Pairs and opens a session, waiting while the phone is locked or shows its trust prompt.
LockdownPtr open_lockdown(idevice_t device) {
  // Holds the latest result, so that the error thrown after the loop describes the last attempt.
  lockdownd_error_t err = LOCKDOWN_E_UNKNOWN_ERROR;
  for (int attempt = 0; attempt < HANDSHAKE_TRIES; ++attempt) {
    lockdownd_client_t client = nullptr;
    err = lockdownd_client_new_with_handshake(device, &client, LABEL);
    if (err == LOCKDOWN_E_SUCCESS) return LockdownPtr(client);
    // Each attempt asks for a new client, so one left behind by a failed attempt is released
    // before the next.
    if (client) lockdownd_client_free(client);
    // Only these two states can be ended by the user at the phone, so only they are worth waiting
    // for; any other error gives up at once.
    if (err != LOCKDOWN_E_PASSWORD_PROTECTED && err != LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING)
      break;
    std::this_thread::sleep_for(HANDSHAKE_PAUSE);
  }
  throw LockdownError(lockdown_text(err));
}

// The phone's lockdown values (device name, model, versions, numbers); null when refused.
PlistPtr lockdown_values(lockdownd_client_t client) {
  plist_t values = nullptr;
  // A null domain and a null key ask for all values in one dictionary. A refusal returns null
  // instead of throwing, so connecting goes on without the values.
  if (lockdownd_get_value(client, nullptr, nullptr, &values) != LOCKDOWN_E_SUCCESS) {
    if (values) plist_free(values);
    return nullptr;
  }
  return PlistPtr(values);
}

// The DeviceLink transport over the library's MobileBackup2 calls.
class BackupServiceTransport : public DeviceLinkTransport {
 public:
  explicit BackupServiceTransport(mobilebackup2_client_t service) : service_(service) {}

  PlistPtr receive_message() override {
    plist_t message = nullptr;
    char* name = nullptr;
    mobilebackup2_error_t err = mobilebackup2_receive_message(service_, &message, &name);
    // The library allocates the message name for the caller; it is not needed here, and free
    // accepts null.
    std::free(name);
    // Owned before the error checks, so that a message is released on every way out.
    PlistPtr owned(message);
    // A timeout is not a failure: null tells the caller that nothing has arrived yet and that it
    // may ask again.
    if (err == MOBILEBACKUP2_E_RECEIVE_TIMEOUT) return nullptr;
    if (err != MOBILEBACKUP2_E_SUCCESS) {
      throw DeviceLinkError("the connection to the iPhone broke (MobileBackup2 error " +
                            std::to_string(err) + ")");
    }
    return owned;
  }

  // Returns only when all of `length` bytes are in `data`, and throws otherwise; the buffer must
  // have room for them. A failed transfer may leave it partly filled.
  void receive_raw(char* data, std::size_t length) override {
    transfer(length, "receiving", [&](std::size_t done, uint32_t want, uint32_t* got) {
      return mobilebackup2_receive_raw(service_, data + done, want, got);
    });
  }

  void send_raw(const char* data, std::size_t length) override {
    transfer(length, "sending", [&](std::size_t done, uint32_t want, uint32_t* got) {
      return mobilebackup2_send_raw(service_, data + done, want, got);
    });
  }

  void send_status(int code, const std::string& text, void* payload) override {
    mobilebackup2_error_t err = mobilebackup2_send_status_response(
        service_, code, text.empty() ? nullptr : text.c_str(), payload);
    if (err != MOBILEBACKUP2_E_SUCCESS) {
      throw DeviceLinkError("the iPhone did not take an answer (MobileBackup2 error " +
                            std::to_string(err) + ")");
    }
  }

 private:
  // The raw calls report success even when they moved fewer bytes than asked (or none), so
  // the count decides; a transfer that stalls for a minute counts as a lost connection.
  template <typename Step>
  void transfer(std::size_t length, const char* what, Step step) {
    // Counts the bytes moved so far and serves as the offset for the next step. A length of zero
    // makes no library call at all.
    std::size_t done = 0;
    int stalled = 0;
    while (done < length) {
      // Steps are capped at 1 MiB, which also keeps the cast to 32 bits lossless. A length of
      // 2,500,000 is asked for as 1,048,576, again 1,048,576, and then 402,848, if each step moves
      // all it was asked to.
      uint32_t want = static_cast<uint32_t>(std::min<std::size_t>(length - done, 1 << 20));
      uint32_t moved = 0;
      mobilebackup2_error_t err = step(done, want, &moved);
      if (err != MOBILEBACKUP2_E_SUCCESS) {
        throw DeviceLinkError(std::string("the connection to the iPhone broke while ") + what +
                              " a file (MobileBackup2 error " + std::to_string(err) + ")");
      }
      if (moved == 0) {
        // The pause keeps the loop from spinning while the phone is silent.
        if (++stalled >= STALLED_TRIES) {
          throw DeviceLinkError(std::string("the iPhone stopped ") + what +
                                " in the middle of a file");
        }
        std::this_thread::sleep_for(STALLED_PAUSE);
        continue;
      }
      stalled = 0;
      // Advances by what was moved, not by what was wanted, so a short transfer resumes at the
      // right byte.
      done += moved;
    }
  }

  // Borrowed, not owned: the BackupServicePtr in run_full_backup must outlive the transport.
  mobilebackup2_client_t service_;
};

// Returns a service that is ready for a request: started, and with a protocol version agreed. The
// version exchange has to come before any backup request.
BackupServicePtr start_backup_service(idevice_t device) {
  mobilebackup2_client_t service = nullptr;
  mobilebackup2_error_t err = mobilebackup2_client_start_service(device, &service, LABEL);
  if (err != MOBILEBACKUP2_E_SUCCESS) {
    if (service) mobilebackup2_client_free(service);
    throw DeviceError("the iPhone's backup service did not start (MobileBackup2 error " +
                      std::to_string(err) + ")");
  }
  // Ownership is taken before the version exchange, so that a failure there still closes the
  // service.
  BackupServicePtr owned(service);
  double versions[] = {2.0, 2.1};
  double remote = 0;
  // The 2 is the number of entries in `versions` and must change with it.
  err = mobilebackup2_version_exchange(service, versions, 2, &remote);
  if (err != MOBILEBACKUP2_E_SUCCESS) {
    throw DeviceError(
        "the iPhone's backup service speaks no version we know (MobileBackup2 error " +
        std::to_string(err) + ")");
  }
  return owned;
}

void request_full_backup(mobilebackup2_client_t service, const std::string& udid) {
  PlistPtr options(plist_new_dict());
  // The dictionary takes over the new boolean node, so freeing `options` frees both.
  plist_dict_set_item(options.get(), "ForceFullBackup", plist_new_bool(1));
  mobilebackup2_error_t err =
      mobilebackup2_send_request(service, "Backup", udid.c_str(), udid.c_str(), options.get());
  // These two codes mean that the phone answered and declined; the other failures below are
  // reported as a request that did not get through.
  if (err == MOBILEBACKUP2_E_REPLY_NOT_OK || err == MOBILEBACKUP2_E_BAD_VERSION) {
    throw DeviceError("the iPhone refused to start a backup (MobileBackup2 error " +
                      std::to_string(err) + ")");
  }
  if (err != MOBILEBACKUP2_E_SUCCESS) {
    throw DeviceError("the backup request did not reach the iPhone (MobileBackup2 error " +
                      std::to_string(err) + ")");
  }
}

// The connection refers to its client and the client creates connections, so one has to be
// declared ahead. For the same reason run_full_backup is defined after both classes.
class ImobileClient;

// Keeps the device handle and the lockdown values read while connecting, but no open lockdown
// session. The backup service is started from the device handle alone.
class ImobileConnection : public DeviceConnection {
 public:
  ImobileConnection(ImobileClient& client, DevicePtr device, std::string udid, PlistPtr values)
      : client_(client),
        device_(std::move(device)),
        udid_(std::move(udid)),
        values_(std::move(values)) {}

  std::string udid() const override { return udid_; }
  void run_full_backup(const fs::path& folder, const BackupHooks& hooks) override;

 private:
  ImobileClient& client_;
  DevicePtr device_;
  std::string udid_;
  PlistPtr values_;
};

class ImobileClient : public DeviceClient {
 public:
  // The stored answer captures this, so a client must stay at one address, and a copy of its own
  // answer must not be called after the client is gone. The folder member is initialised after the
  // answer, which is harmless because the answer reads it only when called.
  ImobileClient() : answer_(own_answer()) {}

  std::unique_ptr<DeviceConnection> connect_usb() override {
    idevice_t device = nullptr;
    // The null UDID accepts whichever phone is found, and the lookup flag limits the search to
    // devices attached by USB.
    idevice_error_t err = idevice_new_with_options(&device, nullptr, IDEVICE_LOOKUP_USBMUX);
    if (err == IDEVICE_E_NO_DEVICE) {
      // The library reports no device in both cases, so the service is asked separately to choose
      // the text. The capture replaces either text with its own.
      throw NoDeviceError(usbmux_reachable() ? "no iPhone is attached by USB"
                                             : "the usbmux service is not running");
    }
    if (err != IDEVICE_E_SUCCESS) {
      throw DeviceError("the iPhone could not be reached on USB (libimobiledevice error " +
                        std::to_string(err) + ")");
    }
    // From here on each throw releases the device handle.
    DevicePtr owned(device);
    char* raw_udid = nullptr;
    if (idevice_get_udid(device, &raw_udid) != IDEVICE_E_SUCCESS || !raw_udid) {
      std::free(raw_udid);
      throw DeviceError("the iPhone did not give its UDID");
    }
    std::string udid(raw_udid);
    std::free(raw_udid);
    // Lockdown drops a session that idles for ten seconds, so the values the backup needs are
    // read now and the session closed.
    LockdownPtr lockdown = open_lockdown(device);
    PlistPtr values = lockdown_values(lockdown.get());
    return std::make_unique<ImobileConnection>(*this, std::move(owned), udid, std::move(values));
  }

  FreeSpaceAnswer free_space_answer() const override { return answer_; }
  void set_free_space_answer(FreeSpaceAnswer answer) override { answer_ = std::move(answer); }

  void set_backup_folder(const fs::path& folder) { backup_folder_ = folder; }

 private:
  // The truth: the space left where the backup is written.
  FreeSpaceAnswer own_answer() {
    // Reads the folder at the time of the request, so it follows the latest set_backup_folder;
    // before any backup it measures the current directory. If the space cannot be determined it
    // reports 0 bytes rather than a guess.
    return [this](FreeSpaceRequest& request) {
      std::error_code ec;
      fs::space_info info = fs::space(backup_folder_.empty() ? fs::path(".") : backup_folder_, ec);
      std::uint64_t free_bytes = ec ? 0 : info.available;
      request.set_reported_free_space(free_bytes);
      request.send_status(0, free_bytes);
    };
  }

  FreeSpaceAnswer answer_;
  fs::path backup_folder_;
};

void ImobileConnection::run_full_backup(const fs::path& folder, const BackupHooks& hooks) {
  // The folder must exist before Info.plist is written into it, and it is also where the client's
  // own answer measures the free space.
  const fs::path backup_folder = folder / udid_;
  create_folders(backup_folder);
  client_.set_backup_folder(backup_folder);
  write_info_plist(backup_folder / "Info.plist", PlistNode(values_.get()), udid_,
                   std::chrono::system_clock::now());
  // Declared before the transport so that it is destroyed after it; its deleter closes the service
  // even when the conversation throws.
  BackupServicePtr service = start_backup_service(device_.get());
  request_full_backup(service.get(), udid_);
  BackupServiceTransport transport(service.get());
  // Takes the parent folder because the backup-side names already begin with the UDID. The answer
  // is fetched here once, so a replacement installed after this point does not affect this backup.
  run_device_link(transport, folder, hooks, client_.free_space_answer());
  // The end of the conversation alone does not count as success; the folder is checked before this
  // returns normally.
  check_backup_finished(backup_folder);
}

}  // namespace

// Building the client contacts no phone; that happens in connect_usb.
std::unique_ptr<DeviceClient> load_device_client() { return std::make_unique<ImobileClient>(); }

}  // namespace talvex
