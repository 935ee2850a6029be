/*
 * Checks the files that receive event log, SIP trace, statistics and CDR lines: their names, line
 * endings, size limit, and what is left when a write fails. The clock and time zone are fixed,
 * because the hour or day in local time chooses the file. A test normally writes an INI with
 * configure, which reads the switches, then appends lines and compares the bytes on disk. The
 * appenders are shared by the whole process, so teardown puts back what a test switched on. The
 * last tests cover holds, which keep files open between lines, by counting open descriptors.
 */
#include "common/file_appender.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "common/app_paths.h"
#include "common/config_store.h"
#include "common/event_log.h"
#include "common/views.h"
#include "test_support.h"

namespace tenvarix::common {
namespace {

using testing::FakeClock;
using testing::FileSizeLimit;
using testing::read_bytes;
using testing::ScopedTimeZone;
using testing::TempDir;
using testing::write_bytes;

// Two instants 20 ms apart on either side of a full hour, so moving from one to the other changes
// the hourly file name but not the daily one.
constexpr int64_t k175959990 = 1380909599990;  // 2013-10-04 17:59:59.990 UTC
constexpr int64_t k180000010 = 1380909600010;  // 2013-10-04 18:00:00.010 UTC

// Gives cdr_file_append, which takes a va_list, the ordinary variadic form. The result is kept in
// a local so that va_end runs before the return.
AppendResult cdr_append(const char* extension, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const AppendResult result = cdr_file_append(extension, format, args);
  va_end(args);
  return result;
}

class FileAppenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Also creates the log, sip and cdr folders under the scratch directory, which the appenders
    // expect to find.
    app_paths_init(dir_.file("tenvarix").c_str());
    views_reset_for_test();
  }
  void TearDown() override {
    appender_hold_end(cdr_file_appender());  // a test that failed while holding
    // Switches, limits and the note of a capped file live in these shared objects and would
    // otherwise carry over into the next test.
    for (FileAppender* a : {&event_log_appender(), &sip_trace_appender(), &stats_appender()}) {
      a->enabled = 0;
      a->max_mb = 0;
      a->capped_path[0] = '\0';
    }
    config_bind("");
  }

  // Writes the INI and reads the switches from it, as the main window does.
  void configure(const std::string& ini) {
    // The file has to be on disk before the settings are read, and it replaces whatever an earlier
    // call or write-back left there.
    write_bytes(app_paths().ini_path, ini);
    read_log_settings(nullptr);
  }

  std::string in(const char* dir, const char* name) const { return read_bytes(std::string(dir) + "/" + name); }
  bool exists(const char* dir, const char* name) const {
    return std::filesystem::exists(std::string(dir) + "/" + name);
  }

  // File names and time stamps follow local time, so both zone and clock are fixed for the names
  // to be predictable.
  ScopedTimeZone utc_{"UTC"};
  FakeClock clock_{k175959990};
  TempDir dir_;
};

TEST_F(FileAppenderTest, EventLogStartsANewFileEachHour) {
  configure("[LogFile]\r\nevent=1\r\n");
  log_file_write("13/10/04 17:59:59.990  first");
  FakeClock::now_ms = k180000010;
  // A line break already in the text is kept and CR LF is added all the same, which gives
  // "second\n\r\n". The empty text in the next call adds nothing.
  log_file_write("second\n");
  log_file_write("");
  const char* log = app_paths().log_dir;
  EXPECT_EQ(in(log, "log_2013_1004_1700.txt"), "13/10/04 17:59:59.990  first\r\n");
  EXPECT_EQ(in(log, "log_2013_1004_1800.txt"), "second\n\r\n");
}

