/*
 * Checks how the text a user gives becomes a Source: paths are written in normal form, a leading
 * tilde is expanded, and source_from_path then settles on a Mac store, a backup, an Android folder
 * or a loose database, or throws SourceRefused. The platform is always passed in, so one machine
 * can test the rules of several systems. Files are laid out in a TempDir, and refusals are
 * compared as whole messages through refusal(). Tests of relative names also change the current
 * folder for the rest of their scope.
 */
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "sources/apps.h"
#include "sources/recognise.h"
#include "support/android_builder.h"
#include "support/backup_builder.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The running system with a made-up home: for tests whose paths are real folders, which the
// program shows with this system's separators.
Platform this_system_at(const fs::path& home) {
  // The expected texts come from fs::path::string(), so the platform's separator has to match the
  // machine the tests run on.
  Platform p;
  p.system = current_platform().system;
  p.home = home;
  return p;
}

// System::other covers what is neither a Mac nor Windows. Fields other than system and home keep
// the defaults of Platform.
Platform linux_at(const fs::path& home) {
  Platform p;
  p.system = System::other;
  p.home = home;
  return p;
}

Platform mac_at(const fs::path& home) {
  Platform p = linux_at(home);
  p.system = System::mac;
  return p;
}

// Only the rules the program applies change. std::filesystem still parses paths by the rules of
// the machine running the test.
Platform windows_at(const fs::path& home) {
  Platform p = linux_at(home);
  p.system = System::windows;
  return p;
}

// The message of the refusal, or a note that there was none.
std::string refusal(const std::string& text, const std::string& app, const Platform& platform) {
  // Naming the accepted kind makes a failed comparison show what was opened instead. Exceptions of
  // other types pass through and fail the test.
  try {
    Source s = source_from_path(text, app, platform);
    return "accepted as " + std::string(source_kind_name(s.kind));
  } catch (const SourceRefused& e) {
    return e.what();
  }
}

// The container folder's name comes from the app table, so the two apps get separate stores under
// one home.
fs::path make_mac_store(const fs::path& home, std::string_view app) {
  fs::path db =
      home / "Library" / "Group Containers" / app_row(app).mac_container / "ChatStorage.sqlite";
  testing::write_text(db, testing::sqlite_header_bytes());
  return db;
}

// Normalising works on the text alone: doubled separators, "." parts and a trailing separator go,
// while ".." stays, because removing "a/.." could change the target when a is a symbolic link. If
// nothing is left, the result is ".". Under Windows rules both slashes separate, a leading "\\\\"
// survives for network shares, and "C:rel" gains no separator, as it is relative to the drive's
// current folder.
TEST(DisplayPath, WritesPathsInTheirNormalForm) {
  // The table below holds pointers to these two, so they must be named objects that outlive it.
  const Platform posix = linux_at("/home/u");
  const Platform win = windows_at("C:\\Users\\u");
  const std::vector<std::tuple<std::string, const Platform*, std::string>> cases = {
      {"/a//b///c", &posix, "/a/b/c"},
      {"/a/./b/./", &posix, "/a/b"},
      {"a/../b", &posix, "a/../b"},
      {"../x/", &posix, "../x"},
      {"./mac", &posix, "mac"},
      {"x", &posix, "x"},
      {".", &posix, "."},
      {"./", &posix, "."},
      {"", &posix, "."},
      {"/", &posix, "/"},
      {"//srv/x", &posix, "/srv/x"},
      {"a\\b", &posix, "a\\b"},  // a backslash is an ordinary character here
      {"C:/Users//u/./Backup/", &win, "C:\\Users\\u\\Backup"},
      {"C:\\a\\..\\b\\", &win, "C:\\a\\..\\b"},
      {"a/b\\c", &win, "a\\b\\c"},
      {"\\\\server\\share\\x\\", &win, "\\\\server\\share\\x"},
      {"\\a", &win, "\\a"},
      {"C:", &win, "C:"},
      {"C:rel\\.\\x", &win, "C:rel\\x"},
  };
  for (const auto& [text, platform, expected] : cases) {
    EXPECT_EQ(display_path(text, *platform), expected) << text;
  }
}

