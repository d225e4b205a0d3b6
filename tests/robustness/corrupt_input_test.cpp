// Damaged sources on the command line: every kind of source is cut short at several points and
// has bytes flipped in its header and body, and the built program is run on each copy. It must
// end with an error status and a message, never by a signal and never past its time limit; a
// failed run must leave no export folder that looks finished and no working folder; and the
// damaged source must be exactly as it was before the run.
#include <gtest/gtest.h>

#include <functional>

#include "sources/apps.h"
#include "support/android_builder.h"
#include "support/android_store_builder.h"
#include "support/backup_builder.h"
#include "support/cli_fixture.h"
#include "support/encrypted_backup_builder.h"
#include "support/ios_schema_builder.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;

const std::string WA = app_domain("whatsapp");
constexpr std::chrono::seconds TIME_LIMIT{60};

// One way of damaging a file. `may_pass` marks damage that the source's format cannot detect
// (a flipped byte inside an SQLite page or inside unauthenticated ciphertext changes a value, not
// the structure), for which a complete export is as good an outcome as an error.
struct Damage {
  std::string name;
  std::function<void(std::string&)> apply;
  bool may_pass = false;
};

Damage cut_at(double fraction, bool may_pass = false) {
  return {"cut at " + std::to_string(static_cast<int>(fraction * 100)) + "%",
          [fraction](std::string& bytes) {
            bytes.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * fraction));
          },
          may_pass};
}

Damage cut_to(std::size_t size, bool may_pass = false) {
  return {"cut to " + std::to_string(size) + " bytes",
          [size](std::string& bytes) { bytes.resize(std::min(size, bytes.size())); }, may_pass};
}

Damage flip_at(std::size_t offset, bool may_pass = false) {
  return {"byte " + std::to_string(offset) + " flipped",
          [offset](std::string& bytes) { bytes[std::min(offset, bytes.size() - 1)] ^= 0x5A; },
          may_pass};
}

Damage flip_at_fraction(double fraction, bool may_pass) {
  return {"byte at " + std::to_string(static_cast<int>(fraction * 100)) + "% flipped",
          [fraction](std::string& bytes) {
            bytes[static_cast<std::size_t>(static_cast<double>(bytes.size()) * fraction)] ^= 0x5A;
          },
          may_pass};
}

// An SQLite file: its magic and page size are checked when it opens; a cut loses pages that the
// chat tables need, except the last bytes of a page nobody reads.
std::vector<Damage> sqlite_damage() {
  return {cut_to(0),
          cut_to(60),
          cut_at(0.5),
          cut_at(0.98, true),
          flip_at(0),
          flip_at(16),
          flip_at_fraction(0.5, true),
          flip_at_fraction(0.85, true)};
}

// An authenticated container (AES-GCM): any change to the ciphertext or a cut fails the tag.
std::vector<Damage> container_damage() {
  return {cut_to(0),
          cut_to(10),
          cut_at(0.5),
          cut_at(0.99),
          flip_at(0),
          flip_at_fraction(0.5, false),
          flip_at_fraction(0.8, false)};
}

struct Target {
  fs::path file;  // relative to the source folder
  std::vector<Damage> damage;
};

// A built source: what to pass to --source (relative to its folder) and to the program besides.
struct SourceFixture {
  fs::path source;
  std::vector<std::string> args;
  std::vector<Target> targets;
};

// Every file below `root` with its contents.
std::map<std::string, std::string> contents_of(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), root).string()] = testing::read_text(entry.path());
  }
  return files;
}

class CorruptInput : public testing::CliFixture {
 protected:
  // Three chats with texts, a photo and a contact card, as an iPhone-schema database file.
  std::string ios_store() {
    const fs::path db = dir_ / "scratch" / "ChatStorage.sqlite";
    fs::create_directories(db.parent_path());
    testing::IosStoreBuilder b(db);
    for (int c = 0; c < 3; ++c) {
      auto chat = b.add_chat({{"ZCONTACTJID", "1555000" + std::to_string(c) + "@s.whatsapp.net"},
                              {"ZPARTNERNAME", "Friend " + std::to_string(c)},
                              {"ZLASTMESSAGEDATE", 7e8 + c}});
      for (int i = 0; i < 40; ++i) {
        b.add_message({{"ZCHATSESSION", chat},
                       {"ZMESSAGEDATE", 7e8 + i},
                       {"ZTEXT", "message " + std::to_string(i) + std::string(40, 'x')}});
      }
      auto photo = b.add_media({{"ZMEDIALOCALPATH", "Media/p/IMG_" + std::to_string(c) + ".jpg"}});
      b.add_message({{"ZCHATSESSION", chat},
                     {"ZMESSAGEDATE", 7e8 + 50},
                     {"ZMESSAGETYPE", std::int64_t{1}},
                     {"ZMEDIAITEM", photo}});
    }
    b.finish();
    return testing::read_text(db);
  }

