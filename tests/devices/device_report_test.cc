#include "devices/device_report.h"

#include <gtest/gtest.h>

#include <string>

#include "channels/channel_table.h"
#include "channels/site_config.h"
#include "common/views.h"
#include "device_test_env.h"

namespace tenvarix::devices::test {
namespace {

// One report text and the fields the parser must take from it. An empty motion, free_flag or state
// means the parser leaves that field empty, while nullptr in signal means has_signal stays false.
struct ParseCase {
  const char* text;
  int32_t device_id;
  int32_t device_channel;  // -1: no "CH="
  const char* signal;      // nullptr: no usable "SQ="
  const char* motion;
  const char* free_flag;
  // Motion and free flag joined by "/", so RN=idle with FE=1 gives "idle/1". SMS=1 puts "SMS" in
  // place of the motion, and if either part is missing the state is empty.
  const char* state;
};

const ParseCase kParseCases[] = {
    {"###KXVOIP-REPORT:ID=10000;CH=1;SQ=23;RN=idle;SMS=0;FE=1;", 10000, 1, "23", "idle", "1", "idle/1"},
    {"###KXVOIP-REPORT:ID=10002;CH=3;SQ=9;RN=ring;FE=0;", 10002, 3, "9", "ring", "0", "ring/0"},
    {"###KXVOIP-REPORT:ID=10001;CH=2;RN=idle;SMS=1;FE=0;", 10001, 2, nullptr, "idle", "0", "SMS/0"},
    // The tag may stand anywhere; an ID before it does not count.
    {"noise ID=10009 ###KXVOIP-REPORT:ID=10001;RN=dial;FE=0;", 10001, -1, nullptr, "dial", "0", "dial/0"},
    // Fields in another order: FE= before RN=, CH= last but before nothing else.
    {"###KXVOIP-REPORT:FE=1;RN=idle;ID=10000;", 10000, -1, nullptr, "idle", "1", "idle/1"},
    // "," only, RN= last without delimiter: no motion, no state.
    {"###KXVOIP-REPORT:ID=10000,CH=1,FE=0,RN=ring", 10000, 1, nullptr, "", "0", ""},
    // The same with a CR at the end.
    {"###KXVOIP-REPORT:ID=10000,CH=1,FE=0,RN=ring\r", 10000, 1, nullptr, "ring", "0", "ring/0"},
    // ";" is tried first over the whole rest: with "," between, SQ runs to it.
    {"###KXVOIP-REPORT:ID=10000,CH=1,SQ=23,RN=ring;FE=0", 10000, 1, "23,RN=r", "ring", "0", "ring/0"},
    // "," is taken before a later CR.
    {"###KXVOIP-REPORT:ID=10000,CH=1,RN=end,FE=1\r\n", 10000, 1, nullptr, "end", "1", "end/1"},
    // Cuts: SQ 7, motion 11, free flag 1.
    {"###KXVOIP-REPORT:ID=10000;CH=1;SQ=123456789;RN=abcdefghijklmnop;FE=10;", 10000, 1, "1234567", "abcdefghijk", "1",
     "abcdefghijk/1"},
    // SQ= before CH= is not found; CH= moves the search start.
    {"###KXVOIP-REPORT:ID=10000;SQ=23;CH=1;RN=idle;FE=1;", 10000, 1, nullptr, "idle", "1", "idle/1"},
    // FE= before SMS= is not found: no free flag, no state.
    {"###KXVOIP-REPORT:ID=10000;CH=1;RN=idle;FE=1;SMS=0;", 10000, 1, nullptr, "idle", "", ""},
    // FE= at the very end: empty flag.
    {"###KXVOIP-REPORT:ID=10000;RN=idle;FE=", 10000, -1, nullptr, "idle", "", ""},
    // SMS=0 builds from the motion.
    {"###KXVOIP-REPORT:ID=10000;CH=4;RN=listen;SMS=0;FE=0;", 10000, 4, nullptr, "listen", "0", "listen/0"},
    // No digits after ID=.
    {"###KXVOIP-REPORT:ID=x;RN=idle;FE=1;", 0, -1, nullptr, "idle", "1", "idle/1"},
    // An absurd ID saturates instead of wrapping.
    {"###KXVOIP-REPORT:ID=99999999999999999999;", INT32_MAX, -1, nullptr, "", "", ""},
};

TEST(ReadDeviceReport, FieldsByTheSearchRules) {
  for (size_t i = 0; i < std::size(kParseCases); ++i) {
    const ParseCase& c = kParseCases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.text);
    // A new report for each row, so that no field left by an earlier text can satisfy a check.
    DeviceReport report;
    // Ends the test at the first refused text, since the fields would mean nothing after a
    // refusal.
    ASSERT_TRUE(read_device_report(c.text, report));
    EXPECT_EQ(report.device_id, c.device_id);
    EXPECT_EQ(report.has_channel, c.device_channel >= 0);
    // The number is compared only when the row expects one; without "CH=" only has_channel is
    // checked.
    if (c.device_channel >= 0) {
      EXPECT_EQ(report.device_channel, c.device_channel);
    }
    EXPECT_EQ(report.has_signal, c.signal != nullptr);
    if (c.signal != nullptr) {
      EXPECT_STREQ(report.signal, c.signal);
    }
    EXPECT_STREQ(report.motion, c.motion);
    EXPECT_STREQ(report.free_flag, c.free_flag);
    EXPECT_STREQ(report.state_text, c.state);
  }
}

TEST(ReadDeviceReport, RefusesTextsWithoutTagOrId) {
  const char* const texts[] = {"", "###KXVOIP-REPORT", "###KXVOIP-STATE:ID=10000;RN=idle;FE=1;",
                               "ID=10000 ###KXVOIP-REPORT:CH=1;RN=idle;FE=1;", "###kxvoip-report:ID=10000;"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    DeviceReport report;
    EXPECT_FALSE(read_device_report(text, report));
  }
}

class DeviceReportTest : public DeviceFarmTest {
 protected:
  // The base SetUp has to run first: it sets the channel count to 0 and rebuilds the status view
  // that add_channels then writes its rows into.
  void SetUp() override {
    DeviceFarmTest::SetUp();
    add_channels(5);
  }
  // Sends text from socket to the SIP port and hands it over as the server
  // loop would.
  void report_via(common::UdpSocket& socket, const std::string& text) {
    send_to_sip(socket, text);
    // Exactly one datagram must be waiting, which also shows that nothing from an earlier step was
    // handled along with this report.
    ASSERT_EQ(deliver_reports(100), 1);
  }
  // Rebuilds the whole address on each call, so a test that has zeroed the port or the host can
  // call this again to restore both.
  void enable_notify() {
    channels::SiteConfig& config = channels::site_config();
    config.notify_active = true;
    config.notify_addr = common::SockAddr{};
    config.notify_addr.sin_family = AF_INET;
    config.notify_addr.sin_addr.s_addr = htonl(0x7f002001);  // 127.0.32.1
    config.notify_addr.sin_port = htons(bound_port(notify_receiver_));
  }
};

// The ID picks the channel, 10000 being index 0. CH=7 is only stored as the device's own channel
// number and plays no part in that choice.
TEST_F(DeviceReportTest, ReportUpdatesItsChannel) {
  report_via(devices_[0], "###KXVOIP-REPORT:ID=10000;CH=7;SQ=23;RN=idle;FE=1;");
  const channels::ChannelRecord& record = channels::channel_record(0);
  EXPECT_EQ(state_of(0), "idle/1");
  EXPECT_EQ(record.idle.load(), 1);
  EXPECT_EQ(record.answered.load(), 1);
  EXPECT_EQ(record.device_channel.load(), 7);
  EXPECT_EQ(record.report_port.load(), bound_port(devices_[0]));
  EXPECT_EQ(common::view_cell(common::ViewId::kStatus, 0, 5), "23");
  EXPECT_EQ(common::view_cell(common::ViewId::kStatus, 0, 6), "idle/1");
}

// Without FE= there is no state, so the state text and answered stay as they were, but the signal,
// device channel and sender port are still taken over.
TEST_F(DeviceReportTest, SignalWithoutFreeFlagLeavesTheState) {
  report_via(devices_[1], "###KXVOIP-REPORT:ID=10001;CH=2;SQ=17;RN=ring;");
  const channels::ChannelRecord& record = channels::channel_record(1);
  EXPECT_EQ(common::view_cell(common::ViewId::kStatus, 1, 5), "17");
  EXPECT_EQ(state_of(1), "");
  EXPECT_EQ(record.answered.load(), 0);
  EXPECT_EQ(record.device_channel.load(), 2);
  EXPECT_EQ(record.report_port.load(), bound_port(devices_[1]));
}

// Covers both edges of the range and a missing ID: with five channels, 9999 is one below the first
// and 10005 one above the last. Every channel is checked, so a report applied to the wrong one
// would show too.
TEST_F(DeviceReportTest, ReportsNamingNoChannelChangeNothing) {
  const char* const texts[] = {
      "###KXVOIP-REPORT:ID=9999;CH=1;RN=idle;FE=1;",
      "###KXVOIP-REPORT:ID=10005;CH=1;RN=idle;FE=1;",  // 10000 + channel_count
      "###KXVOIP-REPORT:CH=1;RN=idle;FE=1;",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    report_via(devices_[0], text);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(state_of(i), "");
      EXPECT_EQ(channels::channel_record(i).report_port.load(), 0);
      EXPECT_EQ(channels::channel_record(i).device_channel.load(), 0);
    }
  }
}

