/*
 * Feeds INI texts to the site loader and checks what comes out in each place it reports to: the
 * SiteConfig values, the rows of the Set and Status views, the log lines and the INI file itself.
 * Each test writes its INI first, then calls discover_own_address or load_site_configuration, and
 * only then reads results. Many tests pin the difference between the value in force and the value
 * shown or kept, since a number out of range is often replaced in memory while the operator's text
 * stays. Tests that loop over cases reset the views before each pass.
 */
#include "channels/site_config.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "channels/channel_table.h"
#include "common/views.h"
#include "routing/routing_test_env.h"

namespace tenvarix::channels::test {
namespace {

using namespace routing::test;  // the shared fixture and peers

class SiteConfigTest : public RoutingTest {
 protected:
  // [My] IP on loopback and every address the defaults would name replaced.
  static std::string loopback_site(const std::string& extra) {
    // The extra text lands behind [SIP302], so it has to open its own section; a bare key would be
    // read as one of that section.
    return "[My]\r\nIP=127.0.0.1\r\n[NotifyTo]\r\nURL=127.0.0.9\r\n[SIP302]\r\nContactURI=127.0.0.8:5060\r\n" + extra;
  }
  // A row is its cells joined by '|'. An empty first cell belongs to a setting listed under the
  // section named further up, as "|vPeerVer|2" below "[Info]|Total|1".
  bool has_row(const std::string& row) const {
    const auto rows = set_rows();
    return std::find(rows.begin(), rows.end(), row) != rows.end();
  }
  // The index counts from 0 while the INI keys count from 1, so host_of(624) is the address of key
  // 625.
  std::string host_of(int index) const {
    char text[kHostTextSize];
    channel_copy_device_host(index, text, sizeof text);
    return text;
  }
};

TEST_F(SiteConfigTest, OwnAddressInLoopbackNamespace) {
  // No IP key is given, so the address has to be found from the machine. Port 70000 lies above
  // 65535, and 5060 is used in its place.
  write_ini("[My]\r\nPort=70000\r\n");
  ASSERT_TRUE(discover_own_address());
  const SiteConfig& site = site_config();
  EXPECT_STREQ(site.own_ip, "127.0.0.1");
  EXPECT_EQ(site.own_port, 5060);
  EXPECT_STREQ(site.own_address, "127.0.0.1:5060");
  EXPECT_STREQ(site.uri_host_ex, "127.0.0.1:5060");
  EXPECT_STREQ(site.uri_host_ql, "127.0.0.1:5060");
  // The row repeats the configured 70000, not the 5060 in force.
  EXPECT_TRUE(has_row("[My]|Port|70000"));
  EXPECT_TRUE(has_row("|SipURIex|"));
  EXPECT_TRUE(logged("List Machine IP:"));
  EXPECT_TRUE(logged(" -  127.0.0.1"));
  EXPECT_TRUE(logged("Got my address = 127.0.0.1"));
  EXPECT_TRUE(logged("Auto Generate [my]SipURIex=127.0.0.1:5060"));
  EXPECT_TRUE(logged("Auto Generate [my]SipURIql=127.0.0.1:5060"));
  EXPECT_EQ(common::status_bar_snapshot().parts[1], "127.0.0.1");
  EXPECT_NE(read_ini().find("Port=70000"), std::string::npos);
}

TEST_F(SiteConfigTest, CustomUriHostsAreKeptAsConfigured) {
  TENVARIX_NEED_NETJAIL();
  // The .invalid domain is reserved and does not resolve, so the second URI host takes the failed
  // lookup path. The first is numeric and passes through unchanged.
  write_ini("[My]\r\nIP=127.0.0.5\r\nPort=5070\r\nSipURIex=127.0.0.6:5999\r\nSipURIql=no-such-host.invalid\r\n");
  ASSERT_TRUE(discover_own_address());
  const SiteConfig& site = site_config();
  EXPECT_STREQ(site.own_ip, "127.0.0.5");
  EXPECT_STREQ(site.own_address, "127.0.0.5:5070");
  EXPECT_STREQ(site.uri_host_ex, "127.0.0.6:5999");
  // A failed lookup brings a warning but does not discard the configured text.
  EXPECT_STREQ(site.uri_host_ql, "no-such-host.invalid");
  EXPECT_TRUE(logged("Custom [My]SipURIex=127.0.0.6:5999 > DNS > 127.0.0.6:5999.\n"));
  EXPECT_TRUE(logged("WARNING: Custom [My]SipURIql=no-such-host.invalid can't get a IP address from DNS !!\n"));
}

TEST_F(SiteConfigTest, ChannelCountRangeRules) {
  // With 4 channels set beforehand, 2000 and 1025 are refused and leave 4. A negative total
  // becomes 0 and loading still succeeds, while a plain 0 makes loading fail.
  static const struct {
    const char* total;
    bool loaded;
    int count;
  } cases[] = {{"2000", true, 4}, {"1025", true, 4}, {"-3", true, 0}, {"0", false, 0}, {"2", true, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    // Channel hosts keep their defaults: only texts, nothing is sent in this test.
    reset_views();
    write_ini(loopback_site("[Info]\r\nTotal=" + std::string(c.total) + "\r\n"));
    // Set again in each pass, because an earlier case may have changed the count; otherwise a
    // refused total could not be told from an accepted one.
    set_channel_count(4);
    EXPECT_EQ(load_site_configuration(), c.loaded);
    EXPECT_EQ(channel_count(), c.count);
    EXPECT_NE(read_ini().find("Total=" + std::string(c.total)), std::string::npos);
    EXPECT_TRUE(has_row(std::string("[Info]|Total|") + c.total));
    // The message goes with the failed load, not with a count of 0: "-3" also ends with no
    // channels but must not log it. The "2" case after "0" also relies on no log line surviving
    // the reset.
    EXPECT_EQ(logged("Total device = 0, SIP server stopped."), !c.loaded);
  }
}

TEST_F(SiteConfigTest, ChannelValuesAndStatusRows) {
  write_ini(
      loopback_site("[Info]\r\nTotal=3\r\n"
                    "[VoipIP]\r\n1=gateway.example\r\n2=127.2\r\n3=127.0.2.3\r\n"
                    "[MobileMode]\r\n1=2\r\n2=1\r\n"
                    "[MobileNum]\r\n1=0912345678\r\n"
                    "[SipPort]\r\n3=123456789\r\n"));
  ASSERT_TRUE(load_site_configuration());
  // The name gateway.example gives no usable address here, and the channel gets the broadcast
  // address as its host.
  EXPECT_EQ(host_of(0), "255.255.255.255");
  // "127.2" is the short dotted form, whose last number fills the remaining three bytes:
  // 127.0.0.2.
  EXPECT_EQ(host_of(1), "127.0.0.2");
  // Mode 2 is not accepted and reads as 0; mode 1 is kept.
  EXPECT_EQ(channel_record(0).mobile_mode.load(), 0);
  EXPECT_EQ(channel_record(1).mobile_mode.load(), 1);
  // Channels 1 and 2 have no [SipPort] entry and get 5060 and 5062. The third port has nine digits
  // and the cell shows the first eight, while the channel record checked below keeps all nine.
  static const char* const rows[][8] = {
      {" 1", "0", "0912345678", "255.255.255.255", "5060", "-", "-s-", "-r-"},
      {" 2", "1", "", "127.0.0.2", "5062", "-", "-s-", "-r-"},
      {" 3", "0", "", "127.0.2.3", "12345678", "-", "-s-", "-r-"},
  };
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    for (int column = 0; column < 8; ++column) {
      EXPECT_EQ(common::view_cell(common::ViewId::kStatus, row, column), rows[row][column]);
    }
  }
  char port[kPortTextSize];
  channel_copy_device_port_text(2, port, sizeof port);
  EXPECT_STREQ(port, "123456789");
  // Each channel starts with 16 random hex digits as its Call-ID.
  char call_id[kCallIdSize];
  channel_copy_call_id(0, call_id, sizeof call_id);
  EXPECT_EQ(std::string(call_id).find_first_not_of("0123456789abcdef"), std::string::npos);
  // The character check above would also pass for an empty text, so the length is checked as well.
  EXPECT_EQ(std::string(call_id).size(), 16u);
  EXPECT_NE(log_files().find("255.255.255.255  5060  -  -s-  -r-  "), std::string::npos);
}

// Eight channels share one device address, and the next device is two addresses further. Index 623
// is in group 623 / 8 = 77, giving 100 + 2 * 77 = 254; index 624 is in group 78, giving 256, which
// carries into the third octet as 192.168.1.0.
TEST_F(SiteConfigTest, DefaultDeviceAddressesCarryAcrossOctets) {
  // Only the written-back texts are checked: nothing is sent to them.
  write_ini(loopback_site("[Info]\r\nTotal=626\r\n"));
  ASSERT_TRUE(load_site_configuration());
  EXPECT_EQ(host_of(0), "192.168.0.100");
  EXPECT_EQ(host_of(8), "192.168.0.102");
  EXPECT_EQ(host_of(623), "192.168.0.254");
  EXPECT_EQ(host_of(624), "192.168.1.0");
  const std::string ini = read_ini();
  EXPECT_NE(ini.find("625=192.168.1.0"), std::string::npos);
  // Ports rise by 2 within a device and start over with the next: key 8 gets 5060 + 2 * 7 = 5074,
  // key 9 gets 5060 again.
  EXPECT_NE(ini.find("\n9=5060"), std::string::npos);
  EXPECT_NE(ini.find("\n8=5074"), std::string::npos);
}

TEST_F(SiteConfigTest, AllBusyCustomStatusValidation) {
  // StandardStatus 9999 asks for the custom text. That text needs a three-digit code from 400 to
  // 699 followed by a space; a malformed one forces 600, whereas a missing key falls back to the
  // 406 text and keeps 9999.
  static const struct {
    const char* custom;  // nullptr: key missing
    int status;
    const char* text;
  } cases[] = {
      {"480 Temporarily Unavailable", 9999, "480 Temporarily Unavailable"},
      {nullptr, 9999, "406 Not Acceptable"},
      {"48", 600, nullptr},
      {"399 Low", 600, nullptr},
      {"700 High", 600, nullptr},
      {"480-Busy", 600, nullptr},
      {"4800 Busy", 600, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.custom != nullptr ? c.custom : "(missing)");
    std::string busy = "[AllBusy]\r\nStandardStatus=9999\r\n";
    if (c.custom != nullptr) busy += "CustomStatus=" + std::string(c.custom) + "\r\n";
    reset_views();
    write_ini(loopback_site("[Info]\r\nTotal=1\r\n[VoipIP]\r\n1=127.0.2.1\r\n" + busy));
    ASSERT_TRUE(load_site_configuration());
    EXPECT_EQ(site_config().all_busy_status, c.status);
    if (c.text != nullptr) {
      EXPECT_STREQ(site_config().all_busy_text, c.text);
    }
    EXPECT_EQ(logged("[AllBusy] CustomStatus error!! force StandardStatus to 600."), c.text == nullptr);
  }
}

TEST_F(SiteConfigTest, RoutingSettingsAndTheirRows) {
  write_ini(
      "[My]\r\nIP=127.0.0.1\r\n[SIP302]\r\nContactURI=127.0.0.8:5060\r\nMaxForwards=12\r\n"
      "[Info]\r\nTotal=1\r\nvPeerVer=2\r\n[VoipIP]\r\n1=127.0.2.1\r\n"
      "[AllBusy]\r\nStandardStatus=302\r\n"
      "[Replace]\r\nTrying=1\r\nContact=2\r\n"
      "[NotifyTo]\r\nActive=1\r\nURL=127.0.0.9:6000\r\nPort=70000\r\n"
      "[SmsPbx]\r\nTotal=2\r\n1=127.0.3.1\r\n2=127.0.3.2:5090\r\n");
  ASSERT_TRUE(load_site_configuration());
  const SiteConfig& site = site_config();
  EXPECT_EQ(site.poll_protocol, 2);
  EXPECT_EQ(site.all_busy_status, 302);
  EXPECT_EQ(site.redirect_max_forwards, 12);
  EXPECT_TRUE(logged("[SIP302] zContactURI = '127.0.0.8:5060'."));
  EXPECT_TRUE(site.trying_first);
  EXPECT_FALSE(site.replace_contact);
  EXPECT_TRUE(site.notify_active);
  // Port=70000 is out of range and becomes 5040. The port written in the URL is separate and
  // decides the address, hence 6000 in the next check.
  EXPECT_EQ(site.notify_port, 5040);
  EXPECT_EQ(ntohs(site.notify_addr.sin_port), 6000);
  for (const char* row : {"[Info]|Total|1", "|vPeerVer|2", "[Replace]|Trying|1", "|Contact|2", "[NotifyTo]|Active|1",
                          "|URL|127.0.0.9:6000", "|Port|70000", "|IP:Port|127.0.0.9:6000", "[SmsPbx]|Total|2",
                          "|Url|127.0.3.1", "|Url|127.0.3.2:5090"}) {
    EXPECT_TRUE(has_row(row)) << row;
  }
  EXPECT_EQ(sms_pbx_count(), 2);
  // An entry without a port matches a sender on any port tried, here 40000. An entry with a port
  // matches that port alone, so 5091 is refused below.
  EXPECT_TRUE(is_sms_pbx(loopback_addr("127.0.3.1", 40000)));
  EXPECT_TRUE(is_sms_pbx(loopback_addr("127.0.3.2", 5090)));
  EXPECT_FALSE(is_sms_pbx(loopback_addr("127.0.3.2", 5091)));
}

TEST_F(SiteConfigTest, OutOfRangeSmsPbxTotalAndUnresolvedNotify) {
  TENVARIX_NEED_NETJAIL();
  write_ini(
      "[My]\r\nIP=127.0.0.1\r\n[SIP302]\r\nContactURI=127.0.0.8:5060\r\n[Info]\r\nTotal=1\r\n"
      "[VoipIP]\r\n1=127.0.2.1\r\n[SmsPbx]\r\nTotal=5\r\n[NotifyTo]\r\nURL=no-such-host.invalid\r\n");
  ASSERT_TRUE(load_site_configuration());
  EXPECT_EQ(sms_pbx_count(), 0);
  // Unlike [Info] Total, this row shows the corrected count, while the file keeps the operator's
  // 5.
  EXPECT_TRUE(has_row("[SmsPbx]|Total|0"));
  EXPECT_TRUE(has_row("|IP:Port|0.0.0.0:0"));
  EXPECT_NE(read_ini().find("Total=5"), std::string::npos);
}

}  // namespace
}  // namespace tenvarix::channels::test
