/*
 * Builds small message stores, exports them whole, and checks the folder that comes out along with
 * the progress reports, counts and errors of the run. A test first adds chats, messages and media
 * files through the fixture; run() then finishes the store, opens it, reads its chats and exports
 * them, so all rows have to be in place before it. It leaves the reader and chats open for a
 * second export and the reports in reports_. Most checks read the result back from disk. A few
 * tests at the end need no store and check the CSV row, the CSV writer and the text of the counts
 * directly.
 */
#include "export/export.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>

#include "export/csv.h"
#include "export/export_fixture.h"
#include "export/html.h"
#include "opening/open_source.h"
#include "platform/files.h"
#include "reading/ios_reader.h"
#include "support/csv_reader.h"
#include "support/ios_schema_builder.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using namespace export_test;

using testing::Row;
using testing::TempDir;

// Sara has one text, one photo that is there and one that is not; the team has a text and a
// location. That makes five messages, one copied file and one missing, the numbers the final
// report has to state.
TEST_F(ExportTest, WritesTheFolderLayoutCsvFilesAndFinalCounts) {
  auto sara = chat("Sara Lee", 7e8 + 100);
  auto team = chat("Team #1", 7e8 + 50, false, 1);
  message(sara, {{"ZTEXT", "hello, \"you\"\nsecond line"}, {"ZISFROMME", std::int64_t{1}}});
  media_file("Media/a/IMG_1.jpg", "jpeg bytes");
  media_message(sara, "Media/a/IMG_1.jpg");
  media_message(sara, "Media/a/missing.jpg");
  message(team, {{"ZTEXT", "in the team"}});
  message(team, {{"ZMESSAGETYPE", std::int64_t{5}},
                 {"ZMEDIAITEM", store_->add_media({{"ZLATITUDE", 0.0}, {"ZLONGITUDE", 12.0}})}});

  fs::path root = run();
  EXPECT_EQ(root.parent_path(), out_);
  // Only the start of the folder name is fixed; the rest depends on when the test runs.
  EXPECT_EQ(root.filename().string().rfind("Talvex 20", 0), 0u);
  for (const char* file : {"index.html", "all_messages.csv", "chats/Sara Lee/index.html",
                           "chats/Sara Lee/messages.csv", "chats/Sara Lee/media/IMG_1.jpg",
                           "chats/Team #1/index.html", "chats/Team #1/messages.csv"}) {
    EXPECT_TRUE(is_file(root / file)) << file;
  }
  // A location has a media item but no file, so it must not bring a media folder into being.
  EXPECT_FALSE(fs::exists(root / "chats/Team #1/media"));
  EXPECT_EQ(testing::read_text(root / "chats/Sara Lee/media/IMG_1.jpg"), "jpeg bytes");

  auto all = csv(root / "all_messages.csv");
  auto own = csv(root / "chats/Sara Lee/messages.csv");
  auto team_rows = csv(root / "chats/Team #1/messages.csv");
  // Six is the header, Sara's three rows and the team's two. Sara's own file has four: the same
  // three rows under a header of its own.
  ASSERT_EQ(all.size(), 6u);
  ASSERT_EQ(own.size(), 4u);
  EXPECT_EQ(all[0], std::vector<std::string>(CSV_FIELDS.begin(), CSV_FIELDS.end()));
  // Every row of a chat's file appears identically, in order, in the file of all messages.
  EXPECT_EQ(std::vector(all.begin() + 1, all.begin() + 4), std::vector(own.begin() + 1, own.end()));
  EXPECT_EQ(std::vector(all.begin() + 4, all.end()), std::vector(team_rows.begin() + 1, team_rows.end()));
  EXPECT_EQ(own[1][8], "hello, \"you\"\nsecond line");
  EXPECT_EQ(own[1][4], "yes");
  // The path is relative to the chat's folder, also in the file of all messages, whose rows are
  // identical. The photo missing from the source leaves the column empty in the next row and is
  // counted as missing instead.
  EXPECT_EQ(own[2][9], "media/IMG_1.jpg");
  EXPECT_EQ(own[3][9], "");
  // A latitude of 0.0 comes out as an empty column while the longitude beside it is still written
  // as 12.0, so the two are handled one by one.
  EXPECT_EQ(team_rows[2][11], "");
  EXPECT_EQ(team_rows[2][12], "12.0");

  ASSERT_FALSE(reports_.empty());
  EXPECT_EQ(reports_[0].message, "[1/2] Sara Lee");
  // The fraction is what is done before the chat named in the report, so the first one is 0; only
  // the last report reaches 1.
  EXPECT_EQ(reports_[0].fraction, 0.0);
  EXPECT_EQ(reports_[1].message, "[2/2] Team #1");
  EXPECT_EQ(reports_.back().message,
            "Done: 2 chats, 5 messages, 1 media file, 1 media file not in the backup.");
  EXPECT_EQ(reports_.back().fraction, 1.0);
  std::string index = testing::read_text(root / "index.html");
  // The folder on disk keeps its "#", but in a link a bare "#" would start a fragment and the
  // browser would look for a folder named "Team ".
  EXPECT_NE(index.find("href='chats/Team %231/index.html'"), std::string::npos);
  EXPECT_NE(index.find("Demo source</bdi> · 2 chats · 5 messages"), std::string::npos);
}

