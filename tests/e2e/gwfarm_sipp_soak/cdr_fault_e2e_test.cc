// The CDR collector under faults, seen from outside: the test plays the
// devices' CDR sockets, the program writes to a cdr folder that fills up,
// and what counts is which report gets an acknowledgement, what lands in
// the files and what /metrics and the Log say.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/ini_text.h"
#include "e2e/gwfarm_sipp_soak/farm_site.h"
#include "e2e/postgres/pg_server.h"

namespace tenvarix::soak {
namespace {

namespace fs = std::filesystem;

constexpr int kAckWaitMs = 400;  // the collector answers at once; this is slack

// A device's CDR socket: sends reports to the program's CDR port from its
// own host and waits for their acknowledgement.
class CdrDevice {
 public:
  bool open(const std::string& host, uint16_t cdr_port) {
    cdr_port_ = cdr_port;
    return peer_.open(host, 0);
  }
  // Sends one report of `id`, `ch` and `seq`; true when its acknowledgement
  // comes back. `rest` is the tail of the body ("; state=...").
  bool report(const std::string& id, int ch, int seq, const std::string& rest) {
    const std::string fields = "id=" + id + "; ch=" + std::to_string(ch) + "; seq=" + std::to_string(seq);
    if (!peer_.send("[CDR]: " + fields + "; tsec=5f5e1000" + rest, "127.0.0.1", cdr_port_)) return false;
    std::string ack;
    return peer_.receive_containing(" " + fields + ";", ack, nullptr, kAckWaitMs) &&
           ack.find("status=ACK") != std::string::npos;
  }

 private:
  e2e::UdpPeer peer_;
  uint16_t cdr_port_ = 0;
};

// The value of an unlabelled metric line "name value"; -1 when absent.
long metric_value(const std::string& metrics, const std::string& name) {
  const size_t at = metrics.find("\n" + name + " ");
  return at == std::string::npos ? -1 : atol(metrics.c_str() + at + name.size() + 2);
}

// Every line of the raw files, CR LF cut; `whole` false when a file does not
// end in CR LF (a fragment).
std::vector<std::string> raw_lines(const std::string& dir, bool& whole) {
  std::vector<std::string> lines;
  whole = services_e2e::read_lines_of(dir + "/cdr", ".raw", lines);
  return lines;
}

// How many raw lines carry the report `seq`; a line glued onto a fragment
// shows two "seq=".
int raw_lines_with_seq(const std::vector<std::string>& lines, int seq) {
  int n = 0;
  for (const std::string& line : lines) {
    if (line.find("; seq=" + std::to_string(seq) + ";") != std::string::npos) ++n;
  }
  return n;
}

bool one_report_per_line(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (line.rfind("[0]: id=", 0) != 0 || e2e::count_occurrences(line, "seq=") != 1) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// A cdr folder that fills up: a small tmpfs, mounted in a mount namespace of
// the test's own (which the program inherits), so that the test can fill it,
// read it and free it while the program runs, and nothing outside sees it.

constexpr char kDeviceId[] = "gw001";
constexpr int kTmpfsKib = 64;

class FullCdrFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
    ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
    console_port_ = e2e::free_udp_port();
    ASSERT_TRUE(site_.prepare(dir_, {.devices = 1, .channels = 2, .extra_ini = "", .console_port = console_port_}));
    cdr_dir_ = dir_.file("cdr");
    ASSERT_TRUE(fs::create_directory(cdr_dir_));
    const std::string size = "size=" + std::to_string(kTmpfsKib) + "k";
    ASSERT_EQ(mount("tmpfs", cdr_dir_.c_str(), "tmpfs", 0, size.c_str()), 0) << strerror(errno);
    mounted_ = true;
    ASSERT_TRUE(site_.launch(dir_)) << site_.program().output();
    ASSERT_TRUE(device_.open(kDeviceBase, site_.cdr_port()));
  }
  void TearDown() override {
    site_.stop_program();
    if (mounted_) umount2(cdr_dir_.c_str(), MNT_DETACH);
  }

