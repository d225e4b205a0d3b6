#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "opening/media.h"
#include "platform/progress.h"
#include "sources/sqlite.h"

namespace talvex {

namespace fs = std::filesystem;

// Orders names without regard to ASCII letter case, as SQLite compares identifiers.
struct IdentifierLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// The column names of one table; lookups ignore ASCII letter case.
using ColumnSet = std::set<std::string, IdentifierLess>;
// JID -> address-book name.
using ContactMap = std::map<std::string, std::string>;

// The column names of `table` in `db`; empty when the table does not exist or the engine fails.
// The name is passed to the engine as a bound value, never spliced into SQL. Never throws.
ColumnSet table_columns(const Database& db, std::string_view table);

// Which app's store an opened source holds, and so which readers can read it.
enum class DataPlatform { ios, android };

// Why a chat database cannot be read, found when it is first opened. open_source turns it into
// the user's message, which names the file as the user knows it.
class ChatDatabaseError : public std::runtime_error {
 public:
  enum class Problem {
    missing,        // there is no file to open
    damaged,        // the engine calls it no database or a malformed one
    no_chat_table,  // a readable database without the platform's chat tables
  };
  ChatDatabaseError(Problem problem, const std::string& detail)
      : std::runtime_error(detail), problem_(problem) {}
  Problem problem() const { return problem_; }

 private:
  Problem problem_;
};

// One opened source: the private working copy of its chat database, a read-only connection to
// it, and how to find its media. Move-only. One thread at a time may use it (and its resolver);
// it may be handed from the thread that built it to another.
struct WhatsAppData {
  // Keeps the fields, opens `chat_db` read-only and makes sure the engine can read it and that it
  // holds the chat tables of `data_platform` (ios: ZWACHATSESSION and ZWAMESSAGE; android: chat and
  // message, or the messages table of the layout before 2021), then loads the contacts of a
  // "ContactsV2.sqlite" in the same folder, when there is one, and notes a "CallHistory.sqlite"
  // there in `call_history`. Throws ChatDatabaseError when the
  // file is missing, is not a database or is damaged, or lacks those tables; DatabaseError for
  // other engine errors. `chat_db` must be a private copy: the connection may create "-shm" files.
  WhatsAppData(fs::path chat_db, std::unique_ptr<MediaResolver> resolver, fs::path work_folder,
               DataPlatform data_platform = DataPlatform::ios);
  WhatsAppData(WhatsAppData&&) noexcept = default;
  WhatsAppData& operator=(WhatsAppData&&) noexcept = default;

  // Another read-only connection to the same working copy, for another thread: the same paths,
  // platform and contacts, with statements and column names of its own, a page cache of at most
  // 512 KiB, and media found through `resolver`. Throws DatabaseError.
  WhatsAppData another_connection(std::unique_ptr<MediaResolver> resolver) const;

  // The column names of a table of the chat database, read once per table and then served from
  // the cache (an empty set for a missing table is cached too). Table names come from the
  // readers' fixed lists. Never throws.
  const ColumnSet& columns(const std::string& table);
  // The statement for `sql`, prepared on the first call and kept for the next ones, so that a
  // query run once per chat is compiled once per source. The caller binds and steps it; it is
  // reset before it is handed out again. Valid until close(). Throws DatabaseError.
  Statement& prepared(const std::string& sql);

  // Closes the connection, ignoring errors. Deletes nothing; the resolver stays usable.
  void close() noexcept;

  fs::path db_path;
  std::unique_ptr<MediaResolver> media;
  fs::path work;
  DataPlatform platform;
  Database conn;
  ContactMap contacts;
  // The phone's call history beside the chat database (iPhone data), empty when there is none.
  fs::path call_history;
  // (another_connection copies every field above but `media` and `conn`: a new one goes there
  // too, or the export's threads read without it.)

 private:
  WhatsAppData(const WhatsAppData& from, std::unique_ptr<MediaResolver> resolver);
  void open_connection();

  std::map<std::string, ColumnSet> column_cache_;
  std::map<std::string, Statement> statements_;  // after conn: finalised before it closes
};

// The JID -> name map of a "ContactsV2.sqlite" address book. A name is the trimmed ZFULLNAME;
// the keys are ZWHATSAPPID, ZLID and ZPHONENUMBER (those that exist, in this order): a value
// holding "@" is used as it is, any other keeps only its decimal digits (of any script) and
// gets "@s.whatsapp.net". The first name met for a key wins. Opens the file read-only, so use
// it on a private copy. An engine error ends the reading: what was collected so far is given.
// Never throws DatabaseError.
ContactMap load_contacts(const fs::path& contacts_db);

// The name of the phone's call history, which lies beside the iPhone chat store.
inline constexpr const char* CALL_HISTORY_DB = "CallHistory.sqlite";

// Copies `src_db` with its "-wal" and "-shm" companions into `dest_folder` as
// "ChatStorage.sqlite" (whatever the source file is called), then "ContactsV2.sqlite" and
// "CallHistory.sqlite" with their companions from the source file's folder, each with contents and modification time, readable
// by this user only. The named file may be a link (it is resolved once); companions and address
// books that are links, and missing files, are skipped. Creates `dest_folder` when needed. Returns
// "<dest_folder>/ChatStorage.sqlite", copied or not. Throws std::system_error (file system), and
// Stopped once `stop` (asked as copy_file_with_times asks it) answers true, leaving no part of
// the file it was copying.
fs::path copy_db_files(const fs::path& src_db, const fs::path& dest_folder,
                       const CancelCheck& stop = {});

}  // namespace talvex