TEST_F(FileAppenderTest, SipTraceCdrAndRawNamesByHour) {
  configure("[LogFile]\r\nsip=1\r\n");
  // The count leaves out the CR LF: "RX 12 bytes" is 11 characters.
  EXPECT_EQ(sip_trace_append("RX %d bytes", 12), 11);
  // This call writes the text as it stands, with its own line end and none added, so all 8 bytes
  // are counted.
  EXPECT_EQ(sip_trace_write("INVITE\r\n"), 8);
  FakeClock::now_ms = k180000010;
  EXPECT_EQ(sip_trace_append("%s", "abc"), 3);
  const char* sip = app_paths().sip_dir;
  EXPECT_EQ(in(sip, "sip_2013_1004_1700.txt"), "RX 12 bytes\r\nINVITE\r\n");
  EXPECT_EQ(in(sip, "sip_2013_1004_1800.txt"), "abc\r\n");

  // CDR lines are written although the INI above switches on nothing but the SIP trace.
  const AppendResult line = cdr_append(".cdr", "%d,%s", 1, "x");
  EXPECT_EQ(line.error, 0);
  // The offsets include the line end: "1,x" plus CR LF is 5 bytes.
  EXPECT_EQ(line.end - line.start, 5);
  EXPECT_EQ(cdr_append(".raw", "[CDR]: %s", "y").end, 10);
  const char* cdr_dir = app_paths().cdr_dir;
  EXPECT_EQ(in(cdr_dir, "2013_1004_1800.cdr"), "1,x\r\n");
  EXPECT_EQ(in(cdr_dir, "2013_1004_1800.raw"), "[CDR]: y\r\n");
}

TEST_F(FileAppenderTest, StatisticsFileIsDaily) {
  configure("[LogFile]\r\nStatistics=1\r\n");
  stats_append("a");
  FakeClock::now_ms = k180000010;
  stats_append("b");
  // The name has no hour in it, so both lines share one file across the change of hour.
  EXPECT_EQ(in(app_paths().cdr_dir, "2013_1004.stt"), "a\r\nb\r\n");
}