TEST_F(ExportTest, ProgressCarriesKeysWithTheValuesTheEnglishIsMadeOf) {
  auto sara = chat("Sara \u0633\u0627\u0631\u0629", 7e8 + 100);
  auto team = chat("Team", 7e8 + 50);
  message(sara, {{"ZTEXT", "one"}});
  message(team, {{"ZTEXT", "two"}});
  message(team, {{"ZTEXT", "three"}});
  run();
  // One report for each of the two chats and one for the end.
  ASSERT_EQ(reports_.size(), 3u);
  // Numbers travel as integers and the chat's name as it stands, so that a window can build the
  // sentence in another language without taking the English apart.
  const PhraseValues first = {{"n", std::int64_t{1}}, {"of", std::int64_t{2}},
                              {"chat", std::string("Sara \u0633\u0627\u0631\u0629")}};
  EXPECT_EQ(reports_[0].said.key, "exporting_chat");
  EXPECT_EQ(reports_[0].said.values, first);
  EXPECT_EQ(reports_[1].said.values[0].second, PhraseValue(std::int64_t{2}));
  EXPECT_EQ(reports_[2].said.key, "export_done");
  // The count of missing files is among the values even when it is zero; only the English sentence
  // leaves that part out.
  const PhraseValues done = {{"chats", std::int64_t{2}}, {"messages", std::int64_t{3}},
                             {"media", std::int64_t{0}}, {"missing", std::int64_t{0}}};
  EXPECT_EQ(reports_[2].said.values, done);
  EXPECT_EQ(reports_[2].message, "Done: 2 chats, 3 messages, 0 media files.");
}

TEST_F(ExportTest, AnEmptySelectionStillWritesTheFrame) {
  chat("Sara", 7e8);
  ExportOptions opts;
  // An empty set is not the same as no set: with chat_pks unset every chat is exported, with an
  // empty set none is.
  opts.chat_pks = std::set<std::int64_t>{};
  fs::path root = run(opts);
  EXPECT_TRUE(fs::is_empty(root / "chats"));
  // One record, the header: the table is written even with no messages to put in it.
  EXPECT_EQ(csv(root / "all_messages.csv").size(), 1u);
  EXPECT_EQ(testing::read_text(root / "index.html").find("<li>"), std::string::npos);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].message, "Done: 0 chats, 0 messages, 0 media files.");
  EXPECT_EQ(reports_[0].fraction, 1.0);
}

TEST_F(ExportTest, SelectsByKeyAndLeavesArchivedChatsOutWhenAsked) {
  auto a = chat("Alpha", 7e8 + 3);
  auto b = chat("Bravo", 7e8 + 2, true);
  chat("Charlie", 7e8 + 1);
  ExportOptions opts;
  // Bravo is asked for by its key but archived, and the archive option wins. The key 999 belongs
  // to no chat here and is passed over without an error. Charlie is simply not in the set.
  opts.chat_pks = std::set<std::int64_t>{a, b, 999};
  opts.include_archived = false;
  fs::path root = run(opts);
  EXPECT_TRUE(fs::exists(root / "chats/Alpha"));
  EXPECT_FALSE(fs::exists(root / "chats/Bravo"));
  EXPECT_FALSE(fs::exists(root / "chats/Charlie"));
}

// Every file under `root`, relative to it.
std::set<std::string> files_under(const fs::path& root) {
  // Inside this namespace this function hides the fixture's one of the same name. It throws if the
  // tree cannot be listed, so it suits a run that is over. Paths are relative with forward
  // slashes, so the expected names hold on every platform. Folders are left out, so an empty one
  // would not show.
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (!e.is_directory()) files.insert(fs::relative(e.path(), root).generic_string());
  return files;
}

