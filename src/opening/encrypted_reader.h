#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace talvex {

// The password does not unlock the backup.
class WrongPasswordError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The backup holds no file of that relative path and domain.
class NotInBackupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An unlocked view of an encrypted iPhone backup: what opening and media lookup ask of it.
// One thread at a time may use it; it may be handed from one thread to another.
class EncryptedBackupReader {
 public:
  virtual ~EncryptedBackupReader() = default;

  // Returns when the password unlocks the backup; throws WrongPasswordError when it does not,
  // and other exceptions for damaged backups.
  virtual void test_decryption() = 0;

  // Writes every plain file whose relative path and domain match the patterns ("%" stands for
  // any run of characters, as in SQL's LIKE) into `out_folder` under its own file name, without
  // sub-folders, and returns how many files were written.
  virtual int extract_files(const std::string& relative_path_pattern,
                            const std::string& domain_pattern,
                            const std::filesystem::path& out_folder) = 0;

  // Writes the one file of that relative path within the domain pattern to `out_file`; throws
  // NotInBackupError when the backup holds no such file.
  virtual void extract_file(const std::string& relative_path, const std::string& domain_pattern,
                            const std::filesystem::path& out_file) = 0;
};

}  // namespace talvex
