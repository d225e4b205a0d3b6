#include "sources/recognise.h"

#include <chrono>
#include <set>
#include <system_error>

#include "platform/ascii.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "sources/apps.h"
#include "sources/plist.h"
#include "sources/sqlite.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view DASH = " — ";
constexpr const char* DATE_FORMAT = "%Y-%m-%d %H:%M";

// ---- Android database names ----

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool take_digits(std::string_view s, std::size_t& i, std::size_t count) {
  for (std::size_t n = 0; n < count; ++n, ++i) {
    if (i >= s.size() || !is_digit(s[i])) return false;
  }
  return true;
}

bool take_char(std::string_view s, std::size_t& i, char c) {
  if (i >= s.size() || s[i] != c) return false;
  ++i;
  return true;
}

// "-YYYY-MM-DD" with an optional ".N…" after it.
bool take_dated_part(std::string_view s, std::size_t& i) {
  if (!take_char(s, i, '-') || !take_digits(s, i, 4) || !take_char(s, i, '-') ||
      !take_digits(s, i, 2) || !take_char(s, i, '-') || !take_digits(s, i, 2))
    return false;
  // A dot followed by a digit can only be the numbered part: ".db" needs a letter there.
  if (i + 1 < s.size() && s[i] == '.' && is_digit(s[i + 1])) {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i;
  }
  return true;
}

// ---- Paths ----

std::string last_name(const fs::path& path) {
  std::string last;
  for (const fs::path& part : path.relative_path()) {
    std::string s = path_text(part);
    if (!s.empty() && s != ".") last = s;
  }
  return last;
}

// The folder's own name. A path that ends in "." or ".." names its folder only through the
// file system, so that case asks it.
std::string folder_name(const fs::path& folder) {
  std::string name = last_name(folder);
  if (!name.empty() && name != "..") return name;
  std::error_code ec;
  fs::path real = fs::canonical(folder, ec);
  if (ec) real = fs::absolute(folder, ec).lexically_normal();
  return last_name(real);
}

double unix_seconds(fs::file_time_type time) {
  auto since_epoch = std::chrono::file_clock::to_sys(time).time_since_epoch();
  return std::chrono::duration<double>(since_epoch).count();
}

// ---- Backups ----

struct BackupFacts {
  bool encrypted = false;
  std::string device;
  std::string product;
  std::optional<DateTime> date;
  std::optional<Phrase> refusal;
};

void set_if_not_empty(std::string& field, const std::optional<std::string>& value) {
  if (value && !value->empty()) field = *value;
}

// The backup's property list `name`; absent when it is missing or unreadable. A list past the
// parser's limits is not read either, and the backup is refused for it: a real backup never
// holds one, and skipping it would only hide the damage.
std::optional<Plist> read_backup_plist(const fs::path& folder, const std::string& name,
                                       BackupFacts& facts) {
  try {
    return Plist::read(folder / name);
  } catch (const PlistRefused& e) {
    facts.refusal = e.refusal_of(path_text(folder), name);
    return std::nullopt;
  }
}

void read_manifest_plist(const fs::path& folder, BackupFacts& facts) {
  auto plist = read_backup_plist(folder, "Manifest.plist", facts);
  if (!plist) return;
  PlistNode root = plist->root();
  facts.encrypted = root["IsEncrypted"].as_bool().value_or(false);
  if (auto date = root["Date"].as_date()) facts.date = date;
  set_if_not_empty(facts.device, root["Lockdown"]["DeviceName"].as_string());
  set_if_not_empty(facts.product, root["Lockdown"]["ProductType"].as_string());
}

void read_info_plist(const fs::path& folder, BackupFacts& facts) {
  auto plist = read_backup_plist(folder, "Info.plist", facts);
  if (!plist) return;
  PlistNode root = plist->root();
  set_if_not_empty(facts.device, root["Device Name"].as_string());
  set_if_not_empty(facts.product, root["Product Name"].as_string());
  if (auto date = root["Last Backup Date"].as_date()) facts.date = date;
}

std::string backup_label(const BackupFacts& facts) {
  std::string label = "iPhone backup: " + facts.device;
  if (!facts.product.empty()) label += " (" + facts.product + ")";
  label += DASH;
  label += facts.date ? facts.date->format(DATE_FORMAT) : "date unknown";
  label += DASH;
  label += facts.encrypted ? "encrypted" : "not encrypted";
  return label;
}

// ---- Android folders ----

struct Candidate {
  fs::path path;
  fs::file_time_type mtime;
};

