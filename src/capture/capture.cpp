/*
 * Runs a filtered iPhone backup and turns the resulting folder into a source. capture_from_iphone
 * creates the destination and hands the client to a CaptureRun, which connects, checks the UDID,
 * swaps in the capture's free-space answer and starts the backup. While the backup runs, its hooks
 * call back into that same CaptureRun, which asks is_whatsapp_file about each offered file and
 * counts the verdicts. The counts are final only once the backup has returned; they then feed the
 * log, the check for an empty capture and the closing report.
 */
#include "capture/capture.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "capture/device_link.h"
#include "platform/contained.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/text.h"
#include "sources/apps.h"
#include "sources/recognise.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;

// The ID table and the name check both loop over this list, so an entry changed here changes both
// tests together.
constexpr std::array<std::string_view, 3> SUFFIXES{"", "-wal", "-shm"};

// The digits must be lower case because the result is compared as text with the file names in the
// backup.
std::string sha1_hex(const std::string& text) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  // The high half of a byte comes first: 0xa7 gives HEX[10] = 'a', then HEX[7] = '7'. Unsigned
  // bytes keep the index within 0 to 15.
  for (unsigned char byte : digest) {
    out.push_back(HEX[byte >> 4]);
    out.push_back(HEX[byte & 15]);
  }
  return out;
}

// The length is compared first because the unsigned subtraction would wrap for a text shorter than
// the tail, and substr would then throw.
bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

UserError connection_error(const std::string& detail, const Platform& platform) {
  std::string hint = "Is the iPhone connected by cable, unlocked, and trusted? ";
  if (is_win(platform)) {
    hint +=
        "On Windows, iTunes or the Apple Devices app must be installed (it provides the driver).";
  }
  const std::string message = "Could not connect to an iPhone (" + detail + "). " + hint;
  // Off Windows the hint still ends in the space meant to separate the next sentence, hence the
  // trim.
  return UserError(std::string(trim_space(message)));
}

// The state of one capture call: what the filter has counted and seen.
class CaptureRun {
 public:
  CaptureRun(const Progress& progress, const CancelCheck& cancelled)
      : progress_(progress), cancelled_(cancelled), known_ids_(wa_known_file_ids()) {}

  // An empty Progress is allowed, as it is the default argument of capture_from_iphone. A fraction
  // of nullopt means that the share done is not known.
  void report(const Phrase& text, std::optional<double> fraction) const {
    if (progress_) progress_(text, fraction);
  }

  // Every offered file is counted, but only the first SEEN_LIST_LIMIT are listed, whatever the
  // verdict. With 250 files offered, the log names 200 while kept and skipped add up to 250.
  bool keep(const std::string& device_name, const std::string& backup_name) {
    if (seen_.size() < SEEN_LIST_LIMIT) seen_.push_back(device_name + "  ->  " + backup_name);
    bool wanted = is_whatsapp_file(device_name, backup_name, known_ids_);
    ++(wanted ? kept_ : skipped_);
    return wanted;
  }

  // Cancelling works by throwing out of the backup's progress hook: run_full_backup passes the
  // exception on unchanged and capture_from_iphone rethrows it as it is. A cancel request
  // therefore takes effect at the next progress report, not at once.
  void on_progress(double percent) const {
    if (cancelled_ && cancelled_()) throw UserError(keyed("capture_cancelled", "Capture cancelled."));
    std::optional<double> fraction;
    // The fraction is clamped but the text is not: 104 percent gives 1.0 here and still reads
    // "104%". A NaN would pass through clamp, so a value that is not finite leaves the fraction
    // empty.
    if (std::isfinite(percent)) fraction = std::clamp(percent / 100.0, 0.0, 1.0);
    report(keyed("reading_iphone", capture_progress_text(percent, kept_, skipped_),
                 {{"kept", static_cast<std::int64_t>(kept_)},
                  {"skipped", static_cast<std::int64_t>(skipped_)}}),
           fraction);
  }

