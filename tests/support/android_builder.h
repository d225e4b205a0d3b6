#pragma once

#include <filesystem>
#include <string>

namespace talvex::testing {

// Where the app folder (the one holding "Databases") lies inside the folder a user would pick.
enum class AndroidNesting {
  none,            // the picked folder is the app folder
  app_folder,      // "<picked>/WhatsApp" or "<picked>/WhatsApp Business"
  shared_storage,  // "<picked>/Android/media/<package>/<app folder>"
  rooted,          // "<picked>/<package>" with "databases", as a rooted phone's app data
  flat,            // the picked folder holds the databases itself
};

// The first bytes of an SQLite file, enough to look like a plain chat database.
std::string sqlite_header_bytes();

// Builds an Android app folder layout copied from a phone.
class AndroidBuilder {
 public:
  // Creates `picked` and, inside it at `nesting`, the app folder of app key `app` (the app's
  // folder and package names come from the app table).
  explicit AndroidBuilder(std::filesystem::path picked,
                          AndroidNesting nesting = AndroidNesting::none,
                          const std::string& app = "whatsapp");

  const std::filesystem::path& picked() const { return picked_; }
  const std::filesystem::path& app_folder() const { return app_folder_; }
  // Where the chat databases lie: "<app folder>/Databases" ("databases" when rooted, the app
  // folder itself when flat).
  const std::filesystem::path& databases() const { return databases_; }

  // Writes "<databases>/<name>" and gives it a modification time (Unix seconds). Returns its path.
  std::filesystem::path add_database(const std::string& name, long long mtime,
                                     const std::string& contents = sqlite_header_bytes());
  // Writes any file at a path relative to the app folder (media, key files). Returns its path.
  std::filesystem::path add_file(const std::filesystem::path& relative,
                                 const std::string& contents);

 private:
  std::filesystem::path picked_;
  std::filesystem::path app_folder_;
  std::filesystem::path databases_;
};

}  // namespace talvex::testing
