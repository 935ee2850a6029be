// The spool an earlier version left, as the export drains it: entries go out
// in order, a committed offset survives a restart, and what a crash can
// leave (a torn entry, an offset the spool does not bear out, a cut between
// the offset and the spool) never skips an entry.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "cdrdb/cdr_spool.h"

namespace tenvarix::cdrdb {
namespace {

// The earlier versions' writer of a spool entry: "seq TAB written_ms TAB
// instance_ip TAB line LF".
constexpr size_t kSpoolEntrySize = 1400;

size_t format_spool_entry(char* out, int32_t seq, int64_t written_ms, const char* instance_ip, const char* line) {
  const int n =
      snprintf(out, kSpoolEntrySize, "%d\t%lld\t%s\t%s\n", seq, static_cast<long long>(written_ms), instance_ip, line);
  return n < 0 ? 0 : static_cast<size_t>(n);
}

bool spool_append(Spool& spool, const char* entry) {
  return common::appender_write(spool.appender, spool.dir, kSpoolName, entry);
}

class SpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tenvarix_spool_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    spool_bind(spool_, (dir_ + "/").c_str());
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  void append(int32_t seq, const char* line) {
    char entry[kSpoolEntrySize];
    format_spool_entry(entry, seq, 1709634030123, "127.0.0.1", line);
    ASSERT_TRUE(spool_append(spool_, entry));
  }
  // Joins up to 100 CDR lines from offset on, with a bar after each, so that order, loss and
  // repetition all show in one string.
  std::string lines_from(int64_t offset) {
    SpoolBatch batch;
    EXPECT_TRUE(spool_read(spool_, offset, 100, batch));
    std::string out;
    for (std::string_view e : batch.entries) {
      SpoolEntry entry;
      EXPECT_TRUE(parse_spool_entry(e, entry));
      out.append(entry.line).append("|");
    }
    return out;
  }
  static void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_;
  Spool spool_;
};

TEST(SpoolEntryText, RoundTripsAndRefusesMalformed) {
  char text[kSpoolEntrySize];
  const size_t n = format_spool_entry(text, 42, 1709634030123, "127.0.0.2", "id=gw001; ch=1; state=a\tb");
  ASSERT_EQ(text[n - 1], '\n');
  SpoolEntry e;
  ASSERT_TRUE(parse_spool_entry(std::string_view(text, n - 1), e));
  EXPECT_EQ(e.seq, 42);
  EXPECT_EQ(e.written_ms, 1709634030123);
  EXPECT_EQ(e.instance_ip, "127.0.0.2");
  EXPECT_EQ(e.line, "id=gw001; ch=1; state=a\tb");
  for (const char* bad : {"", "1\t2", "x\t2\tip\tline", "1\ty\tip\tline"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_spool_entry(bad, e));
  }
}

TEST_F(SpoolTest, CommittedOffsetSurvivesARestartAndBatchesKeepTheOrder) {
  append(1, "id=a; ch=1");
  append(2, "id=a; ch=2");
  append(3, "id=a; ch=3");
  EXPECT_EQ(spool_recover(spool_), 0);
  EXPECT_EQ(spool_count_entries(spool_, 0), 3);
  SpoolBatch batch;
  ASSERT_TRUE(spool_read(spool_, 0, 2, batch));
  ASSERT_EQ(batch.entries.size(), 2u);
  // batch.end is the offset just past the last entry read, so committing it after two of three
  // entries leaves one to send.
  ASSERT_TRUE(spool_commit(spool_, batch.end));

  // A second Spool on the same directory plays the restarted process: it knows just what the files
  // hold.
  Spool again;
  spool_bind(again, (dir_ + "/").c_str());
  const int64_t offset = spool_recover(again);
  EXPECT_EQ(offset, batch.end);
  EXPECT_EQ(spool_count_entries(again, offset), 1);
  EXPECT_EQ(lines_from(offset), "id=a; ch=3|");
}

TEST_F(SpoolTest, WhatACrashLeavesIsSentAgainNeverSkipped) {
  append(1, "id=a; ch=1");
  append(2, "id=a; ch=2");
  const std::string whole = read(spool_.path);
  // Offset of the byte after the first line feed, where the second entry begins.
  const int64_t after_first = static_cast<int64_t>(whole.find('\n') + 1);
  const struct {
    const char* what;
    std::string spool;
    std::string sent;
    int64_t offset;
    std::string lines;
  } cases[] = {
      {"no offset file", whole, "", 0, "id=a; ch=1|id=a; ch=2|"},
      {"offset after the first", whole, std::to_string(after_first) + "\n", after_first, "id=a; ch=2|"},
      {"offset inside an entry", whole, std::to_string(after_first + 3) + "\n", 0, "id=a; ch=1|id=a; ch=2|"},
      {"offset past the end (spool cut, offset not yet 0)", "", "999\n", 0, ""},
      {"garbage offset", whole, "abc", 0, "id=a; ch=1|id=a; ch=2|"},
      {"torn last entry", whole + "3\t17", std::to_string(after_first) + "\n", after_first, "id=a; ch=2|"},
  };
  // An offset is kept when it lies on an entry boundary within the spool; in the other cases
  // recovery falls back to 0 and entries go out again. after_first + 3 falls inside the second
  // entry, and 999 is beyond an empty spool.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(spool_.path, c.spool);
    // Each case starts without an offset file; an empty sent leaves it missing.
    unlink(spool_.sent_path);
    if (!c.sent.empty()) write(spool_.sent_path, c.sent);
    EXPECT_EQ(spool_recover(spool_), c.offset);
    EXPECT_EQ(lines_from(c.offset), c.lines);
    // Recovery trims the torn tail, so the next append starts a line of its own.
    const std::string left = read(spool_.path);
    EXPECT_TRUE(left.empty() || left.back() == '\n') << "only whole entries stay";
  }
}

TEST_F(SpoolTest, TheSpoolIsCutOnlyWhenEverythingIsSent) {
  append(1, "id=a; ch=1");
  SpoolBatch batch;
  ASSERT_TRUE(spool_read(spool_, 0, 10, batch));
  int64_t offset = batch.end;
  append(2, "id=a; ch=2");  // arrives after the read
  // The spool now reaches beyond the offset, and cutting it would lose entry 2. A refusal leaves
  // offset untouched.
  EXPECT_FALSE(spool_cut_if_sent(spool_, offset));
  EXPECT_EQ(offset, batch.end);
  EXPECT_EQ(lines_from(offset), "id=a; ch=2|");

  ASSERT_TRUE(spool_read(spool_, offset, 10, batch));
  offset = batch.end;
  // With both entries sent, the spool is emptied, offset is set to 0 for the caller and the offset
  // file gets 0 too. A stale offset there could make recovery skip entry 3, which is written at
  // the start again.
  EXPECT_TRUE(spool_cut_if_sent(spool_, offset));
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(read(spool_.path), "");
  EXPECT_EQ(read(spool_.sent_path), "0\n");
  append(3, "id=a; ch=3");
  EXPECT_EQ(spool_recover(spool_), 0);
  EXPECT_EQ(lines_from(0), "id=a; ch=3|");
}

}  // namespace
}  // namespace tenvarix::cdrdb
