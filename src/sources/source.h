#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime.h"
#include "platform/phrase.h"

namespace talvex {

// What kind of place a source is, and so which opener reads it.
enum class SourceKind {
  backup,   // an iPhone backup folder, captures included
  mac,      // the Mac app's live database
  db,       // a loose ChatStorage.sqlite
  android,  // an Android app folder holding "Databases"
};

// The word that names the kind where one is printed (the window's JSON): "backup", "mac", "db"
// or "android".
constexpr std::string_view source_kind_name(SourceKind kind) {
  switch (kind) {
    case SourceKind::backup:
      return "backup";
    case SourceKind::mac:
      return "mac";
    case SourceKind::db:
      return "db";
    case SourceKind::android:
      return "android";
  }
  return "backup";  // not reached: the switch names every kind
}

// One place chats can be read from. A plain mutable record: callers relabel it or set its app.
struct Source {
  SourceKind kind = SourceKind::backup;
  // backup: the backup folder; mac and db: the database file; android: the app folder (the
  // folder that holds the databases, or the one that holds "Databases"/"databases").
  std::filesystem::path path;
  // android: the chat database file that opening reads, chosen by recognition; absent for the
  // other kinds (and for records made by hand, which opening then chooses for).
  std::optional<std::filesystem::path> database;
  std::string label;
  // backup: the backup is encrypted; android: the chosen database is an encrypted container.
  bool encrypted = false;
  // The folder that the messages' media paths are relative to; absent for backups.
  std::optional<std::filesystem::path> media_root;
  std::string device;
  // backup: the UTC reading that the property lists store; android: the database's local mtime.
  std::optional<DateTime> backup_date;
  // The app key ("whatsapp" or "business") whose data opening reads.
  std::string app = "whatsapp";
  // The app keys whose database the source holds, in table order, when known.
  std::optional<std::vector<std::string>> apps;
  // Why the source cannot be opened, when recognition already knows (a finished sentence for
  // the user with its key, e.g. a property list past the parser's limits). Lists skip such a
  // source and say this instead; opening it fails with this message.
  std::optional<Phrase> refusal;
};

}  // namespace talvex
