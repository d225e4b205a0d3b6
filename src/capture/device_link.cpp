/*
 * Answers a phone's backup requests against one folder on disk. run_device_link builds a Loop,
 * whose run() takes one message at a time and lets handle() pick the method that does the work and
 * sends the reply. Uploads and downloads leave the message level and exchange length-prefixed raw
 * blocks, so each must consume or send its stream to the end before the status response goes out.
 * The names of files to be read, written, moved or removed pass through target_path first, and the
 * resulting file-system errors become status codes through status_code. The remaining functions
 * write Info.plist and check Status.plist, and do not depend on the loop.
 */
#include "capture/device_link.h"

#include <plist/plist.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/contained.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "sources/plist.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Block codes of the file streams.
constexpr unsigned char CODE_FILE_DATA = 0x0C;
// Ends a file's blocks in both directions: receive_one_file commits on it, and send_one_file sends
// it last.
constexpr unsigned char CODE_SUCCESS = 0x00;
// Comes from the phone in place of success; what it means for the file depends on whether data
// came before it.
constexpr unsigned char CODE_REMOTE_ERROR = 0x0B;
// Sent by send_files, with the error text as the block's content, for a file that could not be
// opened.
constexpr unsigned char CODE_LOCAL_ERROR = 0x06;

// Status codes of DeviceLink answers.
constexpr int STATUS_OK = 0;
constexpr int STATUS_EEXIST = -7;
constexpr int STATUS_ENOENT = -6;
// Goes with a payload that holds one entry per failed file, so one download request can report
// several failures.
constexpr int STATUS_MULTI = -13;

// Upper bound of a single read or write. A block may announce up to 4 GiB, and copying it in
// pieces keeps memory use independent of that length.
constexpr std::size_t CHUNK = 64 * 1024;
// Progress is reported when it has grown this much, or after a second without a report.
constexpr double PROGRESS_STEP = 0.1;
constexpr auto PROGRESS_INTERVAL = std::chrono::seconds(1);

// The bytes are widened to 32 bits before shifting, because a byte of 0x80 or more shifted by 24
// would not fit a signed int. For example 00 01 00 01 gives 65537.
std::uint32_t read_be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

void append_be32(std::string& out, std::uint32_t value) {
  // Emits the highest byte first, with shifts 24, 16, 8 and 0. The counter must be signed, since
  // the loop ends when it reaches -8.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// The DeviceLink status code of a file-system failure: the negated errno, EEXIST being special.
int status_code(const std::error_code& ec) {
  // The generic condition turns a platform-specific code into an errno value; a code without such
  // a counterpart is reported as EIO. ENOSPC, 28 on Linux, becomes -28, while EEXIST and ENOENT
  // have fixed codes of their own. Call this only with an error set, as 0 would read as STATUS_OK.
  std::error_condition cond = ec.default_error_condition();
  int value = cond.category() == std::generic_category() ? cond.value() : EIO;
  if (value == EEXIST) return STATUS_EEXIST;
  if (value == ENOENT) return STATUS_ENOENT;
  return -value;
}

PlistPtr new_dict() { return PlistPtr(plist_new_dict()); }

// Newer libplist releases deprecate the seconds-since-2001 constructor in favour of one that
// 2.2 lacks; the old one still builds the same node everywhere.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void* new_date(std::chrono::system_clock::time_point time) {
  auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
  // libplist counts from the start of 2001 and the system clock from 1970, so the difference is
  // taken off in microseconds before splitting.
  long long since_2001 = micros - APPLE_EPOCH_UNIX_SECONDS * 1000000;
  long long seconds = since_2001 / 1000000;
  long long rest = since_2001 % 1000000;
  // Division truncates toward zero, so a time before 2001 leaves a negative remainder. A quarter
  // second before 2001 is -250000 microseconds, which splits into 0 and -250000 and is corrected
  // here to -1 second and 750000 microseconds.
  if (rest < 0) {
    rest += 1000000;
    seconds -= 1;
  }
  // The seconds must fit 32 bits, which covers about 68 years on either side of 2001.
  return plist_new_date(static_cast<int32_t>(seconds), static_cast<int32_t>(rest));
}
#pragma GCC diagnostic pop

