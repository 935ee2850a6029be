// The CDR server thread on a loopback port: start rows, acknowledgements.
#include <poll.h>

#include <ostream>
#include <string>

#include "cdr/cdr_server.h"
#include "cdr/cdr_settings.h"
#include "cdr_test_env.h"
#include "channels/channel_table.h"
#include "common/clock.h"
#include "common/config_store.h"
#include "common/test_support.h"
#include "common/udp_socket.h"
#include "common/views.h"
#include "common/worker_thread.h"
#include "sipmsg/ip_address.h"

namespace tenvarix::cdr::test {
namespace {

// The log texts and the Set view checks below spell this number out as 25020, so they must change
// with it.
constexpr uint16_t kTestPort = 25020;
constexpr int kReplyWaitMs = 2000;

// The device of the site's one channel reports from 127.0.0.1.
class CdrServerTest : public CdrTestEnv {
 protected:
  std::string ini_text() const override {
    return "[My]\r\nIP=127.0.0.1\r\n[CdrFile]\r\nIP=127.0.0.1\r\nPort=" + std::to_string(kTestPort) + "\r\n" +
           extra_cdr_keys();
  }
  virtual std::string extra_cdr_keys() const { return ""; }
  virtual const char* device_host() const { return "127.0.0.1"; }

  // The order matters: the base SetUp binds the INI from which the server takes its port, and the
  // site is in place before the thread starts, so the first report already meets a known device
  // host.
  void SetUp() override {
    CdrTestEnv::SetUp();
    channels::set_channel_count(1);
    channels::set_channel_site(0, "127.0.0.1", "5060", "", 0);
    ASSERT_TRUE(common::worker_start(worker_, &cdr_server_run));
    ASSERT_TRUE(device_.open());
    // Port 0 lets the system choose a free one; the sender check looks at the host alone.
    ASSERT_TRUE(device_.bind(device_host(), 0));
    sipmsg::make_sockaddr(server_, htonl(INADDR_LOOPBACK), kTestPort);
    // The thread logs its start line once the socket is bound.
    for (int i = 0; i < 500 && log_has("Start CDR Server (port 25020)") < 0; ++i) {
      // At most 500 sleeps of 2 ms, about one second. A report sent before the bind would be lost.
      common::sleep_ms(2);
    }
    ASSERT_GE(log_has("Start CDR Server (port 25020)"), 0);
  }

  // The worker stops first because it relies on the directory and the clock hooks that the base
  // TearDown takes away.
  void TearDown() override {
    common::worker_stop(worker_);
    channels::channel_table_reset_for_test();
    CdrTestEnv::TearDown();
  }

  // Compares the whole message cell and returns its row, which may be 0, so callers must test
  // against 0 and not for truth.
  static int log_has(const std::string& text) {
    for (int row = 0; row < common::view_row_count(common::ViewId::kLog); ++row) {
      if (common::view_cell(common::ViewId::kLog, row, 2) == text) return row;
    }
    return -1;
  }

  void send(const std::string& text) {
    ASSERT_EQ(device_.send_to(text.data(), text.size(), server_), static_cast<int>(text.size()));
  }

  // The next reply, "" when none comes within the wait.
  std::string next_reply() {
    // Waits until the socket is readable, so a missing reply costs two seconds instead of blocking
    // the test for good.
    pollfd p{device_.fd(), POLLIN, 0};
    if (poll(&p, 1, kReplyWaitMs) != 1) return "";
    char buf[4096];
    common::SockAddr from{};
    const int n = device_.receive(buf, sizeof buf, &from);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }

