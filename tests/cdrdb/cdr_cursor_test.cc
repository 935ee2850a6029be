// The export's cursor in the hourly CDR files: what a crash or a hand can
// leave (an offset inside a line or past a file's end, a file that is gone or
// new, a torn last line, a damaged cursor file) moves it back or starts a
// file over, never past a line that was not sent.
#include "cdrdb/cdr_cursor.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tenvarix::cdrdb {
namespace {

// Exercises the cursor that records how far each hourly CDR file has been sent. Offsets are in
// bytes and belong at the start of a line: aligning corrects a stored cursor against the folder,
// reading takes whole lines from an offset, and folding replaces old finished files by one done
// name. The tests that need files get a temporary folder each from the fixture. Many expected
// offsets rest on the two-line text below, 12 bytes a line and 24 in all.
constexpr char kHourA[] = "2027_0103_0900.cdr";
constexpr char kHourB[] = "2027_0103_1000.cdr";
const std::string kTwoLines = "id=a; ch=1\r\nid=a; ch=2\r\n";  // the second line starts at 12

class CursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tenvarix_cursor_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ + "/" + name, std::ios::binary | std::ios::trunc) << text;
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  static std::string offsets(const CdrCursor& cursor) {
    std::string out = cursor.done.empty() ? "" : "done " + cursor.done + ";";
    for (const CursorFile& f : cursor.files) out += f.name + "@" + std::to_string(f.offset) + ";";
    return out;
  }
  std::string dir_;
};

TEST(CursorNames, OnlyHourlyCdrFilesCount) {
  // A name counts only with the full digit layout, a full hour and .cdr at its very end: 0930
  // fails on its minutes, the name with ~ on its ending.
  const struct {
    const char* name;
    bool hourly;
  } cases[] = {
      {"2027_0103_0900.cdr", true},
      {"2027_0103_0900.raw", false},
      {"2027_0103_0930.cdr", false},
      {"2027_103_0900.cdr", false},
      {"fill", false},
      {"2027_0103_0900.cdr~", false},
      {"x027_0103_0900.cdr", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_cdr_file_name(c.name), c.hourly);
  }
}

TEST(CursorText, RoundTripsAndRefusesWhatIsNoCursor) {
  CdrCursor cursor{kHourA, {{kHourB, 12}, {"2027_0103_1100.cdr", 0}}};
  CdrCursor back;
  ASSERT_TRUE(cursor_parse(cursor_text(cursor), back));
  EXPECT_EQ(back.done, kHourA);
  ASSERT_EQ(back.files.size(), 2u);
  EXPECT_EQ(back.files[0].offset, 12);
  // The fourth text lacks its final newline: its 12 could be the beginning of a longer number that
  // was cut off, so the offset is not accepted.
  for (const char* bad : {"file\t2027_0103_0900.cdr\t-1\n", "file\t2027_0103_0900.cdr\tx\n", "file\tfill\t0\n",
                          "file\t2027_0103_0900.cdr\t12", "garbage\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(cursor_parse(bad, back));
    // On the first pass back still holds the two files of the round trip, so this also shows that
    // a failed parse empties the list.
    EXPECT_TRUE(back.files.empty());
  }
}

// Each case: the folder's files, the cursor as stored, the cursor after it
// was made to agree with the folder, and how many offsets moved back.
TEST_F(CursorTest, WhatACrashOrAHandLeavesIsSentAgainNeverSkipped) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    // Offset 15 in the 24-byte file goes back to 12, where its line starts. Offset 24 in a file
    // cut to 12 bytes goes back to 0, not to the new end.
    CdrCursor stored;
    const char* aligned;
    int moved;
  } cases[] = {
      {"after the first line", {{kHourA, kTwoLines}}, {"", {{kHourA, 12}}}, "2027_0103_0900.cdr@12;", 0},
      {"inside a line", {{kHourA, kTwoLines}}, {"", {{kHourA, 15}}}, "2027_0103_0900.cdr@12;", 1},
      {"inside the first line", {{kHourA, kTwoLines}}, {"", {{kHourA, 3}}}, "2027_0103_0900.cdr@0;", 1},
      {"past the end (the file was cut)",
       {{kHourA, "id=a; ch=1\r\n"}},
       {"", {{kHourA, 24}}},
       "2027_0103_0900.cdr@0;",
       1},
      {"a new file starts at 0",
       {{kHourA, kTwoLines}, {kHourB, kTwoLines}},
       {"", {{kHourA, 24}}},
       "2027_0103_0900.cdr@24;2027_0103_1000.cdr@0;",
       0},
      {"a file that is gone leaves",
       {{kHourB, kTwoLines}},
       {"", {{kHourA, 24}, {kHourB, 12}}},
       "2027_0103_1000.cdr@12;",
       0},
      {"files up to done are not looked at",
       {{kHourA, kTwoLines}, {kHourB, kTwoLines}},
       {kHourA, {}},
       "done 2027_0103_0900.cdr;2027_0103_1000.cdr@0;",
       0},
      {"a torn last line is not counted as sent",
       {{kHourA, kTwoLines + "id=a; c"}},
       {"", {{kHourA, 26}}},
       "2027_0103_0900.cdr@24;",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A file left over from the case before would be taken for a new one and show up in the
    // aligned cursor.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    for (const auto& [name, text] : c.files) write(name, text);
    CdrCursor cursor = c.stored;
    EXPECT_EQ(cursor_align(cursor, dir_.c_str()), c.moved);
    EXPECT_EQ(offsets(cursor), c.aligned);
  }
}

