#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "sources/source.h"

// Deciding what a folder or a typed path is. Every function here keeps no state, reads the file
// system only (nothing is ever created or written, databases are opened immutable) and may be
// called from any number of threads at once.

namespace talvex {

// The file names of Android chat databases, as a regular expression (case-sensitive, whole
// name). matches_android_db_name implements exactly this pattern, \d being an ASCII digit.
inline constexpr std::string_view ANDROID_DB_RE =
    R"(^msgstore(-\d{4}-\d{2}-\d{2}(\.\d+)?)?\.db(\.crypt1[245])?$)";

// Does the whole file name match ANDROID_DB_RE?
bool matches_android_db_name(std::string_view name);

// The refusal of a path given with --source. The message is the complete text to show the user;
// the command line prints it alone and ends with status 2.
class SourceRefused : public std::runtime_error {
 public:
  explicit SourceRefused(const std::string& message) : std::runtime_error(message) {}
};

// A path written for messages and labels: repeated separators, "." components and a trailing
// separator dropped, ".." kept, a relative path left relative ("." when nothing is left), and
// backslashes as separators on Windows (where "/" is read as a separator too).
std::string display_path(const std::filesystem::path& path, const Platform& platform);

// The text as a path, with a leading "~" (alone or before a separator) replaced by the home
// folder. "~name" and every other text are taken as they are.
std::filesystem::path expand_user(const std::string& text, const Platform& platform);

// An iPhone backup folder (one holding "Manifest.db" or "Manifest.plist") as a "backup" source;
// absent for any other folder. Unreadable or odd property lists and manifests only leave values
// out; a property list past the parser's limits (sources/plist_check.h) sets the source's
// `refusal` ("The backup <folder> cannot be read: its Info.plist is nested more than 512
// levels deep.", with its key and values: PlistRefused::refusal_of), and then the apps are not
// looked up. The date is the UTC reading the
// property lists store; `app` is "whatsapp".
std::optional<Source> describe_backup(const std::filesystem::path& folder);

// The app keys, in table order, whose chat database a plain backup's Manifest.db lists; absent
// when the manifest cannot be queried (missing, encrypted, damaged, no Files table) or when a
// write-ahead log beside it may hold rows that the file alone lacks.
std::optional<std::vector<std::string>> backup_apps(const std::filesystem::path& folder);

// An Android folder with a chat database as an "android" source recording `app` unchanged;
// absent when none qualifies. The places tried, in order: the folder's "Databases" or
// "databases" (rooted phones) sub-folder; the folder itself holding the databases (its parent is
// then the app folder when it is named "Databases" or "databases"); the same two sub-folders
// of its "WhatsApp" and "WhatsApp Business" folders, of the rooted app-data folders
// ("com.whatsapp", "com.whatsapp.w4b") and of the shared-storage places
// ("Android/media/<pkg>/<folder>"). The source's path is the app folder, `database` the file
// android_chat_db picks there, its media root the first of the app folder, its
// "WhatsApp"/"WhatsApp Business" folder and its shared-storage places that holds "Media" (the
// app folder when none does), its date the database's modification time in local time.
std::optional<Source> describe_android(const std::filesystem::path& folder, std::string_view app);

// The chat database among the entries of `databases` matching ANDROID_DB_RE that opening uses:
// plain ".db" files win over encrypted containers; within those, the undated database (which
// the phone keeps as its newest) wins, then the latest date in a dated name
// ("msgstore-2024-03-01.1.db.crypt15"), then the latest modification time, then the entry
// listed first. Absent without a match.
std::optional<std::filesystem::path> android_chat_db(const std::filesystem::path& databases);

// android_chat_db of the app folder's "Databases", else of its "databases".
std::optional<std::filesystem::path> android_newest_db(const std::filesystem::path& folder);

// The Mac app's live database for an app key, when the platform is macOS and the file exists.
std::optional<std::filesystem::path> mac_whatsapp_db(std::string_view app,
                                                     const Platform& platform);

// A "mac" source for the Mac app's live database `db` of app key `app`: media beside the
// database in "Message", nothing else set but the label.
Source mac_source(const std::filesystem::path& db, std::string_view app, std::string label);

// The source that a folder chosen as "an iPhone backup" stands for: the folder itself when it
// is a backup (refused or not), else the newest backup among its direct sub-folders that
// recognition does not refuse, else a "db" source for a "ChatStorage.sqlite" in it, labelled
// "Database: <folder>". Absent when none. Throws std::filesystem::filesystem_error when the
// folder cannot be listed.
std::optional<Source> backup_in_folder(const std::filesystem::path& folder);

// "Desktop" in the home folder when it exists, otherwise the home folder.
std::filesystem::path default_out_dir(const Platform& platform);

// What the user typed after --source, as a Source reading `app`: "mac" in any letter case for
// the Mac app's store; a ".sqlite" file, or a folder holding "ChatStorage.sqlite", as a "db"
// source; a backup folder; a loose Android database or container (a name matching
// ANDROID_DB_RE) as an "android" source whose app folder is the file's folder (its parent when
// that is named "Databases"/"databases"); an Android folder (describe_android). Throws
// SourceRefused with the message for the user when it is none of these. Creates nothing.
Source source_from_path(const std::string& text, const std::string& app, const Platform& platform);

}  // namespace talvex