// The entries of `folder` with a chat database's name and a readable time, in listing order.
std::vector<Candidate> chat_databases(const fs::path& folder) {
  std::vector<Candidate> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!matches_android_db_name(path_text(it->path().filename()))) continue;
    std::error_code time_ec;
    fs::file_time_type mtime = fs::last_write_time(it->path(), time_ec);
    if (!time_ec) found.push_back({it->path(), mtime});
  }
  return found;
}

// "YYYY-MM-DD" of a dated backup's name ("msgstore-2024-03-01.1.db.crypt15"); empty for the
// undated database, which the phone always keeps as its newest.
std::string name_date(const fs::path& db) {
  const std::string name = path_text(db.filename());
  return name.size() > 19 && name[8] == '-' ? name.substr(9, 10) : std::string();
}

// Is `a` a better pick than `b`: undated first, then the later date in the name, then the later
// modification time.
bool better_pick(const Candidate& a, const Candidate& b) {
  const std::string date_a = name_date(a.path), date_b = name_date(b.path);
  if (date_a.empty() != date_b.empty()) return date_a.empty();
  if (date_a != date_b) return date_a > date_b;
  return a.mtime > b.mtime;
}

// One place where a phone's chat databases may lie: the folder that holds them and the app
// folder they belong to (label, media).
struct DatabasesPlace {
  fs::path databases;
  fs::path app_folder;
};

bool is_databases_name(const std::string& name) {
  return name == "Databases" || name == "databases";
}

// The places below a chosen folder, in the order they are tried: its "Databases" (copied
// from the phone's storage) or "databases" (a rooted phone's app data); the folder itself; the
// apps' folders; the rooted app-data folders by package; the shared-storage layout.
std::vector<DatabasesPlace> android_places(const fs::path& folder) {
  std::vector<DatabasesPlace> places;
  auto add_app_folder = [&places](const fs::path& app) {
    for (const char* name : {"Databases", "databases"}) places.push_back({app / name, app});
  };
  add_app_folder(folder);
  const fs::path parent = is_databases_name(last_name(folder)) ? folder.parent_path() : folder;
  places.push_back({folder, parent.empty() ? folder : parent});
  for (const App& app : APPS) add_app_folder(folder / app.android_folder);
  for (const App& app : APPS) add_app_folder(folder / app.android_pkg);
  for (const App& app : APPS) {
    add_app_folder(folder / "Android" / "media" / app.android_pkg / app.android_folder);
  }
  return places;
}

// The folder that the database's media paths ("Media/WhatsApp Images/…") are relative to: the
// first of the app folder, its "WhatsApp"/"WhatsApp Business" folder and the shared-storage
// layout below it that holds "Media"; the app folder when none does.
fs::path android_media_root(const fs::path& app_folder) {
  std::vector<fs::path> candidates{app_folder};
  for (const App& app : APPS) candidates.push_back(app_folder / app.android_folder);
  for (const App& app : APPS) {
    candidates.push_back(app_folder / "Android" / "media" / app.android_pkg / app.android_folder);
  }
  for (const fs::path& candidate : candidates) {
    if (is_folder(candidate / "Media")) return candidate;
  }
  return app_folder;
}

bool is_encrypted_db(const fs::path& db) { return path_text(db.extension()).starts_with(".crypt"); }

}  // namespace

bool matches_android_db_name(std::string_view name) {
  constexpr std::string_view stem = "msgstore";
  if (!name.starts_with(stem)) return false;
  std::size_t i = stem.size();
  if (i < name.size() && name[i] == '-' && !take_dated_part(name, i)) return false;
  if (name.substr(i, 3) != ".db") return false;
  std::string_view rest = name.substr(i + 3);
  return rest.empty() || rest == ".crypt12" || rest == ".crypt14" || rest == ".crypt15";
}

std::string display_path(const fs::path& path, const Platform& platform) {
  const bool win = is_win(platform);
  const char sep = win ? '\\' : '/';
  auto is_sep = [win](char c) { return c == '/' || (win && c == '\\'); };
  std::string text = path_text(path);
  std::string prefix;
  std::size_t i = 0;
  if (win && text.size() >= 2 && text[1] == ':' &&
      ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))) {
    prefix = text.substr(0, 2);
    i = 2;
  }
  if (i < text.size() && is_sep(text[i])) {
    // Two leading separators on Windows start a network path (\\server\share).
    bool network = win && prefix.empty() && text.size() > 1 && is_sep(text[1]);
    prefix += network ? std::string(2, sep) : std::string(1, sep);
  }
  std::string body;
  std::size_t start = i;
  for (std::size_t pos = i; pos <= text.size(); ++pos) {
    if (pos < text.size() && !is_sep(text[pos])) continue;
    std::string_view part(text.data() + start, pos - start);
    if (!part.empty() && part != ".") {
      if (!body.empty()) body += sep;
      body += part;
    }
    start = pos + 1;
  }
  if (prefix.empty() && body.empty()) return ".";
  return prefix + body;
}

