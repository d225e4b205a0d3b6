#include "sources/recognise.h"

#include <chrono>
#include <set>
#include <system_error>

#include "platform/ascii.h"
#include "platform/files.h"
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
    std::string s = part.string();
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
  std::optional<std::string> refusal;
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
    facts.refusal =
        "The backup " + folder.string() + " cannot be read: its " + name + " " + e.reason() + ".";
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

// The "Databases" entries with a chat database's name and a readable time, in listing order.
std::vector<Candidate> chat_databases(const fs::path& folder) {
  std::vector<Candidate> found;
  std::error_code ec;
  fs::directory_iterator it(folder / "Databases", ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!matches_android_db_name(it->path().filename().string())) continue;
    std::error_code time_ec;
    fs::file_time_type mtime = fs::last_write_time(it->path(), time_ec);
    if (!time_ec) found.push_back({it->path(), mtime});
  }
  return found;
}

std::vector<fs::path> android_candidates(const fs::path& folder) {
  std::vector<fs::path> candidates{folder};
  for (const App& app : APPS) candidates.push_back(folder / app.android_folder);
  for (const App& app : APPS) {
    candidates.push_back(folder / "Android" / "media" / app.android_pkg / app.android_folder);
  }
  return candidates;
}

bool is_encrypted_db(const fs::path& db) { return db.extension().string().starts_with(".crypt"); }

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
  std::string text = path.string();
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
  if (text.empty() || text[0] != '~' || platform.home.empty()) return fs::path(text);
  if (text.size() == 1) return platform.home;
  auto is_sep = [&](char c) { return c == '/' || (is_win(platform) && c == '\\'); };
  if (!is_sep(text[1])) return fs::path(text);
  std::size_t rest = 1;
  while (rest < text.size() && is_sep(text[rest])) ++rest;
  if (rest == text.size()) return platform.home;
  return platform.home / text.substr(rest);
}

std::optional<Source> describe_backup(const fs::path& folder) {
  if (!is_file(folder / "Manifest.db") && !is_file(folder / "Manifest.plist")) return std::nullopt;
  BackupFacts facts;
  facts.device = folder_name(folder);
  read_manifest_plist(folder, facts);
  read_info_plist(folder, facts);

  Source source;
  source.kind = "backup";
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

std::optional<fs::path> android_newest_db(const fs::path& folder) {
  std::vector<Candidate> all = chat_databases(folder);
  std::vector<Candidate> plain;
  for (const Candidate& c : all) {
    if (c.path.extension() == ".db") plain.push_back(c);
  }
  // Opening a plain database needs no key, so it wins even over a newer encrypted one.
  const std::vector<Candidate>& pool = plain.empty() ? all : plain;
  if (pool.empty()) return std::nullopt;
  const Candidate* best = &pool.front();
  for (const Candidate& c : pool) {
    if (c.mtime > best->mtime) best = &c;
  }
  return best->path;
}

std::optional<Source> describe_android(const fs::path& folder, std::string_view app) {
  for (const fs::path& candidate : android_candidates(folder)) {
    std::optional<fs::path> db = android_newest_db(candidate);
    if (!db) continue;
    std::error_code ec;
    fs::file_time_type mtime = fs::last_write_time(*db, ec);
    std::optional<DateTime> date;
    if (!ec) date = DateTime::local_from_unix(unix_seconds(mtime));

    Source source;
    source.kind = "android";
    source.path = candidate;
    source.media_root = candidate;
    source.encrypted = is_encrypted_db(*db);
    source.label = "Android " + app_label(app) + " backup" + std::string(DASH) +
                   (date ? date->format(DATE_FORMAT) : "date unknown");
    if (source.encrypted) source.label += std::string(DASH) + "encrypted";
    source.device = "Android (" + folder_name(candidate) + ")";
    source.backup_date = date;
    source.app = std::string(app);
    source.apps = std::vector<std::string>{std::string(app)};
    return source;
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
  source.kind = "mac";
  source.path = db;
  source.label = std::move(label);
  source.media_root = db.parent_path() / "Message";
  source.app = std::string(app);
  return source;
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
  if (is_file(path) && path.extension() == ".sqlite") {
    fs::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    Source source;
    source.kind = "db";
    source.path = path;
    source.label = "Database: " + shown;
    source.media_root = is_folder(folder / "Message") ? folder / "Message" : folder;
    source.app = app;
    return source;
  }
  if (is_folder(path)) {
    if (std::optional<Source> backup = describe_backup(path)) {
      backup->app = app;
      return *backup;
    }
    if (std::optional<Source> android = describe_android(path, app)) return *android;
    throw SourceRefused(shown +
                        " is neither an iPhone backup folder (Manifest.db) nor an Android "
                        "WhatsApp folder (Databases/).");
  }
  throw SourceRefused("Not found: " + shown);
}

}  // namespace talvex