// Only the channel's own device host may change it; the port may differ.
TEST_F(DeviceReportTest, ReportFromAnotherHostIsIgnored) {
  common::UdpSocket stranger = bind_loopback("127.0.99.1");
  report_via(stranger, "###KXVOIP-REPORT:ID=10000;CH=1;SQ=5;RN=idle;FE=1;");
  report_via(devices_[1], "###KXVOIP-REPORT:ID=10000;CH=1;SQ=5;RN=idle;FE=1;");
  EXPECT_EQ(state_of(0), "");
  EXPECT_EQ(channels::channel_record(0).report_port.load(), 0);
  // "-" is the placeholder that add_channels put in this column.
  EXPECT_EQ(common::view_cell(common::ViewId::kStatus, 0, 5), "-");

  // devices_[0] still holds its own port on this host, so the system has to give this socket a
  // different one.
  common::UdpSocket same_host_other_port = bind_loopback("127.0.31.1");
  report_via(same_host_other_port, "###KXVOIP-REPORT:ID=10000;CH=1;RN=idle;FE=1;");
  EXPECT_EQ(state_of(0), "idle/1");
  EXPECT_EQ(channels::channel_record(0).report_port.load(), bound_port(same_host_other_port));
}

TEST_F(DeviceReportTest, ReportInMessageBodyUpdatesChannelThree) {
  const std::string body = "###KXVOIP-REPORT:ID=10002;CH=3;SQ=31;RN=ring;FE=0;";
  const std::string message =
      "MESSAGE sip:127.0.0.1:5060 SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 127.0.31.3:5064;branch=z9hG4bK-1\r\n"
      "From: <sip:127.0.31.3:5064>;tag=1\r\n"
      "To: <sip:127.0.0.1:5060>\r\n"
      "Call-ID: abc\r\n"
      "CSeq: 1 MESSAGE\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  report_via(devices_[2], message);
  EXPECT_EQ(state_of(2), "ring/0");
  EXPECT_EQ(channels::channel_record(2).device_channel.load(), 3);
  EXPECT_EQ(channels::channel_record(2).report_port.load(), bound_port(devices_[2]));
  EXPECT_EQ(common::view_cell(common::ViewId::kStatus, 2, 5), "31");
}