// File times use their own clock, so they are converted to system time before the epoch arithmetic
// above applies.
void* new_date(fs::file_time_type time) {
  return new_date(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(time)));
}

// A file being written from the stream: it lives under a temporary name until its last block
// has arrived, and is deleted when the stream fails first.
class Loop : public FreeSpaceRequest {
 public:
  // The transport, hooks and free-space callback are kept as references and must outlive this
  // object; run_device_link ensures that by building and running it within one call. The report
  // clock starts now, so a quiet phone produces its first report after about a second.
  Loop(DeviceLinkTransport& transport, const fs::path& folder, const BackupHooks& hooks,
       const FreeSpaceAnswer& free_space, std::chrono::milliseconds idle_pause)
      : transport_(transport),
        folder_(resolved_root(folder)),
        hooks_(hooks),
        free_space_(free_space),
        idle_pause_(idle_pause),
        last_report_(Clock::now()) {}

  void run() {
    for (;;) {
      PlistPtr message = transport_.receive_message();
      // Null means that nothing has arrived yet, not that the conversation is over. Reporting here
      // lets the progress callback run even while the phone is silent.
      if (!message) {
        report_progress(false);
        std::this_thread::sleep_for(idle_pause_);
        continue;
      }
      // The message keeps ownership of the tree until handle() returns, so the nodes passed down
      // to the request methods stay valid throughout.
      if (!handle(PlistNode(message.get()))) return;
    }
  }

  void set_reported_free_space(std::uint64_t bytes) override { reported_free_space_ = bytes; }
  // Called by the free-space callback, which receives this object from handle() and so decides
  // both the code and the number of bytes in the answer.
  void send_status(int code, std::uint64_t free_bytes) override {
    PlistPtr payload(plist_new_uint(free_bytes));
    transport_.send_status(code, "", payload.get());
  }

 private:
  // Answers one message; false when it ends the loop.
  bool handle(PlistNode message) {
    std::optional<std::string> name = message.at(0).as_string();
    if (!name) throw DeviceLinkError("the iPhone sent a message that is not a DeviceLink message");
    if (*name == "DLMessageUploadFiles") {
      receive_files(message);
    } else if (*name == "DLMessageDownloadFiles") {
      send_files(message.at(1));
    } else if (*name == "DLMessageGetFreeDiskSpace") {
      if (free_space_) free_space_(*this);
    } else if (*name == "DLContentsOfDirectory") {
      list_folder(message.at(1));
    } else if (*name == "DLMessageCreateDirectory") {
      answer(create_folder(message.at(1)));
    } else if (*name == "DLMessageMoveItems" || *name == "DLMessageMoveFiles") {
      answer(move_items(message.at(1)));
    } else if (*name == "DLMessageRemoveItems" || *name == "DLMessageRemoveFiles") {
      answer(remove_items(message.at(1)));
    } else if (*name == "DLMessageCopyItem") {
      answer(copy_item(message.at(1), message.at(2)));
    } else if (*name == "DLMessageProcessMessage") {
      // Throws on a non-zero error code, so the loop ends normally only when the phone reported
      // success.
      check_process_message(message.at(1));
      return false;
    } else if (*name == "DLMessageDisconnect") {
      return false;
    } else {
      throw DeviceLinkError("the iPhone sent an unknown message \"" + *name + "\"");
    }
    return true;
  }

  // ---- Progress ----

  void report_progress(bool grew) {
    if (!hooks_.progress) return;
    // The total is zero until an upload message announces one, and the percentage stays at 0 until
    // then rather than dividing by zero.
    double percent = total_ > 0 ? 100.0 * static_cast<double>(received_) / total_ : 0.0;
    auto now = Clock::now();
    // Limits how often the callback runs. With a total of 1,000,000,000 bytes, one 64 KiB piece is
    // about 0.0066 percent, so a report comes after 16 pieces, or earlier if a second has passed.
    // Calls from the idle loop pass false and depend on the time alone.
    bool stepped = grew && percent - last_percent_ >= PROGRESS_STEP;
    if (!stepped && now - last_report_ < PROGRESS_INTERVAL) return;
    last_percent_ = percent;
    last_report_ = now;
    hooks_.progress(percent);
  }

