#pragma once

// A chat store big enough that an export of it is still under way when a fault is made to
// happen, and what a complete export of it holds, shared by the fault tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/cli_fixture.h"
#include "support/csv_reader.h"
#include "support/ios_schema_builder.h"
#include "support/temp_dir.h"

namespace talvex::faults_test {

namespace fs = std::filesystem;
using testing::RunResult;

inline constexpr int CHATS = 30;
inline constexpr int MESSAGES_PER_CHAT = 1500;
inline constexpr std::size_t MEDIA_FILE = 9;  // the media_file column of the CSV files

class Faults : public testing::CliFixture {
 protected:
  // Enough chats and messages that an export is still under way when the second chat begins,
  // each chat with a photo that the export copies. Built once, copied into each test's folder.
  static void SetUpTestSuite() {
    built_ = new testing::TempDir();
    const fs::path db = *built_ / "store" / "ChatStorage.sqlite";
    testing::IosStoreBuilder b(db);
    for (int c = 0; c < CHATS; ++c) {
      const std::string n = std::to_string(c);
      auto chat = b.add_chat({{"ZCONTACTJID", "1555000" + n + "@s.whatsapp.net"},
                              {"ZPARTNERNAME", "Friend " + n},
                              {"ZLASTMESSAGEDATE", 7e8 - c}});
      for (int i = 0; i < MESSAGES_PER_CHAT; ++i) {
        b.add_message({{"ZCHATSESSION", chat},
                       {"ZMESSAGEDATE", 7e8 + i},
                       {"ZTEXT", "message " + std::to_string(i) + " " + std::string(60, 'x')}});
      }
      auto photo = b.add_media({{"ZMEDIALOCALPATH", "Media/p/IMG_" + n + ".jpg"}});
      b.add_message({{"ZCHATSESSION", chat},
                     {"ZMESSAGEDATE", 7e8 + MESSAGES_PER_CHAT},
                     {"ZMESSAGETYPE", std::int64_t{1}},
                     {"ZMEDIAITEM", photo}});
      testing::write_text(*built_ / "store/Message/Media/p" / ("IMG_" + n + ".jpg"),
                          photo_bytes(c));
    }
  }
  static void TearDownTestSuite() {
    delete built_;
    built_ = nullptr;
  }

  void big_store() { fs::copy(*built_ / "store", dir_ / "store", fs::copy_options::recursive); }

  static std::string photo_bytes(int chat) {
    return "jpeg of chat " + std::to_string(chat) + std::string(200000, 'p');
  }

  RunResult export_to(const fs::path& out, int signal = 0, const std::string& after = "",
                      const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"--source", (dir_ / "store/ChatStorage.sqlite").string(),
                                     "--out", out.string()};
    args.insert(args.end(), more.begin(), more.end());
    return talvex(args, signal, after);
  }

  inline static testing::TempDir* built_ = nullptr;

  // Every chat has its page, its CSV file and its complete photo, and the index and the file of
  // all messages are there with every message.
  void expect_complete(const fs::path& root) {
    ASSERT_TRUE(fs::exists(root / "index.html"));
    const auto all = testing::parse_csv(testing::read_text(root / "all_messages.csv"));
    EXPECT_EQ(all.size(), static_cast<std::size_t>(CHATS * (MESSAGES_PER_CHAT + 1) + 1));
    for (int c = 0; c < CHATS; ++c) {
      const fs::path chat = root / "chats" / ("Friend " + std::to_string(c));
      ASSERT_TRUE(fs::exists(chat / "index.html")) << chat;
      const auto rows = testing::parse_csv(testing::read_text(chat / "messages.csv"));
      ASSERT_EQ(rows.size(), static_cast<std::size_t>(MESSAGES_PER_CHAT + 2)) << chat;
      const std::string media = rows.back()[MEDIA_FILE];
      ASSERT_FALSE(media.empty()) << chat;
      EXPECT_EQ(testing::read_text(chat / media), photo_bytes(c)) << chat;
    }
  }
};

}  // namespace talvex::faults_test