TEST_F(ExportTest, ACancelledExportIsRenamedIncompleteAndSaysWhereItIs) {
  for (int i = 1; i <= 5; ++i) {
    // The dates fall as the numbers rise, from 7e8 + 9 for Chat 1 to 7e8 + 5 for Chat 5, so that
    // newest first is also the order of the numbers.
    auto c = chat("Chat " + std::to_string(i), 7e8 + 10 - i);
    message(c, {{"ZTEXT", "m" + std::to_string(i)}});
  }
  int asked = 0;
  std::string error;
  Phrase said;
  try {
    // Says yes at the fourth asking alone and no again after it, so the export has to act on that
    // one answer. The files expected below show that three chats are finished by then.
    run({}, [&] { return ++asked == 4; });
  } catch (const ExportCancelled& e) {
    error = e.what();
    said = e.phrase();
  }
  ASSERT_FALSE(error.empty()) << "not cancelled";
  std::vector<fs::path> folders(fs::directory_iterator(out_), fs::directory_iterator{});
  // A single folder means that it was renamed: nothing is left under the name the run started
  // with.
  ASSERT_EQ(folders.size(), 1u);
  const fs::path root = folders[0];
  const std::string name = root.filename().string();
  EXPECT_TRUE(name.ends_with(" (incomplete)")) << name;
  EXPECT_EQ(error, "Export cancelled. The unfinished export was left in " + root.string() + ".");
  // The window names the folder in its own words.
  EXPECT_EQ(said.key, "export_cancelled");
  EXPECT_EQ(said.values, (PhraseValues{{"left_in", root.string()}}));
  EXPECT_NE(testing::read_text(root / INCOMPLETE_NOTE).find("incomplete: it was cancelled"),
            std::string::npos);
  // What was finished is there under its names, and nothing else: no page of all chats, no file
  // under a temporary name.
  std::set<std::string> expected = {std::string(INCOMPLETE_NOTE)};
  // Chats 1 to 3 were finished before the cancel; chats 4 and 5 must leave no trace, not even a
  // table without rows.
  for (int i = 1; i <= 3; ++i) {
    const std::string chat_dir = "chats/Chat " + std::to_string(i) + "/";
    expected.insert(chat_dir + "index.html");
    expected.insert(chat_dir + "messages.csv");
    // Each finished chat has its search script already. The shared search.html and search.js
    // belong to a completed export and must be absent here.
    expected.insert("search/" + std::to_string(i) + ".js");
    EXPECT_EQ(csv(root / (chat_dir + "messages.csv")).size(), 2u);
  }
  EXPECT_EQ(files_under(root), expected);
}

TEST_F(ExportTest, AFailedExportIsMarkedIncompleteAndItsErrorSaysWhere) {
  for (int i = 1; i <= 3; ++i) {
    auto c = chat("Chat " + std::to_string(i), 7e8 + 10 - i);
    message(c, {{"ZTEXT", "m" + std::to_string(i)}});
  }
  // The steps of run() are repeated by hand because run() passes its own progress callback, and
  // this test needs one that throws.
  store_->finish();
  Source source;
  source.kind = SourceKind::db;
  source.path = db();
  data_.emplace(open_source(source, std::nullopt, work_.path() / "w", {}));
  reader_ = open_reader(*data_);
  chats_ = reader_->chats();
  ExportOptions opts;
  opts.out_dir = out_;
  // A fault in the middle of the run: the second chat's progress report fails.
  auto failing = [](const std::string& message, std::optional<double>) {
    // The second report reads "[2/3] Chat 2", so the fault strikes when Chat 1 is already written.
    // That is why its page is expected below while the page of all chats is not.
    if (message.starts_with("[2/")) throw std::runtime_error("the disk went away");
  };
  std::string error;
  try {
    export_chats(*reader_, chats_, opts, "", failing);
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  std::vector<fs::path> folders(fs::directory_iterator(out_), fs::directory_iterator{});
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(folders[0].filename().string().ends_with(" (incomplete)"));
  // The original text comes first and the place is added to it, and the error can still be caught
  // as a std::runtime_error.
  EXPECT_EQ(error, "the disk went away. The unfinished export was left in " + folders[0].string() + ".");
  EXPECT_NE(testing::read_text(folders[0] / INCOMPLETE_NOTE).find("the disk went away"),
            std::string::npos);
  EXPECT_TRUE(is_file(folders[0] / "chats/Chat 1/index.html"));
  EXPECT_FALSE(fs::exists(folders[0] / "index.html"));
}

TEST_F(ExportTest, ACompletedExportHasNoNoteAndNoTemporaryFiles) {
  auto c = chat("Sara", 7e8);
  message(c, {{"ZTEXT", "hello"}});
  media_file("Media/IMG_1.jpg", "x");
  media_message(c, "Media/IMG_1.jpg");
  fs::path root = run();
  // Rules out the "(incomplete)" ending and also a number such as "(2)", which a fresh output
  // folder gives no reason for.
  EXPECT_FALSE(root.filename().string().ends_with(")"));
  // The whole set is compared, so a note or a file left under a temporary name fails the test
  // without being named here.
  EXPECT_EQ(files_under(root),
            (std::set<std::string>{"all_messages.csv", "index.html", "chats/Sara/index.html",
                                   "chats/Sara/messages.csv", "chats/Sara/media/IMG_1.jpg",
                                   "search.html", "search.js", "search/1.js"}));
}

TEST_F(ExportTest, WithoutMediaNothingIsCopiedOrWritten) {
  auto c = chat("Sara", 7e8);
  media_file("Media/IMG_1.jpg", "x");
  media_message(c, "Media/IMG_1.jpg");
  // The card's text comes from the database and needs no file of the source, yet writing it would
  // make a media file, so the option holds it back too.
  message(c, {{"ZMESSAGETYPE", std::int64_t{4}},
              {"ZMEDIAITEM", store_->add_media({{"ZVCARDSTRING", "BEGIN:VCARD\nEND:VCARD\n"}})}});
  ExportOptions opts;
  opts.include_media = false;
  fs::path root = run(opts);
  EXPECT_FALSE(fs::exists(root / "chats/Sara/media"));
  auto rows = csv(root / "all_messages.csv");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1][9], "");
  EXPECT_EQ(rows[2][9], "");
  // Media left out by choice are not reported as missing from the backup.
  EXPECT_EQ(reports_.back().message, "Done: 1 chat, 2 messages, 0 media files.");
}