  fs::path android_store() {
    const fs::path db = dir_ / "scratch" / "msgstore.db";
    fs::create_directories(db.parent_path());
    testing::AndroidStoreBuilder b(db);
    for (int c = 0; c < 3; ++c) {
      auto chat = b.add_chat("1555000" + std::to_string(c) + "@s.whatsapp.net");
      for (int i = 0; i < 40; ++i) {
        b.add_message({{"chat_row_id", chat},
                       {"timestamp", 1.7e12 + i * 1000},
                       {"text_data", "message " + std::to_string(i) + std::string(40, 'x')}});
      }
    }
    b.finish();
    return db;
  }

  // Runs the program on the damaged copy and checks everything a run must hold to.
  void check_run(const fs::path& folder, const SourceFixture& fixture, const Damage& damage,
                 const std::string& label) {
    SCOPED_TRACE(label + ", " + damage.name);
    const auto before = contents_of(folder);
    const auto times_before = testing::snapshot_tree(folder);
    const fs::path out = dir_ / "out";
    fs::remove_all(out);
    std::vector<std::string> args = {"--source", (folder / fixture.source).string(), "--out",
                                     out.string()};
    args.insert(args.end(), fixture.args.begin(), fixture.args.end());
    testing::RunOptions options;
    options.env = testing::base_env(home_);
    options.env["TMPDIR"] = tmp_.string();
    options.env["TZ"] = "UTC";
    options.cwd = dir_.path();
    options.time_limit = TIME_LIMIT;
    const RunResult r = testing::run_talvex(args, options);

    EXPECT_FALSE(r.timed_out) << "ran past " << TIME_LIMIT.count() << " s";
    EXPECT_FALSE(r.signalled) << "ended by signal " << r.status - 128 << "\n" << r.err;
    // A sanitizer build's report ends the program with an ordinary error status.
    for (const char* report : {"Sanitizer", "runtime error:"})
      EXPECT_EQ(r.err.find(report), std::string::npos) << r.err;
    EXPECT_TRUE(leftovers().empty()) << "a working folder was left";
    EXPECT_EQ(contents_of(folder), before) << "the source was written";
    EXPECT_EQ(testing::snapshot_tree(folder), times_before) << "the source was touched";
    const std::size_t claimed = r.out.find("Export folder: ");
    if (r.status == 0 && damage.may_pass) {
      ASSERT_NE(claimed, std::string::npos) << r.out;
      EXPECT_TRUE(fs::exists(only_export(out) / "index.html"));
      return;
    }
    EXPECT_TRUE(r.status == 1 || r.status == 2) << "status " << r.status << "\n" << r.out;
    EXPECT_FALSE(r.err.empty()) << "no message on the error stream";
    EXPECT_EQ(claimed, std::string::npos) << r.out;
    if (fs::exists(out)) {
      for (const auto& made : fs::directory_iterator(out))
        EXPECT_FALSE(fs::exists(made.path() / "index.html")) << "a failed export looks finished";
    }
  }

  // Builds the source once, then runs every damage of every target on a fresh copy of it.
  void sweep(const std::string& label, const std::function<SourceFixture(const fs::path&)>& build) {
    const fs::path pristine = dir_ / "pristine";
    const SourceFixture fixture = build(pristine);
    const fs::path copy = dir_ / "damaged";
    // The untouched source exports: the damage, not the fixture, is what each run tests.
    fs::copy(pristine, copy, fs::copy_options::recursive);
    check_run(copy, fixture, {"undamaged", [](std::string&) {}, true}, label);
    for (const Target& target : fixture.targets) {
      ASSERT_TRUE(fs::exists(pristine / target.file)) << target.file;
      for (const Damage& damage : target.damage) {
        fs::remove_all(copy);
        fs::copy(pristine, copy, fs::copy_options::recursive);
        std::string bytes = testing::read_text(copy / target.file);
        damage.apply(bytes);
        testing::write_text(copy / target.file, bytes);
        check_run(copy, fixture, damage, label + ": " + target.file.string());
      }
    }
  }
};

