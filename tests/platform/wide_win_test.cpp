/*
 * Checks long_form, which turns a path into an absolute one with the long-path prefix, and narrow
 * and widen, which convert text between UTF-8 and wide strings.
 */
#include "platform/wide.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvex {
namespace {

TEST(LongForm, IsAbsoluteNormalAndPrefixedForTheWideCalls) {
  struct Case {
    std::wstring path, long_form;
  };
  const std::vector<Case> cases = {
      {L"C:\\exports\\..\\chats\\.\\x", L"\\\\?\\C:\\chats\\x"},
      {L"C:/exports/chats", L"\\\\?\\C:\\exports\\chats"},
      {L"\\\\server\\share\\exports", L"\\\\?\\UNC\\server\\share\\exports"},
      {L"\\\\?\\C:\\already\\..\\long", L"\\\\?\\C:\\already\\..\\long"},
      {L"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
  };
  for (const Case& c : cases) EXPECT_EQ(long_form(c.path), c.long_form) << narrow(c.path);
}

TEST(LongForm, MakesARelativePathAbsoluteInTheCurrentFolder) {
  const std::wstring relative = long_form(L"some folder\\file.txt");
  const std::wstring expected =
      L"\\\\?\\" + (std::filesystem::current_path() / L"some folder\\file.txt").native();
  EXPECT_EQ(relative, expected);
}

TEST(Wide, ConvertsBothWaysAndReplacesInvalidSequences) {
  const std::string arabic_emoji = reinterpret_cast<const char*>(u8"\u0639 \U0001F3E1");
  EXPECT_EQ(widen(arabic_emoji), L"\u0639 \U0001F3E1");
  EXPECT_EQ(narrow(widen(arabic_emoji)), arabic_emoji);
  // A hex escape takes in every hex digit that follows, so the literal is split to keep b out of
  // \xff.
  EXPECT_EQ(widen("a\xff" "b"), L"a\uFFFDb");
}

}  // namespace
}  // namespace talvex