TEST_F(ExportTest, ContactCardsBecomeVcardFilesCountedAsMediaFiles) {
  auto c = chat("Sara", 7e8);
  media_file("Media/card.vcf", "from the media path");
  // The message has both a card text in the database and a card file in the source. The text wins,
  // the file is named after the message's key, and the one in the source is not copied as a second
  // file.
  auto pk = message(c, {{"ZMESSAGETYPE", std::int64_t{4}},
                        {"ZMEDIAITEM", store_->add_media({{"ZVCARDSTRING", "BEGIN:VCARD\r\nFN:Maya\r\nEND:VCARD\r\n"},
                                                          {"ZMEDIALOCALPATH", "Media/card.vcf"}})}});
  fs::path root = run();
  const std::string name = "contact-" + std::to_string(pk) + ".vcf";
  EXPECT_EQ(testing::read_text(root / "chats/Sara/media" / name), "BEGIN:VCARD\r\nFN:Maya\r\nEND:VCARD\r\n");
  EXPECT_EQ(csv(root / "all_messages.csv")[1][9], "media/" + name);
  EXPECT_EQ(reports_.back().message, "Done: 1 chat, 1 message, 1 media file.");
}

TEST_F(ExportTest, MediaWithTheSameNameAreKeptApartUnlessTheyHaveTheSameContents) {
  auto c = chat("Sara", 7e8);
  // Same name, size and time but other contents; then the first contents from a third place.
  media_file("Media/sent/IMG.jpg", "sent picture");
  media_file("Media/received/IMG.jpg", "seen picture");
  media_file("Media/forwarded/IMG.jpg", "sent picture");
  // Both texts are 12 bytes long and all files get the same time, so neither name, size nor time
  // can tell them apart; only comparing the bytes does.
  for (const char* path : {"sent", "received", "forwarded"})
    testing::set_mtime(src_ / "Message/Media" / path / "IMG.jpg", 1600000000);
  media_message(c, "Media/sent/IMG.jpg");
  media_message(c, "Media/received/IMG.jpg");
  media_message(c, "Media/sent/IMG.jpg");
  media_message(c, "Media/forwarded/IMG.jpg");
  fs::path root = run();
  auto rows = csv(root / "chats/Sara/messages.csv");
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[1][9], "media/IMG.jpg");
  EXPECT_EQ(rows[2][9], "media/IMG (2).jpg");
  // The same source path once more, then another path with equal bytes: both rows point at the
  // first copy, so no third file is made.
  EXPECT_EQ(rows[3][9], "media/IMG.jpg");
  EXPECT_EQ(rows[4][9], "media/IMG.jpg");
  EXPECT_EQ(testing::read_text(root / "chats/Sara/media/IMG.jpg"), "sent picture");
  EXPECT_EQ(testing::read_text(root / "chats/Sara/media/IMG (2).jpg"), "seen picture");
  EXPECT_FALSE(fs::exists(root / "chats/Sara/media/IMG (3).jpg"));
  // Files, not messages: the third and fourth messages share the first one's copy.
  EXPECT_EQ(reports_.back().message, "Done: 1 chat, 4 messages, 2 media files.");
}

TEST_F(ExportTest, MediaWithTheLongestNamesAreCopiedAndNumberedWithinTheNameLimit) {
  auto c = chat("Sara", 7e8);
  // 251 letters and ".jpg" make 255 bytes, the longest name many file systems take. The number for
  // the second file has to fit within that: 247 letters, " (2)" and ".jpg" are 255 again.
  const std::string name = std::string(251, 'p') + ".jpg";
  media_file("Media/a/" + name, "first");
  media_file("Media/b/" + name, "second");
  media_message(c, "Media/a/" + name);
  media_message(c, "Media/b/" + name);
  fs::path root = run();
  auto rows = csv(root / "chats/Sara/messages.csv");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1][9], "media/" + name);
  EXPECT_EQ(rows[2][9], "media/" + std::string(247, 'p') + " (2).jpg");
  EXPECT_EQ(testing::read_text(root / "chats/Sara" / rows[2][9]), "second");
}

