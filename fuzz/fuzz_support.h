#pragma once

// Helpers shared by the fuzz targets. A target calls them from LLVMFuzzerTestOneInput, which
// libFuzzer runs on one thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace talvex::fuzz {

namespace fs = std::filesystem;

// The input as text.
inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Reports a broken invariant on the error stream and aborts, which libFuzzer records as a
// finding together with the input that caused it.
[[noreturn]] void invariant_broken(std::string_view what, std::string_view detail = {});

// Aborts through invariant_broken unless `holds`.
inline void check(bool holds, std::string_view what, std::string_view detail = {}) {
  if (!holds) invariant_broken(what, detail);
}

// A folder of this process for the files a target needs: inside $TALVEX_FUZZ_SCRATCH when that
// is set, else in memory where the system offers a RAM-backed folder. Created on first use and
// removed when the process ends normally.
const fs::path& scratch_folder();

// Removes everything inside the scratch folder, keeping the folder.
void empty_scratch_folder();

// Writes `bytes` to `path`, replacing it. Aborts when it cannot (the machine, not the input).
void write_bytes(const fs::path& path, std::string_view bytes);

// Everything below `folder` as relative paths with their kinds and sizes, one per line, sorted;
// two listings are equal when nothing there was added, removed or changed in size.
std::string list_tree(const fs::path& folder);

// Is `text` well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF)?
bool is_valid_utf8(std::string_view text);

}  // namespace talvex::fuzz
