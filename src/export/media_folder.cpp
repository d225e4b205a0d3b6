/*
 * Fills one chat's media folder and settles what each file in it is called. Both add functions
 * walk through numbered_name candidates until taken() finds a free one; add_copy also stops at a
 * taken name whose file same_contents() proves equal to the source. What is learnt is kept for the
 * object's lifetime: names of cards, the name given to each source path, and digests of files
 * already in the folder. A digest stays valid because nothing here writes over an existing name.
 */
#include "export/media_folder.h"

#include <openssl/evp.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <system_error>

#include "platform/files.h"
#include "platform/output_files.h"
#include "platform/path_text.h"

namespace talvex {
namespace {

struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

[[noreturn]] void cannot_read(const fs::path& file) {
  throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(),
                          "cannot read " + path_text(file));
}

}  // namespace

std::string numbered_name(const std::string& name, int n) {
  if (n == 1) return name;
  const fs::path path = utf8_path(name);
  // The number goes before the last extension only: "a.tar.gz" with n = 2 becomes "a.tar (2).gz".
  return fit_name(path_text(path.stem()), " (" + std::to_string(n) + ")" + path_text(path.extension()));
}

std::array<unsigned char, 32> file_sha256(const fs::path& file, const CancelCheck& stop) {
  // Cleared so that cannot_read reports this file's error and not one left by an earlier call; if
  // the stream sets none, EIO is reported.
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) cannot_read(file);
  std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) <= 0) throw std::bad_alloc();
  // Blocks of a copy's size, so that comparing a large video hears a stop as soon as copying it
  // would.
  std::unique_ptr<char[]> buffer(new char[COPY_STOP_BLOCK]);
  // The last, short read sets eof and fail but not bad, so its gcount() bytes are still hashed
  // before the loop ends. An empty file hashes zero bytes.
  while (in) {
    if (stop && stop()) throw Stopped("reading " + path_text(file));
    in.read(buffer.get(), static_cast<std::streamsize>(COPY_STOP_BLOCK));
    if (in.bad()) cannot_read(file);
    EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<std::size_t>(in.gcount()));
  }
  std::array<unsigned char, 32> digest{};
  unsigned size = 0;
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &size);
  return digest;
}

std::string MediaFolder::add_card(std::int64_t pk, int nth, const std::string& card) {
  make_folder();
  const std::string base =
      "contact-" + std::to_string(pk) + (nth == 1 ? std::string() : "-" + std::to_string(nth)) +
      ".vcf";
  std::string name = base;
  // Numbered from `base`, not from the last try, which would pile up suffixes: "contact-5.vcf",
  // then "contact-5 (2).vcf", then "contact-5 (3).vcf".
  for (int n = 2; taken(name); ++n) name = numbered_name(base, n);
  // Kept as the message holds it: a card's lines end in CR LF on every system already, and the
  // system's own line break would double the CR on Windows.
  write_whole_text_file(dir_ / utf8_path(name), card, "\n");
  cards_.insert(name);
  return name;
}

std::string MediaFolder::add_copy(const std::string& name, const fs::path& source,
                                  const CancelCheck& stop) {
  if (auto known = copied_.find(source); known != copied_.end()) return known->second;
  make_folder();
  std::optional<Digest> source_digest;
  for (int n = 1;; ++n) {
    const std::string candidate = numbered_name(name, n);
    if (taken(candidate)) {
      // A card's name is skipped even if its bytes match, so a copy and a card never share a file.
      if (cards_.count(candidate) || !same_contents(source, source_digest, candidate, stop))
        continue;
    } else {
      PartialPath partial(dir_ / utf8_path(candidate));
      copy_file_with_times(source, partial.path(), FileAccess::everyone_reads, stop);
      partial.commit();
    }
    // Recorded only once the file is in place, so a copy that threw is tried afresh on the next
    // call.
    copied_.emplace(source, candidate);
    return candidate;
  }
}

bool MediaFolder::taken(const std::string& name) const {
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is gone still counts as taken.
  return cards_.count(name) || fs::exists(fs::symlink_status(dir_ / utf8_path(name), ec));
}

bool MediaFolder::same_contents(const fs::path& source, std::optional<Digest>& source_digest,
                                const std::string& name, const CancelCheck& stop) {
  const fs::path here = dir_ / utf8_path(name);
  std::error_code ec1, ec2;
  const auto size_here = fs::file_size(here, ec1), size_source = fs::file_size(source, ec2);
  // A size that cannot be read counts as different, which moves the caller on to the next number.
  if (ec1 || ec2 || size_here != size_source) return false;
  auto digest = digests_.find(name);
  if (digest == digests_.end()) digest = digests_.emplace(name, file_sha256(here, stop)).first;
  // The caller's optional carries this digest across candidates, so a source is hashed at most
  // once per add_copy, and not at all unless some size matches.
  if (!source_digest) source_digest = file_sha256(source, stop);
  return *source_digest == digest->second;
}

void MediaFolder::make_folder() {
  if (made_) return;
  create_folders(dir_);
  made_ = true;
}

}  // namespace talvex