  // ---- Uploads: the phone sends files ----

  void read_exact(char* data, std::size_t length) { transport_.receive_raw(data, length); }

  std::uint32_t read_u32() {
    unsigned char bytes[4];
    read_exact(reinterpret_cast<char*>(bytes), 4);
    return read_be32(bytes);
  }

  std::string read_name(std::uint32_t length) {
    // The length comes off the wire and could be close to 4 GiB, so it is checked before any
    // memory is allocated for it.
    if (length > MAX_STREAM_NAME) {
      throw DeviceLinkError("the iPhone sent a file name of " + std::to_string(length) +
                            " bytes, longer than " + std::to_string(MAX_STREAM_NAME));
    }
    std::string name(length, '\0');
    read_exact(name.data(), length);
    return name;
  }

  // A link already in the destination would lead writes, moves and reads of the phone's names
  // out of it; such a name is refused as one that names a place outside.
  fs::path target_path(const std::string& name) {
    std::optional<fs::path> path = contained_path(folder_, name);
    if (!path) throw DeviceLinkError("the iPhone named a file outside the backup: " + name);
    return *path;
  }

  // The stream repeats device name, backup name and data blocks for each file, both names preceded
  // by their length, and a device-name length of zero closes the list. The single status response
  // may be sent only after that, when the phone's stream has been read completely.
  void receive_files(PlistNode message) {
    // A missing or zero total leaves the earlier one in force, so progress does not fall back to
    // 0.
    if (std::optional<std::uint64_t> total = message.at(3).as_uint(); total && *total > 0) {
      total_ = *total;
    }
    for (;;) {
      std::uint32_t length = read_u32();
      if (length == 0) break;
      std::string device_name = read_name(length);
      std::uint32_t backup_length = read_u32();
      if (backup_length == 0) throw DeviceLinkError("the iPhone sent a file without a backup name");
      std::string backup_name = read_name(backup_length);
      receive_one_file(device_name, backup_name);
    }
    answer_ok();
  }

  void receive_one_file(const std::string& device_name, const std::string& backup_name) {
    // Without a filter every file is wanted.
    bool wanted = hooks_.keep ? hooks_.keep(device_name, backup_name) : true;
    std::optional<PendingFile> file;
    // For an unwanted file `file` stays empty and nothing is created on disk, yet its blocks are
    // still read below; otherwise the next file's name would be taken from the middle of this
    // one's data.
    if (wanted || is_bookkeeping_name(backup_name)) {
      fs::path target = target_path(backup_name);
      create_folders(target.parent_path());
      file.emplace(target);
    }
    bool had_data = false;
    for (;;) {
      std::uint32_t length = read_u32();
      // The length includes the code byte, so it is at least 1. Letting zero through would make
      // the subtraction below wrap to 4294967295.
      if (length == 0) throw DeviceLinkError("the iPhone sent an empty block in the file stream");
      unsigned char code = 0;
      read_exact(reinterpret_cast<char*>(&code), 1);
      std::size_t size = length - 1;
      if (code == CODE_FILE_DATA) {
        copy_block(size, file ? &*file : nullptr);
        had_data = true;
        continue;
      }
      // Whatever follows a code other than file data, such as an error text, is read and dropped
      // so that the stream stands at the next item.
      copy_block(size, nullptr);
      // An error block after data still commits what arrived; without data, the pending file is
      // given up when this method returns.
      if (code == CODE_SUCCESS || (code == CODE_REMOTE_ERROR && had_data)) {
        if (file) file->commit();
        return;
      }
      // An error before any data: the phone could not read the file, so it does not exist.
      if (code == CODE_REMOTE_ERROR) return;
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", code);
      throw DeviceLinkError(std::string("the iPhone sent an unknown block code ") + hex +
                            " in the file stream");
    }
  }