TEST_F(FileAppenderTest, SwitchesFromTheIni) {
  // The event and SIP files need exactly 1, so 2 leaves them off; statistics are on for any
  // non-zero value tried, 2 and -1 included.
  const struct {
    const char* ini;
    bool event, sip, stats;
  } cases[] = {
      {"", false, false, false},
      {"[LogFile]\r\nevent=2\r\nsip=2\r\nStatistics=2\r\n", false, false, true},
      {"[LogFile]\r\nevent=1\r\nsip=1\r\nStatistics=-1\r\n", true, true, true},
      {"[LogFile]\r\nevent=0\r\nsip=0\r\nStatistics=0\r\n", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    // Files of the previous case would make the existence checks pass wrongly. Removing the
    // folders means they must be created again before anything is appended.
    std::filesystem::remove_all(app_paths().log_dir);
    std::filesystem::remove_all(app_paths().sip_dir);
    std::filesystem::remove_all(app_paths().cdr_dir);
    app_paths_init(dir_.file("tenvarix").c_str());
    configure(c.ini);
    log_file_write("e");
    EXPECT_EQ(sip_trace_append("s") > 0, c.sip);
    stats_append("t");
    EXPECT_EQ(exists(app_paths().log_dir, "log_2013_1004_1700.txt"), c.event);
    EXPECT_EQ(exists(app_paths().sip_dir, "sip_2013_1004_1700.txt"), c.sip);
    EXPECT_EQ(exists(app_paths().cdr_dir, "2013_1004.stt"), c.stats);
  }
}

TEST_F(FileAppenderTest, ReadLogSettingsWritesTheSwitchesBack) {
  configure("");
  // Starting from an empty file, each setting read is added with its default, in the order of
  // reading.
  EXPECT_EQ(read_bytes(app_paths().ini_path),
            "[LogFile]\r\nevent=0\r\nsip=0\r\nStatistics=0\r\nMaxMB=100\r\n"
            "[CdrFile]\r\nActive=0\r\nMaxChannel=0\r\n");
  configure("[CdrFile]\r\nActive=1\r\nMaxChannel=64\r\n");
  EXPECT_EQ(cdr_file_appender().cdr_active, 1);
  EXPECT_EQ(cdr_file_appender().cdr_max_channel, 64);
}

TEST_F(FileAppenderTest, FormattedLineIsCutAt1023) {
  configure("[LogFile]\r\nsip=1\r\n");
  const std::string long_text(2000, 'x');
  // The text is cut at 1023 characters and the line end added afterwards, so the line stays
  // complete and takes 1025 bytes in the file.
  EXPECT_EQ(sip_trace_append("%s", long_text.c_str()), 1023);
  EXPECT_EQ(in(app_paths().sip_dir, "sip_2013_1004_1700.txt"), std::string(1023, 'x') + "\r\n");
}

TEST_F(FileAppenderTest, MissingDirectoryLosesTheLineOnly) {
  configure("[LogFile]\r\nevent=1\r\n");
  std::filesystem::remove_all(app_paths().log_dir);
  log_file_write("lost");
  // The appender does not create a missing folder; it reports the failure and stays usable, as the
  // next write to another folder shows.
  EXPECT_FALSE(appender_write(event_log_appender(), app_paths().log_dir, "x.txt", "lost"));
  EXPECT_TRUE(appender_write(event_log_appender(), dir_.path().c_str(), "x.txt", "kept"));
  EXPECT_EQ(read_bytes(dir_.file("x.txt")), "kept\r\n");
}

// [LogFile] MaxMB: the value in force, what stays in the INI, the Set view.
TEST_F(FileAppenderTest, MaxMbIsReadWrittenBackAndListed) {
  // A limit of 0 or below becomes 100 in memory, while the file keeps the operator's number.
  const struct {
    const char* ini;
    int32_t in_force;
    const char* kept;
  } cases[] = {
      {"", 100, "MaxMB=100"},
      {"[LogFile]\r\nMaxMB=3\r\n", 3, "MaxMB=3"},
      {"[LogFile]\r\nMaxMB=0\r\n", 100, "MaxMB=0"},  // corrected for the run only
      {"[LogFile]\r\nMaxMB=-5\r\n", 100, "MaxMB=-5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    views_reset_for_test();
    configure(c.ini);
    EXPECT_EQ(event_log_appender().max_mb, c.in_force);
    EXPECT_EQ(sip_trace_appender().max_mb, c.in_force);
    // The CDR and statistics appenders keep 0, which means no limit, whatever MaxMB says.
    EXPECT_EQ(cdr_file_appender().max_mb, 0);
    EXPECT_EQ(stats_appender().max_mb, 0);
    EXPECT_NE(read_bytes(app_paths().ini_path).find(std::string(c.kept) + "\r\n"), std::string::npos);
    ASSERT_EQ(view_row_count(ViewId::kSet), 2);
    EXPECT_EQ(view_cell(ViewId::kSet, 0, 0), "[LogFile]");
    EXPECT_EQ(view_cell(ViewId::kSet, 0, 1), "MaxMB");
    // The view lists the limit in force, so "MaxMB=0" appears as 100.
    EXPECT_EQ(view_cell(ViewId::kSet, 0, 2), std::to_string(c.in_force));
    EXPECT_EQ(view_cell(ViewId::kSet, 1, 1), "");
  }
}

// Every appender, through the calls its callers make.
struct AppenderCase {
  const char* name;
  const char* ini;
  const char* dir;  // under the test's folder
  const char* file;
  // Writes one line through the public call for this file, with the text passed as an argument and
  // not as the format.
  std::function<void(const std::string&)> append;
};

// The CDR entries need no INI text because those files have no switch in [LogFile].
const AppenderCase kAppenders[] = {
    {"event", "[LogFile]\r\nevent=1\r\n", "log", "log_2013_1004_1700.txt",
     [](const std::string& t) { log_file_write(t.c_str()); }},
    {"sip", "[LogFile]\r\nsip=1\r\n", "sip", "sip_2013_1004_1700.txt",
     [](const std::string& t) { sip_trace_append("%s", t.c_str()); }},
    {"stats", "[LogFile]\r\nStatistics=1\r\n", "cdr", "2013_1004.stt",
     [](const std::string& t) { stats_append("%s", t.c_str()); }},
    {"cdr", "", "cdr", "2013_1004_1700.cdr", [](const std::string& t) { cdr_append(".cdr", "%s", t.c_str()); }},
    {"raw", "", "cdr", "2013_1004_1700.raw", [](const std::string& t) { cdr_append(".raw", "%s", t.c_str()); }},
};

TEST_F(FileAppenderTest, AShortWriteLeavesNoFragment) {
  for (const AppenderCase& c : kAppenders) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_.file(c.dir));
    app_paths_init(dir_.file("tenvarix").c_str());
    configure(c.ini);
    const std::string path = dir_.file(c.dir) + "/" + c.file;
    // Creates the file with 7 bytes, so the limit below is 17 and the next line of 42 bytes with
    // its CR LF cannot fit.
    c.append("first");
    {
      // Room for 10 more bytes: the 40-byte line half fits.
      FileSizeLimit limit(read_bytes(path).size() + 10);
      c.append(std::string(40, 'x'));
      // The part that did fit has been cut off again; otherwise the next line would be glued to a
      // fragment.
      EXPECT_EQ(read_bytes(path), "first\r\n");
    }
    c.append("third");
    EXPECT_EQ(read_bytes(path), "first\r\nthird\r\n");
  }
}

