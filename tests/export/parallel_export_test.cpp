// Writing chats on several threads: the same bytes as one thread, and the caller's contract.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "export/export.h"
#include "export/pdf.h"
#include "opening/android.h"
#include "opening/open_source.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "reading/reader.h"
#include "sources/apps.h"
#include "support/android_builder.h"
#include "support/android_store_builder.h"
#include "support/encrypted_backup_builder.h"
#include "support/export_tree.h"
#include "support/ios_extras_builder.h"
#include "support/ios_schema_builder.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using testing::Row;
using testing::TempDir;

// What the wrapped readers of a run did.
struct ReaderLog {
  std::atomic<int> live{0};                      // readers made by another() not yet destroyed
  std::atomic<int> started{0};                   // chats whose reading began
  std::function<void(const Chat&)> before_chat;  // runs as a chat's reading begins
  // Runs on each message of a chat before it is handed on.
  std::function<void(const Chat&, Message&)> each_message;
};

// A real reader with a hook before every chat; another() wraps the reader it makes too.
class WrappedReader : public ChatReader {
 public:
  WrappedReader(WhatsAppData& data, ReaderLog& log, bool counted)
      : ChatReader(data), inner_(open_reader(data)), log_(log), counted_(counted) {
    if (counted_) ++log_.live;
  }
  ~WrappedReader() override {
    if (counted_) --log_.live;
  }
  std::vector<Chat> chats() override { return inner_->chats(); }
  std::int64_t count_messages(const Chat& chat) override { return inner_->count_messages(chat); }
  void for_each_message(const Chat& chat, const MessageSink& sink, std::size_t cap) override {
    ++log_.started;
    if (log_.before_chat) log_.before_chat(chat);
    if (!log_.each_message) return inner_->for_each_message(chat, sink, cap);
    inner_->for_each_message(
        chat,
        [&](Message& m) {
          log_.each_message(chat, m);
          sink(m);
        },
        cap);
  }
  std::unique_ptr<ChatReader> another(WhatsAppData& data) const override {
    return std::make_unique<WrappedReader>(data, log_, true);
  }

 private:
  std::unique_ptr<ChatReader> inner_;
  ReaderLog& log_;
  bool counted_;
};

// An iPhone store of many chats with media, opened once and exported with any number of jobs.
class ParallelExport : public ::testing::Test {
 protected:
  void build(int chats, int per_chat) {
    build(std::vector<int>(static_cast<std::size_t>(chats), per_chat));
  }
  // Chats of these many messages (and the calls that fall into them), newest first.
  void build(const std::vector<int>& lengths) {
    testing::IosStoreBuilder store(src_ / "ChatStorage.sqlite");
    double date = 7e8;
    const int chats = static_cast<int>(lengths.size());
    for (int c = 0; c < chats; ++c) {
      const int per_chat = lengths[static_cast<std::size_t>(c)];
      const bool group = c % 5 == 0;
      const std::int64_t chat = store.add_chat(
          {{"ZCONTACTJID", group ? "1203630" + std::to_string(c) + "@g.us"
                                 : "4477" + std::to_string(c) + "@s.whatsapp.net"},
           {"ZPARTNERNAME", c % 7 == 3 ? std::string("Same name") : "Chat " + std::to_string(c)},
           {"ZSESSIONTYPE", std::int64_t{group ? 1 : 0}},
           {"ZLASTMESSAGEDATE", date + 1e6 - c}});
      for (int m = 0; m < per_chat; ++m) {
        // Hours apart, so that chats span days and the pages split.
        date += 3600 * (1 + (c + m) % 30);
        if (m % 9 == 4) {
          const std::string path =
              "Media/" + std::to_string(c % 4) + "/IMG_" + std::to_string(m % 3) + ".jpg";
          testing::write_text(src_ / "Message" / path, "photo " + std::to_string(c % 6));
          store.add_photo(chat, date, path);
          continue;
        }
        store.add_message({{"ZCHATSESSION", chat},
                           {"ZMESSAGEDATE", date},
                           {"ZISFROMME", std::int64_t{m % 3 == 0}},
                           {"ZTEXT", "m" + std::to_string(m) + ", \"q\"\nline é"}});
      }
    }
    store.finish();
    // Calls of the phone's history, which every thread's reader merges into its chats.
    std::vector<testing::CallRow> calls;
    for (int c = 1; c < chats; c += 50) {
      testing::CallRow call;
      call.date = 7e8 + 3600.0 * c;
      call.incoming = c % 3 == 0;
      call.creator_jid = "4477" + std::to_string(c) + "@s.whatsapp.net";
      call.participants = {call.creator_jid};
      call.duration = 61;
      calls.push_back(call);
    }
    testing::write_call_history(src_ / "CallHistory.sqlite", calls);
    calls_ = static_cast<std::int64_t>(calls.size());
    Source source;
    source.kind = SourceKind::db;
    source.path = src_ / "ChatStorage.sqlite";
    source.media_root = src_ / "Message";
    data_.emplace(open_source(source, std::nullopt, dir_ / "work", {}));
    reader_ = std::make_unique<WrappedReader>(*data_, log_, false);
    chats_ = reader_->chats();
  }

