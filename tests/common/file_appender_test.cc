#include "common/file_appender.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/app_paths.h"
#include "common/config_store.h"
#include "common/event_log.h"
#include "common/views.h"
#include "test_support.h"

namespace tenvarix::common {
namespace {

using testing::FakeClock;
using testing::read_bytes;
using testing::ScopedTimeZone;
using testing::TempDir;
using testing::write_bytes;

constexpr int64_t k175959990 = 1380909599990;  // 2013-10-04 17:59:59.990 UTC
constexpr int64_t k180000010 = 1380909600010;  // 2013-10-04 18:00:00.010 UTC

class FileAppenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_paths_init(dir_.file("tenvarix").c_str());
    views_reset_for_test();
  }
  void TearDown() override {
    for (FileAppender* a : {&event_log_appender(), &sip_trace_appender(), &stats_appender()}) {
      a->enabled = 0;
    }
    config_bind("");
  }

  // Writes the INI and reads the switches from it, as the main window does.
  void configure(const std::string& ini) {
    write_bytes(app_paths().ini_path, ini);
    read_log_settings(nullptr);
  }

  std::string in(const char* dir, const char* name) const {
    return read_bytes(std::string(dir) + "/" + name);
  }
  bool exists(const char* dir, const char* name) const {
    return std::filesystem::exists(std::string(dir) + "/" + name);
  }

  ScopedTimeZone utc_{"UTC"};
  FakeClock clock_{k175959990};
  TempDir dir_;
};

TEST_F(FileAppenderTest, EventLogStartsANewFileEachHour) {
  configure("[LogFile]\r\nevent=1\r\n");
  log_file_write("13/10/04 17:59:59.990  first");
  FakeClock::now_ms = k180000010;
  log_file_write("second\n");
  log_file_write("");
  const char* log = app_paths().log_dir;
  EXPECT_EQ(in(log, "log_2013_1004_1700.txt"), "13/10/04 17:59:59.990  first\r\n");
  EXPECT_EQ(in(log, "log_2013_1004_1800.txt"), "second\n\r\n");
}

TEST_F(FileAppenderTest, SipTraceCdrAndRawNamesByHour) {
  configure("[LogFile]\r\nsip=1\r\n");
  EXPECT_EQ(sip_trace_append("RX %d bytes", 12), 11);
  EXPECT_EQ(sip_trace_write("INVITE\r\n"), 8);
  FakeClock::now_ms = k180000010;
  EXPECT_EQ(sip_trace_append("%s", "abc"), 3);
  const char* sip = app_paths().sip_dir;
  EXPECT_EQ(in(sip, "sip_2013_1004_1700.txt"), "RX 12 bytes\r\nINVITE\r\n");
  EXPECT_EQ(in(sip, "sip_2013_1004_1800.txt"), "abc\r\n");

  auto cdr = [](const char* ext, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = cdr_file_append(ext, format, args);
    va_end(args);
    return n;
  };
  EXPECT_EQ(cdr(".cdr", "%d,%s", 1, "x"), 3);
  EXPECT_EQ(cdr(".raw", "[CDR]: %s", "y"), 8);
  const char* cdr_dir = app_paths().cdr_dir;
  EXPECT_EQ(in(cdr_dir, "2013_1004_1800.cdr"), "1,x\r\n");
  EXPECT_EQ(in(cdr_dir, "2013_1004_1800.raw"), "[CDR]: y\r\n");
}

TEST_F(FileAppenderTest, StatisticsFileIsDaily) {
  configure("[LogFile]\r\nStatistics=1\r\n");
  stats_append("a");
  FakeClock::now_ms = k180000010;
  stats_append("b");
  EXPECT_EQ(in(app_paths().cdr_dir, "2013_1004.stt"), "a\r\nb\r\n");
}

TEST_F(FileAppenderTest, SwitchesFromTheIni) {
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
  EXPECT_EQ(read_bytes(app_paths().ini_path),
            "[LogFile]\r\nevent=0\r\nsip=0\r\nStatistics=0\r\n"
            "[CdrFile]\r\nActive=0\r\nMaxChannel=0\r\n");
  configure("[CdrFile]\r\nActive=1\r\nMaxChannel=64\r\n");
  EXPECT_EQ(cdr_file_appender().cdr_active, 1);
  EXPECT_EQ(cdr_file_appender().cdr_max_channel, 64);
}

TEST_F(FileAppenderTest, FormattedLineIsCutAt1023) {
  configure("[LogFile]\r\nsip=1\r\n");
  const std::string long_text(2000, 'x');
  EXPECT_EQ(sip_trace_append("%s", long_text.c_str()), 1023);
  EXPECT_EQ(in(app_paths().sip_dir, "sip_2013_1004_1700.txt"), std::string(1023, 'x') + "\r\n");
}

TEST_F(FileAppenderTest, MissingDirectoryLosesTheLineOnly) {
  configure("[LogFile]\r\nevent=1\r\n");
  std::filesystem::remove_all(app_paths().log_dir);
  log_file_write("lost");
  EXPECT_FALSE(appender_write(event_log_appender(), app_paths().log_dir, "x.txt", "lost"));
  EXPECT_TRUE(appender_write(event_log_appender(), dir_.path().c_str(), "x.txt", "kept"));
  EXPECT_EQ(read_bytes(dir_.file("x.txt")), "kept\r\n");
}

}  // namespace
}  // namespace tenvarix::common