  // The device work: connect, back up with the capture's free-space answer, give the UDID.
  std::string device_work(DeviceClient& client, const fs::path& destination,
                          const Platform& platform) {
    report(keyed("looking_for_iphone",
                 "Looking for an iPhone on USB … unlock it and tap “Trust” if it asks."),
           std::nullopt);
    std::unique_ptr<DeviceConnection> connection = connect(client, platform);
    std::string udid = connection->udid();
    // The UDID names the backup folder, so it must stay one plain folder name.
    std::optional<fs::path> relative = contained_relative_path(udid);
    // A UDID such as "a/b" has two components and is refused, since the backup folder and the log
    // path are both built as destination / UDID. The runtime_error becomes a UserError in
    // capture_from_iphone.
    if (!relative || std::distance(relative->begin(), relative->end()) != 1) {
      throw std::runtime_error("the iPhone gave an unusable UDID \"" + udid + "\"");
    }
    report(keyed("iphone_connected",
                 "Connected. Starting … if the iPhone asks for its passcode, enter it."),
           std::nullopt);
    // This must stand before run_full_backup, which fetches the client's answer when it starts.
    // The destructor puts the old answer back on a normal return and on an exception alike.
    FreeSpaceSwap swap(client);
    BackupHooks hooks;
    // Both hooks capture this, which is sound because the backup runs them on this thread and is
    // over before device_work returns.
    hooks.progress = [this](double percent) { on_progress(percent); };
    hooks.keep = [this](const std::string& device, const std::string& backup) {
      return keep(device, backup);
    };
    connection->run_full_backup(destination, hooks);
    return udid;
  }

  std::uint64_t kept() const { return kept_; }
  std::uint64_t skipped() const { return skipped_; }
  const std::vector<std::string>& seen() const { return seen_; }

 private:
  // The capture's free-space answer in place of the client's, however the backup ends.
  class FreeSpaceSwap {
   public:
    explicit FreeSpaceSwap(DeviceClient& client)
        : client_(client), saved_(client.free_space_answer()) {
      client_.set_free_space_answer(fake_free_space);
    }
    ~FreeSpaceSwap() { client_.set_free_space_answer(saved_); }
    // A copy would restore the saved answer a second time, possibly over one installed since.
    FreeSpaceSwap(const FreeSpaceSwap&) = delete;
    FreeSpaceSwap& operator=(const FreeSpaceSwap&) = delete;

   private:
    DeviceClient& client_;
    FreeSpaceAnswer saved_;
  };

  // Turns whatever connecting throws into a UserError with the cable and trust hint. NoDeviceError
  // is caught first because it is itself a std::exception and would otherwise get the generic
  // wording.
  static std::unique_ptr<DeviceConnection> connect(DeviceClient& client, const Platform& platform) {
    try {
      return client.connect_usb();
    } catch (const NoDeviceError&) {
      throw connection_error("no iPhone was found on USB", platform);
    } catch (const std::exception& e) {
      std::string detail = error_kind(e);
      // An exception with an empty text contributes only its kind, without a dangling colon.
      if (*e.what() != '\0') detail += std::string(": ") + e.what();
      throw connection_error(detail, platform);
    }
  }

  // Both callbacks are held by reference, so the caller's objects must outlive the run.
  const Progress& progress_;
  const CancelCheck& cancelled_;
  // Computed once per run, because keep consults it for every offered file and hashing the names
  // each time would be wasted work.
  std::set<std::string> known_ids_;
  std::uint64_t kept_ = 0;
  std::uint64_t skipped_ = 0;
  std::vector<std::string> seen_;
};

// The log is a courtesy for the user: a failure to write it never fails the capture.
void write_capture_log(const fs::path& file, const std::string& text) {
  try {
    PendingFile out(file);
    out.write(text.data(), text.size());
    out.commit();
  } catch (const std::exception&) {
  }
}

}  // namespace

// Each app contributes nine IDs, three names times three suffixes. The domain, the dash and the
// name are hashed as one string, so a change to any of them yields a different ID.
std::set<std::string> wa_known_file_ids() {
  std::set<std::string> ids;
  for (const App& app : APPS) {
    for (std::string_view name : WA_KEEP_NAMES) {
      for (std::string_view suffix : SUFFIXES) {
        ids.insert(
            sha1_hex(std::string(app.domain) + "-" + std::string(name) + std::string(suffix)));
      }
    }
  }
  return ids;
}

bool is_whatsapp_file(std::string_view device_name, std::string_view backup_name,
                      const std::set<std::string>& known_ids) {
  if (device_name.find("net.whatsapp") != std::string_view::npos) return true;
  std::size_t slash = backup_name.find_last_of("/\\");
  std::string_view last =
      slash == std::string_view::npos ? backup_name : backup_name.substr(slash + 1);
  if (known_ids.count(std::string(last)) > 0) return true;
  for (std::string_view name : WA_KEEP_NAMES) {
    for (std::string_view suffix : SUFFIXES) {
      // Only the tail is compared, so the folder in front of the database name does not matter.
      if (ends_with(device_name, std::string(name) + std::string(suffix))) return true;
    }
  }
  return false;
}

void fake_free_space(FreeSpaceRequest& request) {
  request.set_reported_free_space(CAPTURE_FREE_SPACE);
  request.send_status(0, CAPTURE_FREE_SPACE);
}

