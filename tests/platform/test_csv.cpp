// A CSV cell as the tool writes it: what a spreadsheet would run as a formula is shown as
// text, plain numbers stay numbers, and the plan reader gets back what was written.
#include <gtest/gtest.h>

#include <string>

#include "platform/csv.h"

namespace qv {
namespace {

TEST(CsvCell, FormulasBecomeTextAndNumbersStay) {
  struct Case {
    std::string text;
    std::string cell;
  };
  // clang-format off
  const Case cases[] = {
      {"=SUM(1+1)+app.vfw", "'=SUM(1+1)+app.vfw"},
      {"+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},                  // the guard, then quoted for the line end
      {"=a,b", "\"'=a,b\""},
      {"-52", "-52"},                       // an RSSI
      {"+3.5", "+3.5"},
      {"-0.25", "-0.25"},
      {"-", "'-"},
      {"-.5", "'-.5"},
      {"-5.", "'-5."},
      {"-1-2", "'-1-2"},
      {"a=b", "a=b"},                       // only the first character counts
      {"km 3", "km 3"},
      {"", ""},
      {"o\"neil, j", "\"o\"\"neil, j\""},
      {" lead", "\" lead\""},               // a reader may trim white space at the ends
      {"a\nb", "\"a\nb\""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(csv_cell(c.text), c.cell);
  }
}

TEST(CsvCell, TheGuardIsTakenOffWhenReadBack) {
  for (const std::string text : {"=x", "+x", "-x", "@x", "\tx", "\rx", "-52", "it's"}) {
    std::string cell = csv_cell(text);
    if (cell.front() == '"') cell = cell.substr(1, cell.size() - 2);  // the reader unquotes
    EXPECT_EQ(csv_cell_text(cell), text);
  }
  // A text that itself begins with the guard before a formula character reads back without it.
  EXPECT_EQ(csv_cell_text("'=x"), "=x");
  EXPECT_EQ(csv_cell_text("'"), "'");
  EXPECT_EQ(csv_cell_text("'abc"), "'abc");
}

}  // namespace
}  // namespace qv
