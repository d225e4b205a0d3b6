/*
 * Works out the app folder and the databases folder once, from the nesting and the app table, and
 * creates only the app folder on disk. Later calls write below these two paths.
 */
#include "support/android_builder.h"

#include "sources/apps.h"
#include "support/temp_dir.h"

namespace talvex::testing {

// The explicit length keeps the final zero byte, which belongs to the header.
std::string sqlite_header_bytes() { return std::string("SQLite format 3\0", 16); }

AndroidBuilder::AndroidBuilder(std::filesystem::path picked, AndroidNesting nesting,
                               const std::string& app)
    : picked_(std::move(picked)) {
  const App& row = app_row(app);
  switch (nesting) {
    case AndroidNesting::none:
      app_folder_ = picked_;
      break;
    case AndroidNesting::app_folder:
      app_folder_ = picked_ / row.android_folder;
      break;
    case AndroidNesting::shared_storage:
      app_folder_ = picked_ / "Android" / "media" / row.android_pkg / row.android_folder;
      break;
    case AndroidNesting::rooted:
      app_folder_ = picked_ / row.android_pkg;
      break;
    case AndroidNesting::flat:
      app_folder_ = picked_;
      break;
  }
  // Only the rooted layout spells the folder in lower case, which matters on case-sensitive file
  // systems.
  databases_ = nesting == AndroidNesting::flat     ? app_folder_
               : nesting == AndroidNesting::rooted ? app_folder_ / "databases"
                                                   : app_folder_ / "Databases";
  std::filesystem::create_directories(app_folder_);
}

std::filesystem::path AndroidBuilder::add_database(const std::string& name, long long mtime,
                                                   const std::string& contents) {
  std::filesystem::path path = databases_ / name;
  write_text(path, contents);
  // Must follow the write, which would otherwise replace the time with the current one.
  set_mtime(path, mtime);
  return path;
}

std::filesystem::path AndroidBuilder::add_file(const std::filesystem::path& relative,
                                               const std::string& contents) {
  // Resolved against the app folder, so a file for the databases folder needs that folder's name
  // in `relative`, except when flat.
  std::filesystem::path path = app_folder_ / relative;
  write_text(path, contents);
  return path;
}

}  // namespace talvex::testing
