#include "sources/source.h"

#include <gtest/gtest.h>

namespace talvex {
namespace {

// The window's page and its tests read these words from the JSON.
TEST(SourceKindName, IsTheWordTheWindowPrints) {
  const std::pair<SourceKind, std::string_view> cases[] = {
      {SourceKind::backup, "backup"},
      {SourceKind::mac, "mac"},
      {SourceKind::db, "db"},
      {SourceKind::android, "android"},
  };
  for (const auto& [kind, name] : cases) EXPECT_EQ(source_kind_name(kind), name);
}

}  // namespace
}  // namespace talvex