// The tilde counts only when it is the whole first part of the path, so "~other/x" and "a/~" come
// back unchanged.
TEST(ExpandUser, ReplacesOnlyALeadingTildeThatStandsForTheHome) {
  const Platform p = linux_at("/home/u");
  EXPECT_EQ(expand_user("~", p), fs::path("/home/u"));
  EXPECT_EQ(expand_user("~/", p), fs::path("/home/u"));
  EXPECT_EQ(expand_user("~/Desktop/out", p), fs::path("/home/u/Desktop/out"));
  // The extra slash has to go before joining: with fs::path, "/home/u" / "/x" gives "/x", because
  // an absolute right side replaces the left.
  EXPECT_EQ(expand_user("~//x", p), fs::path("/home/u/x"));
  EXPECT_EQ(expand_user("~other/x", p), fs::path("~other/x"));
  EXPECT_EQ(expand_user("a/~", p), fs::path("a/~"));
  EXPECT_EQ(expand_user("", p), fs::path(""));
  // A backslash ends the tilde part only under Windows rules; elsewhere "~\\x" is an ordinary file
  // name.
  EXPECT_EQ(expand_user("~\\x", p), fs::path("~\\x"));
  EXPECT_EQ(expand_user("~\\x", windows_at("/w/home")), fs::path("/w/home") / "x");
  // With no home known the text stays as it is, rather than turning into "/x" or "x".
  EXPECT_EQ(expand_user("~/x", linux_at("")), fs::path("~/x"));
}

TEST(SourceFromPath, OpensTheMacStoreForTheWordMacInAnyCase) {
  TempDir dir;
  // Both stores exist, so only the app argument can decide which one is opened.
  fs::path wa = make_mac_store(dir.path(), "whatsapp");
  fs::path wb = make_mac_store(dir.path(), "business");
  const Platform mac = mac_at(dir.path());
  for (const char* word : {"mac", "MAC", "Mac", "mAc"}) {
    Source s = source_from_path(word, "whatsapp", mac);
    EXPECT_EQ(s.kind, SourceKind::mac) << word;
    EXPECT_EQ(s.path, wa);
    EXPECT_EQ(s.label, "WhatsApp for Mac");
    // No Message folder was created here: for a Mac store the media root is set without it having
    // to exist, unlike for a loose database.
    EXPECT_EQ(s.media_root, wa.parent_path() / "Message");
    EXPECT_EQ(s.app, "whatsapp");
    // Unset, which differs from an empty list: a Mac store makes no statement about which apps it
    // holds.
    EXPECT_FALSE(s.apps);
    EXPECT_FALSE(s.backup_date);
  }
  Source business = source_from_path("mac", "business", mac);
  EXPECT_EQ(business.path, wb);
  EXPECT_EQ(business.label, "WhatsApp Business for Mac");
  EXPECT_EQ(business.app, "business");
}

TEST(SourceFromPath, RefusesMacWhereThereIsNoMacStore) {
  TempDir dir;
  // Only this one store exists, so the business request below fails even on a Mac.
  make_mac_store(dir.path(), "whatsapp");
  // The same files on other systems, or the other app's store missing on a Mac.
  EXPECT_EQ(refusal("mac", "whatsapp", linux_at(dir.path())),
            "WhatsApp for Mac data was not found on this computer.");
  EXPECT_EQ(refusal("Mac", "whatsapp", windows_at(dir.path())),
            "WhatsApp for Mac data was not found on this computer.");
  EXPECT_EQ(refusal("MAC", "business", mac_at(dir.path())),
            "WhatsApp Business for Mac data was not found on this computer.");
}

