#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/progress.h"
#include "platform/write_behind.h"

namespace talvex {

namespace fs = std::filesystem;

// Creates a fresh folder "talvex-<random>" in the system's temporary-files folder, readable and
// writable by this user only, and returns its path. Throws std::system_error on failure.
fs::path make_work_folder();

// Owns a working folder and deletes it with everything in it when destroyed.
class WorkFolder {
 public:
  WorkFolder() : path_(make_work_folder()) {}
  ~WorkFolder() { remove(); }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  const fs::path& path() const { return path_; }
  // Deletes the folder now; the destructor then has nothing left to do.
  void remove();

 private:
  fs::path path_;
};

// Who may read a file we create. Neither ever carries set-user-ID, set-group-ID, sticky,
// execute or write for others, whatever the source file had: a copied program must not run with
// its owner's rights, and nobody else may change what we wrote.
enum class FileAccess {
  everyone_reads,  // 0644 less the umask; Windows: an ordinary writable file
  owner_only,      // 0600, for working copies; Windows: the folder's own access list
};

// Creates the folder and the missing ones above it, each 0755 less the umask (on Windows with
// the inherited access list). Throws std::system_error naming the folder on failure.
void create_folders(const fs::path& path);
// Creates one folder whose parent exists, as create_folders does; an existing folder is fine.
// Per system.
void make_folder(const fs::path& path);
// Creates one new folder whose parent exists, as make_folder does, and returns true; returns
// false, creating nothing, when anything (a folder, a file, a link) already has that name, also
// when another process took it a moment before. Throws std::system_error on any other failure.
// Per system.
bool make_new_folder(const fs::path& path);

// Creates a new, empty file with the given access; fails when anything, a link included, already
// has that name. Throws std::system_error naming the file.
void create_new_file(const fs::path& path, FileAccess access);

// Copies a regular file's contents to `to` (replacing what has that name), keeping the source's
// access and modification times but not its permission bits: the copy gets `access`. The source
// is opened without following a link in its last component, and the opened file must be a
// regular file (a link, a pipe or a device is refused as a file that cannot be opened). Uses the
// kernel's in-place copy where the file system offers one; on POSIX systems a file of
// LARGE_COPY_BYTES or more that the file system cannot clone is copied in pieces on several
// threads. Throws std::system_error naming the file on failure, also when `to` is `from` itself.
//
// `stop` (may be empty, must not throw) is asked on this thread before the first block, between
// blocks (of at most COPY_STOP_BLOCK bytes on each thread that copies) and once the last one is
// written; once it answers true the copy ends, nothing is left under `to` and Stopped is thrown.
// (Windows' own copy asks it between its blocks where the system calls back, which Wine's does
// not: there a stop is heard only at the start and the end.)
void copy_file_with_times(const fs::path& from, const fs::path& to,
                          FileAccess access = FileAccess::everyone_reads,
                          const CancelCheck& stop = {});

// The most a copy writes between two asks of its stop check: a stop is heard within a fraction
// of a second on a slow disk, and asking costs nothing beside the block.
inline constexpr std::size_t COPY_STOP_BLOCK = std::size_t{1} << 20;

// From this size on a copy that the file system cannot clone is read and written in pieces side
// by side: the working copy of a chat database of a million messages is about 100 MiB, which
// the kernel's copy (and one thread reading and writing) takes about 1.5 times as long to copy
// as two threads do, the reads being what runs side by side.
inline constexpr std::uintmax_t LARGE_COPY_BYTES = std::uintmax_t{32} << 20;

// The longest file name, in bytes of UTF-8, that every file system we write to takes (ext4 and
// APFS count bytes, NTFS UTF-16 units, of which a UTF-8 name never has more than bytes).
inline constexpr std::size_t NAME_MAX_BYTES = 255;

// `head` + `tail`, with `head` cut at a UTF-8 character boundary so that the whole fits
// NAME_MAX_BYTES; `tail` (an extension, a number, a temporary-name suffix) is kept whole. Pure.
std::string fit_name(std::string_view head, std::string_view tail);

// Deletes a file or folder tree, ignoring every error.
void remove_tree(const fs::path& path) noexcept;

// The whole contents of a file, or absent when it cannot be read.
std::optional<std::string> read_file(const fs::path& path);

// Is `path` an existing regular file (following links)? Never throws.
bool is_file(const fs::path& path) noexcept;
// Is `path` an existing folder (following links)? Never throws.
bool is_folder(const fs::path& path) noexcept;

// A free temporary name beside `final_path`: "<final name>.talvex-partial-<random>", the final
// name cut (fit_name) where the whole would not fit a file name.
fs::path partial_path(const fs::path& final_path);

// A file written under a temporary name beside its final one ("<final>.talvex-partial-<random>")
// and given the final name only by `commit`, so that no reader ever sees half a file under that
// name; destroyed before it is committed, it is deleted. The file gets `access`, whatever the
// replaced one had. Throws std::system_error naming the temporary file when it cannot be created
// or written.
//
// Given a WriteBehind, the file is still created on the calling thread, but its bytes are
// gathered and written, and the file appended to, closed and renamed, on the WriteBehind's
// thread, in the order of the calls: a failure there is thrown by a later call to the
// WriteBehind (this file's or another's), and the file under the temporary name is deleted once
// neither this object nor the work queued for it holds it. The WriteBehind must outlive this.
// With a WriteBehind, a PendingFile's bytes are gathered into pieces of this many, a larger
// write going over several, and a few bytes before a copy or a close going in a piece of their
// own size: few enough pieces of work, and little memory per open file. Pieces of 512 KiB had
// a one-job export of a million messages peak 4 MB higher, and the writer kept up no better.
inline constexpr std::size_t PENDING_PIECE = std::size_t{128} << 10;

class PendingFile {
 public:
  explicit PendingFile(fs::path final_path, FileAccess access = FileAccess::everyone_reads,
                       WriteBehind* behind = nullptr);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  void write(const void* data, std::size_t size);
  // write(bytes), leaving `bytes` empty: with a WriteBehind a large buffer is queued itself,
  // not copied, and `bytes` gets a spare one of no particular room.
  void hand(std::string& bytes);
  // Appends the whole file `from` after what was written so far: copied inside the kernel where
  // the system and the file systems allow (a part of a page that waited in a file of its own
  // then never passes through this process again). Throws std::system_error naming the file
  // that cannot be read or written. `keep` is held until the copy is done (the owner of `from`,
  // when it goes before a WriteBehind gets to the copy). The copy begins at byte `skip` of
  // `from`, as append_file_contents does.
  void append_file(const fs::path& from, std::shared_ptr<const void> keep = nullptr,
                   std::uintmax_t skip = 0);
  // Puts what was written so far into the file under its temporary name (with a WriteBehind,
  // by the time the work queued so far is done).
  void flush();
  // As flush(), and closes the file, which stays under its temporary name to be read (through
  // temp_path() and holder()) until it is deleted: a file that is only read from now on keeps
  // neither a stream buffer nor a descriptor. Nothing may be written, appended or committed
  // after it.
  void close();
  // Closes the file and renames it to the final name, replacing what had that name.
  void commit();
  // The temporary name, under which the file is written, and what keeps the file there: while
  // the returned pointer is held the file is not deleted. With a WriteBehind, what was written
  // is in the file only once the work queued before the next WriteBehind call is done.
  const fs::path& temp_path() const;
  std::shared_ptr<const void> holder() const { return file_; }