  fs::path run(std::size_t jobs, const fs::path& out, const CancelCheck& cancel = {},
               PagePrinter* printer = nullptr) {
    ExportOptions opts;
    opts.printer = printer;
    opts.json = true;
    opts.out_dir = out;
    opts.jobs = jobs;
    opts.page_messages = 40;
    opts.timezone = "Europe/London";
    opts.on_counts = [this](const ExportCounts& c) {
      counts_threads_.insert(std::this_thread::get_id());
      heard_.push_back(c);
    };
    reports_.clear();
    heard_.clear();
    return export_chats(
        *reader_, chats_, opts, "Test",
        [this](const std::string& m, std::optional<double> f) {
          report_threads_.insert(std::this_thread::get_id());
          reports_.emplace_back(m, f.value_or(-1));
        },
        cancel);
  }

  // The message of the file-system error that a run with `jobs` into `out` ends with; a failure
  // of the test when it ends otherwise.
  std::string file_error_of_run(std::size_t jobs, const fs::path& out) {
    try {
      run(jobs, out);
    } catch (const std::system_error& e) {
      return e.what();
    }
    ADD_FAILURE() << "no file-system error";
    return {};
  }

  // The export folder left in `out` by a run that threw.
  fs::path only_folder(const fs::path& out) {
    std::vector<fs::path> folders(fs::directory_iterator(out), fs::directory_iterator{});
    EXPECT_EQ(folders.size(), 1u);
    return folders.empty() ? fs::path() : folders[0];
  }

  TempDir dir_;
  fs::path src_ = dir_ / "src";
  ReaderLog log_;
  std::optional<WhatsAppData> data_;
  std::unique_ptr<ChatReader> reader_;
  std::vector<Chat> chats_;
  std::int64_t calls_ = 0;  // calls in the phone's history, each a message of its chat
  std::vector<std::pair<std::string, double>> reports_;
  std::vector<ExportCounts> heard_;
  std::set<std::thread::id> report_threads_, counts_threads_;
};

TEST_F(ParallelExport, EightJobsWriteTheSameBytesAsOneOnAManyChatSource) {
  build(2000, 4);
  const auto one = testing::export_tree(run(1, dir_ / "one"));
  const auto eight = testing::export_tree(run(8, dir_ / "eight"));
  ASSERT_GT(one.size(), 2000u * 3);
  EXPECT_NE(one.at("all_messages.csv").find("," + std::string(kind_word(MessageKind::call)) + ","),
            std::string::npos);
  EXPECT_EQ(one.size(), eight.size());
  for (const auto& [path, text] : one) {
    auto other = eight.find(path);
    ASSERT_NE(other, eight.end()) << path;
    EXPECT_EQ(other->second, text) << path;
  }
  EXPECT_EQ(log_.live, 0);
}

TEST_F(ParallelExport, EightJobsWriteTheSameBytesAsOneWithLongChatsAndSharedMedia) {
  build(12, 700);
  const auto one = testing::export_tree(run(1, dir_ / "one"));
  const auto eight = testing::export_tree(run(8, dir_ / "eight"));
  EXPECT_EQ(one, eight);
  EXPECT_TRUE(one.count("chats/Chat 1/page-1.html"));
  EXPECT_TRUE(one.count("chats/Chat 1/media/IMG_1.jpg"));
  EXPECT_TRUE(one.count("chats/Chat 1/messages.json"));
  EXPECT_TRUE(one.count("export.json"));
}