TEST(SourceFromPath, ReadsAFolderNamedMacOnlyThroughAPathPrefix) {
  TempDir dir;
  testing::BackupBuilder backup(dir / "mac");
  backup.create_manifest_db();
  // Declared after dir, so its destructor runs before that of TempDir; some systems refuse to
  // remove a folder that is still the current one.
  testing::ScopedCurrentFolder here(dir.path());
  const Platform p = linux_at(dir / "home");
  // The folder "mac" is there and is a readable backup, yet the bare word is still taken as a
  // request for the Mac store.
  EXPECT_EQ(refusal("mac", "whatsapp", p), "WhatsApp for Mac data was not found on this computer.");
  // The word has to be compared with the text as typed. The normal form of "./mac" is "mac", so
  // comparing after normalising would leave no relative way to reach the folder.
  Source s = source_from_path("./mac", "business", p);
  EXPECT_EQ(s.kind, SourceKind::backup);
  EXPECT_EQ(s.app, "business");
  EXPECT_EQ(s.device, "mac");
}

TEST(SourceFromPath, OpensALooseSqliteFileWithItsMediaBesideIt) {
  TempDir dir;
  // One letter is enough content: a name ending in ".sqlite" is accepted without looking for the
  // SQLite header.
  testing::write_text(dir / "with" / "ChatStorage.sqlite", "x");
  fs::create_directories(dir / "with" / "Message");
  testing::write_text(dir / "without" / "ChatStorage.sqlite", "x");
  const Platform p = this_system_at(dir / "home");

  Source with = source_from_path((dir / "with//./ChatStorage.sqlite").string(), "business", p);
  EXPECT_EQ(with.kind, SourceKind::db);
  EXPECT_EQ(with.label, "Database: " + (dir / "with" / "ChatStorage.sqlite").string());
  // fs::path compares part by part and keeps the "." part, so this pins that the media root
  // derives from the path as given, while the label shows the normal form.
  EXPECT_EQ(with.media_root, dir / "with" / "." / "Message");
  EXPECT_EQ(with.app, "business");
  EXPECT_FALSE(with.apps);

  Source without = source_from_path((dir / "without/ChatStorage.sqlite").string(), "whatsapp", p);
  // Without a Message folder beside the database, the media root falls back to the database's own
  // folder.
  EXPECT_EQ(without.media_root, dir / "without");

  // A relative name stays relative in the label; its media folder is the current one.
  testing::ScopedCurrentFolder here(dir / "without");
  Source relative = source_from_path("ChatStorage.sqlite", "whatsapp", p);
  EXPECT_EQ(relative.label, "Database: ChatStorage.sqlite");
  // parent_path() of a bare file name is empty, so the current folder has to be written out as
  // ".".
  EXPECT_EQ(relative.media_root, fs::path("."));
}

TEST(SourceFromPath, ExpandsTheHomeFolder) {
  TempDir dir;
  testing::write_text(dir / "home" / "chats" / "ChatStorage.sqlite", "x");
  // Expansion comes before the file is looked for, and both the path and the label carry the
  // expanded form.
  Source s = source_from_path("~/chats/ChatStorage.sqlite", "whatsapp", linux_at(dir / "home"));
  EXPECT_EQ(s.path, dir / "home" / "chats" / "ChatStorage.sqlite");
  EXPECT_EQ(s.label, "Database: " + s.path.string());
}

TEST(SourceFromPath, RefusesFilesThatAreNotSqliteDatabasesByNameOrContent) {
  TempDir dir;
  const Platform p = this_system_at(dir / "home");
  // An existing file is never "not found": the refusal says what Talvex reads instead.
  for (const char* name :
       {"ChatStorage.SQLITE", "msgstore.db.bak", "chat.sqlite3", ".sqlite", "notes.db"}) {
    // The names probe the edges of the rule: the extension is case-sensitive, "chat.sqlite3" has a
    // different one, and ".sqlite" is a name without an extension for fs::path. "notes.db" fails
    // by content, since "x" is no SQLite header.
    testing::write_text(dir / name, "x");
    EXPECT_EQ(refusal((dir / name).string(), "whatsapp", p),
              (dir / name).string() +
                  " is not a file Talvex reads: give a chat database (ChatStorage.sqlite, "
                  "msgstore.db or msgstore.db.crypt12/14/15) or a backup folder.")
        << name;
  }
  // The message shows the path in normal form, without the doubled and trailing slashes.
  EXPECT_EQ(refusal((dir / "missing//folder/").string(), "whatsapp", p),
            "Not found: " + (dir / "missing" / "folder").string());
  // The tilde is already expanded in the message, so the user sees which folder was searched.
  EXPECT_EQ(refusal("~/nothing", "whatsapp", p),
            "Not found: " + (dir / "home" / "nothing").string());
}