TEST_F(CursorTest, TheFirstCursorStandsAtTheWholeEndsOfTheFilesAsTheyAre) {
  write(kHourA, kTwoLines);
  write(kHourB, "id=a; ch=3\r\nid=a; ch=4");  // its last line still being written
  write("2027_0103_1000.raw", kTwoLines);
  // The .raw file is ignored, and the second .cdr file stands at 12 rather than at its full 22
  // bytes, so its unfinished line is still to be sent.
  EXPECT_EQ(offsets(cursor_at_ends(dir_.c_str())), "2027_0103_0900.cdr@24;2027_0103_1000.cdr@12;");
}

TEST_F(CursorTest, LinesAreReadWholeWithTheirOffsetsAndWithoutTheirLineEnds) {
  write(kHourA, kTwoLines + "id=a; ch=3\nid=a; c");
  FileLines read;
  // From 12 on there are two whole lines, one ended by CRLF and one by LF alone: 12 + 12 = 24, and
  // 24 + 11 = 35. The 7 bytes after that have no line end and stay unread.
  ASSERT_TRUE(read_file_lines(path(kHourA).c_str(), 12, 10, read));
  ASSERT_EQ(read.lines.size(), 2u);
  EXPECT_EQ(read.lines[0], "id=a; ch=2");
  EXPECT_EQ(read.lines[1], "id=a; ch=3");
  EXPECT_EQ(read.offsets, (std::vector<int64_t>{12, 24}));
  EXPECT_EQ(read.end, 35);
  ASSERT_TRUE(read_file_lines(path(kHourA).c_str(), 0, 1, read));
  EXPECT_EQ(read.lines.size(), 1u);
  EXPECT_EQ(read.end, 12);
  EXPECT_EQ(count_lines(path(kHourA).c_str(), 0, 35), 3);
  EXPECT_EQ(whole_end(path(kHourA).c_str(), 42), 35);
  EXPECT_FALSE(read_file_lines(path("2027_0103_1100.cdr").c_str(), 0, 1, read));
}

TEST_F(CursorTest, StoredWholeLoadedBackAndADamagedFileIsToldApartFromAMissingOne) {
  const std::string cursor_path = path(kCursorName);
  CdrCursor cursor;
  EXPECT_EQ(cursor_load(cursor_path.c_str(), cursor), CursorLoad::kMissing);
  ASSERT_TRUE(cursor_store(cursor_path.c_str(), {"", {{kHourA, 12}}}));
  EXPECT_EQ(cursor_load(cursor_path.c_str(), cursor), CursorLoad::kRead);
  EXPECT_EQ(offsets(cursor), "2027_0103_0900.cdr@12;");
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename(), kCursorName) << "no temporary file stays";
  }
  // Without the final newline the 1 may be what is left of 12, so the file counts as damaged
  // although no field is absent.
  write(kCursorName, "file\t2027_0103_0900.cdr\t1");
  EXPECT_EQ(cursor_load(cursor_path.c_str(), cursor), CursorLoad::kDamaged);
}

TEST(CursorFold, FilesSentWholeFoldIntoDoneBehindTheNewestOnes) {
  CdrCursor cursor;
  std::vector<int64_t> ends;
  // Three files more than are kept: the first is sent whole, the second stands at 100 of 200, and
  // the third is whole but waits behind it.
  for (size_t i = 0; i < kCursorKeepFiles + 3; ++i) {
    char name[32];
    snprintf(name, sizeof name, "2027_01%02zu_%02zu00.cdr", 1 + i / 24, i % 24);
    cursor.files.push_back({name, 100});
    ends.push_back(i == 1 ? 200 : 100);  // the second file still has lines to send
  }
  cursor_fold(cursor, ends);
  EXPECT_EQ(cursor.done, "2027_0101_0000.cdr") << "folding stops at the first file not sent whole";
  EXPECT_EQ(cursor.files.size(), kCursorKeepFiles + 2);
  // Ends are matched to files by position, so the folded file's end has to go as well. With the
  // next file now sent up to 200, two more fold; the kept ones stay although they are sent whole
  // too.
  ends.erase(ends.begin());
  cursor.files[0].offset = 200;
  ends[0] = 200;
  cursor_fold(cursor, ends);
  EXPECT_EQ(cursor.done, "2027_0101_0200.cdr");
  EXPECT_EQ(cursor.files.size(), kCursorKeepFiles);
}

}  // namespace
}  // namespace tenvarix::cdrdb
