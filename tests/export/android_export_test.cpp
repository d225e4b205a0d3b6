// Exporting an opened Android app folder: contact cards, media from the app folder, names.
#include <gtest/gtest.h>

#include "export/export.h"
#include "opening/android.h"
#include "reading/ios_reader.h"
#include "support/android_builder.h"
#include "support/android_store_builder.h"
#include "support/csv_reader.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using testing::Row;

// Unix time in milliseconds, 2023-11-14 22:13:20 UTC.
constexpr std::int64_t T0 = 1700000000000;
// Column positions in the exported CSV, counted from zero. They must follow if columns are added
// or moved.
constexpr std::size_t MEDIA_FILE = 9, SENDER = 5, MESSAGE_ID = 16, EDITED = 22;

// Exported .vcf files are compared with this text byte for byte, so the CRLF line ends count.
std::string card(const std::string& name) {
  return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name + "\r\nEND:VCARD\r\n";
}

// A small Android app folder with one group chat, "Team". Members are built in the order they are
// declared, and each of app, store and group uses one before it, so that order must stay. Fill the
// store first, then call run once, because it finishes the store.
struct AndroidExport {
  testing::TempDir dir;
  testing::AndroidBuilder app{dir / "phone"};
  testing::AndroidStoreBuilder store{app.app_folder() / "Databases" / "msgstore.db"};
  std::int64_t group = store.add_chat("120363041234566789@g.us", {{"subject", "Team"}}, 1);
  std::int64_t at = T0;
  std::vector<std::string> reports;

  std::int64_t message(Row row) {
    row.push_back({"chat_row_id", group});
    // Moves the clock on by one second per message, so messages sort in the order a test adds
    // them.
    row.push_back({"timestamp", at += 1000});
    row.push_back({"sender_jid_row_id", store.add_jid("98765432100123@lid")});
    return store.add_message(row);
  }
  std::int64_t contact(const std::vector<std::string>& names) {
    std::int64_t id = message({{"message_type", std::int64_t{4}}});
    for (const std::string& n : names) store.add_vcard(id, card(n));
    return id;
  }
  // A message of mine at `sent` (Unix milliseconds, or none), edited at `edited`.
  std::int64_t edited_message(std::optional<std::int64_t> sent, std::int64_t edited) {
    // Builds its row directly instead of through message(), which would always add a timestamp and
    // a sender. The time has to be able to stay absent here.
    Row row = {{"chat_row_id", group}, {"from_me", std::int64_t{1}}, {"text_data", "fixed"}};
    if (sent) row.push_back({"timestamp", *sent});
    const std::int64_t id = store.add_message(row);
    store.add_row("message_edit_info", {{"message_row_id", id},
                                        {"original_key_id", "K" + std::to_string(id)},
                                        {"edited_timestamp", edited},
                                        {"sender_timestamp", edited}});
    return id;
  }
  fs::path run(ExportOptions opts = {}) {
    // The database has to be complete before open_android reads it, so rows added after this point
    // would come too late.
    store.finish();
    Source source;
    source.kind = SourceKind::android;
    source.path = app.app_folder();
    source.label = "Android WhatsApp backup";
    fs::create_directories(dir / "work");
    WhatsAppData data = open_android(source, std::nullopt, dir / "work", {});
    const std::unique_ptr<ChatReader> reader = open_reader(data);
    std::vector<Chat> chats = reader->chats();
    opts.out_dir = dir / "out";
    // Progress texts are collected in order, which lets a test find the closing summary in
    // reports.back().
    return export_chats(
        *reader, chats, opts, source.label,
        [this](const std::string& m, std::optional<double>) { reports.push_back(m); });
  }
};

TEST(AndroidExport, KeepsEveryCardOfAMessageInAFileOfItsOwn) {
  AndroidExport e;
  auto three = e.contact({"Zed", "Amy", "Max"});
  auto one = e.contact({"Solo"});
  fs::path root = e.run();
  const fs::path media = root / "chats" / "Team" / "media";
  // File names come from the message's row id. The first card has no suffix and later ones count
  // from 2, so a message with three cards gives the plain name, "-2" and "-3".
  const std::string base = "contact-" + std::to_string(three);
  EXPECT_EQ(testing::read_text(media / (base + ".vcf")), card("Zed"));
  EXPECT_EQ(testing::read_text(media / (base + "-2.vcf")), card("Amy"));
  EXPECT_EQ(testing::read_text(media / (base + "-3.vcf")), card("Max"));
  const std::string single = "contact-" + std::to_string(one) + ".vcf";
  EXPECT_EQ(testing::read_text(media / single), card("Solo"));
  EXPECT_FALSE(fs::exists(media / ("contact-" + std::to_string(one) + "-2.vcf")));

  const auto rows = testing::parse_csv(testing::read_text(root / "all_messages.csv"));
  // A header and four rows: the message with three cards takes three rows, the other one. Rows of
  // the same message repeat its id.
  ASSERT_EQ(rows.size(), 5u);
  const std::vector<std::string> files = {"media/" + base + ".vcf", "media/" + base + "-2.vcf",
                                          "media/" + base + "-3.vcf", "media/" + single};
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(rows[i + 1][MEDIA_FILE], files[i]) << i;
    EXPECT_EQ(rows[i + 1][MESSAGE_ID], std::to_string(i < 3 ? three : one));
  }
  const std::string page = testing::read_text(root / "chats" / "Team" / "index.html");
  for (const std::string& f : files) EXPECT_NE(page.find(f), std::string::npos) << f;
  // The summary counts rows, so two stored messages with four cards between them read as 4
  // messages.
  EXPECT_EQ(e.reports.back(), "Done: 1 chat, 4 messages, 4 media files.");
}

