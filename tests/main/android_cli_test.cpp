// The built program on Android app folders, plain and encrypted, with a fake home folder and its
// own temporary-files folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "support/android_builder.h"
#include "support/android_store_builder.h"
#include "support/cli_fixture.h"
#include "support/csv_reader.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;
using testing::AndroidNesting;
using testing::RunResult;

// Runs the built program against Android folders put together on disk and checks its exit status,
// its two output streams and the exported files. The fixture's constructor writes one message
// store at `plain_`; a test may replace it, then copies or encrypts it into a picked folder and
// starts the program on that folder. Several tests compare a snapshot of the source taken before
// and after the run, because the program may only read it. T0 is in milliseconds, so T0 + 1000 is
// one second later.
constexpr std::int64_t T0 = 1700000000000;  // 2023-11-14 22:13:20 UTC
// Column positions in messages.csv, counted from 0. A change in the exported column order has to
// be made here too, or the checks below read the wrong cells.
constexpr std::size_t SENDER = 5, SENDER_JID = 6, TYPE = 7, TEXT = 8, MEDIA_FILE = 9;

// The store and the picked folder are separate steps: `fill_store` writes `plain_`, and `lay_out`
// carries whatever `plain_` then holds into the app folder. A test that wants other data rewrites
// `plain_` before it calls `lay_out`.
class AndroidCli : public testing::CliFixture {
 protected:
  // The members below have initialisers, so `plain_` is already set when this body runs and uses
  // it.
  AndroidCli() { fill_store(); }

  // Three chats: Sam by wa.db, Lina by the LID map and wa.db, and the group Team, whose member
  // writes under her "@lid" JID and sends a photo that lies in the app folder.
  void fill_store() {
    // The builder lives only until this method returns, so it is gone before a test copies or
    // encrypts the file.
    testing::AndroidStoreBuilder b(plain_);
    auto sam = b.add_chat("15555550123@s.whatsapp.net");
    auto lina = b.add_chat("98765432100123@lid");
    auto team = b.add_chat("120363041234566789@g.us", {{"subject", "Team"}}, 1);
    // Ties Lina's LID to her phone JID. wa.db knows her only by the phone JID, so without this row
    // neither her chat nor her group message could be given her name.
    b.add_lid("98765432100123@lid", "4477001122@s.whatsapp.net");
    b.add_message({{"chat_row_id", sam}, {"timestamp", T0}, {"text_data", "hi Sam"}});
    b.add_message({{"chat_row_id", lina}, {"timestamp", T0 + 1000}, {"text_data", "hi Lina"}});
    // The row id returned here is what `add_media` needs to attach the file to this message. The
    // sender is a row in the JID table, not a text.
    auto photo = b.add_message({{"chat_row_id", team},
                                {"timestamp", T0 + 2000},
                                {"message_type", std::int64_t{1}},
                                {"sender_jid_row_id", b.add_jid("98765432100123@lid")}});
    b.add_media(photo, {{"file_path", "Media/WhatsApp Images/IMG-1.jpg"}});
    b.add_message({{"chat_row_id", team},
                   {"timestamp", T0 + 3000},
                   {"from_me", std::int64_t{1}},
                   {"status", std::int64_t{13}},
                   {"text_data", "nice"}});
  }

  // The phone's WhatsApp folder inside the folder the user picks, with the database as `name`.
  void lay_out(const std::string& name) {
    // Only a name that ends in ".db" is stored plain. "msgstore.db.crypt15" merely contains ".db",
    // so it goes to the encrypting branch.
    if (name.ends_with(".db")) {
      fs::create_directories(app_.app_folder() / "Databases");
      // `copy_file` creates no parent folders and throws when the target exists. A test that lays
      // out the same folder repeatedly therefore deletes the app folder first.
      fs::copy_file(plain_, app_.app_folder() / "Databases" / name);
    } else {
      testing::encrypt_android_store(plain_, app_.app_folder() / "Databases" / name);
    }
    // Sam has a `display_name` but Lina only a `wa_name`, so both sources of a contact's name are
    // exercised.
    testing::write_wa_db(app_.app_folder() / "Databases" / "wa.db",
                         {{{"jid", "15555550123@s.whatsapp.net"}, {"display_name", "Sam"}},
                          {{"jid", "4477001122@s.whatsapp.net"}, {"wa_name", "Lina"}}});
    // The path has to equal the `file_path` of the photo's media row, as that is how the program
    // finds the file.
    app_.add_file("Media/WhatsApp Images/IMG-1.jpg", "jpeg bytes");
  }

