#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "capture/device_client.h"
#include "platform/errors.h"
#include "platform/platform.h"
#include "platform/progress.h"
#include "sources/source.h"

// The filtered USB capture: a full backup of the iPhone of which only the messenger's files
// reach the disk. The result is an ordinary backup folder that recognition and opening read.

namespace talvex {

// The database names that are always kept, with their "-wal" and "-shm" companions.
inline constexpr std::array<std::string_view, 3> WA_KEEP_NAMES{
    "ChatStorage.sqlite", "ContactsV2.sqlite", "CallHistory.sqlite"};
// The free space the capture reports to the phone (4 TiB): the phone refuses to start a backup
// that it thinks will not fit, but only the messenger's share of it ever reaches the disk.
inline constexpr std::uint64_t CAPTURE_FREE_SPACE = 4ULL * 1024 * 1024 * 1024 * 1024;
// How many of the offered files the capture log names.
inline constexpr std::size_t SEEN_LIST_LIMIT = 200;
// The log written into the finished backup folder.
inline constexpr std::string_view CAPTURE_LOG_NAME = "talvex-capture-log.txt";

// The file IDs under which a backup stores both apps' chat, contact and call databases with their
// "-wal" and "-shm" files: SHA-1 of "<domain>-<name><suffix>" as 40 lower-case hex digits.
std::set<std::string> wa_known_file_ids();

// Is an offered file the messenger's? True when the phone-side name contains "net.whatsapp",
// when the backup-side name's last component (after its last "/" or "\") is a known ID, or when
// the phone-side name ends in a WA_KEEP_NAMES name, alone or followed by "-wal" or "-shm".
bool is_whatsapp_file(std::string_view device_name, std::string_view backup_name,
                      const std::set<std::string>& known_ids);

// The capture's free-space answer: records CAPTURE_FREE_SPACE as the reported free space and
// answers status 0 carrying that figure.
void fake_free_space(FreeSpaceRequest& request);

// "Reading the iPhone … <percent>%  (kept <kept> WhatsApp files, skipped <skipped> others). Keep
// the phone connected and unlocked.", the percentage rounded to a whole number, halves to even;
// without the percentage when it is not a finite number.
std::string capture_progress_text(double percent, std::uint64_t kept, std::uint64_t skipped);

// The capture log: "kept=<kept> skipped=<skipped>", then one line per seen entry, with the
// platform's line breaks and none after the last line.
std::string capture_log_text(std::uint64_t kept, std::uint64_t skipped,
                             const std::vector<std::string>& seen, const Platform& platform);

// The error of a build or computer without the device-services client: what is missing, what
// the user of `platform` can do instead (install it, or on Windows use a backup), and the
// loading failure's kind and text in parentheses.
UserError missing_component_error(const std::exception& loading_failure,
                                  const Platform& platform);

// Runs a backup of the iPhone on USB into `destination` (the output folder joined with
// CAPTURE_DIR_NAME), keeping on disk only the messenger's files, and returns the finished backup
// folder (`destination`/<UDID>) as a "backup" source labelled "iPhone capture (WhatsApp only):
// …". Reports progress and asks `cancelled` at each progress report, on the caller's thread.
// Throws UserError with a message for the user on every expected failure (no component, no
// iPhone, not trusted, cancelled, the backup stopped, nothing kept); std::filesystem_error when
// the destination cannot be created. What the phone wrote stays on disk after a failure.
// Two captures must not run at once (the client's free-space answer is replaced meanwhile).
Source capture_from_iphone(const std::filesystem::path& destination, const Progress& progress = {},
                           const CancelCheck& cancelled = {});

// The same with a given client on a given platform (the Windows driver hint, the log's line
// breaks). The client's own free-space answer is back in place when this returns or throws.
Source capture_from_iphone(const std::filesystem::path& destination, DeviceClient& client,
                           const Platform& platform, const Progress& progress = {},
                           const CancelCheck& cancelled = {});

}  // namespace talvex