  // Writes a filler file until the folder has no room left: a line can then
  // only go into what is left of its file's last page.
  void fill() {
    const int fd = open((cdr_dir_ + "/fill").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    close(fd);
  }
  void free_space() { ASSERT_EQ(unlink((cdr_dir_ + "/fill").c_str()), 0); }

  // Sends the report `tries` times; true when none was acknowledged.
  bool refused(int ch, int seq, const std::string& rest, int tries) {
    for (int i = 0; i < tries; ++i) {
      if (device_.report(kDeviceId, ch, seq, rest)) return false;
    }
    return true;
  }
  int write_fail_lines() const { return e2e::count_occurrences(site_.program().output(), "CDR: write fail"); }
  std::string metrics() const { return e2e::http_get(console_port_, "/metrics"); }

  e2e::TempDir dir_;
  FarmSite site_;
  CdrDevice device_;
  std::string cdr_dir_;
  uint16_t console_port_ = 0;
  bool mounted_ = false;
};

// A report whose raw line half fits: nothing of it stays, it is not
// acknowledged while the folder is full, and once there is room again its
// repetition is written once, as a line of its own.
TEST_F(FullCdrFolderTest, ALineThatHalfFitsLeavesNoFragmentAndIsWrittenOnceWhenRoomReturns) {
  // Each raw line about 560 bytes: a page holds seven.
  const std::string rest = "; try=1; state=Idle; iurl=sip:" + std::string(500, 'u') + "@127.0.2.1";
  ASSERT_TRUE(device_.report(kDeviceId, 1, 1, rest));
  fill();
  int failing = 0;
  for (int seq = 2; seq < 20 && failing == 0; ++seq) {
    if (!device_.report(kDeviceId, 1, seq, rest)) failing = seq;
  }
  ASSERT_GT(failing, 0) << "every report fitted";
  ASSERT_TRUE(refused(1, failing, rest, 3));

  bool whole = false;
  std::vector<std::string> lines = raw_lines(dir_.path(), whole);
  EXPECT_TRUE(whole) << "a fragment was left";
  EXPECT_EQ(static_cast<int>(lines.size()), failing - 1);
  EXPECT_EQ(raw_lines_with_seq(lines, failing), 0);
  EXPECT_EQ(write_fail_lines(), 1) << site_.program().output();
  EXPECT_NE(site_.program().output().find("No space left on device"), std::string::npos);
  const std::string full = metrics();
  EXPECT_EQ(metric_value(full, "tenvarix_cdr_write_failures_total"), 4) << full;  // 1 + 3 tries
  EXPECT_EQ(metric_value(full, "tenvarix_cdr_lines_total"), 0) << full;

  free_space();
  EXPECT_TRUE(device_.report(kDeviceId, 1, failing, rest));
  EXPECT_TRUE(device_.report(kDeviceId, 1, failing, rest));  // a repetition: acknowledged, not written
  EXPECT_TRUE(device_.report(kDeviceId, 1, failing + 1, rest));
  lines = raw_lines(dir_.path(), whole);
  EXPECT_TRUE(whole);
  EXPECT_EQ(static_cast<int>(lines.size()), failing + 1);
  EXPECT_EQ(raw_lines_with_seq(lines, failing), 1);
  EXPECT_TRUE(one_report_per_line(lines));

  // A new episode of failures gets its own line.
  fill();
  int second = 0;
  for (int seq = failing + 2; seq < failing + 20 && second == 0; ++seq) {
    if (!device_.report(kDeviceId, 1, seq, rest)) second = seq;
  }
  EXPECT_GT(second, 0);
  EXPECT_EQ(write_fail_lines(), 2) << site_.program().output();
}

// A closing report whose CDR line does not fit: its raw line, which did,
// is taken back, the report is not acknowledged, and its repetition once
// there is room writes the raw line and the CDR line once each.
TEST_F(FullCdrFolderTest, AClosingReportIsAcknowledgedOnlyWithItsCdrLine) {
  ASSERT_TRUE(device_.report(kDeviceId, 2, 1, "; try=1; state=LanCallin; omob=5551234"));
  ASSERT_TRUE(device_.report(kDeviceId, 2, 2, "; try=1; state=LanListen"));
  ASSERT_TRUE(device_.report(kDeviceId, 2, 3, "; try=1; state=LanEnd"));
  fill();  // the raw file's page has room; a first CDR line needs a page of its own
  EXPECT_TRUE(refused(2, 4, "; try=1; state=Ending", 3));
  bool whole = false;
  std::vector<std::string> lines = raw_lines(dir_.path(), whole);
  EXPECT_TRUE(whole);
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_EQ(cdr_lines(dir_.path()).size(), 0u);
  EXPECT_EQ(write_fail_lines(), 1) << site_.program().output();

  free_space();
  EXPECT_TRUE(device_.report(kDeviceId, 2, 4, "; try=4; state=Ending"));
  lines = raw_lines(dir_.path(), whole);
  EXPECT_TRUE(whole);
  EXPECT_EQ(lines.size(), 4u);
  EXPECT_EQ(raw_lines_with_seq(lines, 4), 1);
  const std::vector<std::string> cdrs = cdr_lines(dir_.path());
  ASSERT_EQ(cdrs.size(), 1u);
  EXPECT_EQ(cdrs[0].rfind("id=gw001; ch=2; dir=L2M; omob=5551234; tStart=5f5e1000(", 0), 0u) << cdrs[0];
  const std::string after = metrics();
  EXPECT_EQ(metric_value(after, "tenvarix_cdr_lines_total"), 1) << after;
  EXPECT_EQ(metric_value(after, "tenvarix_cdr_write_failures_total"), 3) << after;
}

// ---------------------------------------------------------------------------
// The export to PostgreSQL when the folder beside the executable is full and
// the database is away: the CDR lines are written to the hourly files (their
// own folder has room) and acknowledged, and once room and the database are
// back, the table holds every line of the files, once, the files being what
// the export reads. Its cursor beside the executable cannot be written while
// the folder is full, which costs nothing but lines sent again.

constexpr int kClosedCalls = 2000;
constexpr int kExportChannels = 8;
constexpr int kRowsWaitMs = 90000;

class FullExeFolderExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
    if (cdrdb::test::PgServer::bin_dir().empty()) GTEST_SKIP() << "PostgreSQL is not unpacked (scripts/setup.sh)";
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
    ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
    ASSERT_TRUE(pg_.create()) << pg_.why();
    // The program itself (some 20 MB, twice that in a sanitized build) must
    // fit before the folder is filled.
    const uintmax_t exe_mib = fs::file_size(TENVARIX_BINARY) >> 20;
    const std::string size = "size=" + std::to_string(exe_mib + 28) + "m";
    ASSERT_EQ(mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, size.c_str()), 0) << strerror(errno);
    exe_mounted_ = true;
    console_port_ = e2e::free_udp_port();
    const std::string ini = "[CdrDb]\nActive=1\nConninfo=" + pg_.conninfo() + "\nTable=tenvarix_cdr\n";
    ASSERT_TRUE(site_.prepare(
        dir_, {.devices = 1, .channels = kExportChannels, .extra_ini = ini, .console_port = console_port_}));
    cdr_dir_ = dir_.file("cdr");
    ASSERT_TRUE(fs::create_directory(cdr_dir_));
    ASSERT_EQ(mount("tmpfs", cdr_dir_.c_str(), "tmpfs", 0, "size=32m"), 0) << strerror(errno);
    cdr_mounted_ = true;
    ASSERT_TRUE(site_.launch(dir_)) << site_.program().output();
    ASSERT_TRUE(e2e::wait_for_file_text(site_.program().output_path(), "CdrDb: database connected", 20000))
        << site_.program().output();
    ASSERT_TRUE(device_.open(kDeviceBase, site_.cdr_port()));
  }
  void TearDown() override {
    site_.stop_program();
    if (cdr_mounted_) umount2(cdr_dir_.c_str(), MNT_DETACH);
    if (exe_mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
  }
  void fill_exe_folder() {
    const int fd = open(dir_.file("fill").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(1 << 16, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    close(fd);
    // What is left of a page or two goes too.
    const int last = open(dir_.file("fill-last").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    while (last >= 0 && write(last, "f", 1) > 0) {
    }
    if (last >= 0) close(last);
  }
  void free_exe_folder() {
    ASSERT_EQ(unlink(dir_.file("fill").c_str()), 0);
    ASSERT_EQ(unlink(dir_.file("fill-last").c_str()), 0);
  }
  // One closed call on channel `ch`: its three reports, each acknowledged.
  bool closed_call(int call) {
    const int ch = call % kExportChannels + 1;
    const int seq = 3 * (call / kExportChannels) + 1;
    return device_.report(kDeviceId, ch, seq, "; try=1; state=LanCallin; omob=555" + std::to_string(call)) &&
           device_.report(kDeviceId, ch, seq + 1, "; try=1; state=LanEnd") &&
           device_.report(kDeviceId, ch, seq + 2, "; try=1; state=Ending");
  }
  std::vector<std::string> rows() const { return pg_.column("SELECT line FROM tenvarix_cdr"); }
  std::vector<std::string> rows_when(size_t count) const {
    std::vector<std::string> got;
    for (int waited = 0; waited < kRowsWaitMs; waited += 250) {
      got = rows();
      if (got.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return got;
  }
  long lag_lines() const { return metric_value(e2e::http_get(console_port_, "/metrics"), "tenvarix_cdrdb_lag_lines"); }
  long lag_seconds() const {
    return metric_value(e2e::http_get(console_port_, "/metrics"), "tenvarix_cdrdb_lag_seconds");
  }

  cdrdb::test::PgServer pg_;
  e2e::TempDir dir_;
  FarmSite site_;
  CdrDevice device_;
  std::string cdr_dir_;
  uint16_t console_port_ = 0;
  bool exe_mounted_ = false;
  bool cdr_mounted_ = false;
};

std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_F(FullExeFolderExportTest, EveryLineOfTheFilesReachesTheTableOnceRoomAndTheDatabaseAreBack) {
  ASSERT_TRUE(pg_.stop_immediate()) << pg_.why();
  fill_exe_folder();
  for (int call = 0; call < kClosedCalls; ++call) {
    ASSERT_TRUE(closed_call(call)) << "call " << call << " was not acknowledged";
  }
  const std::vector<std::string> file_lines = cdr_lines(dir_.path());
  ASSERT_EQ(file_lines.size(), static_cast<size_t>(kClosedCalls));
  const long waiting = lag_lines();
  EXPECT_EQ(waiting, kClosedCalls) << "the lag counts the lines of the files";
  // The lines have waited since the first of them: the lag's age grows.
  long behind = lag_seconds();
  for (int waited = 0; waited < 3000 && behind < 2; waited += 100) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    behind = lag_seconds();
  }
  EXPECT_GE(behind, 2);

  free_exe_folder();
  ASSERT_TRUE(pg_.start()) << pg_.why();
  const std::vector<std::string> exported = rows_when(file_lines.size());
  EXPECT_EQ(sorted(exported), sorted(file_lines)) << "nothing lost, nothing doubled";
  for (int waited = 0; waited < 5000 && lag_lines() != 0; waited += 100) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(lag_lines(), 0);
  EXPECT_EQ(lag_seconds(), 0);

  // A kill between the inserts and the cursor's store, at its worst: the
  // program restarts with its cursor at the files' starts. Every line is
  // sent again, and the table holds each once all the same.
  EXPECT_EQ(site_.stop_program(), 0);
  std::string cursor;
  for (const auto& entry : fs::directory_iterator(cdr_dir_)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 4 && name.substr(name.size() - 4) == ".cdr") cursor += "file\t" + name + "\t0\n";
  }
  e2e::write_text_file(dir_.file("cdrdb.cursor"), cursor);
  ASSERT_TRUE(site_.launch(dir_, "stdout-2.txt")) << e2e::read_text_file(dir_.file("stdout-2.txt"));
  ASSERT_TRUE(e2e::wait_for_file_text(dir_.file("stdout-2.txt"), "CdrDb: database connected, 2000 CDR lines", 20000))
      << e2e::read_text_file(dir_.file("stdout-2.txt"));
  for (int waited = 0; waited < kRowsWaitMs && lag_lines() != 0; waited += 100) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(lag_lines(), 0);
  EXPECT_EQ(sorted(rows()), sorted(file_lines));
  EXPECT_EQ(pg_.column("SELECT count(*) FROM tenvarix_cdr WHERE seq IS NOT NULL OR cdr_file NOT LIKE '%/cdr/%.cdr'"),
            std::vector<std::string>{"0"});
}

// ---------------------------------------------------------------------------
// The table has room for every configured channel: a farm of 33 devices of
// 8 channels is 264 device/channel pairs, more than the 256 of old.

TEST(CdrTableRoomTest, EveryChannelOf33DevicesOf8IsAcknowledged) {
  if (!e2e::tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
  constexpr int kDevices = 33;
  constexpr int kChannels = 8;
  e2e::TempDir dir;
  FarmSite site;
  ASSERT_TRUE(site.start_program(dir, {kDevices, kChannels, ""})) << site.program().output();
  std::vector<CdrDevice> devices(kDevices);
  int acked = 0;
  for (int d = 0; d < kDevices; ++d) {
    char host[16];
    snprintf(host, sizeof host, "127.0.1.%d", d + 1);
    ASSERT_TRUE(devices[d].open(host, site.cdr_port()));
    char id[8];
    snprintf(id, sizeof id, "gw%03d", d + 1);
    for (int ch = 1; ch <= kChannels; ++ch) {
      SCOPED_TRACE(std::string(id) + " ch " + std::to_string(ch));
      const bool ack = devices[d].report(id, ch, 1, "; try=1; state=Idle");
      EXPECT_TRUE(ack);
      acked += ack ? 1 : 0;
    }
  }
  EXPECT_EQ(acked, kDevices * kChannels);
  // Every record holds a pair that reported a moment ago: a pair beyond the
  // configured channels finds no room.
  EXPECT_FALSE(devices[0].report("gw001", kChannels + 1, 1, "; try=1; state=Idle"));
  EXPECT_TRUE(devices[0].report("gw001", 1, 2, "; try=1; state=StandBy"));
  EXPECT_EQ(site.stop_program(), 0);
}

// ---------------------------------------------------------------------------
// Reports are taken from the configured device hosts only, unless [CdrFile]
// AnyHost is 1 (devices that report from an address of their own).

struct SenderCase {
  const char* name;
  const char* any_host;  // the INI's [CdrFile] AnyHost, nullptr when absent
  const char* host;
  bool acknowledged;
  const char* written_back;  // AnyHost's line in the INI after the run
};

const SenderCase kSenders[] = {
    {"DeviceHost", nullptr, kDeviceBase, true, "AnyHost=0"},
    {"OtherHost", nullptr, "127.0.3.1", false, "AnyHost=0"},
    {"OtherHostAnyHost0", "0", "127.0.3.1", false, "AnyHost=0"},
    {"OtherHostAnyHost1", "1", "127.0.3.1", true, "AnyHost=1"},
    {"DeviceHostAnyHost1", "1", kDeviceBase, true, "AnyHost=1"},
};

void PrintTo(const SenderCase& c, std::ostream* os) { *os << c.name; }

class CdrSenderTest : public ::testing::TestWithParam<SenderCase> {};

TEST_P(CdrSenderTest, OnlyDeviceHostsAreAcknowledgedUnlessAnyHost) {
  if (!e2e::tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
  const SenderCase& c = GetParam();
  e2e::TempDir dir;
  FarmSite site;
  ASSERT_TRUE(site.prepare(dir, {1, 2, ""}));
  if (c.any_host != nullptr) {
    std::string ini = e2e::read_text_file(dir.file("tenvarix.ini"));
    common::ini_set_value(ini, "CdrFile", "AnyHost", c.any_host);
    e2e::write_text_file(dir.file("tenvarix.ini"), ini);
  }
  ASSERT_TRUE(site.launch(dir)) << site.program().output();
  CdrDevice sender;
  ASSERT_TRUE(sender.open(c.host, site.cdr_port()));
  EXPECT_EQ(sender.report("gw001", 1, 1, "; try=1; state=LanCallin"), c.acknowledged);
  EXPECT_EQ(sender.report("gw001", 1, 1, "; try=2; state=LanCallin"), c.acknowledged);
  bool whole = false;
  EXPECT_EQ(raw_lines(dir.path(), whole).size(), c.acknowledged ? 1u : 0u);
  EXPECT_EQ(site.stop_program(), 0);
  EXPECT_NE(e2e::read_text_file(dir.file("tenvarix.ini")).find(std::string(c.written_back) + "\r\n"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Senders, CdrSenderTest, ::testing::ValuesIn(kSenders),
                         [](const ::testing::TestParamInfo<SenderCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tenvarix::soak
