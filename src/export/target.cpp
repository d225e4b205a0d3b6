/*
 * Refuses a target folder that cannot take the export, going from the cheapest check to the
 * dearest. check_export_target first compares the target with the source's folders, then finds the
 * nearest folder that exists, tries to write there and, if media count, compares its free space
 * with the size of the source's media. That existing folder serves both the write test and the
 * space query, because the target itself may not have been created yet. No state is kept between
 * calls, and each refusal leaves as a UserError.
 */
#include "export/target.h"

#include <random>
#include <system_error>

#include "export/export.h"
#include "export/numbers.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;

// The folder itself, or the nearest one above it that exists; empty when nothing on the way
// exists (a drive that is not there).
fs::path nearest_existing(const fs::path& folder) {
  // Made absolute first, so that a relative path such as "out" has parents to climb through.
  fs::path at = fs::absolute(folder);
  std::error_code ec;
  while (!fs::exists(fs::symlink_status(at, ec)) && at.has_relative_path()) at = at.parent_path();
  // This call follows links, while symlink_status in the loop does not: a link that leads nowhere
  // ends the climb but fails here, giving an empty path instead of the folder above the link.
  return fs::exists(at, ec) ? at : fs::path();
}

void refuse_unwritable(const fs::path& out_dir, const fs::path& existing) {
  const std::string refusal = "Cannot export into " + path_text(out_dir) + ": ";
  if (existing.empty() || !is_folder(existing)) {
    // An empty `existing` has no name to show, so the message then names the target itself.
    const std::string what = existing.empty() ? path_text(out_dir) : path_text(existing);
    throw UserError(keyed("target_not_folder",
                          refusal + what + " is not a folder. Choose another output folder.",
                          {{"target", path_text(out_dir)}, {"path", what}}));
  }
  std::random_device random;
  const fs::path probe = existing / (".talvex-write-test-" + std::to_string(random()));
  std::error_code ec;
  // True only when this call made the folder, so the removal cannot touch one that was there
  // before. A failed removal does not refuse the target.
  if (fs::create_directory(probe, ec)) {
    fs::remove(probe, ec);
    return;
  }
  throw UserError(keyed("target_not_writable",
                        refusal + "Talvex may not write in " + path_text(existing) + " (" +
                            ec.message() + "). Choose another output folder.",
                        {{"target", path_text(out_dir)}, {"path", path_text(existing)}}));
}

// The folder that holds only the source's media, when it has one.
std::optional<fs::path> media_folder(const Source& source) {
  if (!source.media_root) return std::nullopt;
  if (source.kind == SourceKind::android && is_folder(*source.media_root / "Media")) {
    return *source.media_root / "Media";
  }
  // The name is checked because a store saved elsewhere may sit among unrelated files, which would
  // swell the estimate.
  if ((source.kind == SourceKind::mac || source.kind == SourceKind::db) &&
      source.media_root->filename() == "Message" && is_folder(*source.media_root)) {
    return *source.media_root;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> media_estimate(const Source& source, std::int64_t enough) {
  const std::optional<fs::path> folder = media_folder(source);
  if (!folder) return std::nullopt;
  std::int64_t total = 0;
  // An error in `ec` ends the walk and keeps the total so far, so an unreadable tree gives a
  // smaller figure, not an exception.
  std::error_code ec;
  for (fs::recursive_directory_iterator it(*folder, ec), end; !ec && it != end && total <= enough;
       it.increment(ec)) {
    // Kept apart from `ec`, so that one file that cannot be examined is skipped and the walk goes
    // on.
    std::error_code size_ec;
    if (!it->is_regular_file(size_ec)) continue;
    const std::uintmax_t size = it->file_size(size_ec);
    if (!size_ec) total += static_cast<std::int64_t>(size);
  }
  return total;
}

std::optional<Phrase> space_shortfall(const fs::path& out_dir, std::int64_t media_bytes,
                                      std::int64_t free_bytes) {
  // For 1000 bytes of media, 500 free bytes pass and 499 are refused.
  if (free_bytes >= media_bytes / 2) return std::nullopt;
  return keyed("target_no_space",
               "Not enough space to export into " + path_text(out_dir) +
                   ": the source's media folder holds at least " + size_text(media_bytes) +
                   " and only " + size_text(free_bytes) +
                   " is free there. Free some space, choose another output folder, or leave the "
                   "media out.",
               {{"target", path_text(out_dir)}, {"media_bytes", media_bytes}, {"free_bytes", free_bytes}});
}

void check_export_target(const fs::path& out_dir, const Source& source, bool media_counts) {
  // Must come before refuse_unwritable, whose test creates a folder and would otherwise do so
  // inside the source.
  refuse_export_into_source(out_dir, source_folders(source));
  const fs::path existing = nearest_existing(out_dir);
  refuse_unwritable(out_dir, existing);
  if (!media_counts) return;
  std::error_code ec;
  const fs::space_info space = fs::space(existing, ec);
  // A file system that does not report its space is no reason to refuse the export.
  if (ec) return;
  const auto free_bytes = static_cast<std::int64_t>(space.available);
  // The limit mirrors the half in space_shortfall: with 100 bytes free, a total that has reached
  // 300 is refused whatever files remain, so the walk need not finish.
  const std::optional<std::int64_t> needed = media_estimate(source, 2 * free_bytes);
  if (!needed) return;
  if (std::optional<Phrase> refusal = space_shortfall(out_dir, *needed, free_bytes)) {
    throw UserError(*refusal);
  }
}

}  // namespace talvex