std::string capture_progress_text(double percent, std::uint64_t kept, std::uint64_t skipped) {
  std::string text = "Reading the iPhone … ";
  if (std::isfinite(percent)) {
    // nearbyint follows the default rounding mode, which rounds halves to even.
    double whole = std::nearbyint(percent);
    char number[32];
    // A value such as -0.3 rounds to negative zero, which would print as "-0"; it compares equal
    // to 0 and is replaced. Halves go to even, so 2.5 shows 2 and 3.5 shows 4. snprintf cuts off a
    // number too long for the buffer.
    std::snprintf(number, sizeof number, "%.0f", whole == 0 ? 0.0 : whole);
    text += std::string(number) + "%  ";
  }
  return text + "(kept " + std::to_string(kept) + " WhatsApp files, skipped " +
         std::to_string(skipped) + " others). Keep the phone connected and unlocked.";
}

std::string capture_log_text(std::uint64_t kept, std::uint64_t skipped,
                             const std::vector<std::string>& seen, const Platform& platform) {
  const char* line_break = is_win(platform) ? "\r\n" : "\n";
  std::string text = "kept=" + std::to_string(kept) + " skipped=" + std::to_string(skipped);
  for (const std::string& entry : seen) text += line_break + entry;
  return text;
}

UserError missing_component_error(const std::exception& loading_failure,
                                  const Platform& platform) {
  const std::string why = " (" + error_kind(loading_failure) + ": " + loading_failure.what() + ").";
  // A Windows user runs the installed program and builds nothing: what helps there is the
  // backup that the Apple Devices app or iTunes makes, which Talvex reads.
  if (is_win(platform)) {
    return UserError(
        "USB capture from an iPhone is not part of this Windows build of Talvex: it needs "
        "libimobiledevice, which this build does not have. Make a backup of the iPhone with the "
        "Apple Devices app or iTunes and choose that backup instead" +
        why);
  }
  return UserError(
      "Capturing from an iPhone needs an extra component that is not installed: "
      "libimobiledevice. Install it (Debian and Ubuntu: sudo apt install libimobiledevice-dev "
      "libusbmuxd-dev; macOS with Homebrew: brew install libimobiledevice) and build Talvex "
      "again" +
      why);
}

Source capture_from_iphone(const fs::path& destination, const Progress& progress,
                           const CancelCheck& cancelled) {
  std::unique_ptr<DeviceClient> client;
  try {
    client = load_device_client();
  } catch (const std::exception& e) {
    throw missing_component_error(e, current_platform());
  }
  // Called outside the try block, so that a failure during the capture is not reported as a
  // missing component. The client lives until this call returns, longer than the connection made
  // from it.
  return capture_from_iphone(destination, *client, current_platform(), progress, cancelled);
}

Source capture_from_iphone(const fs::path& destination, DeviceClient& client,
                           const Platform& platform, const Progress& progress,
                           const CancelCheck& cancelled) {
  // Outside the try block below, so a disk error here reaches the caller as it was thrown.
  create_folders(destination);
  CaptureRun run(progress, cancelled);
  std::string udid;
  try {
    udid = run.device_work(client, destination, platform);
  } catch (const UserError&) {
    throw;
  } catch (const std::exception& e) {
    throw UserError("The iPhone stopped the backup (" + error_kind(e) + ": " + e.what() + ").");
  }
  const fs::path folder = destination / udid;
  const fs::path log = folder / std::string(CAPTURE_LOG_NAME);
  // Written before the two checks below, so that a capture they reject still leaves its log; the
  // second check points the user to it.
  write_capture_log(log, capture_log_text(run.kept(), run.skipped(), run.seen(), platform));
  std::optional<Source> source = describe_backup(folder);
  if (!source) {
    throw UserError("The capture finished but " + path_text(folder) +
                    " does not look like a backup.");
  }
  // Bookkeeping files are written whatever the filter says, so a folder can pass as a backup with
  // nothing kept in it.
  if (run.kept() == 0) {
    throw UserError(
        "The capture finished but no WhatsApp files were found on the iPhone (is WhatsApp "
        "installed?). Details: " +
        path_text(log));
  }
  const std::string old_prefix = "iPhone backup:";
  // Only the prefix changes: "iPhone backup: X" becomes "iPhone capture (WhatsApp only): X". A
  // label without it stays as it is.
  if (std::size_t at = source->label.find(old_prefix); at != std::string::npos) {
    source->label.replace(at, old_prefix.size(), "iPhone capture (WhatsApp only):");
  }
  run.report(keyed("capture_finished",
                   "Capture finished: " + std::to_string(run.kept()) + " WhatsApp files kept, " +
                       std::to_string(run.skipped()) + " other files skipped.",
                   {{"kept", static_cast<std::int64_t>(run.kept())},
                    {"skipped", static_cast<std::int64_t>(run.skipped())}}),
             1.0);
  return *source;
}

}  // namespace talvex