TEST(SourceFromPath, TakesBackupsAndAndroidFoldersWithTheGivenApp) {
  TempDir dir;
  testing::BackupBuilder backup(dir / "backup");
  backup.add_file(std::string(APPS[1].domain), "ChatStorage.sqlite", "x");
  testing::AndroidBuilder android(dir / "phone", testing::AndroidNesting::app_folder, "whatsapp");
  android.add_database("msgstore.db", 1714577220);
  const Platform p = linux_at(dir / "home");

  Source b = source_from_path((dir / "backup").string(), "business", p);
  EXPECT_EQ(b.kind, SourceKind::backup);
  EXPECT_EQ(b.app, "business");
  // The list comes from the backup's contents, while app repeats what the caller asked for.
  EXPECT_EQ(b.apps, std::vector<std::string>{"business"});

  // The folder was built for whatsapp but is opened as business: the given app is kept and not
  // corrected from the folder's name.
  Source a = source_from_path((dir / "phone").string(), "business", p);
  EXPECT_EQ(a.kind, SourceKind::android);
  // The path moves from the picked folder down to the app folder inside it.
  EXPECT_EQ(a.path, android.app_folder());
  EXPECT_EQ(a.app, "business");
}

TEST(SourceFromPath, TakesLooseAndroidDatabasesAndFoldersHoldingAStore) {
  TempDir dir;
  const Platform p = linux_at(dir / "home");
  struct Case {
    fs::path file;        // relative to the test folder
    fs::path app_folder;  // the source's path
  };
  const std::vector<Case> cases = {
      {"loose/msgstore.db", "loose"},
      {"phone/Databases/msgstore.db.crypt15", "phone"},
      {"rooted/com.whatsapp/databases/msgstore-2024-01-02.1.db.crypt14", "rooted/com.whatsapp"},
  };
  // The source's path is the folder holding the file, or one level higher when that folder is
  // "Databases" or "databases". Each file holds just "x", so here the name alone decides.
  for (const Case& c : cases) {
    testing::write_text(dir / c.file, "x");
    Source s = source_from_path((dir / c.file).string(), "whatsapp", p);
    EXPECT_EQ(s.kind, SourceKind::android) << c.file;
    EXPECT_EQ(s.database, dir / c.file);
    EXPECT_EQ(s.path, dir / c.app_folder);
    // extension() returns only the last part: ".crypt15" for "msgstore.db.crypt15", but ".db" for
    // "msgstore.db".
    EXPECT_EQ(s.encrypted, c.file.extension() != ".db");
  }
  // A copy kept under another name is taken by its content.
  const fs::path renamed = dir / "kept" / "msgstore_2024-09.db";
  // The length of 16 keeps the closing zero byte, which a plain C string would drop. This header
  // is what separates the file from the refused "notes.db".
  testing::write_text(renamed, std::string("SQLite format 3\0", 16) + "rest");
  Source kept = source_from_path(renamed.string(), "whatsapp", p);
  EXPECT_EQ(kept.kind, SourceKind::android);
  EXPECT_EQ(kept.database, renamed);
  EXPECT_EQ(kept.path, dir / "kept");


  // Picking the folder gives the same kind of source as picking the database in it, and the media
  // root is Message, not the Media folder below.
  testing::write_text(dir / "extraction" / "ChatStorage.sqlite", "x");
  fs::create_directories(dir / "extraction" / "Message" / "Media");
  Source store = source_from_path((dir / "extraction").string(), "business", p);
  EXPECT_EQ(store.kind, SourceKind::db);
  EXPECT_EQ(store.path, dir / "extraction" / "ChatStorage.sqlite");
  EXPECT_EQ(store.media_root, dir / "extraction" / "Message");
  EXPECT_EQ(store.app, "business");
}