TEST_F(ExportTest, AGeneratedCardNeverReplacesACopiedFileOfTheSameNameNorTheOtherWayRound) {
  auto c = chat("Sara", 7e8);
  // The message keys are 1, 2, 3 in this fresh store: the copied files carry the names the cards
  // of messages 2 and 3 would get.
  media_file("Media/contact-2.vcf", "copied before the card");
  media_file("Media/contact-3.vcf", "copied after the card");
  // Returns the message's key, which is the number in the name of the card's file.
  const auto card = [&](const std::string& text) {
    return message(c, {{"ZMESSAGETYPE", std::int64_t{4}},
                       {"ZMEDIAITEM", store_->add_media({{"ZVCARDSTRING", text}})}});
  };
  // The keys are asserted because the test rests on them: with other numbers the cards would get
  // other names and nothing would clash.
  ASSERT_EQ(media_message(c, "Media/contact-2.vcf"), 1);
  ASSERT_EQ(card("card of two"), 2);
  ASSERT_EQ(card("card of three"), 3);
  media_message(c, "Media/contact-3.vcf");
  fs::path root = run();
  auto rows = csv(root / "chats/Sara/messages.csv");
  ASSERT_EQ(rows.size(), 5u);
  // In message order, whoever comes first gets the plain name. The copied file takes
  // contact-2.vcf, so the card of message 2 is numbered; the card of message 3 takes
  // contact-3.vcf, so the file copied after it is numbered.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"media/contact-2.vcf", "copied before the card"},
      {"media/contact-2 (2).vcf", "card of two"},
      {"media/contact-3.vcf", "card of three"},
      {"media/contact-3 (2).vcf", "copied after the card"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Row 0 is the header, so message i stands in row i + 1.
    EXPECT_EQ(rows[i + 1][9], expected[i].first) << i;
    EXPECT_EQ(testing::read_text(root / "chats/Sara" / expected[i].first), expected[i].second) << i;
  }
}

TEST_F(ExportTest, TextsAndCardsOverTheCapAreWrittenCutWithAVisibleNote) {
  auto c = chat("Sara", 7e8);
  const std::string long_text = "start " + std::string(100, 'x') + " end";
  const std::string long_card = "BEGIN:VCARD\r\nFN:Maya\r\nNOTE:" + std::string(100, 'y');
  message(c, {{"ZTEXT", long_text}});
  message(c, {{"ZTEXT", "short"}});
  message(c, {{"ZMESSAGETYPE", std::int64_t{4}},
              {"ZMEDIAITEM", store_->add_media({{"ZVCARDSTRING", long_card}})}});
  ExportOptions opts;
  // The cap cuts the text after "start " and 26 letters, and the card after its first 27
  // characters and five more: 32 in each case.
  opts.text_cap = 32;
  fs::path root = run(opts);
  auto rows = csv(root / "chats/Sara/messages.csv");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1][8], long_text.substr(0, 32) + std::string(CSV_TEXT_CUT_NOTE));
  EXPECT_EQ(rows[2][8], "short");
  // The card file is cut without a note inside it; the page tells the reader instead. The table's
  // text column carries its note in the cell.
  EXPECT_EQ(testing::read_text(root / "chats/Sara" / rows[3][9]), long_card.substr(0, 32));
  const std::string page = testing::read_text(root / "chats/Sara/index.html");
  EXPECT_NE(page.find(long_text.substr(0, 32) + "</div><div class=\"missing\">" +
                      std::string(page_text(Lang::en, Text::text_cut)) + "</div>"),
            std::string::npos);
  // The end of the long text must be nowhere in the page, not only missing from the message
  // itself.
  EXPECT_EQ(page.find(" end"), std::string::npos);
  EXPECT_NE(page.find(std::string(page_text(Lang::en, Text::vcard_cut))), std::string::npos);
  // Once: the short text carries no note.
  EXPECT_EQ(page.find(std::string(page_text(Lang::en, Text::text_cut)), page.find(std::string(page_text(Lang::en, Text::text_cut))) + 1),
            std::string::npos);
}

TEST_F(ExportTest, HtmlAndCsvOffStillWriteChatFoldersAndMedia) {
  auto c = chat("Sara", 7e8);
  media_file("Media/IMG_1.jpg", "x");
  media_message(c, "Media/IMG_1.jpg");
  ExportOptions opts;
  opts.html = opts.csv = false;
  fs::path root = run(opts);
  // The photo is copied even though no page or table is there to point at it.
  EXPECT_TRUE(is_file(root / "chats/Sara/media/IMG_1.jpg"));
  EXPECT_FALSE(fs::exists(root / "chats/Sara/index.html"));
  EXPECT_FALSE(fs::exists(root / "chats/Sara/messages.csv"));
  EXPECT_FALSE(fs::exists(root / "all_messages.csv"));
  EXPECT_FALSE(fs::exists(root / "index.html"));
}

TEST_F(ExportTest, AnOutputFolderThatCannotBeCreatedFailsWithTheFileSystemError) {
  chat("Sara", 7e8);
  // A file in the place of the output folder: no export folder can be made, so there is nothing to
  // mark as incomplete and the system's error comes through.
  testing::write_text(out_, "a file where the folder should be");
  EXPECT_THROW(run(), std::system_error);
}