TEST(AndroidExport, CopiesMediaFromTheAppFolderAndNamesSendersThroughTheLidMap) {
  AndroidExport e;
  // The name takes two steps: the sender's lid leads to a phone number here, and wa.db below gives
  // that number the name "Lina". The contact entry alone would not match, as it does not mention
  // the lid.
  e.store.add_lid("98765432100123@lid", "4477001122@s.whatsapp.net");
  testing::write_wa_db(e.app.app_folder() / "Databases" / "wa.db",
                       {{{"jid", "4477001122@s.whatsapp.net"}, {"display_name", "Lina"}}});
  auto photo = e.message({{"message_type", std::int64_t{1}}});
  e.store.add_media(photo, {{"file_path", "Media/WhatsApp Images/IMG-1.jpg"}});
  // This photo has a database row, but its file is never added to the app folder. The export must
  // go on, leave the media cell empty and count the file as missing.
  auto lost = e.message({{"message_type", std::int64_t{1}}});
  e.store.add_media(lost, {{"file_path", "Media/WhatsApp Images/IMG-2.jpg"}});
  e.app.add_file("Media/WhatsApp Images/IMG-1.jpg", "jpeg bytes");
  fs::path root = e.run();
  EXPECT_EQ(testing::read_text(root / "chats/Team/media/IMG-1.jpg"), "jpeg bytes");
  const auto rows = testing::parse_csv(testing::read_text(root / "chats/Team/messages.csv"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1][SENDER], "Lina");
  EXPECT_EQ(rows[1][MEDIA_FILE], "media/IMG-1.jpg");
  EXPECT_EQ(rows[2][MEDIA_FILE], "");
  EXPECT_EQ(e.reports.back(),
            "Done: 1 chat, 2 messages, 1 media file, 1 media file not in the backup.");
}

// An edit's time is the export zone's reading of that instant, not the message's offset carried
// over a daylight-saving change, nor this computer's time for a message without one.
TEST(AndroidExport, ShowsAnEditsTimeInTheExportsZoneAcrossADaylightSavingChange) {
  constexpr std::int64_t HOUR = 3600000;
  // 2024-03-30 12:00 UTC: London keeps GMT until 01:00 UTC on the 31st, then BST.
  constexpr std::int64_t MARCH_30_NOON = 1711800000000;
  // 2024-10-26 12:00 UTC: London keeps BST until 01:00 UTC on the 27th, then GMT.
  constexpr std::int64_t OCTOBER_26_NOON = 1729944000000;
  struct Case {
    const char* zone;
    std::optional<std::int64_t> sent;
    std::int64_t edited;
    const char* utc;    // the edit's instant
    const char* shown;  // its reading in the zone
  };
  // In the first case London is an hour ahead by the time of the edit, so 12:00 UTC reads 13:00;
  // the message's own offset would give 12:00. October is the reverse: 12:00 is right and the old
  // offset would give 13:00. Kathmandu is 5 hours 45 minutes ahead, and its message has no time to
  // take an offset from.
  const Case cases[] = {
      {"Europe/London", MARCH_30_NOON, MARCH_30_NOON + 24 * HOUR, "2024-03-31T12:00:00Z",
       "13:00"},
      {"Europe/London", OCTOBER_26_NOON, OCTOBER_26_NOON + 24 * HOUR, "2024-10-27T12:00:00Z",
       "12:00"},
      // On the same side of the change: as the message's own offset always gave.
      {"Europe/London", MARCH_30_NOON, MARCH_30_NOON + HOUR / 12, "2024-03-30T12:05:00Z",
       "12:05"},
      {"Asia/Kathmandu", std::nullopt, MARCH_30_NOON, "2024-03-30T12:00:00Z", "17:45"},
  };
  for (const Case& c : cases) {
    // A new app folder per case, since a run finishes its store and each page must hold a single
    // edit.
    AndroidExport e;
    e.edited_message(c.sent, c.edited);
    ExportOptions opts;
    opts.timezone = c.zone;
    const fs::path root = e.run(opts);
    const std::string page = testing::read_text(root / "chats" / "Team" / "index.html");
    // The page carries both forms: the exact UTC instant in the attribute and the zone's clock
    // time as the visible text.
    EXPECT_NE(page.find(std::string("<span class=\"edited\">edited <time datetime=\"") + c.utc +
                        "\">" + c.shown + "</time></span>"),
              std::string::npos)
        << c.zone << " " << c.utc << "\n"
        << page;
    const auto rows = testing::parse_csv(testing::read_text(root / "all_messages.csv"));
    ASSERT_EQ(rows.size(), 2u);
    // The CSV keeps the edit in UTC whatever zone the export uses.
    EXPECT_EQ(rows[1][EDITED], c.utc);
  }
}

}  // namespace
}  // namespace talvex
