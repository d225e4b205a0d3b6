/*
 * Gives fuzz targets a private folder on disk, a way to stop the process on a broken rule, and
 * checks on files and text. The folder is made once, on the first call that asks for its path, and
 * emptying it keeps the folder itself, so that path stays good between inputs. Cleanup and listing
 * pass over file-system errors, while a failed write of an input file aborts.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace talvex::fuzz {
namespace {

// In TALVEX_FUZZ_SCRATCH when set (fuzz/run sets it, and removes it afterwards, since a finding
// ends the process without cleanup), else in memory where the system offers it.
fs::path make_scratch_folder() {
  std::error_code ec;
  const char* chosen = std::getenv("TALVEX_FUZZ_SCRATCH");
  // An empty variable counts as unset.
  fs::path base = chosen && *chosen                  ? fs::path(chosen)
                  : fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm")
                                                     : fs::temp_directory_path();
  // The process id keeps fuzzers running side by side apart; a folder left by an earlier process
  // with the same id is cleared first.
  fs::path folder = base / ("talvex-fuzz-" + std::to_string(::getpid()));
  fs::remove_all(folder, ec);
  fs::create_directories(folder);
  return folder;
}

// Removes the scratch folder when the process ends through exit (libFuzzer's -max_total_time).
struct ScratchOwner {
  fs::path folder = make_scratch_folder();
  ~ScratchOwner() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

}  // namespace

void invariant_broken(std::string_view what, std::string_view detail) {
  // The precision bounds the read, as a string_view need not end in NUL; a NUL inside the text
  // cuts the output short.
  std::fprintf(stderr, "INVARIANT BROKEN: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) {
    std::fprintf(stderr, "  detail: %.*s\n", static_cast<int>(detail.size()), detail.data());
  }
  std::abort();
}

const fs::path& scratch_folder() {
  static ScratchOwner owner;
  return owner.folder;
}

void empty_scratch_folder() {
  std::error_code ec;
  for (fs::directory_iterator it(scratch_folder(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    // A test may leave a folder without permissions; give them back before removing it.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(it->path(), ignored);
  }
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the test below also catches a write that fails only then.
  out.close();
  if (!out) invariant_broken("the fuzz target could not write its input file", path.string());
}

std::string list_tree(const fs::path& folder) {
  std::vector<std::string> lines;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    std::string line = fs::relative(it->path(), folder, entry_ec).string();
    // Links are tested first because is_directory follows them and would list a link to a folder
    // as a folder.
    if (it->is_symlink(entry_ec)) {
      line += " link";
    } else if (it->is_directory(entry_ec)) {
      line += " folder";
    } else {
      line += " " + std::to_string(it->file_size(entry_ec));
    }
    lines.push_back(line);
  }
  // Directory order is unspecified, so equal trees compare equal only once sorted.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only begin overlong forms, and
    // 0xF5 upwards would pass U+10FFFF.
    std::size_t length = lead < 0x80   ? 1
                         : lead < 0xC2 ? 0
                         : lead < 0xE0 ? 2
                         : lead < 0xF0 ? 3
                         : lead < 0xF5 ? 4
                                       : 0;
    if (length == 0 || i + length > text.size()) return false;
    // The mask keeps the lead's payload bits: E2 82 AC has length 3 and mask 0x0F, giving 2, then
    // 0x82, then 0x20AC.
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    // Indexed by length: E0 80 80 decodes to 0, below 0x800, and is refused as overlong.
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace talvex::fuzz