TEST_F(FileAppenderTest, TheCallerLearnsWhetherTheLineIsWhole) {
  const std::string dir = dir_.path();
  AppendResult first = appender_append(cdr_file_appender(), dir.c_str(), "f.raw", "first");
  EXPECT_EQ(first.error, 0);
  EXPECT_EQ(first.start, 0);
  // Five characters and CR LF, and the next line starts at this offset.
  EXPECT_EQ(first.end, 7);
  EXPECT_EQ(std::string(first.path), dir + "/f.raw");
  {
    // The file holds 7 bytes and "second" needs 8 more, which passes 10. The line for the .cdr
    // file needs 18 bytes and fails even in an empty file.
    FileSizeLimit limit(10);
    const AppendResult cut = appender_append(cdr_file_appender(), dir.c_str(), "f.raw", "second");
    EXPECT_EQ(cut.error, EFBIG);
    // Equal offsets tell the caller that nothing of the line is on file.
    EXPECT_EQ(cut.end, cut.start);
    EXPECT_FALSE(appender_write(cdr_file_appender(), dir.c_str(), "f.raw", "second"));
    const AppendResult at_cdr = cdr_append(".cdr", "%s", "0123456789abcdef");
    EXPECT_EQ(at_cdr.error, EFBIG);
  }
  EXPECT_EQ(read_bytes(dir_.file("f.raw")), "first\r\n");
  // The file was created before the write failed, and it is cut back to empty.
  EXPECT_EQ(read_bytes(app_paths().cdr_dir + std::string("/2013_1004_1700.cdr")), "");

  // A whole line can be taken back while nothing stands behind it.
  const AppendResult second = appender_append(cdr_file_appender(), dir.c_str(), "f.raw", "second");
  ASSERT_EQ(second.error, 0);
  EXPECT_EQ(second.start, 7);
  // Taking a line back shortens the file to the line's start, here from 15 bytes to 7. This is
  // allowed while the file still ends where the line ended.
  EXPECT_TRUE(appender_take_back(cdr_file_appender(), second));
  EXPECT_EQ(read_bytes(dir_.file("f.raw")), "first\r\n");
  EXPECT_FALSE(appender_take_back(cdr_file_appender(), second));  // not where it was
  ASSERT_TRUE(appender_write(cdr_file_appender(), dir.c_str(), "f.raw", "again"));
  // The first line ended at 7 but the file is now 14 bytes long, so shortening it would destroy
  // "again".
  EXPECT_FALSE(appender_take_back(cdr_file_appender(), first));  // a line stands behind it
  EXPECT_EQ(read_bytes(dir_.file("f.raw")), "first\r\nagain\r\n");
}

