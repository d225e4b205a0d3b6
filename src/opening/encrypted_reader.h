#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/progress.h"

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
  // Writes one file's decrypted contents to the path it is given, which appears under that name
  // only once complete. It carries its own copy of the file's key and the stored file's path
  // and shares no state with the reader or with other writers: any thread may run it, also
  // while the reader serves another, for as long as the reader lives. `stop` (may be empty, must
  // not throw) is asked between the blocks it decrypts; once it answers true nothing stays under
  // that name and Stopped is thrown. Throws std::runtime_error for a damaged stored file and
  // std::system_error when it cannot write.
  using FileWriter =
      std::function<void(const std::filesystem::path& out_file, const CancelCheck& stop)>;

  virtual ~EncryptedBackupReader() = default;

  // Returns when the password unlocks the backup; throws WrongPasswordError when it does not,
  // and other exceptions for damaged backups.
  virtual void test_decryption() = 0;

  // Writes every plain file whose relative path and domain match the patterns ("%" stands for
  // any run of characters, as in SQL's LIKE) into `out_folder` under its own file name, without
  // sub-folders, and returns how many files were written. `stop` (may be empty) is asked as
  // each file's writer asks it: between the blocks it decrypts.
  virtual int extract_files(const std::string& relative_path_pattern,
                            const std::string& domain_pattern,
                            const std::filesystem::path& out_folder,
                            const CancelCheck& stop = {}) = 0;

  // The writer of the one file of that relative path within the domain pattern; throws
  // NotInBackupError when the backup holds no such file.
  virtual FileWriter find_file(const std::string& relative_path,
                               const std::string& domain_pattern) = 0;

  // Writes the one file of that relative path within the domain pattern to `out_file`, creating
  // the folders above it; throws NotInBackupError when the backup holds no such file.
  void extract_file(const std::string& relative_path, const std::string& domain_pattern,
                    const std::filesystem::path& out_file);
};

}  // namespace talvex