  // Not created here, so a test can check that a failed run leaves no output folder behind.
  fs::path out_ = dir_ / "out";
  fs::path plain_ = dir_ / "plain" / "msgstore.db";
  testing::AndroidBuilder app_{dir_ / "picked", AndroidNesting::app_folder};
};

// Each case changes only the database's file name and the password arguments. The expected chats
// and files stay the same, so every container must yield the same data as the plain store.
TEST_F(AndroidCli, OpensAndExportsPlainAndEncryptedFolders) {
  struct Case {
    const char* name;
    std::vector<std::string> password;
  };
  // The key as four groups of 16 digits with a space between them, 67 characters in all. The last
  // case passes it in this form, so the program has to ignore the spaces.
  const std::string spaced = [] {
    std::string k;
    for (std::size_t i = 0; i < 64; i += 16)
      k += (i ? " " : "") + std::string(testing::TEST_BACKUP_KEY_HEX).substr(i, 16);
    return k;
  }();
  const Case cases[] = {
      {"msgstore.db", {}},
      {"msgstore.db.crypt12", {}},
      {"msgstore.db.crypt14", {}},
      {"msgstore.db.crypt15", {"--password", testing::TEST_BACKUP_KEY_HEX}},
      {"msgstore-2024-03-01.1.db.crypt15", {"--password", spaced}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both folders go, so no database or export of an earlier case can satisfy the checks of this
    // one.
    fs::remove_all(app_.app_folder());
    fs::remove_all(out_);
    lay_out(c.name);
    const auto before = testing::snapshot_tree(app_.picked());
    std::vector<std::string> args = {"--source", app_.picked().string(), "--out", out_.string()};
    args.insert(args.end(), c.password.begin(), c.password.end());

    // The listing gets the key in each case, even for the plain store, so a key that is not needed
    // must do no harm. The export further down gets one only where the case names it.
    RunResult list = talvex({"--source", app_.picked().string(), "--list-chats", "--password",
                             testing::TEST_BACKUP_KEY_HEX});
    EXPECT_EQ(list.status, 0) << list.err;
    const std::string opened = std::string(c.name).ends_with(".db")
                                   ? "Copying the Android database " + std::string(c.name) + " \u2026\n"
                                   : "Decrypting " + std::string(c.name) + " \u2026\n";
    EXPECT_EQ(list.err, opened);
    // Newest chat first: Team's last message is at T0 + 3000, Lina's at T0 + 1000 and Sam's at T0.
    // The number before the name is the message count, 2 for Team and 1 for the others.
    EXPECT_EQ(list.out,
              "     3  group           2  Team\n"
              "     2  chat            1  Lina\n"
              "     1  chat            1  Sam\n");

    RunResult r = talvex(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t at = r.out.find("Export folder: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    // "Export folder: " is 15 characters long, and the 16 also takes off the final newline. For
    // "Export folder: /tmp/x\n", 22 characters with `at` 0, the length is 6 and the result
    // "/tmp/x". This needs the line to be the last one of the output.
    const fs::path root = r.out.substr(at + 15, r.out.size() - at - 16);
    for (const char* chat : {"Team", "Lina", "Sam"})
      EXPECT_TRUE(fs::exists(root / "chats" / chat / "index.html")) << chat;
    EXPECT_EQ(testing::read_text(root / "chats/Team/media/IMG-1.jpg"), "jpeg bytes");
    const auto rows = testing::parse_csv(testing::read_text(root / "chats/Team/messages.csv"));
    // The header and Team's two messages. It is an ASSERT because the next checks index into these
    // rows.
    ASSERT_EQ(rows.size(), 3u);
    // The photo's sender is stored as an "@lid" JID, so this name has gone through the LID map and
    // then wa.db.
    EXPECT_EQ(rows[1][SENDER], "Lina");
    EXPECT_EQ(rows[1][MEDIA_FILE], "media/IMG-1.jpg");
    EXPECT_EQ(rows[2][SENDER], "You");
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(testing::snapshot_tree(app_.picked()), before);
  }
}

// The photo of the Team chat as a link to a file outside the folder, in a linked folder, and
// as a set-user-ID file: the links are missing files and nothing of what they point at reaches
// the export; the real file is copied as an ordinary one.
TEST_F(AndroidCli, ExportsNothingThroughLinksAndNoDangerousModes) {
  // The file outside has the same name as the photo, so the recorded path also resolves through
  // the linked folder. A program that followed links would find a file to copy.
  const fs::path outside = dir_ / "outside";
  testing::write_text(outside / "IMG-1.jpg", "secret of another folder");
  struct Case {
    const char* name;
    // Turns the photo that `lay_out` just wrote into the case's variant. False means the system
    // refused, which skips the rest of the whole test, not just this case.
    std::function<bool(const fs::path& images)> plant;
    bool copied;
  };
  const Case cases[] = {
      {"link to a file",
       [&](const fs::path& images) {
         // A link cannot be made over an existing name, so the real photo has to go first.
         fs::remove(images / "IMG-1.jpg");
         return testing::make_symlink(outside / "IMG-1.jpg", images / "IMG-1.jpg");
       },
       false},
      {"linked folder",
       [&](const fs::path& images) {
         fs::remove_all(images);
         return testing::make_symlink(outside, images);
       },
       false},
      {"set-user-ID file",
       [&](const fs::path& images) {
         std::error_code ec;
         // The `error_code` overload reports a refusal instead of throwing, so it can end in a
         // skip.
         fs::permissions(images / "IMG-1.jpg",
                         fs::perms::all | fs::perms::set_uid | fs::perms::set_gid, ec);
         return !ec;
       },
       true},
  };
  // The mask can only be read by setting it, so it is set to 0 and put back at once. The variable
  // hides the function of the same name, hence the `::` in the second call.
  const mode_t umask = ::umask(0);
  ::umask(umask);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(app_.app_folder());
    fs::remove_all(out_);
    lay_out("msgstore.db");
    if (!c.plant(app_.app_folder() / "Media" / "WhatsApp Images"))
      GTEST_SKIP() << "this system does not let us make links";
    RunResult r = talvex({"--source", app_.picked().string(), "--out", out_.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path copy = only_export(out_) / "chats/Team/media/IMG-1.jpg";
    const auto rows = testing::parse_csv(
        testing::read_text(only_export(out_) / "chats/Team/messages.csv"));
    ASSERT_EQ(rows.size(), 3u);
    if (!c.copied) {
      EXPECT_NE(r.err.find("1 media file not in the backup"), std::string::npos) << r.err;
      // `symlink_status` looks at the entry itself. Plain `exists` follows links and would miss a
      // dangling link copied into the export.
      EXPECT_FALSE(fs::exists(fs::symlink_status(copy))) << copy;
      EXPECT_EQ(rows[1][MEDIA_FILE], "");
      continue;
    }
    EXPECT_EQ(r.out.find("not in the backup"), std::string::npos) << r.out;
    EXPECT_EQ(testing::read_text(copy), "jpeg bytes");
    // The copy gets the mode of a new ordinary file, not the source's open bits. With a mask of
    // 022 that is 0644, with 077 it is 0600.
    EXPECT_EQ(fs::status(copy).permissions(), static_cast<fs::perms>(0644 & ~umask));
  }
}

TEST_F(AndroidCli, OpeningFailuresPrintTheirMessageWithStatusTwoAndCleanUp) {
  lay_out("msgstore.db.crypt15");
  const auto before = testing::snapshot_tree(app_.picked());
  // Has the right length and only hex digits, so it passes as a key and fails at decryption, not
  // at a check of its form.
  const std::string other(64, 'a');
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{},
       "Error: Enter the 64-digit encryption key from WhatsApp (Settings \u2192 Chats \u2192 "
       "Chat backup \u2192 End-to-end encrypted backup).\n"},
      {{"--password", other},
       "Error: Decryption failed: the key does not match this backup file.\n"},
  };
  for (const auto& [password, message] : cases) {
    std::vector<std::string> args = {"--source", app_.picked().string(), "--out", out_.string()};
    args.insert(args.end(), password.begin(), password.end());
    RunResult r = talvex(args);
    EXPECT_EQ(r.status, 2);
    // Compared in full: the progress line comes first, then the one error line, and nothing else.
    EXPECT_EQ(r.err, "Decrypting msgstore.db.crypt15 \u2026\n" + message);
    EXPECT_EQ(r.out, "");
    // A rejected key must not be repeated in the message.
    EXPECT_EQ(r.err.find(other), std::string::npos);
    EXPECT_TRUE(leftovers().empty());
  }
  EXPECT_FALSE(fs::exists(out_));
  EXPECT_EQ(testing::snapshot_tree(app_.picked()), before);
}

// The same store in five arrangements, each with its own numbered source and output folder, so
// nothing has to be deleted between them.
TEST_F(AndroidCli, ExportsEveryShapeThatAndroidDataComesIn) {
  struct Shape {
    const char* name;
    testing::AndroidNesting nesting;
    const char* database;
    bool pick_the_file;  // --source names the database file itself
  };
  const Shape shapes[] = {
      {"rooted app data", testing::AndroidNesting::rooted, "msgstore.db", false},
      {"databases copied flat", testing::AndroidNesting::flat, "msgstore.db", false},
      {"loose database", testing::AndroidNesting::flat, "msgstore.db", true},
      {"loose container", testing::AndroidNesting::flat, "msgstore.db.crypt15", true},
      {"dated backups only", testing::AndroidNesting::none, "msgstore-2024-03-01.1.db.crypt15",
       false},
  };
  int n = 0;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    testing::AndroidBuilder app(dir_ / ("shape" + std::to_string(++n)), shape.nesting);
    const fs::path db = app.databases() / shape.database;
    // Made before either branch, since `copy_file` needs the folder to exist.
    fs::create_directories(app.databases());
    if (std::string(shape.database).ends_with(".db")) {
      fs::copy_file(plain_, db);
    } else {
      testing::encrypt_android_store(plain_, db);
    }
    testing::write_wa_db(app.databases() / "wa.db",
                         {{{"jid", "15555550123@s.whatsapp.net"}, {"display_name", "Sam"}}});
    app.add_file("Media/WhatsApp Images/IMG-1.jpg", "jpeg bytes");
    const fs::path out = dir_ / ("out" + std::to_string(n));
    // With `pick_the_file` the source is the database itself, yet the photo is still expected
    // below, so the program has to find the media from the file's surroundings.
    RunResult r = talvex({"--source", (shape.pick_the_file ? db : app.picked()).string(), "--out",
                          out.string(), "--password", testing::TEST_BACKUP_KEY_HEX});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(shape.database), std::string::npos) << "names the file it read";
    // One message each for Sam and Lina and two for Team make 4; "jpeg bytes" is 10 bytes.
    EXPECT_NE(r.err.find("Done: 3 chats, 4 messages, 1 media file; 10 B of media in "),
              std::string::npos)
        << r.err;
    const fs::path root = only_export(out);
    EXPECT_EQ(testing::read_text(root / "chats" / "Team" / "media" / "IMG-1.jpg"), "jpeg bytes");
    EXPECT_TRUE(fs::exists(root / "chats" / "Sam"));
  }
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(AndroidCli, AsksForTheKeyOnATerminalWhenNoneIsGiven) {
  lay_out("msgstore.db.crypt15");
  testing::RunOptions options = run_options();
  options.time_limit = std::chrono::seconds(60);
  // The pair is the prompt text to look for and the answer to type.
  RunResult r = testing::run_on_terminal(
      TALVEX_BINARY, {"--source", app_.picked().string(), "--list-chats"}, options,
      {{"64-digit encryption key", testing::TEST_BACKUP_KEY_HEX}});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Team"), std::string::npos) << r.out;
  // A terminal echoes typed characters unless the program turns that off, and an echoed key would
  // show up in this output.
  EXPECT_EQ(r.out.find(testing::TEST_BACKUP_KEY_HEX), std::string::npos) << "the key was echoed";
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(AndroidCli, ExportsAHalfwayDatabaseFromItsOldMessagesTable) {
  {
    // The inner block ends the builder before `lay_out` copies the file. The totals expected
    // below, 1 chat and 2 messages, leave no room for the fixture's three chats, so this store
    // takes their place.
    testing::AndroidStoreBuilder old(plain_, testing::AndroidSchema().with_old_messages_table());
    old.add_chat("15555550123@s.whatsapp.net");
    old.add_old_message("15555550123@s.whatsapp.net", "from 2020");
    old.add_old_message("15555550123@s.whatsapp.net", "and again");
  }
  lay_out("msgstore.db");
  RunResult r = talvex({"--source", app_.picked().string(), "--out", out_.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Done: 1 chat, 2 messages"), std::string::npos) << r.err;
  EXPECT_TRUE(leftovers().empty());
}

// A database from before 2021: only messages, chat_list and messages_vcards.
TEST_F(AndroidCli, ExportsADatabaseOfTheLayoutBefore2021) {
  const char* group = "120363041234566789@g.us";
  {
    testing::AndroidSchema schema = testing::AndroidSchema().with_old_messages_table();
    // Without these tables the program cannot take chats, senders or media from the newer layout
    // and has to use the old ones.
    for (const char* table : {"chat", "jid", "message", "message_media", "message_location",
                              "message_vcard", "jid_map"})
      schema.without(table);
    testing::AndroidStoreBuilder old(plain_, schema);
    old.add_row("chat_list", {{"key_remote_jid", group}, {"subject", "Team"}});
    old.add_old_message(group, "hello", {{"remote_resource", "15555550123@s.whatsapp.net"}});
    // No `remote_resource` and not from the user, so the sender is expected as "Unknown" with an
    // empty JID. The times from here on are one second apart, which fixes the row order.
    old.add_old_message(group, "", {{"media_wa_type", "5"},
                                    {"latitude", 52.5},
                                    {"longitude", 13.4},
                                    {"timestamp", std::int64_t{1600000001000}}});
    const auto card = old.add_old_message(group, "", {{"media_wa_type", "4"},
                                                      {"key_from_me", std::int64_t{1}},
                                                      {"timestamp", std::int64_t{1600000002000}}});
    // `message_row_id` joins the card to the message added just above.
    old.add_row("messages_vcards",
                {{"message_row_id", card}, {"vcard", "BEGIN:VCARD\nFN:Amy\nEND:VCARD"}});
    old.add_old_message(group, "", {{"status", std::int64_t{6}},
                                    {"media_size", std::int64_t{12}},
                                    {"timestamp", std::int64_t{1600000003000}}});
  }
  lay_out("msgstore.db");
  RunResult r = talvex({"--source", app_.picked().string(), "--out", out_.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::size_t at = r.out.find("Export folder: ");
  ASSERT_NE(at, std::string::npos) << r.out;
  const fs::path root = r.out.substr(at + 15, r.out.size() - at - 16);
  const auto rows = testing::parse_csv(testing::read_text(root / "chats/Team/messages.csv"));
  ASSERT_EQ(rows.size(), 5u);
  // Sender, sender JID, type and text for each message in time order. Row 0 of the CSV is the
  // header, hence `rows[i + 1]` below.
  const std::vector<std::vector<std::string>> expected = {
      {"Sam", "15555550123@s.whatsapp.net", "text", "hello"},
      {"Unknown", "", "location", ""},
      {"You", "", "contact", ""},
      {"Unknown", "", "system", ""},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& row = rows[i + 1];
    EXPECT_EQ((std::vector<std::string>{row[SENDER], row[SENDER_JID], row[TYPE], row[TEXT]}),
              expected[i])
        << i;
  }
  // The cell holds a path relative to the chat's folder. `rows[3]` is the contact message, whose
  // card must come out as a file with unchanged text.
  EXPECT_EQ(testing::read_text(root / "chats/Team" / rows[3][MEDIA_FILE]),
            "BEGIN:VCARD\nFN:Amy\nEND:VCARD");
  EXPECT_TRUE(leftovers().empty());
}

// The shared real migration database: its rows are the placeholder and nine status updates,
// which are never listed, so the program says there are no chats instead of refusing the file.
TEST_F(AndroidCli, ReadsTheRealMigrationSampleAndFindsOnlyStatusUpdates) {
  const fs::path sample =
      fs::path(TALVEX_SHARED_DIR) / "samples" / "android-crypt" / "msgstore.db";
  if (!fs::is_regular_file(sample)) GTEST_SKIP() << "sample " << sample << " is absent";
  fs::create_directories(plain_.parent_path());
  // The fixture's constructor has already written `plain_`, and without this option `copy_file`
  // would throw.
  fs::copy_file(sample, plain_, fs::copy_options::overwrite_existing);
  lay_out("msgstore.db");
  RunResult list = talvex({"--source", app_.picked().string(), "--list-chats"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.err, "Copying the Android database msgstore.db …\nThis database holds no chats.\n");
  // The same finding has two outcomes: a listing with no chats succeeds with status 0 and a plain
  // note, while an export with nothing to write is an error with status 2.
  RunResult run = talvex({"--source", app_.picked().string(), "--out", out_.string()});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "Copying the Android database msgstore.db …\nError: This database holds no chats.\n");
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace talvex
