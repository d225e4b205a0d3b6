// What a long chat's pages hold open while they are written, counted in the descriptors the
// system lists for this process (/dev/fd), which Windows does not have.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "export/chat_pages.h"
#include "platform/write_behind.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

std::size_t open_descriptors() { return testing::entries_in("/dev/fd"); }

// One message a day for `days` days from 2024-03-01, on parts of one message each: every part
// but the last waits in a file of its own until the pages are finished.
TEST(ChatPagesFiles, AChatOfManyPartsKeepsNoDescriptorPerFinishedPart) {
  constexpr int DAYS = 300;
  for (const bool behind : {false, true}) {
    testing::TempDir dir;
    Chat chat;
    chat.pk = 1;
    chat.name = "Sam";
    std::optional<WriteBehind> writer;
    if (behind) writer.emplace();
    const std::size_t before = open_descriptors();
    {
      ChatPages pages(dir.path(), chat, PageSettings{"UTC", Lang::en}, "e", 1, nullptr,
                      writer ? &*writer : nullptr);
      for (int day = 0; day < DAYS; ++day) {
        Message m;
        m.pk = day + 1;
        m.text = "day " + std::to_string(day);
        m.unix_time = 1709283600.0 + day * 86400.0;
        m.when = DateTime::utc_from_unix(*m.unix_time);
        pages.add(m);
      }
      if (writer) writer->finish();
      EXPECT_LT(open_descriptors(), before + 8) << behind;
      pages.finish();
      if (writer) writer->finish();
    }
    EXPECT_TRUE(is_file(dir / "page-1.html")) << behind;
    EXPECT_TRUE(is_file(dir / ("page-" + std::to_string(DAYS - 1) + ".html"))) << behind;
    EXPECT_NE(testing::read_text(dir / "index.html").find("day " + std::to_string(DAYS - 1)),
              std::string::npos)
        << behind;
    EXPECT_EQ(testing::entries_in(dir.path()), static_cast<std::size_t>(DAYS)) << behind;  // no body file left behind
  }
}

}  // namespace
}  // namespace talvex