fs::path expand_user(const std::string& text, const Platform& platform) {
  if (text.empty() || text[0] != '~' || platform.home.empty()) return utf8_path(text);
  if (text.size() == 1) return platform.home;
  auto is_sep = [&](char c) { return c == '/' || (is_win(platform) && c == '\\'); };
  if (!is_sep(text[1])) return utf8_path(text);
  std::size_t rest = 1;
  while (rest < text.size() && is_sep(text[rest])) ++rest;
  if (rest == text.size()) return platform.home;
  return platform.home / utf8_path(text.substr(rest));
}

std::optional<Source> describe_backup(const fs::path& folder) {
  if (!is_file(folder / "Manifest.db") && !is_file(folder / "Manifest.plist")) return std::nullopt;
  BackupFacts facts;
  facts.device = folder_name(folder);
  read_manifest_plist(folder, facts);
  read_info_plist(folder, facts);

  Source source;
  source.kind = SourceKind::backup;
  source.path = folder;
  source.label = backup_label(facts);
  source.encrypted = facts.encrypted;
  source.device = facts.device;
  source.backup_date = facts.date;
  source.refusal = facts.refusal;
  if (!facts.encrypted && !facts.refusal) source.apps = backup_apps(folder);
  return source;
}

std::optional<std::vector<std::string>> backup_apps(const fs::path& folder) {
  // Rows that live only in the log are not seen in place, and copying a manifest of some
  // hundred megabytes on every look is too slow: opening finds out.
  if (has_write_ahead_log(folder / "Manifest.db")) return std::nullopt;
  std::set<std::string> domains;
  try {
    // Immutable: a read-only connection would still leave -wal/-shm files in the user's backup.
    Database db = Database::open_immutable(folder / "Manifest.db");
    Statement st = db.prepare("SELECT DISTINCT domain FROM Files WHERE relativePath = ?");
    st.bind(1, std::string_view("ChatStorage.sqlite"));
    while (st.step()) domains.insert(st.get_text(0));
  } catch (const DatabaseError&) {
    return std::nullopt;
  }
  std::vector<std::string> keys;
  for (const App& app : APPS) {
    if (domains.count(std::string(app.domain))) keys.emplace_back(app.key);
  }
  return keys;
}

std::optional<fs::path> android_chat_db(const fs::path& databases) {
  std::vector<Candidate> all = chat_databases(databases);
  std::vector<Candidate> plain;
  for (const Candidate& c : all) {
    if (c.path.extension() == ".db") plain.push_back(c);
  }
  // Opening a plain database needs no key, so it wins even over a newer encrypted one.
  const std::vector<Candidate>& pool = plain.empty() ? all : plain;
  if (pool.empty()) return std::nullopt;
  const Candidate* best = &pool.front();
  for (const Candidate& c : pool) {
    if (better_pick(c, *best)) best = &c;
  }
  return best->path;
}

std::optional<fs::path> android_newest_db(const fs::path& folder) {
  for (const char* name : {"Databases", "databases"}) {
    if (std::optional<fs::path> db = android_chat_db(folder / name)) return db;
  }
  return std::nullopt;
}

Source android_source(const fs::path& app_folder, const fs::path& db, std::string_view app) {
  std::error_code ec;
  fs::file_time_type mtime = fs::last_write_time(db, ec);
  std::optional<DateTime> date;
  if (!ec) date = DateTime::local_from_unix(unix_seconds(mtime));

  Source source;
  source.kind = SourceKind::android;
  source.path = app_folder;
  source.database = db;
  source.media_root = android_media_root(app_folder);
  source.encrypted = is_encrypted_db(db);
  source.label = "Android " + app_label(app) + " backup" + std::string(DASH) +
                 (date ? date->format(DATE_FORMAT) : "date unknown");
  if (source.encrypted) source.label += std::string(DASH) + "encrypted";
  source.device = "Android (" + folder_name(app_folder) + ")";
  source.backup_date = date;
  source.app = std::string(app);
  source.apps = std::vector<std::string>{std::string(app)};
  return source;
}

std::optional<Source> describe_android(const fs::path& folder, std::string_view app) {
  for (const DatabasesPlace& place : android_places(folder)) {
    if (std::optional<fs::path> db = android_chat_db(place.databases)) {
      return android_source(place.app_folder, *db, app);
    }
  }
  return std::nullopt;
}

std::optional<fs::path> mac_whatsapp_db(std::string_view app, const Platform& platform) {
  if (!is_mac(platform)) return std::nullopt;
  fs::path db = platform.home / "Library" / "Group Containers" / app_row(app).mac_container /
                "ChatStorage.sqlite";
  if (!is_file(db)) return std::nullopt;
  return db;
}