TEST_F(ParallelExport, ProgressAndCountsComeOnTheCallersThreadInChatOrder) {
  build(300, 8);
  run(8, dir_ / "out");
  EXPECT_EQ(report_threads_, std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(counts_threads_, std::set<std::thread::id>{std::this_thread::get_id()});
  ASSERT_EQ(reports_.size(), chats_.size() + 1);
  double fraction = 0;
  for (std::size_t i = 0; i < chats_.size(); ++i) {
    EXPECT_EQ(reports_[i].first, "[" + std::to_string(i + 1) + "/300] " + chats_[i].name);
    EXPECT_GE(reports_[i].second, fraction) << i;
    fraction = reports_[i].second;
  }
  EXPECT_LT(fraction, 1.0);
  EXPECT_EQ(reports_.back().second, 1.0);
  for (std::size_t i = 1; i < heard_.size(); ++i) {
    EXPECT_GE(heard_[i].messages, heard_[i - 1].messages) << i;
    EXPECT_GE(heard_[i].chats, heard_[i - 1].chats) << i;
  }
  EXPECT_EQ(heard_.back().messages, 300 * 8 + calls_);
  EXPECT_EQ(heard_.back().chats, 300u);
  EXPECT_GT(heard_.back().media_files, 0);
}

// Prints what it is given on the thread that calls it, once the page is whole.
struct ThreadPrinter : PagePrinter {
  void print(const fs::path& page, const fs::path& pdf) override {
    EXPECT_NE(testing::read_text(page).find("</html>"), std::string::npos) << page;
    threads.insert(std::this_thread::get_id());
    chats.push_back(page.parent_path().filename().string());
    testing::write_test_pdf(pdf, {path_text(page.filename())});
  }
  std::set<std::thread::id> threads;
  std::vector<std::string> chats;
};

TEST_F(ParallelExport, PagesArePrintedOnTheCallersThreadInChatOrder) {
  build(60, 90);
  ThreadPrinter printer;
  const fs::path root = run(8, dir_ / "out", {}, &printer);
  EXPECT_EQ(printer.threads, std::set<std::thread::id>{std::this_thread::get_id()});
  std::vector<std::string> expected;
  for (const Chat& chat : chats_) {
    // Every part of the chat's pages, oldest first, into one PDF.
    const fs::path folder = root / "chats" / chat.folder;
    for (std::size_t part = 0; part < chat_parts(folder).size(); ++part) expected.push_back(chat.folder);
    EXPECT_EQ(testing::pdf_page_count(chat_pdf(folder)), chat_parts(folder).size()) << chat.folder;
  }
  EXPECT_GT(expected.size(), chats_.size());
  EXPECT_EQ(printer.chats, expected);
}

TEST_F(ParallelExport, ACancelStopsNewChatsAndLeavesTheFolderMarked) {
  build(200, 5);
  // The chats after the first wait until the caller's thread has been told to cancel, so that
  // every thread is busy when it is.
  std::mutex lock;
  std::condition_variable told;
  bool cancelled = false;
  log_.before_chat = [&](const Chat& chat) {
    if (chat.pk == chats_[0].pk) return;
    std::unique_lock<std::mutex> held(lock);
    if (cancelled) {
      // Begun after the cancel: held back, so that a loaded machine that keeps the caller's
      // thread from acting on the answer for a while does not let this thread take yet another.
      told.wait_for(held, std::chrono::milliseconds(500), [] { return false; });
      return;
    }
    told.wait(held, [&] { return cancelled; });
  };
  const CancelCheck cancel = [&] {
    if (log_.started < 2) return false;
    const std::lock_guard<std::mutex> held(lock);
    cancelled = true;
    told.notify_all();
    return true;
  };
  EXPECT_THROW(run(8, dir_ / "out", cancel), ExportCancelled);
  // Those begun before the cancel end, and new chats stop: the threads the cancel releases may
  // each take one more chat in the moment before the caller's thread acts on the answer, but
  // none of the 200 chats' rest is begun.
  EXPECT_LE(log_.started, 1 + 8 + 8);
  EXPECT_EQ(log_.live, 0);
  const fs::path root = only_folder(dir_ / "out");
  EXPECT_TRUE(root.filename().string().ends_with(" (incomplete)"));
  EXPECT_NE(testing::read_text(root / INCOMPLETE_NOTE).find("cancelled"), std::string::npos);
  EXPECT_FALSE(fs::exists(root / "index.html"));
  EXPECT_FALSE(fs::exists(root / "all_messages.csv"));
}

TEST_F(ParallelExport, AFailingThreadEndsTheRunWithItsErrorAndNoThreadLeft) {
  build(150, 5);
  const std::int64_t bad = chats_[37].pk;
  log_.before_chat = [bad](const Chat& chat) {
    if (chat.pk == bad) throw std::runtime_error("the disk went away");
  };
  std::string error;
  try {
    run(8, dir_ / "out");
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  // Every thread's reader is gone by the time the call returns: the threads were joined.
  EXPECT_EQ(log_.live, 0);
  const fs::path root = only_folder(dir_ / "out");
  EXPECT_TRUE(root.filename().string().ends_with(" (incomplete)"));
  EXPECT_EQ(error, "the disk went away. The unfinished export was left in " + root.string() + ".");
  EXPECT_NE(testing::read_text(root / INCOMPLETE_NOTE).find("the disk went away"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(root / "index.html"));
  EXPECT_TRUE(is_file(root / "chats" / chats_[0].folder / "index.html"));
}

// Waits until `path` exists, as another thread's work makes it; false after a minute without.
bool appears(const fs::path& path) {
  for (int i = 0; i < 60000; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The names in `folder` that begin with `start`: a file under its final or its temporary name.
std::vector<std::string> names_beginning(const fs::path& folder, const std::string& start) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(start)) names.push_back(name);
  }
  return names;
}

TEST_F(ParallelExport, RecordsOfChatsFinishedOutOfOrderGoToTheFileOfAllMessagesInChatOrder) {
  build({30, 5, 44, 1, 30, 12, 30, 30, 7, 30, 30, 30, 60, 30, 30, 30, 30, 30, 30, 2});
  const auto one = testing::export_tree(run(1, dir_ / "one"));
  // The first chat ends only once the last one is written, so that every other chat's records
  // wait for it and then go to their places at once.
  bool last_first = false;
  log_.before_chat = [&](const Chat& chat) {
    if (chat.pk != chats_[0].pk) return;
    last_first =
        appears(only_folder(dir_ / "eight") / "chats" / chats_.back().folder / "messages.csv");
  };
  const auto eight = testing::export_tree(run(8, dir_ / "eight"));
  EXPECT_TRUE(last_first);
  EXPECT_EQ(one.at("all_messages.csv"), eight.at("all_messages.csv"));
  EXPECT_EQ(one, eight);
}

TEST_F(ParallelExport, AFailedCopyOfRecordsEndsTheRunWithItsErrorAndNoFileOfAllMessages) {
  build(30, 6);
  // Before any records are copied, the file of all messages under its temporary name gives way
  // to a folder: no copy into it can be written.
  fs::path taken;
  log_.before_chat = [&](const Chat& chat) {
    if (chat.pk != chats_[0].pk) return;
    const fs::path root = only_folder(dir_ / "out");
    const std::vector<std::string> partial = names_beginning(root, "all_messages.csv.");
    ASSERT_EQ(partial.size(), 1u);
    taken = root / partial[0];
    fs::remove(taken);
    fs::create_directory(taken);
  };
  const std::string error = file_error_of_run(8, dir_ / "out");
  EXPECT_EQ(log_.live, 0);
  const fs::path root = only_folder(dir_ / "out");
  EXPECT_TRUE(root.filename().string().ends_with(" (incomplete)"));
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
  EXPECT_NE(error.find(taken.filename().string()), std::string::npos) << error;
  EXPECT_NE(testing::read_text(root / INCOMPLETE_NOTE).find("it failed"), std::string::npos);
  EXPECT_EQ(names_beginning(root, "all_messages.csv"), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(root / "index.html"));
}

TEST_F(ParallelExport, ACancelWhileRecordsWaitToBeCopiedLeavesNoFileOfAllMessages) {
  build(16, 6);
  // The first chat ends once chats 1 to 4 are written; every later chat holds its thread until
  // the cancel, so the copies of the first five chats' records wait with every thread busy.
  std::mutex lock;
  std::condition_variable told;
  bool cancelled = false;
  bool others_first = true;
  log_.before_chat = [&](const Chat& chat) {
    const auto at =
        std::find_if(chats_.begin(), chats_.end(), [&](const Chat& c) { return c.pk == chat.pk; }) -
        chats_.begin();
    if (at == 0) {
      const fs::path chats = only_folder(dir_ / "out") / "chats";
      for (std::size_t i = 1; i <= 4; ++i)
        others_first = appears(chats / chats_[i].folder / "messages.csv") && others_first;
    } else if (at > 4) {
      std::unique_lock<std::mutex> held(lock);
      told.wait(held, [&] { return cancelled; });
    }
  };
  // Heard as the sixth chat's turn comes, once the first five are taken.
  const CancelCheck cancel = [&] {
    if (reports_.size() < 6) return false;
    const std::lock_guard<std::mutex> held(lock);
    cancelled = true;
    told.notify_all();
    return true;
  };
  EXPECT_THROW(run(8, dir_ / "out", cancel), ExportCancelled);
  EXPECT_TRUE(others_first);
  EXPECT_EQ(reports_.size(), 6u);
  EXPECT_EQ(log_.live, 0);
  const fs::path root = only_folder(dir_ / "out");
  EXPECT_TRUE(root.filename().string().ends_with(" (incomplete)"));
  EXPECT_NE(testing::read_text(root / INCOMPLETE_NOTE).find("cancelled"), std::string::npos);
  EXPECT_EQ(names_beginning(root, "all_messages.csv"), std::vector<std::string>{});
}

// Gives messages the extras the pages, the CSV and the JSON render apart from the text: a
// reply to a message some parts back, reactions, an edit, a poll, a mention. Runs on every
// reader thread at once.
void expect_same_files(const std::map<std::string, std::string>& one,
                       const std::map<std::string, std::string>& other) {
  EXPECT_EQ(one.size(), other.size());
  for (const auto& [path, bytes] : one) {
    const auto found = other.find(path);
    ASSERT_NE(found, other.end()) << path;
    // Not EXPECT_EQ: its diff of two long pages would take more memory than the test has.
    EXPECT_TRUE(found->second == bytes) << path << " differs";
  }
}

class Extras {
 public:
  void operator()(const Chat& chat, Message& m) {
    const std::lock_guard<std::mutex> held(lock_);
    std::map<std::int64_t, double>& times = times_[chat.pk];
    if (m.unix_time) times[m.pk] = *m.unix_time;
    if (m.pk % 7 == 0 && times.count(m.pk - 57))
      m.quote = Quote{m.pk - 57, times[m.pk - 57], "Ann", "said before", MessageKind::text};
    if (m.pk % 11 == 0) m.reactions.push_back({"👍", "Ann", "4470@s.whatsapp.net", m.unix_time});
    if (m.pk % 13 == 0) {
      m.edited = true;
      m.edited_unix = m.unix_time;
    }
    if (m.pk % 17 == 0) m.poll = Poll{{{"yes", 2, {"Ann", "Bo"}}, {"no", 0, {}}}, false};
    if (m.pk % 19 == 0) m.mentions.emplace_back("@4470", "Ann");
  }

 private:
  std::mutex lock_;
  // chat pk -> message pk -> time, of the messages read so far: a chat's own messages come in
  // order whatever the other threads read meanwhile.
  std::map<std::int64_t, std::map<std::int64_t, double>> times_;
};

TEST_F(ParallelExport, OneLongChatWrittenOnSeveralThreadsHasTheSameBytesAsOneJob) {
  build(1, FAN_OUT_MESSAGES + 1500);
  Extras extras;
  log_.each_message = std::ref(extras);
  const auto one = testing::export_tree(run(1, dir_ / "one"));
  const auto eight = testing::export_tree(run(8, dir_ / "eight"));
  expect_same_files(one, eight);
  // Many parts, and replies whose originals lie parts back, linked there.
  ASSERT_TRUE(one.count("chats/Chat 0/page-100.html"));
  EXPECT_NE(one.at("chats/Chat 0/index.html").find("class=\"quote\" href=\"page-"),
            std::string::npos);
  EXPECT_NE(one.at("chats/Chat 0/messages.csv").find("yes=2"), std::string::npos);
  EXPECT_TRUE(one.count("chats/Chat 0/messages.json"));
  EXPECT_EQ(one.at("all_messages.csv"), one.at("chats/Chat 0/messages.csv"));
}

TEST_F(ParallelExport, LongChatsAmongShortOnesWrittenOnSeveralThreadsHaveTheSameBytes) {
  // The first chat alone holds more than a job's share; the last ones too, once the short chats
  // are taken.
  const int many = static_cast<int>(FAN_OUT_MESSAGES);
  build({many + 300, 40, 50, 40, 60, 40, 40, 70, 40, 40, 40, many + 200, many});
  Extras extras;
  log_.each_message = std::ref(extras);
  const auto one = testing::export_tree(run(1, dir_ / "one"));
  const auto eight = testing::export_tree(run(8, dir_ / "eight"));
  expect_same_files(one, eight);
}

TEST_F(ParallelExport, AFailureOnALongChatsWritingThreadEndsTheRunWithThatError) {
  build(1, FAN_OUT_MESSAGES + 1500);
  // Once the chat's files are open, its folder is taken away and a file put in its place: the
  // pages, which open their files as they grow and at the end, cannot write any more, nor can
  // the CSV file be given its name; the reading thread writes nothing there.
  fs::path moved;
  log_.before_chat = [&](const Chat& chat) {
    const fs::path folder = only_folder(dir_ / "out") / "chats" / chat.folder;
    moved = folder.parent_path() / "moved";
    fs::rename(folder, moved);
    testing::write_text(folder, "in the way");
  };
  const std::string error = file_error_of_run(8, dir_ / "out");
  const fs::path root = only_folder(dir_ / "out");
  EXPECT_TRUE(root.filename().string().ends_with(" (incomplete)"));
  EXPECT_NE(error.find(chats_[0].folder), std::string::npos) << error;
  EXPECT_TRUE(error.ends_with("The unfinished export was left in " + root.string() + ".")) << error;
  EXPECT_NE(testing::read_text(root / INCOMPLETE_NOTE).find("it failed"), std::string::npos);
  EXPECT_FALSE(fs::exists(root / "index.html"));
  EXPECT_FALSE(fs::exists(root / "all_messages.csv"));
}

TEST_F(ParallelExport, ACancelStopsALongChatWrittenOnSeveralThreadsWithinItsReading) {
  build(1, FAN_OUT_MESSAGES + 1500);
  int asked = 0;
  std::int64_t read = 0;
  log_.each_message = [&](const Chat&, Message&) { ++read; };
  // Asked before the chat and then every COUNTS_EVERY messages: the third answer comes in the
  // middle of the chat.
  EXPECT_THROW(run(8, dir_ / "out", [&] { return ++asked == 3; }), ExportCancelled);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(read, 2 * COUNTS_EVERY);
  const fs::path root = only_folder(dir_ / "out");
  EXPECT_TRUE(root.filename().string().ends_with(" (incomplete)"));
  EXPECT_NE(testing::read_text(root / INCOMPLETE_NOTE).find("cancelled"), std::string::npos);
  // Nothing of the chat's files was finished: none has its name.
  for (const char* name : {"index.html", "page-1.html", "messages.csv", "messages.json"})
    EXPECT_FALSE(fs::exists(root / "chats" / chats_[0].folder / name)) << name;
}

TEST(ParallelAndroidExport, EightJobsWriteTheSameBytesAsOne) {
  TempDir dir;
  testing::AndroidBuilder app{dir / "phone"};
  {
    testing::AndroidStoreBuilder store{app.app_folder() / "Databases" / "msgstore.db"};
    std::int64_t at = 1700000000000;
    for (int c = 0; c < 40; ++c) {
      const bool group = c % 4 == 0;
      const std::int64_t chat = store.add_chat(
          group ? "1203630412345" + std::to_string(c) + "@g.us"
                : "4477" + std::to_string(c) + "@s.whatsapp.net",
          group ? Row{{"subject", "Group " + std::to_string(c)}} : Row{}, group ? 1 : 0);
      for (int m = 0; m < 30; ++m) {
        Row row{{"chat_row_id", chat},
                {"timestamp", at += 3600000 * (1 + m % 11)},
                {"text_data", "t" + std::to_string(m)},
                {"from_me", std::int64_t{m % 2}}};
        if (group && m % 2 == 0)
          row.push_back(
              {"sender_jid_row_id", store.add_jid("98765" + std::to_string(m % 5) + "@lid")});
        store.add_message(row);
      }
    }
  }
  Source source;
  source.kind = SourceKind::android;
  source.path = app.app_folder();
  fs::create_directories(dir / "work");
  WhatsAppData data = open_android(source, std::nullopt, dir / "work", {});
  const std::unique_ptr<ChatReader> reader = open_reader(data);
  const std::vector<Chat> chats = reader->chats();
  std::map<std::size_t, std::map<std::string, std::string>> trees;
  for (std::size_t jobs : {1, 8}) {
    ExportOptions opts;
    opts.out_dir = dir / ("out" + std::to_string(jobs));
    opts.jobs = jobs;
    opts.timezone = "America/New_York";
    trees[jobs] = testing::export_tree(export_chats(*reader, chats, opts, "Android"));
  }
  EXPECT_GT(trees[1].size(), 40u * 3);
  EXPECT_EQ(trees[1], trees[8]);
}

// Bytes that change on every byte and block, so that a file decrypted with another file's key,
// in the wrong order or cut short cannot come out the same.
std::string media_bytes(int seed, std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(seed);
  for (char& b : bytes) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<char>(x);
  }
  return bytes;
}

TEST(ParallelEncryptedBackupExport, EightJobsDecryptTheMediaToTheSameBytesAsOne) {
  TempDir dir;
  const std::string domain = app_domain("whatsapp");
  std::vector<testing::BackupFileSpec> files;
  std::map<std::string, std::string> media;  // local path -> contents
  {
    testing::IosStoreBuilder store(dir / "scratch" / "ChatStorage.sqlite");
    double date = 7e8;
    for (int c = 0; c < 24; ++c) {
      const std::int64_t chat =
          store.add_chat({{"ZCONTACTJID", "4477" + std::to_string(c) + "@s.whatsapp.net"},
                          {"ZPARTNERNAME", "Chat " + std::to_string(c)},
                          {"ZLASTMESSAGEDATE", date + 1e6 - c}});
      for (int m = 0; m < 6; ++m) {
        // Files of their own and files that several chats share, of sizes that are mostly not
        // a whole number of cipher blocks.
        const int n = m % 2 == 0 ? c * 10 + m : m;
        const std::string path = "Media/" + std::to_string(n % 7) + "/IMG_" +
                                 std::to_string(n) + ".jpg";
        media.emplace(path, media_bytes(n, 1000 + static_cast<std::size_t>(n) * 997));
        store.add_photo(chat, date += 3600, path);
        store.add_message({{"ZCHATSESSION", chat}, {"ZMESSAGEDATE", date += 60},
                           {"ZTEXT", "about " + std::to_string(n)}});
      }
    }
    store.finish();
  }
  files.push_back({.domain = domain, .relative_path = "ChatStorage.sqlite",
                   .contents = testing::read_text(dir / "scratch" / "ChatStorage.sqlite")});
  for (const auto& [path, bytes] : media)
    files.push_back({.domain = domain, .relative_path = "Message/" + path, .contents = bytes});
  testing::write_encrypted_backup(dir / "backup", {}, files);

  std::map<std::size_t, std::map<std::string, std::string>> trees;
  for (std::size_t jobs : {1, 8}) {
    Source source;
    source.kind = SourceKind::backup;
    source.path = dir / "backup";
    source.encrypted = true;
    source.app = "whatsapp";
    const fs::path work = dir / ("work" + std::to_string(jobs));
    fs::create_directories(work);
    WhatsAppData data = open_source(source, std::string("secret"), work, {});
    const std::unique_ptr<ChatReader> reader = open_reader(data);
    ExportOptions opts;
    opts.out_dir = dir / ("out" + std::to_string(jobs));
    opts.jobs = jobs;
    opts.timezone = "Europe/London";
    trees[jobs] = testing::export_tree(export_chats(*reader, reader->chats(), opts, "Backup"));
  }
  EXPECT_EQ(trees[1], trees[8]);
  // Every chat's files are the backup's, byte for byte.
  for (int c = 0; c < 24; ++c) {
    for (int m = 0; m < 6; ++m) {
      const int n = m % 2 == 0 ? c * 10 + m : m;
      const std::string name = "chats/Chat " + std::to_string(c) + "/media/IMG_" +
                               std::to_string(n) + ".jpg";
      ASSERT_TRUE(trees[8].count(name)) << name;
      EXPECT_EQ(trees[8].at(name), media.at("Media/" + std::to_string(n % 7) + "/IMG_" +
                                            std::to_string(n) + ".jpg"))
          << name;
    }
  }
}

}  // namespace
}  // namespace talvex
