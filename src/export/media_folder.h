#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "platform/progress.h"

namespace talvex {

// The media folder of one chat in an export ("<chat folder>/media"): the files copied from the
// source and the contact cards written from the database, under names that never collide.
// A name already taken, by a card of this run or by any file in the folder, is never written
// over: the next free "<stem> (2)<ext>", "<stem> (3)<ext>", ... is used. A copy whose contents
// equal those of a copied file already under one of its names (the same size, then the same
// SHA-256) reuses that file. Every file is written under a temporary name and renamed once
// whole. The folder is created with the first file. One thread at a time.
class MediaFolder {
 public:
  explicit MediaFolder(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // Writes the contact card `card` of message `pk` (the `nth` card of that message, from 1):
  // "contact-<pk>.vcf", "contact-<pk>-<nth>.vcf" from the second card on, or a numbered
  // variant of that name when it is taken. Returns the name in the folder. Throws
  // std::system_error.
  std::string add_card(std::int64_t pk, int nth, const std::string& card);

  // Copies the file `source` in under `name` (a plain file name) or a numbered variant, or
  // finds it there already (the same source file, or a copy with the same contents). Returns
  // the name in the folder. Throws std::system_error (a source that cannot be read, a folder
  // that cannot be written), or Stopped once `stop` answers true, with nothing of that copy
  // left in the folder. `stop` is asked as copy_file_with_times asks it, and as file_sha256
  // does while a file of the same size is compared.
  std::string add_copy(const std::string& name, const std::filesystem::path& source,
                       const CancelCheck& stop = {});

 private:
  using Digest = std::array<unsigned char, 32>;

  bool taken(const std::string& name) const;
  bool same_contents(const std::filesystem::path& source, std::optional<Digest>& source_digest,
                     const std::string& name, const CancelCheck& stop);
  void make_folder();

  std::filesystem::path dir_;
  bool made_ = false;
  std::set<std::string> cards_;                               // names of the cards written
  std::map<std::filesystem::path, std::string> copied_;       // source file -> its name here
  std::map<std::string, Digest> digests_;                     // name -> digest of the file here
};

// The `n`th name for `name` in a folder: `name` itself for 1, then "<stem> (n)<ext>".
std::string numbered_name(const std::string& name, int n);

// The SHA-256 of a file's contents. Throws std::system_error when it cannot be read, or
// Stopped once `stop` (may be empty, must not throw) answers true; it is asked before each block
// of COPY_STOP_BLOCK bytes.
std::array<unsigned char, 32> file_sha256(const std::filesystem::path& file,
                                          const CancelCheck& stop = {});

}  // namespace talvex
