// The file seam's writes and opens, on both systems: a file written atomically replaces the old
// one whole or not at all, and a name outside ASCII reaches the file it names (on Windows the
// seam turns UTF-8 into the wide API's UTF-16; a narrow call would go through the code page).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "support/temp_folder.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

std::string read_all(const std::string& path) {
  OpenedFile f = open_regular_for_reading(path);
  if (!f.file) return "<not opened>";
  std::string text(f.size, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), f.file.get()));
  return text;
}

// What the folder holds besides the named file: a temporary file left behind would show here.
size_t entries(const std::string& folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
  return n;
}

TEST(WriteFileAtomically, ReplacesTheOldContentWholeAndLeavesNoTemporaryFile) {
  test::TempFolder folder;
  const std::string path = folder.file("profile.json");
  ASSERT_EQ(write_file_atomically(path, "a longer first content\n"), "");
  ASSERT_EQ(write_file_atomically(path, "second\n"), "");
  EXPECT_EQ(read_all(path), "second\n");
  EXPECT_EQ(entries(folder.path()), 1u);
}

TEST(WriteFileAtomically, AFailureNamesThePathAndLeavesNothing) {
  test::TempFolder folder;
  const std::string path = folder.file("missing-folder") + "/report.csv";
  const std::string why = write_file_atomically(path, "x");
  EXPECT_EQ(why.rfind(path + ": ", 0), 0u) << why;
  EXPECT_EQ(entries(folder.path()), 0u);
}

TEST(FileNames, ANameOutsideAsciiIsWrittenReadAndAppendedUnderThatName) {
  test::TempFolder folder;
  const std::u8string name = u8"\u00dcberf\u00fchrung-\u041a\u041c12-\u2713.txt";
  const std::string utf8(name.begin(), name.end());
  const std::string path = folder.path() + "/" + utf8;

  ASSERT_EQ(write_file_atomically(path, "first\n"), "");
  EXPECT_EQ(file_kind(path), FileKind::kRegular);
  {
    OpenedFile appended = open_for_append(path);
    ASSERT_TRUE(appended.file);
    EXPECT_FALSE(appended.created);
    std::fputs("second\n", appended.file.get());
  }
  EXPECT_EQ(read_all(path), "first\nsecond\n");
  // The system sees the name itself, not its bytes read in another code page.
  EXPECT_TRUE(fs::exists(fs::path(folder.path()) / fs::path(name)));
}

}  // namespace
}  // namespace qv
