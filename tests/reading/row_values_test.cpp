// The readers' lenient reading of a row's values: every storage class in every column, as the
// apps and other writers leave them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "reading/row_values.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

// What each of the readers' questions answers for one stored value.
struct ValueCase {
  const char* sql;  // the value as an SQL expression
  std::optional<double> number;
  std::optional<std::int64_t> code;
  std::optional<std::int64_t> code_or_zero;
  std::optional<std::string> text;  // assign_optional_text
  std::string view;                 // capped_view with a cap of 4
  bool cut;
};

const std::vector<ValueCase> CASES = {
    {"NULL", std::nullopt, std::nullopt, 0, std::nullopt, "", false},
    {"7", 7.0, 7, 7, "7", "7", false},
    {"-2.0", -2.0, -2, -2, "-2.0", "-2.0", false},
    {"2.5", 2.5, std::nullopt, std::nullopt, "2.5", "2.5", false},
    {"' +12 '", 12.0, std::nullopt, std::nullopt, " +12 ", " +12", true},
    {"'12abc'", std::nullopt, std::nullopt, std::nullopt, "12abc", "12ab", true},
    {"''", std::nullopt, std::nullopt, std::nullopt, "", "", false},
    {"x'410042'", std::nullopt, std::nullopt, std::nullopt, std::string("A\0B", 3),
     std::string("A\0B", 3), false},
    {"9e300", 9e300, std::nullopt, std::nullopt, "9.0e+300", "9.0e", true},
};

// Each value is asked every question, in the order a reader asks them of a row, and again in
// reverse: the answer to one question must not depend on another asked before it (the engine
// converts a value in place when it is read as another type).
TEST(RowValues, ReadEveryStorageClassTheSameWhateverWasAskedBefore) {
  testing::TempDir dir;
  Database db = Database::open_readwrite(dir / "values.sqlite");
  for (const ValueCase& c : CASES) {
    SCOPED_TRACE(c.sql);
    for (bool text_first : {false, true}) {
      Statement st = db.prepare(std::string("SELECT ") + c.sql);
      ASSERT_TRUE(st.step());
      std::optional<std::string> text;
      bool cut = false;
      std::string view;
      if (text_first) {
        assign_optional_text(text, st, 0);
        view = std::string(capped_view(st, 0, 4, cut));
      }
      EXPECT_EQ(number(st, 0), c.number);
      EXPECT_EQ(code(st, 0), c.code);
      EXPECT_EQ(code_or_zero(st, 0), c.code_or_zero);
      if (!text_first) {
        assign_optional_text(text, st, 0);
        view = std::string(capped_view(st, 0, 4, cut));
      }
      EXPECT_EQ(text, c.text);
      EXPECT_EQ(view, c.view);
      EXPECT_EQ(cut, c.cut);
    }
  }
}

}  // namespace
}  // namespace talvex