// Each hourly log file is bounded by [LogFile] MaxMB: past it one line says
// the rest of the hour is dropped; the next hour's file starts afresh.
TEST_F(FileAppenderTest, MaxMbBoundsEachHourlyLogFile) {
  const std::string line(999, 'y');  // 1001 bytes with CR LF
  constexpr int64_t kLimit = 1 * kBytesPerMb;
  // The number of whole lines that fit below the limit; the loop then offers 50 more to force the
  // drop.
  const int kFit = static_cast<int>(kLimit / 1001);
  const std::string note = "[LogFile] MaxMB=1 reached: the rest of this hour is dropped\r\n";
  for (const AppenderCase& c : kAppenders) {
    // Leaves out the statistics file as well as the CDR files, since all of them go to the cdr
    // folder and have no limit.
    if (std::string(c.dir) == "cdr") continue;
    SCOPED_TRACE(c.name);
    // The previous pass left the clock in the next hour.
    FakeClock::now_ms = k175959990;
    configure(std::string(c.ini) + "MaxMB=1\r\n");
    const std::string path = dir_.file(c.dir) + "/" + c.file;
    for (int i = 0; i < kFit + 50; ++i) c.append(line);
    const std::string text = read_bytes(path);
    // The expected size is the lines that fit, a 22-byte time stamp with its trailing space, and
    // the note. The note itself may go past the limit.
    ASSERT_EQ(text.size(), static_cast<size_t>(kFit) * 1001 + 22 + note.size());
    EXPECT_EQ(text.substr(kFit * 1001 + 22), note);
    EXPECT_EQ(text.substr(kFit * 1001, 22), "13/10/04 17:59:59.990 ");
    c.append("after");
    // Further lines are dropped silently: the note is written once for each file.
    EXPECT_EQ(read_bytes(path).size(), text.size());

    FakeClock::now_ms = k180000010;
    c.append("next hour");
    std::string next = c.file;
    next.replace(next.find("1700"), 4, "1800");
    // The limit applies to one file, so the new hour accepts lines again without a new
    // configuration.
    EXPECT_EQ(read_bytes(dir_.file(c.dir) + "/" + next), "next hour\r\n");
  }
}

// The CDR files are never bounded: a refused CDR line would be a lost call.
TEST_F(FileAppenderTest, CdrFilesAreNotBoundedByMaxMb) {
  configure("[LogFile]\r\nMaxMB=1\r\n");
  const std::string line(999, 'z');
  // 1100 lines of 1001 bytes make 1,101,100 bytes, more than the 1 MB set above, and each append
  // must still succeed.
  for (int i = 0; i < 1100; ++i) ASSERT_EQ(cdr_append(".raw", "%s", line.c_str()).error, 0);
  EXPECT_EQ(read_bytes(app_paths().cdr_dir + std::string("/2013_1004_1700.raw")).size(), 1100u * 1001);
}

// Counts the entries of /proc/self/fd. Listing the folder opens a descriptor that is counted too,
// so the result is useful just for comparison with another call.
int open_descriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A turn that holds its files: every line is on file (or taken back) when
// its append returns, exactly as when each line opens and closes its file;
// the files stay open only until the hold ends.
TEST_F(FileAppenderTest, AHeldTurnKeepsEveryLineAsItsOwnAppendWould) {
  FileAppender& cdr = cdr_file_appender();
  const std::string raw = std::string(app_paths().cdr_dir) + "/2013_1004_1700.raw";
  const std::string next_raw = std::string(app_paths().cdr_dir) + "/2013_1004_1800.raw";
  const std::string line = std::string(app_paths().cdr_dir) + "/2013_1004_1700.cdr";
  ASSERT_EQ(cdr_append(".raw", "%s", "before").error, 0);
  // Taken after an append without a hold, which has closed its file, so this is the base for the
  // counts below.
  const int idle = open_descriptors();

  appender_hold_begin(cdr);
  EXPECT_EQ(cdr_append(".raw", "%s", "one").error, 0);
  EXPECT_EQ(read_bytes(raw), "before\r\none\r\n");  // on file at once, for a reader alongside
  EXPECT_EQ(cdr_append(".cdr", "%s", "cdr").error, 0);
  const AppendResult two = cdr_append(".raw", "%s", "two");
  // "before" and "one" with their line ends take 8 + 5 = 13 bytes, so the offset is correct
  // although the file stayed open.
  EXPECT_EQ(two.start, 13);
  EXPECT_EQ(open_descriptors(), idle + 2);  // the .raw and the .cdr, each opened once

  EXPECT_TRUE(appender_take_back(cdr, two));
  {
    // The line taken back leaves 13 bytes and the limit becomes 17; "too long" needs 10 more, so
    // the held file must be cut back as well.
    FileSizeLimit limit(read_bytes(raw).size() + 4);
    EXPECT_EQ(cdr_append(".raw", "%s", "too long").error, EFBIG);
  }
  // Another thread's line goes to the same file between this thread's lines.
  std::thread other([] { EXPECT_EQ(cdr_append(".raw", "%s", "other").error, 0); });
  // The other thread has to finish before the clock moves, or its line could go into the file of
  // the next hour.
  other.join();
  FakeClock::now_ms = k180000010;
  EXPECT_EQ(cdr_append(".raw", "%s", "next hour").error, 0);
  EXPECT_EQ(open_descriptors(), idle + 2);  // the hour past's .raw gave way
  appender_hold_end(cdr);

  EXPECT_EQ(open_descriptors(), idle);
  // Neither the line taken back nor the failed one left a trace, and the other thread's line
  // follows "one" directly.
  EXPECT_EQ(read_bytes(raw), "before\r\none\r\nother\r\n");
  EXPECT_EQ(read_bytes(next_raw), "next hour\r\n");
  EXPECT_EQ(read_bytes(line), "cdr\r\n");
  // Without a hold each line closes its file again.
  EXPECT_EQ(cdr_append(".raw", "%s", "after").error, 0);
  EXPECT_EQ(open_descriptors(), idle);
}