  // Reads `size` bytes of the stream and writes them to `file`, or drops them when null.
  void copy_block(std::size_t size, PendingFile* file) {
    buffer_.resize(std::min(size, CHUNK));
    while (size > 0) {
      std::size_t piece = std::min(size, CHUNK);
      read_exact(buffer_.data(), piece);
      if (file) file->write(buffer_.data(), piece);
      size -= piece;
      received_ += piece;
      report_progress(true);
    }
  }

  // ---- Downloads: the phone wants files back ----

  void send_be32(std::uint32_t value) {
    std::string bytes;
    append_be32(bytes, value);
    transport_.send_raw(bytes.data(), bytes.size());
  }

  // The length sent is one more than the data because it covers the code byte, mirroring the
  // subtraction in receive_one_file. A data block of 100 bytes starts with 00 00 00 65 0C.
  void send_block(unsigned char code, const char* data, std::size_t length) {
    std::string header;
    append_be32(header, static_cast<std::uint32_t>(length + 1));
    header.push_back(static_cast<char>(code));
    transport_.send_raw(header.data(), header.size());
    if (length > 0) transport_.send_raw(data, length);
  }

  // Each file goes out as its name with a length, then its blocks, and a zero length ends the
  // list. A failed file gets an error block and an entry in `errors`, and the remaining files are
  // still sent.
  void send_files(PlistNode paths) {
    PlistPtr errors = new_dict();
    bool any_error = false;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      std::optional<std::string> name = paths.at(i).as_string();
      if (!name) continue;
      // Resolved before anything of this file is sent, so a refused name throws without a
      // half-announced file on the stream.
      fs::path path = target_path(*name);
      send_be32(static_cast<std::uint32_t>(name->size()));
      transport_.send_raw(name->data(), name->size());
      std::error_code ec;
      if (!send_one_file(path, ec)) {
        any_error = true;
        std::string text = ec.message();
        send_block(CODE_LOCAL_ERROR, text.data(), text.size());
        // The dictionary takes ownership of the nodes set in it, so this raw pointer is freed
        // together with `errors`.
        plist_t entry = plist_new_dict();
        plist_dict_set_item(entry, "DLFileErrorCode",
                            plist_new_uint(static_cast<std::uint64_t>(status_code(ec))));
        plist_dict_set_item(entry, "DLFileErrorString", plist_new_string(text.c_str()));
        plist_dict_set_item(errors.get(), name->c_str(), entry);
      }
    }
    send_be32(0);
    if (any_error) {
      transport_.send_status(STATUS_MULTI, "Multi status", errors.get());
    } else {
      answer_ok();
    }
  }

  // Returns false only before the first block is sent and always with `ec` set, which lets
  // send_files put its error block in place of the content. An empty file yields just the success
  // block.
  bool send_one_file(const fs::path& path, std::error_code& ec) {
    if (!fs::is_regular_file(path, ec)) {
      // A folder or other special file exists without an error, so one is supplied for the answer.
      if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
      return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      ec = std::make_error_code(std::errc::permission_denied);
      return false;
    }
    // copy_block may have left the shared buffer smaller than a full piece.
    buffer_.resize(CHUNK);
    // The last, shorter read fails but still delivers bytes, hence the check of gcount. A file of
    // 100,000 bytes goes out as blocks of 65,536 and 34,464 bytes, and the next read, with a count
    // of 0, ends the loop.
    while (in.read(buffer_.data(), static_cast<std::streamsize>(CHUNK)) || in.gcount() > 0) {
      send_block(CODE_FILE_DATA, buffer_.data(), static_cast<std::size_t>(in.gcount()));
    }
    send_block(CODE_SUCCESS, nullptr, 0);
    return true;
  }

  // ---- File requests ----

  void answer_ok() {
    PlistPtr empty = new_dict();
    transport_.send_status(STATUS_OK, "", empty.get());
  }

  void answer(const std::error_code& ec) {
    if (!ec) return answer_ok();
    PlistPtr empty = new_dict();
    transport_.send_status(status_code(ec), ec.message(), empty.get());
  }

  fs::path path_of(PlistNode node) {
    std::optional<std::string> name = node.as_string();
    if (!name) throw DeviceLinkError("the iPhone sent a file request without a path");
    return target_path(*name);
  }

  // A folder that cannot be opened leaves the iterator at its end, so the answer is an empty
  // listing with STATUS_OK.
  void list_folder(PlistNode node) {
    fs::path folder = path_of(node);
    PlistPtr entries = new_dict();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      // Kept apart from `ec` so that trouble with one entry does not stop the listing: an
      // unreadable size is sent as 0 and an unreadable time is left out.
      std::error_code entry_ec;
      bool is_folder = it->is_directory(entry_ec);
      plist_t entry = plist_new_dict();
      plist_dict_set_item(
          entry, "DLFileType",
          plist_new_string(is_folder ? "DLFileTypeDirectory" : "DLFileTypeRegular"));
      std::uintmax_t size = is_folder ? 0 : it->file_size(entry_ec);
      plist_dict_set_item(entry, "DLFileSize", plist_new_uint(entry_ec ? 0 : size));
      fs::file_time_type mtime = it->last_write_time(entry_ec);
      if (!entry_ec) plist_dict_set_item(entry, "DLFileModificationDate", new_date(mtime));
      std::string name = path_text(it->path().filename());
      plist_dict_set_item(entries.get(), name.c_str(), entry);
    }
    transport_.send_status(STATUS_OK, "", entries.get());
  }

  // Turns the exception into a code, so that a failure is answered to the phone instead of ending
  // the backup.
  static std::error_code create_folders_for(const fs::path& folder) {
    try {
      create_folders(folder);
    } catch (const std::system_error& e) {
      return e.code();
    }
    return {};
  }

  static std::error_code create_parent(const fs::path& path) {
    return create_folders_for(path.parent_path());
  }

  std::error_code create_folder(PlistNode node) { return create_folders_for(path_of(node)); }

  // The keys are the sources and the values the targets. The first failure stops the work and is
  // the one answered; moves already made stay in place.
  std::error_code move_items(PlistNode moves) {
    for (const std::string& from_name : moves.keys()) {
      std::optional<std::string> to_name = moves[from_name].as_string();
      if (!to_name) continue;
      fs::path from = target_path(from_name);
      fs::path to = target_path(*to_name);
      std::error_code ec;
      // Removing the target first would delete a file moved onto itself.
      if (from == to || !fs::exists(fs::symlink_status(from, ec))) continue;
      // Renaming cannot replace a folder that has contents, so the target is cleared first. A
      // target that does not exist is no error.
      fs::remove_all(to, ec);
      if (!ec) ec = create_parent(to);
      if (!ec) fs::rename(from, to, ec);
      if (ec) return ec;
    }
    return {};
  }

  // Folders go with everything in them, and a name that does not exist counts as removed. The
  // first real failure ends the request.
  std::error_code remove_items(PlistNode names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::optional<std::string> name = names.at(i).as_string();
      if (!name) continue;
      std::error_code ec;
      fs::remove_all(target_path(*name), ec);
      if (ec) return ec;
    }
    return {};
  }

  std::error_code copy_item(PlistNode from_node, PlistNode to_node) {
    fs::path from = path_of(from_node);
    fs::path to = path_of(to_node);
    std::error_code ec;
    // The source is examined without following a link, and a missing one is answered as success.
    if (from == to || !fs::exists(fs::symlink_status(from, ec))) return {};
    fs::remove_all(to, ec);
    if (!ec) ec = create_parent(to);
    // Links are no part of what the phone sent; the copy skips them rather than follow them.
    if (!ec)
      fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::skip_symlinks, ec);
    return ec;
  }

  void check_process_message(PlistNode content) {
    // An absent code is treated as 0 and therefore as success.
    std::int64_t code = content["ErrorCode"].as_int().value_or(0);
    if (code == 0) return;
    std::string text = "the iPhone reported error " + std::to_string(code);
    std::string description = content["ErrorDescription"].as_string().value_or("");
    if (!description.empty()) text += ": " + description;
    throw DeviceLinkError(text);
  }

  DeviceLinkTransport& transport_;
  const fs::path folder_;  // resolved once; nothing below it is reached through a link
  const BackupHooks& hooks_;
  const FreeSpaceAnswer& free_space_;
  std::chrono::milliseconds idle_pause_;
  std::optional<std::uint64_t> reported_free_space_;
  std::uint64_t total_ = 0;
  // Runs on across all upload messages of the backup and is never reset.
  std::uint64_t received_ = 0;
  double last_percent_ = 0;
  Clock::time_point last_report_;
  // Shared by copy_block and send_one_file, which never run at the same time; each sets the size
  // it needs before use.
  std::vector<char> buffer_;
};

