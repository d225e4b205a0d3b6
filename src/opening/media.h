#pragma once

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "opening/encrypted_reader.h"
#include "platform/progress.h"

namespace talvex {

namespace fs = std::filesystem;

// Turns a message's media path (as the chat database stores it, relative to the app's media
// area) into a file on this computer. Every resolver refuses, before touching the disk, the
// paths that contained_relative_path (platform/contained.h) refuses, so that a database cannot
// point a lookup outside its area. Any number of threads may call resolve at once: the export's
// threads share the source's one resolver.
class MediaResolver {
 public:
  virtual ~MediaResolver() = default;
  // The path of an existing file for the media path, or absent. Throws nothing but Stopped,
  // once `stop` (may be empty, must not throw) answers true while a resolver makes the file (an
  // encrypted backup's decryption asks it between its blocks), leaving no part of it.
  std::optional<fs::path> resolve(const std::string& local_path, const CancelCheck& stop = {}) {
    return find(local_path, stop);
  }

 private:
  virtual std::optional<fs::path> find(const std::string& local_path, const CancelCheck& stop) = 0;
};

// Media paths relative to one folder on disk (the Mac app's store, a loose database, an
// Android app folder). The root is resolved once (it may be a link the user named); below it a
// link, to a file or to a folder, is a missing file, so nothing outside the root is read. Reads
// only.
class FolderMedia : public MediaResolver {
 public:
  explicit FolderMedia(fs::path root);
  // The root with its links resolved.
  const fs::path& root() const { return root_; }

 private:
  std::optional<fs::path> find(const std::string& local_path, const CancelCheck& stop) override;
  fs::path root_;
};

// Media stored in an unencrypted iPhone backup, found through the manifest index of the app's
// domain (relative path -> file ID). The backup folder is resolved once; a stored file that is
// a link, or lies in a linked folder, is missing. Reads only.
class PlainBackupMedia : public MediaResolver {
 public:
  PlainBackupMedia(fs::path backup, std::map<std::string, std::string> index);

  // The stored file of a file ID: "<backup>/<first two characters>/<id>" when that exists,
  // else "<backup>/<id>" (the flat layout of very old backups), else absent. An ID that is not
  // one contained name (empty, ".", "..", or holding a separator, colon or NUL) is absent, and
  // so is a stored file reached through a link. Never throws.
  std::optional<fs::path> path_for_id(const std::string& file_id) const;

  const fs::path& backup() const { return backup_; }
  const std::map<std::string, std::string>& index() const { return index_; }

 private:
  // Looks up "Message/<local_path>" in the index. Never throws.
  std::optional<fs::path> find(const std::string& local_path, const CancelCheck& stop) override;
  fs::path backup_;
  std::map<std::string, std::string> index_;
};

// Another owner's resolver, reached by one of the threads that share it; `shared` must outlive
// this.
class BorrowedMedia : public MediaResolver {
 public:
  explicit BorrowedMedia(MediaResolver& shared) : shared_(shared) {}

 private:
  std::optional<fs::path> find(const std::string& local_path, const CancelCheck& stop) override {
    return shared_.resolve(local_path, stop);
  }
  MediaResolver& shared_;
};

// Media of an encrypted iPhone backup, decrypted on demand into "<work>/Message/<local_path>".
// Owns the unlocked reader, which lives as long as the resolver. Writes only below
// "<work>/Message". The reader is asked one lookup at a time; the decryptions themselves run on
// the threads that asked, side by side, each file on one thread only.
class EncryptedBackupMedia : public MediaResolver {
 public:
  EncryptedBackupMedia(std::unique_ptr<EncryptedBackupReader> backup, fs::path work,
                       std::string domain)
      : backup_(std::move(backup)), work_(std::move(work)), domain_(std::move(domain)) {}

  // REQUIRES: no resolve running on another thread.
  EncryptedBackupReader& reader() { return *backup_; }

 private:
  // A file already decrypted into the working folder is given again without asking the reader;
  // a path the reader failed on is not asked for again. A thread asking for a file that another
  // thread is decrypting waits for it. Any failure of the reader gives absent and leaves no
  // partial file behind. Nothing is written through a link in the working folder. A stop heard
  // while decrypting leaves no part of the file either, and the next resolve of it decrypts it
  // anew.
  std::optional<fs::path> find(const std::string& local_path, const CancelCheck& stop) override;

  // Under lock_: the decryption of `local_path` to run, or absent when it is there already or
  // cannot be had; `dest` is set when the file is there or is to be written.
  std::optional<EncryptedBackupReader::FileWriter> claim(const std::string& local_path,
                                                         std::optional<fs::path>& dest);
  // Ends the decryption in flight; `failed`: the reader could not give the file, and is never
  // asked for it again.
  void finish(const std::string& local_path, bool failed);

  std::unique_ptr<EncryptedBackupReader> backup_;
  fs::path work_;
  std::string domain_;
  std::mutex lock_;                  // guards backup_'s lookups and what follows
  std::condition_variable settled_;  // a decryption in flight has ended
  std::set<std::string> failed_;
  std::set<std::string> in_flight_;  // being decrypted by some thread
};

}  // namespace talvex