TEST_F(CorruptInput, ALooseDatabase) {
  sweep("loose database", [&](const fs::path& folder) {
    testing::write_text(folder / "ChatStorage.sqlite", ios_store());
    testing::write_text(folder / "Message/Media/p/IMG_0.jpg", "jpeg");
    return SourceFixture{"ChatStorage.sqlite", {}, {{"ChatStorage.sqlite", sqlite_damage()}}};
  });
}

TEST_F(CorruptInput, APlainBackup) {
  sweep("plain backup", [&](const fs::path& folder) {
    testing::BackupBuilder b(folder);
    b.write_manifest_plist({false, 1.7e9, "Sam's iPhone", "iPhone15,2"});
    b.write_info_plist({"Sam's iPhone", "iPhone 14", 1.7e9});
    const std::string chats = b.add_file(WA, "ChatStorage.sqlite", ios_store());
    b.add_file(WA, "Message/Media/p/IMG_0.jpg", "jpeg");
    const fs::path stored = fs::relative(b.stored_path(chats), folder);
    // The property lists only describe the backup: damaged, they cost a label, not the chats.
    const std::vector<Damage> described = {cut_to(0, true), cut_at(0.5, true), flip_at(0, true),
                                           flip_at_fraction(0.5, true)};
    return SourceFixture{".",
                         {},
                         {{stored, sqlite_damage()},
                          {"Manifest.db", sqlite_damage()},
                          {"Manifest.plist", described},
                          {"Info.plist", described}}};
  });
}

TEST_F(CorruptInput, AnEncryptedBackup) {
  sweep("encrypted backup", [&](const fs::path& folder) {
    const std::vector<testing::BackupFileSpec> files = {
        {.domain = WA, .relative_path = "ChatStorage.sqlite", .contents = ios_store()},
        {.domain = WA, .relative_path = "Message/Media/p/IMG_0.jpg", .contents = "jpeg"}};
    testing::write_encrypted_backup(folder, {.password = "secret"}, files);
    const std::string id = testing::backup_file_id(WA, "ChatStorage.sqlite");
    // AES-CBC without authentication: a flipped byte garbles one block of the database, which
    // SQLite may or may not notice; a cut leaves a partial block or a short database.
    std::vector<Damage> encrypted_sqlite = sqlite_damage();
    for (Damage& d : encrypted_sqlite) {
      d.may_pass = d.may_pass || d.name.find("flipped") != std::string::npos;
    }
    return SourceFixture{
        ".",
        {"--password", "secret"},
        {{fs::path(id.substr(0, 2)) / id, encrypted_sqlite},
         {"Manifest.db", encrypted_sqlite},
         {"Manifest.plist",
          {cut_to(0), cut_to(40), cut_at(0.5), flip_at(0), flip_at_fraction(0.5, true)}}}};
  });
}

TEST_F(CorruptInput, EachAndroidContainerAndKeyFile) {
  for (const char* name : {"msgstore.db.crypt12", "msgstore.db.crypt14", "msgstore.db.crypt15"}) {
    sweep(name, [&](const fs::path& folder) {
      testing::AndroidBuilder app(folder, testing::AndroidNesting::none);
      const fs::path container = app.app_folder() / "Databases" / name;
      fs::create_directories(container.parent_path());
      testing::encrypt_android_store(android_store(), container);
      const bool crypt15 = std::string(name).ends_with("15");
      std::vector<Target> targets = {{fs::path("Databases") / name, container_damage()}};
      std::vector<std::string> args;
      if (crypt15) {
        args = {"--password", testing::TEST_BACKUP_KEY_HEX};
      } else {
        // The key file: Java serialization, the salts with their checksum, and the key.
        targets.push_back(
            {"Databases/key", {cut_to(0), cut_at(0.5), flip_at(2), flip_at(60), flip_at(150)}});
      }
      EXPECT_TRUE(crypt15 || fs::exists(container.parent_path() / "key")) << "no key file";
      return SourceFixture{".", args, targets};
    });
    fs::remove_all(dir_ / "pristine");
    fs::remove_all(dir_ / "damaged");
  }
}

TEST_F(CorruptInput, APlainAndroidDatabase) {
  sweep("Android database", [&](const fs::path& folder) {
    testing::AndroidBuilder app(folder, testing::AndroidNesting::none);
    fs::create_directories(app.app_folder() / "Databases");
    fs::copy_file(android_store(), app.app_folder() / "Databases" / "msgstore.db");
    return SourceFixture{".", {}, {{"Databases/msgstore.db", sqlite_damage()}}};
  });
}

}  // namespace
}  // namespace talvex