// The second report changes nothing in the channel, yet it must send a notification as well: they
// follow reports, not state changes.
TEST_F(DeviceReportTest, NotifyDatagramForEveryAppliedReport) {
  enable_notify();
  const std::string report = "###KXVOIP-REPORT:ID=10004;CH=5;RN=ring;FE=0;";
  report_via(devices_[4], report);
  report_via(devices_[4], report);
  const std::vector<Datagram> got = drain(notify_receiver_, 100);
  ASSERT_EQ(got.size(), 2u);
  for (const Datagram& d : got) {
    EXPECT_EQ(d.text, "$$$$$[QL-640]:\r\nChannel=5\r\nMotion=ring\r\nFree=0\r\n");
    EXPECT_EQ(d.from.sin_port, sip_addr().sin_port);  // sent from the SIP port
    EXPECT_EQ(d.from.sin_addr.s_addr, sip_addr().sin_addr.s_addr);
  }
}

// Each of the four reports fails one condition: notify switched off, port 0, address 0, and no FE=
// and so no state. enable_notify in between restores the settings, so that only one condition is
// missing at a time.
TEST_F(DeviceReportTest, NoNotifyWhenOffIncompleteOrStateless) {
  const std::string report = "###KXVOIP-REPORT:ID=10004;CH=5;RN=ring;FE=0;";
  report_via(devices_[4], report);  // [NotifyTo] Active = 0
  enable_notify();
  channels::site_config().notify_addr.sin_port = 0;
  report_via(devices_[4], report);
  enable_notify();
  channels::site_config().notify_addr.sin_addr.s_addr = 0;
  report_via(devices_[4], report);
  enable_notify();
  report_via(devices_[4], "###KXVOIP-REPORT:ID=10004;CH=5;RN=ring;");  // no state
  EXPECT_TRUE(drain(notify_receiver_, 50).empty());
}

}  // namespace
}  // namespace tenvarix::devices::test