// The names this minute's and the next minute's runs start from, so that a test holds even
// when the minute turns while it runs.
std::vector<std::string> names_of_this_minute() {
  const auto now = static_cast<double>(std::time(nullptr));
  std::vector<std::string> names;
  // Two names, for now and for a minute later. The export picks its name after this call, and the
  // minute may have turned by then.
  for (double at : {now, now + 60}) names.push_back(export_name(*DateTime::local_from_unix(at)));
  return names;
}

// Entries below a folder, with file contents, so that a test sees any change to it.
std::map<std::string, std::string> tree_of(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  // Keyed by the path below the folder. Folders get an entry of their own, so that a new empty one
  // also counts as a change.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    tree[name] = entry.is_regular_file() ? testing::read_text(entry.path()) : "(folder)";
  }
  return tree;
}

TEST_F(ExportTest, NeverWritesIntoAFolderThatIsThereAlready) {
  chat("Sara", 7e8);
  // The name of the run, taken by an earlier export's folder, and the next one by a file.
  for (const std::string& name : names_of_this_minute()) {
    // Both the plain name and the one numbered 2 are taken, once by a folder and once by a file,
    // so the first free name is the one numbered 3.
    testing::write_text(out_ / name / "index.html", "an earlier export");
    testing::write_text(out_ / (name + " (2)"), "a file");
  }
  const auto before = tree_of(out_);
  const fs::path first = run();
  ExportOptions opts;
  opts.out_dir = out_;
  // Exports again from the reader and chats that run() left open, usually within the same minute,
  // so that it meets the first run's folder as well.
  const fs::path second = export_chats(*reader_, chats_, opts, "Demo source");
  EXPECT_NE(first, second);
  for (const fs::path& root : {first, second}) {
    EXPECT_EQ(root.parent_path(), out_);
    const std::string name = root.filename().string();
    // Within one minute the two runs get 3 and 4. If the minute turns between them, the second
    // starts from the other name and gets 3 too.
    EXPECT_TRUE(name.ends_with(" (3)") || name.ends_with(" (4)")) << name;
    EXPECT_TRUE(fs::exists(root / "index.html"));
    EXPECT_EQ(csv(root / "all_messages.csv").size(), 1u);
  }
  auto after = tree_of(out_);
  for (const fs::path& root : {first, second}) {
    // Takes out all that lies below the two new folders, judged by the first part of each path.
    // What remains has to equal the state before, contents included.
    std::erase_if(after, [&](const auto& entry) {
      return fs::path(entry.first).begin()->string() == root.filename().string();
    });
  }
  EXPECT_EQ(after, before);
}

TEST_F(ExportTest, RefusesAnOutputFolderInTheSourceBeforeWritingAnything) {
  chat("Sara", 7e8);
  media_file("Media/a.jpg", "jpeg");
  // Finished before the snapshot is taken, so that writing the store itself is not mistaken for a
  // change made by the export.
  store_->finish();
  // The source itself, a folder in it, one in it that does not exist yet, a way round through
  // "..", and a spelling with "." and a trailing separator. Comparing the paths as text would miss
  // the last two.
  std::vector<fs::path> inside = {
      src_,
      src_ / "Message",
      src_ / "new" / "deeper",
      work_ / "elsewhere" / ".." / "src",
      src_ / "." / "Message" / "",
  };
  // The C++ library of MinGW makes no links: there the way in through one is not tried.
  if (testing::make_symlink(src_, work_ / "link-to-source")) {
    inside.push_back(work_ / "link-to-source" / "new");
  }
  const auto before = tree_of(src_);
  for (const fs::path& out : inside) {
    ExportOptions opts;
    opts.out_dir = out;
    try {
      run(opts);
      // Reached only if nothing was thrown. It records the failure and goes on, so that the other
      // folders are tried as well.
      ADD_FAILURE() << "exported into " << out;
    } catch (const UserError& e) {
      EXPECT_NE(std::string(e.what()).find("Choose a folder outside it."), std::string::npos);
    }
    EXPECT_EQ(tree_of(src_), before) << out;
  }
  // The path through "elsewhere" was judged without creating any part of it.
  EXPECT_FALSE(fs::exists(work_ / "elsewhere"));
  // Beside the source and above it are fine: neither is read.
  for (const fs::path& out : {work_ / "src2", work_.path()}) {
    ExportOptions opts;
    opts.out_dir = out;
    // A folder that contains the source is allowed, because the run makes its own folder in it,
    // next to the source.
    EXPECT_EQ(run(opts).parent_path(), out);
  }
}

