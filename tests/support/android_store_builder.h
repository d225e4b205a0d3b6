#pragma once

// Builders of small databases in the messenger's Android layout (msgstore.db with the chat, jid
// and message tables of 2021 and later, and the phone's wa.db), and of the encrypted containers
// that hold them, for tests of opening, reading and exporting Android app folders.
//
//   AndroidStoreBuilder store(dir / "msgstore.db", AndroidSchema().without("message.starred"));
//   auto chat = store.add_chat("15555550123@s.whatsapp.net");
//   auto msg = store.add_message({{"chat_row_id", chat}, {"timestamp", 1.7e12}, {"text_data",
//   "hi"}}); store.add_media(msg, {{"file_path", "Media/WhatsApp Images/IMG-1.jpg"}});
//   store.finish();
//
// Rows name the layout's own columns. Leave out optional pieces with AndroidSchema::without
// ("message.status" drops one column, "message_vcard" a whole table); any column or table may
// be left out, so that tests of broken databases can drop required ones too. Values given for
// a column the database lacks are dropped silently, and a row for a table it lacks is not
// written (its add returns 0), so one table of cases can share one fill function.

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "opening/android_crypt.h"
#include "sources/sqlite.h"
#include "support/android_crypt_builder.h"
#include "support/ios_schema_builder.h"

namespace talvex::testing {

namespace fs = std::filesystem;

struct AndroidSchema {
  // "table.column" or "table" to leave out.
  std::set<std::string> omit;
  // Name the LID map's columns lid_jid_row_id and pn_jid_row_id, as some older databases do,
  // instead of the lid_row_id and jid_row_id of current ones.
  bool older_lid_columns = false;
  // Add the tables "messages", "chat_list" and "messages_vcards" of the layout before 2021, as
  // the migration databases of 2020-2022 still have them (with every real message in them).
  // Leave out chat, jid and message as well for a database from before 2021.
  bool old_messages_table = false;
  // Journal in WAL mode and leave the rows only in "<file>-wal" (with its "-shm"), as a database
  // copied from a phone while the app ran: the main file then holds just the empty tables.
  bool wal = false;

  AndroidSchema& without(const std::string& table_or_column) {
    omit.insert(table_or_column);
    return *this;
  }
  AndroidSchema& with_older_lid_columns() {
    older_lid_columns = true;
    return *this;
  }
  AndroidSchema& with_old_messages_table() {
    old_messages_table = true;
    return *this;
  }
  // Only the tables of the layout before 2021 (messages, chat_list, messages_vcards and
  // messages_quotes), as a database of 2018.
  AndroidSchema& before_2021();
  AndroidSchema& live_wal() {
    wal = true;
    return *this;
  }
};

// The tables and columns the builder creates (before omissions), for tests that loop over them.
const std::vector<TableDef>& android_tables_def(bool older_lid_columns = false);

// Fills an Android chat database row by row. Throws DatabaseError when SQLite refuses a
// statement.
class AndroidStoreBuilder {
 public:
  // Creates a fresh database at `file` (replacing one that is there) with the tables of `schema`.
  explicit AndroidStoreBuilder(fs::path file, AndroidSchema schema = {});
  // Fills the database that is at `file` already (a copy of a real schema) with its own tables.
  static AndroidStoreBuilder existing(fs::path file);
  ~AndroidStoreBuilder();
  AndroidStoreBuilder(AndroidStoreBuilder&&) = default;
  AndroidStoreBuilder(const AndroidStoreBuilder&) = delete;
  AndroidStoreBuilder& operator=(const AndroidStoreBuilder&) = delete;

  // The jid row of `raw` ("<user>@<server>"), made on first use; `type` is stored on that first
  // use only (0 a person, 1 a group, 11 a hidden kind of chat).
  std::int64_t add_jid(const std::string& raw, std::int64_t type = 0);
  // A chat of the JID; `row` may add or override chat columns (subject, archived, ...).
  std::int64_t add_chat(const std::string& jid, const Row& row = {}, std::int64_t jid_type = 0);
  // A message; defaults from_me 0, message_type 0 and a fresh key_id, which the row may override.
  std::int64_t add_message(const Row& row);
  // The attachment, place or contact card of a message (message_row_id is set here).
  void add_media(std::int64_t message, const Row& row);
  void add_location(std::int64_t message, double latitude, double longitude);
  std::int64_t add_vcard(std::int64_t message, const std::string& card);
  // A LID map row from the "@lid" JID to the phone-number JID (both made as jid rows).
  void add_lid(const std::string& lid, const std::string& phone);
  // A message of the old "messages" table (key_remote_jid, data, timestamp 1600000000000 and a
  // fresh key_id, which `row` may override or add to).
  std::int64_t add_old_message(const std::string& remote_jid, const std::string& text,
                               const Row& row = {});
  // A row of message_add_on under the message `parent` (from_me 0 and a fresh key_id unless
  // `row` gives them).
  std::int64_t add_add_on(std::int64_t parent, const Row& row = {});
  // A reaction under `parent`: an add-on made at `at` (ms) with `row`, and its reaction row.
  std::int64_t add_reaction(std::int64_t parent, const std::string& emoji, std::int64_t at,
                            const Row& row = {});
  // A call_log row, tied to the chat row `message` through message_call_log unless it is 0.
  std::int64_t add_call(const Row& row, std::int64_t message = 0);
  // Any table, without defaults; columns the table lacks are dropped.
  std::int64_t add_row(const std::string& table, const Row& row);

  // Closes the database; further adds are errors. The destructor calls it.
  void finish();
  const fs::path& path() const { return file_; }

 private:
  AndroidStoreBuilder(fs::path file, Database db);
  const std::set<std::string>& columns_of(const std::string& table);
  fs::path file_;
  Database db_;
  std::map<std::string, std::set<std::string>> columns_;
  std::map<std::string, std::int64_t> jids_;
  std::int64_t keys_ = 0;
};

// A Java-serialized object holding a java.io.File of `path`, as the old layout's thumb_image
// of 2018 keeps the message's file.
std::string serialized_file(const std::string& path);

// The columns of wa.db's wa_contacts that write_wa_db creates by default.
inline const std::vector<std::string> WA_CONTACT_COLUMNS = {"jid", "is_whatsapp_user",
                                                            "display_name", "wa_name"};

// Writes the phone's address book "wa.db" at `file`: the table wa_contacts with _id and
// `columns`, and the rows in order (values of columns not in `columns` are dropped).
void write_wa_db(const fs::path& file, const std::vector<Row>& rows,
                 const std::vector<std::string>& columns = WA_CONTACT_COLUMNS);

// The keys of the encrypted fixtures: the 64-digit end-to-end key (crypt15) and the phone's
// key file's AES key and salts (crypt12, crypt14).
inline constexpr char TEST_BACKUP_KEY_HEX[] =
    "0f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff0";
Bytes32 test_phone_aes_key();
Bytes32 test_server_salt();
Bytes16 test_google_id_salt();
// The phone's "key" file for the keys above.
std::string test_phone_key_file();

// Writes the database at `plain_db` as the encrypted container `container`, compressed with zlib
// as the app does (or as it is, with `compress` false); the format comes from the container's
// extension (.crypt12, .crypt14 or .crypt15) and the keys from the test keys above. For crypt12
// and crypt14 it also writes the phone's "key" file beside the container. Returns the container.
fs::path encrypt_android_store(const fs::path& plain_db, const fs::path& container,
                               bool compress = true);

}  // namespace talvex::testing