  common::WorkerThread worker_;
  common::UdpSocket device_;
  common::SockAddr server_{};
};

TEST_F(CdrServerTest, ListsItsPortAndAnyHostInTheSetView) {
  // The export's [CdrDb] rows follow once the server has started, maybe
  // after this look: the group is found by its first cell.
  const int rows = common::view_row_count(common::ViewId::kSet);
  int at = 0;
  while (at < rows && common::view_cell(common::ViewId::kSet, at, 0) != "[CdrFile]") ++at;
  ASSERT_LE(at + 3, rows);
  EXPECT_EQ(common::view_cell(common::ViewId::kSet, at, 1), "Port");
  EXPECT_EQ(common::view_cell(common::ViewId::kSet, at, 2), "25020");
  EXPECT_EQ(common::view_cell(common::ViewId::kSet, at + 1, 0), "");
  EXPECT_EQ(common::view_cell(common::ViewId::kSet, at + 1, 1), "AnyHost");
  EXPECT_EQ(common::view_cell(common::ViewId::kSet, at + 1, 2), "0");
  EXPECT_EQ(common::view_cell(common::ViewId::kSet, at + 2, 1), "");
  EXPECT_NE(read_file(common::config_path()).find("AnyHost=0\r\n"), std::string::npos);
}

// Datagrams that get no answer are each followed by a valid report: the
// server answers in arrival order, so the next reply must be that report's.
TEST_F(CdrServerTest, AnswersOnlyWhatItCouldPlace) {
  const char* const silent[] = {
      "[CDR]:id=gw; ch=1; seq=9; tsec=1", "[cdr]: id=gw; ch=1; seq=9; tsec=1", "[CDR]: id=gw; ch=1; seq=9",
      "[CDR]: ch=1; seq=9; tsec=1",       "[CDR]: id=; ch=1; seq=9; tsec=1",
  };
  int seq = 0;
  for (const char* text : silent) {
    SCOPED_TRACE(text);
    send(text);
    ++seq;
    send("[CDR]: id=gw; ch=1; seq=" + std::to_string(seq) + "; tsec=1");
    EXPECT_EQ(next_reply(), "[CDR]:  id=gw; ch=1; seq=" + std::to_string(seq) + "; status=ACK\r\n");
  }
}

TEST_F(CdrServerTest, NewRepeatedAndRetriedReports) {
  const struct {
    const char* text;
    const char* ack;
  } steps[] = {
      {"[CDR]: id=QL1; ch=2; seq=5; tsec=1000; state=LanCallin", "[CDR]:  id=QL1; ch=2; seq=5; status=ACK\r\n"},
      {"[CDR]: id=QL1; ch=2; seq=5; tsec=1000; state=LanCallin", "[CDR]:  id=QL1; ch=2; seq=5; status=ACK\r\n"},
      {"[CDR]: id=QL1; ch=2; seq=6; try=3; tsec=1001; state=Ending",
       "[CDR]:  id=QL1; ch=2; seq=6; ntry=3; status=ACK\r\n"},
      {"[CDR]: id=QL1; ch=2; seq=6; try=3; tsec=1001; state=Ending", "[CDR]:  id=QL1; ch=2; seq=6; status=ACK\r\n"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.text);
    send(s.text);
    EXPECT_EQ(next_reply(), s.ack);
  }
  EXPECT_EQ(cdr_file(kPinnedCdrFile),
            "id=QL1; ch=2; dir=L2M; tStart=00001000(1970/01/01 01:08:16); state=LanCallin\r\n");
}

// A report the table already holds is answered as a repeat; after a restart
// of the server the same report is new again, whichever thread started first.
TEST_F(CdrServerTest, EveryStartBeginsWithAnEmptyTable) {
  const std::string report = "[CDR]: id=QL1; ch=2; seq=6; try=3; tsec=1001; state=LanCallin";
  const std::string new_ack = "[CDR]:  id=QL1; ch=2; seq=6; ntry=3; status=ACK\r\n";
  send(report);
  EXPECT_EQ(next_reply(), new_ack);
  send(report);
  EXPECT_EQ(next_reply(), "[CDR]:  id=QL1; ch=2; seq=6; status=ACK\r\n");

  common::worker_stop(worker_);
  // Counted while the server is stopped, so the new start line must land at index rows; a search
  // by text would find the line of the first start.
  const int rows = common::view_row_count(common::ViewId::kLog);
  ASSERT_TRUE(common::worker_start(worker_, &cdr_server_run));
  for (int i = 0; i < 500 && common::view_row_count(common::ViewId::kLog) == rows; ++i) {
    common::sleep_ms(2);
  }
  ASSERT_EQ(common::view_cell(common::ViewId::kLog, rows, 2), "Start CDR Server (port 25020)");
  send(report);
  EXPECT_EQ(next_reply(), new_ack);
}

// The start of the big text is a valid report by itself. Had it been cut to fit and handled, the
// first reply would name id=big instead of gw.
TEST_F(CdrServerTest, OversizedDatagramIsDroppedWhole) {
  send("[CDR]: id=big; ch=1; seq=1; tsec=1; iname=" + std::string(2100, 'n'));
  send("[CDR]: id=gw; ch=1; seq=1; tsec=1");
  EXPECT_EQ(next_reply(), "[CDR]:  id=gw; ch=1; seq=1; status=ACK\r\n");
}

std::string report_of(int ch, int tries) {
  return "[CDR]: id=gw; ch=" + std::to_string(ch) + "; seq=1;" +
         (tries > 1 ? " try=" + std::to_string(tries) + ";" : "") + " tsec=1; state=LanCallin";
}
std::string raw_line_of(int ch) {
  return "[" + std::to_string(ch - 1) + "]: id=gw; ch=" + std::to_string(ch) + "; seq=1; tsec=1; state=LanCallin\r\n";
}

// More reports than one turn takes, sent at once: each is answered once, in
// arrival order, and has its raw line once, in the same order.
TEST_F(CdrServerTest, ABurstIsAnsweredInOrderWithEveryLineOnce) {
  constexpr int kReports = 80;
  std::string lines;
  for (int ch = 1; ch <= kReports; ++ch) {
    send(report_of(ch, 1));
    lines += raw_line_of(ch);
  }
  for (int ch = 1; ch <= kReports; ++ch) {
    ASSERT_EQ(next_reply(), "[CDR]:  id=gw; ch=" + std::to_string(ch) + "; seq=1; status=ACK\r\n");
  }
  EXPECT_EQ(cdr_file(kPinnedRawFile), lines);
}

// A full disk in the middle of a turn: the reports whose lines are on file
// are answered, the others not, and their repetitions are taken as new once
// there is room again: no line lost, none twice.
TEST_F(CdrServerTest, LinesRefusedInATurnAreWrittenByTheRepetition) {
  constexpr int kReports = 9;
  constexpr int kRoom = 4;
  std::string lines;
  for (int ch = 1; ch <= kReports; ++ch) lines += raw_line_of(ch);
  {
    common::testing::FileSizeLimit limit(kRoom * raw_line_of(1).size() + raw_line_of(1).size() / 2);
    for (int ch = 1; ch <= kReports; ++ch) send(report_of(ch, 1));
    for (int ch = 1; ch <= kRoom; ++ch) {
      EXPECT_EQ(next_reply(), "[CDR]:  id=gw; ch=" + std::to_string(ch) + "; seq=1; status=ACK\r\n");
    }
    EXPECT_EQ(next_reply(), "");
    EXPECT_EQ(cdr_file(kPinnedRawFile), lines.substr(0, kRoom * raw_line_of(1).size()));
  }
  for (int ch = kRoom + 1; ch <= kReports; ++ch) {
    send(report_of(ch, 2));
    EXPECT_EQ(next_reply(), "[CDR]:  id=gw; ch=" + std::to_string(ch) + "; seq=1; ntry=2; status=ACK\r\n");
  }
  std::string repeated;
  for (int ch = 1; ch <= kReports; ++ch) {
    std::string line = raw_line_of(ch);
    if (ch > kRoom) line.replace(line.find(" tsec"), 0, " try=2;");
    repeated += line;
  }
  EXPECT_EQ(cdr_file(kPinnedRawFile), repeated);
}

// A sender that is no device host: answered only with [CdrFile] AnyHost=1,
// and the first refusal says why in the Log.
struct SenderCase {
  const char* name;
  const char* keys;  // [CdrFile] keys besides IP and Port
  bool answered;
};

void PrintTo(const SenderCase& c, std::ostream* os) { *os << c.name; }

// SetUp reads the source address and the extra keys through virtual functions, so these two
// overrides are enough to rerun the whole server setup as a foreign sender.
class CdrForeignSender : public CdrServerTest, public ::testing::WithParamInterface<SenderCase> {
 protected:
  std::string extra_cdr_keys() const override { return GetParam().keys; }
  const char* device_host() const override { return "127.0.0.2"; }
};

TEST_P(CdrForeignSender, IsAnsweredOnlyWithAnyHost) {
  const SenderCase& c = GetParam();
  for (int seq = 1; seq <= 2; ++seq) {
    send("[CDR]: id=gw; ch=1; seq=" + std::to_string(seq) + "; tsec=1; state=LanCallin");
    EXPECT_EQ(next_reply(), c.answered ? "[CDR]:  id=gw; ch=1; seq=" + std::to_string(seq) + "; status=ACK\r\n" : "");
  }
  EXPECT_EQ(cdr_file(kPinnedRawFile).empty(), !c.answered);
  const std::string refusal = "CDR: report from 127.0.0.2 dropped: not a device host ([CdrFile] AnyHost=1 takes any)";
  EXPECT_EQ(log_has(refusal) >= 0, !c.answered);
}

// AnyHost=2 counts as off: of the values tried here, 1 alone opens the server to other hosts.
INSTANTIATE_TEST_SUITE_P(Senders, CdrForeignSender,
                         ::testing::Values(SenderCase{"Default", "", false},
                                           SenderCase{"AnyHost0", "AnyHost=0\r\n", false},
                                           SenderCase{"AnyHost2", "AnyHost=2\r\n", false},
                                           SenderCase{"AnyHost1", "AnyHost=1\r\n", true}),
                         [](const ::testing::TestParamInfo<SenderCase>& info) { return std::string(info.param.name); });

class CdrPortSetting : public CdrTestEnv, public ::testing::WithParamInterface<const char*> {
 protected:
  std::string ini_text() const override { return std::string("[CdrFile]\r\nPort=") + GetParam() + "\r\n"; }
};

// read_cdr_settings is called directly, with no server thread. The settings and the Set view get
// 5020, while the INI keeps the value it was given.
TEST_P(CdrPortSetting, OutOfRangePortRunsOn5020AndTheFileKeepsIt) {
  const CdrSettings settings = read_cdr_settings();
  EXPECT_EQ(settings.port, kDefaultCdrPort);
  EXPECT_STREQ(settings.ip, "");
  const std::string ini = read_file(common::config_path());
  EXPECT_NE(ini.find(std::string("Port=") + GetParam()), std::string::npos) << ini;
  const int rows = common::view_row_count(common::ViewId::kSet);
  EXPECT_EQ(common::view_cell(common::ViewId::kSet, rows - 3, 2), "5020");
}

// 65521 fits in 16 bits and is still refused, so the upper limit lies below the largest UDP port,
// 65535.
INSTANTIATE_TEST_SUITE_P(Ports, CdrPortSetting, ::testing::Values("0", "65521", "-4"));

}  // namespace
}  // namespace tenvarix::cdr::test
