/*
 * Three ways of turning a message's media path into a file on disk: directly below a folder,
 * through a backup's index of file IDs, or by decrypting on demand. The decrypting resolver claims
 * a path under its lock, decrypts with the lock released, and takes the lock again to record the
 * outcome and wake the waiting threads.
 */
#include "opening/media.h"

#include "platform/contained.h"
#include "platform/files.h"

namespace talvex {
namespace {

bool is_safe_media_path(std::string_view local_path) {
  return contained_relative_path(local_path).has_value();
}

// fs::remove also deletes an empty folder, so a folder standing at the destination is left alone.
// The removal's own error is dropped.
void remove_partial(const fs::path& dest) {
  std::error_code ec;
  if (!is_folder(dest)) fs::remove(dest, ec);
}

}  // namespace

FolderMedia::FolderMedia(fs::path root) : root_(resolved_root(root)) {}

std::optional<fs::path> FolderMedia::find(const std::string& local_path, const CancelCheck&) {
  return contained_file(root_, local_path);
}

PlainBackupMedia::PlainBackupMedia(fs::path backup, std::map<std::string, std::string> index)
    : backup_(resolved_root(backup)), index_(std::move(index)) {}

std::optional<fs::path> PlainBackupMedia::find(const std::string& local_path, const CancelCheck&) {
  if (!is_safe_media_path(local_path)) return std::nullopt;
  // Index keys carry the "Message/" prefix: "Media/a.jpg" is looked up as "Message/Media/a.jpg".
  auto it = index_.find("Message/" + local_path);
  if (it == index_.end()) return std::nullopt;
  return path_for_id(it->second);
}

std::optional<fs::path> PlainBackupMedia::path_for_id(const std::string& file_id) const {
  // An ID is one name; the separators a path would have are no part of it.
  if (file_id.find_first_of("/\\") != std::string::npos) return std::nullopt;
  // The ID "ab12" is tried as "ab/ab12", then as "ab12".
  if (auto two_level = contained_file(backup_, file_id.substr(0, 2) + "/" + file_id))
    return two_level;
  return contained_file(backup_, file_id);
}

std::optional<fs::path> EncryptedBackupMedia::find(const std::string& local_path,
                                                   const CancelCheck& stop) {
  if (!is_safe_media_path(local_path)) return std::nullopt;
  std::optional<fs::path> dest;
  std::optional<EncryptedBackupReader::FileWriter> write;
  {
    std::unique_lock held(lock_);
    // After the wait, claim looks afresh: the other thread may have left the file, recorded a
    // failure, or been stopped, in which case this thread decrypts.
    settled_.wait(held, [&] { return !in_flight_.count(local_path); });
    write = claim(local_path, dest);
    if (!write) return dest;
    // From here every way out must reach finish, or threads waiting for this path would never
    // wake.
    in_flight_.insert(local_path);
  }
  bool written = false;
  try {
    create_folders(dest->parent_path());
    (*write)(*dest, stop);
    written = true;
  } catch (const Stopped&) {
    // Not the file's fault: the export that stopped may be run again, and it must find the file.
    remove_partial(*dest);
    finish(local_path, false);
    throw;
  } catch (...) {
    // The export counts the file as missing; a half-written copy must not pass for the file.
    remove_partial(*dest);
  }
  // Runs after remove_partial, because a woken thread's claim takes a file at this path as
  // complete.
  finish(local_path, !written);
  return written ? contained_file(work_, "Message/" + local_path) : std::nullopt;
}

std::optional<EncryptedBackupReader::FileWriter> EncryptedBackupMedia::claim(
    const std::string& local_path, std::optional<fs::path>& dest) {
  dest = contained_path(work_, "Message/" + local_path);
  if (!dest) return std::nullopt;
  if (contained_file(work_, "Message/" + local_path)) return std::nullopt;
  if (!failed_.count(local_path)) {
    try {
      return backup_->find_file("Message/" + local_path, domain_);
    } catch (...) {
      failed_.insert(local_path);
    }
  }
  dest.reset();
  return std::nullopt;
}

void EncryptedBackupMedia::finish(const std::string& local_path, bool failed) {
  // The caller must not hold lock_, which is not recursive.
  const std::lock_guard held(lock_);
  in_flight_.erase(local_path);
  if (failed) failed_.insert(local_path);
  // Waiters may want different paths, so waking just one could wake the wrong thread.
  settled_.notify_all();
}

}  // namespace talvex