Source mac_source(const fs::path& db, std::string_view app, std::string label) {
  Source source;
  source.kind = SourceKind::mac;
  source.path = db;
  source.label = std::move(label);
  source.media_root = db.parent_path() / "Message";
  source.app = std::string(app);
  return source;
}

namespace {

// A "db" source: media below the file's "Message" folder when it has one, else its folder.
Source loose_database(const fs::path& path, const std::string& shown, const std::string& app) {
  fs::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  Source source;
  source.kind = SourceKind::db;
  source.path = path;
  source.label = "Database: " + shown;
  source.media_root = is_folder(folder / "Message") ? folder / "Message" : folder;
  source.app = app;
  return source;
}

// Why a folder is no source, naming what it does hold where that explains it.
std::string unrecognised_folder(const fs::path& folder, const Platform& platform) {
  constexpr const char* WANTED = " no msgstore database (msgstore.db or msgstore.db.crypt15).";
  for (const char* name : {"Databases", "databases"}) {
    if (!is_folder(folder / name)) continue;
    const std::string shown = display_path(folder / name, platform);
    return shown + (is_file(folder / name / "wa.db") ? " holds wa.db but" : " holds") + WANTED;
  }
  const std::string shown = display_path(folder, platform);
  if (is_file(folder / "wa.db")) return shown + " holds wa.db but" + WANTED;
  return shown +
         " is neither an iPhone backup folder (Manifest.db), a folder holding ChatStorage.sqlite, "
         "nor an Android WhatsApp folder (Databases/ with msgstore.db).";
}

}  // namespace

std::optional<Source> backup_in_folder(const fs::path& folder) {
  if (auto backup = describe_backup(folder)) return backup;
  std::optional<Source> newest;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    std::error_code ec;
    if (!entry.is_directory(ec)) continue;
    std::optional<Source> backup = describe_backup(entry.path());
    // Undated backups count as the oldest; among equals the first listed stays. A refused one
    // would hide its readable neighbours.
    if (backup && !backup->refusal &&
        (!newest || (backup->backup_date &&
                     (!newest->backup_date || *backup->backup_date > *newest->backup_date)))) {
      newest = std::move(backup);
    }
  }
  if (newest) return newest;
  if (!is_file(folder / "ChatStorage.sqlite")) return std::nullopt;
  return loose_database(folder / "ChatStorage.sqlite", path_text(folder), Source().app);
}

fs::path default_out_dir(const Platform& platform) {
  fs::path desktop = platform.home / "Desktop";
  return is_folder(desktop) ? desktop : platform.home;
}

Source source_from_path(const std::string& text, const std::string& app, const Platform& platform) {
  fs::path path = expand_user(text, platform);
  std::string shown = display_path(path, platform);

  if (ascii_lower(text) == "mac") {
    std::optional<fs::path> db = mac_whatsapp_db(app, platform);
    if (!db) throw SourceRefused(app_label(app) + " for Mac data was not found on this computer.");
    return mac_source(*db, app, app_label(app) + " for Mac");
  }
  if (is_file(path) && path.extension() == ".sqlite") return loose_database(path, shown, app);
  // A loose database or container: its folder is the app folder (a "Databases" folder's
  // parent), and a crypt12/14 container's "key" file lies beside it. People keep copies under
  // other names ("msgstore_2024-09.db"), so an SQLite ".db" file counts by its content; opening
  // then says whether it is a chat database.
  if (is_file(path) && (matches_android_db_name(path_text(path.filename())) ||
                        (path.extension() == ".db" && is_sqlite_file(path)))) {
    fs::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    const fs::path app_folder = is_databases_name(last_name(folder)) && !folder.parent_path().empty()
                                    ? folder.parent_path()
                                    : folder;
    return android_source(app_folder, path, app);
  }
  if (is_folder(path)) {
    if (std::optional<Source> backup = describe_backup(path)) {
      backup->app = app;
      return *backup;
    }
    // A folder with the iPhone app's store in it: a file-system extraction's app-group folder
    // or a copied Mac container.
    if (is_file(path / "ChatStorage.sqlite")) {
      return loose_database(path / "ChatStorage.sqlite",
                            display_path(path / "ChatStorage.sqlite", platform), app);
    }
    if (std::optional<Source> android = describe_android(path, app)) return *android;
    throw SourceRefused(unrecognised_folder(path, platform));
  }
  if (is_file(path)) {
    throw SourceRefused(shown + " is not a file Talvex reads: give a chat database "
                        "(ChatStorage.sqlite, msgstore.db or msgstore.db.crypt12/14/15) or a "
                        "backup folder.");
  }
  throw SourceRefused("Not found: " + shown);
}

}  // namespace talvex