// Only lowercase hex digits match, so the same 40 characters in uppercase are not taken for a file
// ID.
bool is_file_id(std::string_view text) {
  if (text.size() != 40) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

void PlistFree::operator()(void* node) const { plist_free(node); }

bool is_bookkeeping_name(std::string_view backup_name) {
  std::optional<fs::path> path = contained_relative_path(backup_name);
  if (!path) return false;
  std::vector<std::string> parts;
  for (const fs::path& part : *path) parts.push_back(path_text(part));
  return parts.size() == 2 && !is_file_id(parts[1]);
}

void run_device_link(DeviceLinkTransport& transport, const fs::path& folder,
                     const BackupHooks& hooks, const FreeSpaceAnswer& free_space,
                     std::chrono::milliseconds idle_pause) {
  Loop(transport, folder, hooks, free_space, idle_pause).run();
}

void write_info_plist(const fs::path& file, PlistNode values, const std::string& udid,
                      std::chrono::system_clock::time_point when) {
  PlistPtr info(plist_new_dict());
  // Absent and empty values are skipped, so a key is either missing or carries text.
  auto copy = [&](const char* key, const char* from) {
    if (std::optional<std::string> text = values[from].as_string(); text && !text->empty())
      plist_dict_set_item(info.get(), key, plist_new_string(text->c_str()));
  };
  copy("Build Version", "BuildVersion");
  copy("Device Name", "DeviceName");
  copy("Display Name", "DeviceName");
  copy("ICCID", "IntegratedCircuitCardIdentity");
  copy("IMEI", "InternationalMobileEquipmentIdentity");
  plist_dict_set_item(info.get(), "Last Backup Date", new_date(when));
  copy("Phone Number", "PhoneNumber");
  copy("Product Type", "ProductType");
  copy("Product Version", "ProductVersion");
  copy("Serial Number", "SerialNumber");
  plist_dict_set_item(info.get(), "Target Identifier", plist_new_string(udid.c_str()));
  plist_dict_set_item(info.get(), "Target Type", plist_new_string("Device"));
  plist_dict_set_item(info.get(), "Unique Identifier", plist_new_string(udid.c_str()));
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(info.get(), &bytes, &length);
  // Takes over the buffer before writing, because PendingFile may throw and the buffer must go
  // back through libplist's own function.
  std::unique_ptr<char, void (*)(char*)> owned(bytes, plist_to_bin_free);
  PendingFile out(file);
  out.write(bytes, length);
  // The file appears under its final name only here, so a failed write does not leave a partial
  // Info.plist behind.
  out.commit();
}

void check_backup_finished(const fs::path& backup_folder) {
  std::optional<Plist> status = Plist::read(backup_folder / "Status.plist");
  std::optional<std::string> state;
  if (status) state = status->root()["SnapshotState"].as_string();
  // An empty optional differs from any text, so an absent status or a missing SnapshotState fails
  // here just like another state, and the message then says "nothing".
  if (state != "finished") {
    throw DeviceLinkError("the backup did not finish (its Status.plist says " +
                          (state ? "\"" + *state + "\"" : std::string("nothing")) +
                          " instead of \"finished\")");
  }
}

}  // namespace talvex
