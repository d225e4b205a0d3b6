#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "opening/encrypted_reader.h"

namespace talvex {

namespace fs = std::filesystem;

// Is `local_path` a media path that may be looked up at all? False for an empty path, an
// absolute path (POSIX "/x", Windows "\x", "C:..." or "\\server\..."), a path with a ".."
// component (separated by "/" or "\"), and a path holding a NUL byte. Every resolver refuses
// such paths before touching the disk, so a database cannot point a lookup outside its area.
bool is_safe_media_path(std::string_view local_path);

// Turns a message's media path (as the chat database stores it, relative to the app's media
// area) into a file on this computer. One thread at a time may use a resolver; it may be handed
// from one thread to another.
class MediaResolver {
 public:
  virtual ~MediaResolver() = default;
  // The path of an existing file for the media path, or absent. Never throws.
  virtual std::optional<fs::path> resolve(const std::string& local_path) = 0;
};

// Media paths relative to one folder on disk (the Mac app's store, a loose database, an
// Android app folder). Reads only.
class FolderMedia : public MediaResolver {
 public:
  explicit FolderMedia(fs::path root) : root_(std::move(root)) {}
  std::optional<fs::path> resolve(const std::string& local_path) override;
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// Media stored in an unencrypted iPhone backup, found through the manifest index of the app's
// domain (relative path -> file ID). Reads only.
class PlainBackupMedia : public MediaResolver {
 public:
  PlainBackupMedia(fs::path backup, std::map<std::string, std::string> index)
      : backup_(std::move(backup)), index_(std::move(index)) {}

  // Looks up "Message/<local_path>" in the index. Never throws.
  std::optional<fs::path> resolve(const std::string& local_path) override;
  // The stored file of a file ID: "<backup>/<first two characters>/<id>" when that exists,
  // else "<backup>/<id>" (the flat layout of very old backups), else absent. An ID that could
  // name something outside the backup folder (empty, ".", "..", or holding a separator or NUL)
  // is absent. Never throws.
  std::optional<fs::path> path_for_id(const std::string& file_id) const;

  const fs::path& backup() const { return backup_; }
  const std::map<std::string, std::string>& index() const { return index_; }

 private:
  fs::path backup_;
  std::map<std::string, std::string> index_;
};

// Media of an encrypted iPhone backup, decrypted on demand into "<work>/Message/<local_path>".
// Owns the unlocked reader, which lives as long as the resolver. Writes only below
// "<work>/Message".
class EncryptedBackupMedia : public MediaResolver {
 public:
  EncryptedBackupMedia(std::unique_ptr<EncryptedBackupReader> backup, fs::path work,
                       std::string domain)
      : backup_(std::move(backup)), work_(std::move(work)), domain_(std::move(domain)) {}

  // A file already decrypted into the working folder is given again without asking the reader;
  // a path the reader failed on is not asked for again. Any failure of the reader gives absent
  // and leaves no partial file behind. Never throws.
  std::optional<fs::path> resolve(const std::string& local_path) override;

  EncryptedBackupReader& reader() { return *backup_; }

 private:
  std::unique_ptr<EncryptedBackupReader> backup_;
  fs::path work_;
  std::string domain_;
  std::set<std::string> failed_;
};

}  // namespace talvex