 private:
  struct Open;
  void send();  // the gathered bytes to the WriteBehind
  void queue_piece(std::string bytes);
  void end_with(void (*last)(Open&));  // after what was written, on the writer's thread if any

  std::shared_ptr<Open> file_;
  WriteBehind* behind_;
  std::string gathered_;  // with a WriteBehind: written, not yet queued
};

// Appends the contents of the file `from`, from byte `skip` on (nothing when it is shorter), to
// the end of the existing file `to`, inside the kernel where the system can. Throws
// std::system_error naming the file. Per system.
void append_file_contents(const fs::path& from, const fs::path& to, std::uintmax_t skip = 0);

// Copies `size` bytes of the file `from`, from its byte `from_at` on, into the existing file `to`
// at its byte `to_at` (growing it where that lies past its end), inside the kernel where the
// system can. Each call opens both files for itself and writes only its own range, so any number
// of threads may copy into one file at once. Throws std::system_error naming the file that
// cannot be opened, read or written, or `from` when it ends before `size` bytes. Per system.
void copy_range_into(const fs::path& from, std::uintmax_t from_at, std::uintmax_t size,
                     const fs::path& to, std::uintmax_t to_at);

// Writes UTF-8 text to a new file (replacing what has that name, never writing through a link
// there) in one piece, readable by everyone, with the platform's line breaks: on Windows every
// line feed becomes CR LF. Throws std::system_error naming the file.
void write_text_file(const fs::path& path, const std::string& text);

}  // namespace talvex