// Held over many turns, the files follow the folder: a file removed meanwhile
// is created again by the next line, and the file of a new hour closes that
// of the hour before, so that the descriptors stay as many.
TEST_F(FileAppenderTest, ALongHoldFollowsRemovedFilesAndNewHours) {
  FileAppender& cdr = cdr_file_appender();
  const std::string raw = std::string(app_paths().cdr_dir) + "/2013_1004_1700.raw";
  const int idle = open_descriptors();
  appender_hold_begin(cdr);
  EXPECT_EQ(cdr_append(".raw", "%s", "one").error, 0);
  // On Linux an open descriptor goes on writing to a file whose name is gone. Unless the appender
  // noticed this, "two" would disappear with the removed file.
  ASSERT_EQ(unlink(raw.c_str()), 0);
  EXPECT_EQ(cdr_append(".raw", "%s", "two").error, 0);
  EXPECT_EQ(read_bytes(raw), "two\r\n");
  // The descriptor of the removed file has been closed, not kept beside the new one.
  EXPECT_EQ(open_descriptors(), idle + 1);
  const struct {
    const char* name;
    uint32_t hours;
  } more[] = {
      {"/2013_1004_1800.raw", 1}, {"/2013_1004_1900.raw", 2}, {"/2013_1004_2000.raw", 3}, {"/2013_1004_2100.raw", 4}};
  for (const auto& m : more) {
    SCOPED_TRACE(m.name);
    // Hour 1 is 18:00:00.010 and each further one adds 3,600,000 ms, so hour 4 is 21:00:00.010.
    FakeClock::now_ms = k180000010 + (m.hours - 1) * 3600000ull;
    EXPECT_EQ(cdr_append(".raw", "%s", "hour").error, 0);
    EXPECT_EQ(read_bytes(std::string(app_paths().cdr_dir) + m.name), "hour\r\n");
  }
  // After four changes of hour there is still one .raw file open. The .cdr file below is held
  // beside it, since another extension does not push it out.
  EXPECT_EQ(open_descriptors(), idle + 1);
  EXPECT_EQ(cdr_append(".cdr", "%s", "line").error, 0);
  EXPECT_EQ(open_descriptors(), idle + 2);
  appender_hold_end(cdr);
  EXPECT_EQ(open_descriptors(), idle);
}

// Another thread's hold keeps nothing open for this one.
TEST_F(FileAppenderTest, OnlyTheHoldingThreadKeepsFilesOpen) {
  FileAppender& cdr = cdr_file_appender();
  const int idle = open_descriptors();
  // The thread ends without ending its hold, which leaves the hold in the name of a thread that no
  // longer exists.
  std::thread holder([&cdr] { appender_hold_begin(cdr); });
  holder.join();
  EXPECT_EQ(cdr_append(".raw", "%s", "line").error, 0);
  // This thread does not own the hold, so its line opens and closes the file as if there were
  // none.
  EXPECT_EQ(open_descriptors(), idle);
  appender_hold_begin(cdr);  // takes the hold over from the thread that left it
  EXPECT_EQ(cdr_append(".raw", "%s", "held").error, 0);
  EXPECT_EQ(open_descriptors(), idle + 1);
  appender_hold_end(cdr);
  EXPECT_EQ(open_descriptors(), idle);
}

}  // namespace
}  // namespace tenvarix::common