TEST(SourceFolders, NameTheFoldersThatTheAppsKeepButNotWhereACopyWasSaved) {
  testing::TempDir dir;
  // This case needs a real folder. It has the shape of the Desktop case above it, with msgstore.db
  // right in the folder that is also the media root, and differs by the Media folder made here.
  // That is what makes it a folder to protect instead of a place where a copy was saved.
  fs::create_directories(dir / "phone" / "Media");
  struct Case {
    SourceKind kind;
    fs::path path;
    std::optional<fs::path> database;
    std::optional<fs::path> media_root;
    std::vector<fs::path> folders;
  };
  // For a loose database the media root decides: with /d/Message beside it, its folder /d is
  // named, but when the media root is the database's own folder the list stays empty. The paths
  // outside the temporary folder are made up and need not exist.
  const std::vector<Case> cases = {
      {SourceKind::backup, "/b/00008030-0001", std::nullopt, std::nullopt, {"/b/00008030-0001"}},
      {SourceKind::android, "/s/WhatsApp", fs::path("/s/WhatsApp/Databases/msgstore.db"),
       fs::path("/s/WhatsApp"), {"/s/WhatsApp"}},
      {SourceKind::android, "/r/com.whatsapp", fs::path("/r/com.whatsapp/databases/msgstore.db"),
       fs::path("/r/com.whatsapp"), {"/r/com.whatsapp"}},
      {SourceKind::android, "/s/WhatsApp", std::nullopt, std::nullopt, {"/s/WhatsApp"}},
      {SourceKind::android, "/home/sara/Desktop", fs::path("/home/sara/Desktop/msgstore.db"),
       fs::path("/home/sara/Desktop"), {}},
      {SourceKind::android, dir / "phone", dir / "phone" / "msgstore.db", dir / "phone",
       {dir / "phone"}},
      {SourceKind::db, "/d/ChatStorage.sqlite", std::nullopt, fs::path("/d/Message"), {"/d"}},
      {SourceKind::db, "/home/sara/Desktop/ChatStorage.sqlite", std::nullopt,
       fs::path("/home/sara/Desktop"), {}},
      {SourceKind::mac, "/g/group.net.whatsapp.WhatsApp.shared/ChatStorage.sqlite", std::nullopt,
       fs::path("/g/group.net.whatsapp.WhatsApp.shared/Message"),
       {"/g/group.net.whatsapp.WhatsApp.shared"}},
  };
  for (const Case& c : cases) {
    Source source;
    source.kind = c.kind;
    source.path = c.path;
    source.database = c.database;
    source.media_root = c.media_root;
    EXPECT_EQ(source_folders(source), c.folders) << source_kind_name(c.kind) << " " << c.path;
  }
}

TEST(CsvRow, FormatsEveryColumn) {
  Chat chat;
  chat.pk = 7;
  chat.jid = "15555550123@s.whatsapp.net";
  chat.name = "Sam";
  chat.kind = ChatKind::chat;
  Message m;
  m.pk = 42;
  m.when = DateTime{2024, 3, 5, 14, 7, 9};
  m.sender = "You";
  m.from_me = true;
  m.kind = MessageKind::location;
  m.lat = 52.52;
  // Small enough to be written with an exponent, as 5e-05 in the row below.
  m.lon = 0.00005;
  m.starred = true;
  m.status = "read";
  m.unix_time = 1709644029.5;  // 2024-03-05 13:07:09.5 UTC, shown an hour east of it
  m.utc_offset = 3600;
  CsvRow row = csv_row(chat, m);
  // The fourth column is the local time in m.when. The last two come from the other fields:
  // unix_time gives 13:07:09Z with its half second dropped, and the offset of 3600 seconds gives
  // UTC+01:00.
  EXPECT_EQ(row, (CsvRow{"Sam", "chat", "15555550123@s.whatsapp.net", "2024-03-05 14:07:09", "yes",
                         "You", "", "location", "", "", "", "52.52", "5e-05", "", "read", "yes",
                         "42", "2024-03-05T13:07:09Z", "UTC+01:00"}));
  m.text = "a \"quoted\", two-line\ntext";
  std::string direct, via_row;
  // A record can be made straight from the message or by way of a row. Both ways have to give the
  // same bytes, or the output would depend on the path taken.
  format_message_record(chat, m, direct);
  CsvWriter::format_record(csv_row(chat, m), via_row);
  EXPECT_EQ(direct, via_row);
  EXPECT_NE(direct.find(",\"a \"\"quoted\"\", two-line\ntext\","), std::string::npos) << direct;
  // Without a local time the UTC time and the offset go empty as well, although unix_time and
  // utc_offset are still set.
  m.when.reset();
  m.lat.reset();
  EXPECT_EQ(csv_row(chat, m)[3], "");
  EXPECT_EQ(csv_row(chat, m)[11], "");
  EXPECT_EQ(csv_row(chat, m)[17], "");
  EXPECT_EQ(csv_row(chat, m)[18], "");
}

TEST(CsvWriter, QuotesOnlyWhatNeedsItAndEndsRecordsWithCrLf) {
  TempDir dir;
  {
    CsvWriter w(dir / "x.csv");
    CsvRow row;
    row[0] = "plain";
    row[1] = "a,b";
    row[2] = "say \"hi\"";
    row[3] = "line\nbreak";
    row[4] = "cr\rhere";
    w.write(row);
    w.close();
  }
  std::string text = testing::read_text(dir / "x.csv");
  // The file starts with the UTF-8 byte order mark. The literal is split because a hex escape
  // takes every hex digit that follows, and the "c" of "chat" would be read as part of it.
  EXPECT_EQ(text.rfind("\xEF\xBB\xBF" "chat,chat_kind,", 0), 0u);
  // The record starts right after the CRLF that ends the header. A line break inside a field is
  // kept as it is and only quoted, and empty fields are bare commas.
  EXPECT_NE(text.find("\r\nplain,\"a,b\",\"say \"\"hi\"\"\",\"line\nbreak\",\"cr\rhere\",,,"),
            std::string::npos);
  auto records = testing::parse_csv(text);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1][3], "line\nbreak");
  EXPECT_EQ(records[1][4], "cr\rhere");
}

}  // namespace
}  // namespace talvex