TEST(SourceFromPath, RefusesOtherFoldersAndCreatesNothing) {
  TempDir dir;
  fs::create_directories(dir / "photos" / "Databases");
  testing::write_text(dir / "photos" / "Databases" / "msgstore.db.crypt13", "x");
  auto before = testing::snapshot_tree(dir.path());
  const Platform p = this_system_at(dir / "home");
  // A Databases folder marks the choice as Android, so the message names that inner folder. The
  // crypt13 file in it does not count as a msgstore database.
  EXPECT_EQ(refusal((dir / "photos/./").string(), "whatsapp", p),
            (dir / "photos" / "Databases").string() +
                " holds no msgstore database (msgstore.db or msgstore.db.crypt15).");
  // wa.db gets a message of its own, whether it lies in a databases folder or directly in the
  // picked one. The message names the folder where it was found.
  testing::write_text(dir / "phone" / "databases" / "wa.db", "x");
  testing::write_text(dir / "copied" / "wa.db", "x");
  fs::create_directories(dir / "bare");
  // Taken again once the last fixture is written, as the new folders would otherwise count as
  // changes in the final comparison.
  before = testing::snapshot_tree(dir.path());
  EXPECT_EQ(refusal((dir / "phone").string(), "whatsapp", p),
            (dir / "phone" / "databases").string() +
                " holds wa.db but no msgstore database (msgstore.db or msgstore.db.crypt15).");
  EXPECT_EQ(refusal((dir / "copied").string(), "whatsapp", p),
            (dir / "copied").string() +
                " holds wa.db but no msgstore database (msgstore.db or msgstore.db.crypt15).");
  EXPECT_EQ(refusal((dir / "bare").string(), "whatsapp", p),
            (dir / "bare").string() +
                " is neither an iPhone backup folder (Manifest.db), a folder holding "
                "ChatStorage.sqlite, nor an Android WhatsApp folder (Databases/ with msgstore.db).");
  EXPECT_EQ(refusal((dir / "absent").string(), "whatsapp", p),
            "Not found: " + (dir / "absent").string());
  // This home folder was never created, so the comparison below also shows that looking for a Mac
  // store does not create it.
  EXPECT_EQ(refusal("mac", "whatsapp", mac_at(dir / "home")),
            "WhatsApp for Mac data was not found on this computer.");
  EXPECT_EQ(testing::snapshot_tree(dir.path()), before);
}

TEST(MacWhatsappDb, FindsTheStoreOnlyOnAMacAndOnlyWhenItExists) {
  TempDir dir;
  fs::path wb = make_mac_store(dir.path(), "business");
  EXPECT_EQ(mac_whatsapp_db("business", mac_at(dir.path())), wb);
  // Only the business store was made, and it must not be offered for the other app.
  EXPECT_EQ(mac_whatsapp_db("whatsapp", mac_at(dir.path())), std::nullopt);
  EXPECT_EQ(mac_whatsapp_db("business", linux_at(dir.path())), std::nullopt);
  EXPECT_EQ(mac_whatsapp_db("business", windows_at(dir.path())), std::nullopt);
  // A folder where the file should be is no store.
  fs::create_directories(dir / "Library" / "Group Containers" / APPS[0].mac_container /
                         "ChatStorage.sqlite");
  EXPECT_EQ(mac_whatsapp_db("whatsapp", mac_at(dir.path())), std::nullopt);
}

TEST(DefaultOutDir, IsTheDesktopWhenThereIsOneElseTheHome) {
  TempDir dir;
  for (const Platform& p : {linux_at(dir.path()), mac_at(dir.path()), windows_at(dir.path())}) {
    EXPECT_EQ(default_out_dir(p), dir.path());
  }
  // Existence alone is not enough: a plain file called Desktop must still lead to the home folder.
  testing::write_text(dir / "Desktop", "a file, not a folder");
  EXPECT_EQ(default_out_dir(mac_at(dir.path())), dir.path());
  // The file has to go first, because a folder cannot be created under a name that a file holds.
  fs::remove(dir / "Desktop");
  fs::create_directories(dir / "Desktop");
  for (const Platform& p : {linux_at(dir.path()), mac_at(dir.path()), windows_at(dir.path())}) {
    EXPECT_EQ(default_out_dir(p), dir / "Desktop");
  }
}

}  // namespace
}  // namespace talvex