namespace talvex {
namespace {

// The counts go out when the run starts, every COUNTS_EVERY messages, after each chat and at
// the end, and the last ones are the totals the summary states.
TEST_F(ExportTest, ReportsItsCountsAsItGoesAndEndsWithTheTotals) {
  auto big = chat("Big", 7e8 + 2);
  auto small = chat("Small", 7e8 + 1);
  // Twenty messages past the step, so that one report falls inside Big. With the two messages of
  // Small that gives the total of COUNTS_EVERY + 22.
  for (int i = 0; i < COUNTS_EVERY + 20; ++i) message(big, {{"ZTEXT", "m"}});
  media_file("Media/a/IMG_1.jpg", "12345");
  media_message(small, "Media/a/IMG_1.jpg");
  message(small,
          {{"ZMESSAGETYPE", std::int64_t{4}},
           {"ZMEDIAITEM", store_->add_media({{"ZVCARDSTRING", "BEGIN:VCARD\r\nEND:VCARD\r\n"}})}});
  std::vector<ExportCounts> heard;
  ExportOptions opts;
  opts.on_counts = [&heard](const ExportCounts& c) { heard.push_back(c); };
  run(opts);
  ASSERT_EQ(heard.size(), 4u);  // before Big, inside it, between the chats, at the end
  EXPECT_EQ(heard[0].messages, 0);
  EXPECT_EQ(heard[0].chats_total, 2u);
  // The totals are known in the first report, before a single message is written.
  EXPECT_EQ(heard[0].messages_total, COUNTS_EVERY + 22);
  EXPECT_EQ(heard[1].messages, COUNTS_EVERY);
  EXPECT_EQ(heard[1].chats, 0u);
  EXPECT_EQ(heard[2].messages, COUNTS_EVERY + 20);
  EXPECT_EQ(heard[2].chats, 1u);
  const ExportCounts& last = heard.back();
  EXPECT_EQ(last.chats, 2u);
  EXPECT_EQ(last.messages, COUNTS_EVERY + 22);
  EXPECT_EQ(last.media_files, 2);  // the photo and the card
  // Five bytes of photo and 24 of card, 13 for its first line and 11 for its second with their
  // line ends. A generated file counts like a copied one.
  EXPECT_EQ(last.media_bytes, 5 + 24);
  // The summary is made from the same counts, so the two cannot drift apart unnoticed.
  EXPECT_EQ(reports_.back().message, "Done: " + counts_text(last) + ".");
}

// A cancel is noticed inside a long chat, not only between chats.
TEST_F(ExportTest, ACancelInsideALongChatStopsItAtTheNextCheckpoint) {
  auto big = chat("Big", 7e8);
  // Three steps long, so that messages remain after the stop and a cancel that went unheard would
  // show in a higher count.
  for (int i = 0; i < 3 * COUNTS_EVERY; ++i) message(big, {{"ZTEXT", "m"}});
  std::int64_t seen = 0;
  ExportOptions opts;
  opts.on_counts = [&seen](const ExportCounts& c) { seen = c.messages; };
  // Asked before each report: the first checkpoint after COUNTS_EVERY messages stops it.
  EXPECT_THROW(run(opts, [&] { return seen >= COUNTS_EVERY; }), ExportCancelled);
  // The report at COUNTS_EVERY sets seen and makes the predicate true. The next checkpoint asks
  // first and stops, so no report of twice that number is heard.
  EXPECT_EQ(seen, COUNTS_EVERY);
}

TEST(CountsText, CountsInTheirSingularOrPlural) {
  // The part about missing files appears only when there are some; the first two cases leave that
  // count out and expect no mention of it. Zero takes the plural.
  struct Case {
    ExportCounts counts;
    const char* text;
  } cases[] = {
      {{.chats = 1, .messages = 1, .media_files = 1}, "1 chat, 1 message, 1 media file"},
      {{.chats = 0, .messages = 0, .media_files = 0}, "0 chats, 0 messages, 0 media files"},
      {{.chats = 2, .messages = 12, .media_files = 5, .media_missing = 1},
       "2 chats, 12 messages, 5 media files, 1 media file not in the backup"},
      {{.chats = 1, .messages = 2, .media_files = 1, .media_missing = 3},
       "1 chat, 2 messages, 1 media file, 3 media files not in the backup"},
  };
  for (const Case& c : cases) EXPECT_EQ(counts_text(c.counts), c.text);
}

}  // namespace
}  // namespace talvex
