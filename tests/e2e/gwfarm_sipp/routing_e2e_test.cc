// Calls through a running Tenvarix: the test's own UDP peers play the
// gateway channels (and the PBX, where exact texts matter); sipp plays the
// PBX of a full call.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "e2e/sip_texts.h"
#include "gwfarm/sip_text.h"

namespace tenvarix::e2e {
namespace {

constexpr int kWaitMs = 3000;

// One gateway channel: its SIP socket and its device's report socket.
struct FakeChannel {
  UdpPeer sip;
  UdpPeer report;
  int index = 0;
};

class RoutingE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
    prefix_ = unique_loopback_prefix();
    ASSERT_TRUE(pbx_.open(prefix_ + "9", 0));
  }

  std::string device_host() const { return prefix_ + "1"; }

  // Starts Tenvarix with `count` channels on one device host.
  void start(int count, const std::string& extra_ini = "") {
    std::vector<std::string> hosts;
    std::vector<uint16_t> ports;
    for (int i = 0; i < count; ++i) {
      FakeChannel& c = channels_.emplace_back();
      c.index = i;
      ASSERT_TRUE(c.sip.open(device_host(), static_cast<uint16_t>(5060 + 2 * i)));
      ASSERT_TRUE(c.report.open(device_host(), 0));
      hosts.push_back(device_host());
      ports.push_back(c.sip.port());
    }
    ASSERT_TRUE(tenvarix_.start(dir_, channel_ini(hosts, ports), extra_ini)) << tenvarix_.log();
  }

  // Lets the poller's first pass go by, then reports every channel idle.
  void make_channels_idle() {
    std::string text;
    for (FakeChannel& c : channels_) {
      ASSERT_TRUE(c.sip.receive_containing("ASK-STATE,ID=" + std::to_string(10000 + c.index), text, nullptr, 5000))
          << "channel " << c.index + 1 << " was never polled";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the last channel's 5 questions, 10 ms apart
    for (FakeChannel& c : channels_) report(c, "idle", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  void report(FakeChannel& c, const char* motion, int free_flag) {
    c.report.send("###KXVOIP-REPORT:ID=" + std::to_string(10000 + c.index) + ";CH=" + std::to_string(c.index + 1) +
                      ";SQ=20;RN=" + motion + ";SMS=0;FE=" + std::to_string(free_flag) + ";\r\n",
                  "127.0.0.1", tenvarix_.sip_port());
  }

  PbxCall pbx_call(const std::string& call_id) {
    PbxCall call;
    call.call_id = call_id;
    call.pbx_host = pbx_.host();
    call.pbx_port = pbx_.port();
    call.target = "127.0.0.1:" + std::to_string(tenvarix_.sip_port());
    return call;
  }

  void send_from_pbx(const std::string& text) { ASSERT_TRUE(pbx_.send(text, "127.0.0.1", tenvarix_.sip_port())); }

  // What the device answers to a request it got, sent back to Tenvarix.
  void device_answer(FakeChannel& c, const std::string& request, int code, const char* reason, bool with_contact) {
    gwfarm::Datagram out;
    gwfarm::ResponseExtras extras;
    extras.to_tag = "devtag";
    std::string contact = "sip:13900001001@" + device_host() + ":" + std::to_string(c.sip.port());
    if (with_contact) extras.contact_uri = contact.c_str();
    gwfarm::build_response(out, request, code, reason, extras);
    ASSERT_TRUE(c.sip.send(std::string(out.text, out.len), "127.0.0.1", tenvarix_.sip_port()));
  }

  std::string receive_at(const UdpPeer& peer, const std::string& needle) {
    std::string text;
    EXPECT_TRUE(peer.receive_containing(needle, text, nullptr, kWaitMs)) << "waiting for " << needle;
    return text;
  }

  std::string tenvarix_via() const { return "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(tenvarix_.sip_port()); }

  TempDir dir_;
  std::string prefix_;
  UdpPeer pbx_;
  std::deque<FakeChannel> channels_;  // sockets do not move; a deque never moves its elements
  TenvarixRun tenvarix_;
};

TEST_F(RoutingE2eTest, FullCallFromSippCompletesAndTheDeviceSeesTenvarixVia) {
  start(2);
  make_channels_idle();
  const uint16_t sipp_port = free_udp_port((prefix_ + "8").c_str());
  Process sipp;
  ASSERT_TRUE(sipp.start({sipp_binary(),
                          "-sn",
                          "uac",
                          "127.0.0.1:" + std::to_string(tenvarix_.sip_port()),
                          "-i",
                          prefix_ + "8",
                          "-p",
                          std::to_string(sipp_port),
                          "-mp",
                          std::to_string(free_udp_port()),
                          "-s",
                          "5551234",
                          "-m",
                          "1",
                          "-timeout",
                          "20s",
                          "-nostdin",
                          "-trace_msg",
                          "-message_file",
                          dir_.file("pbx_messages.log")},
                         dir_.path(), dir_.file("sipp.txt")));
  FakeChannel& ch1 = channels_[0];
  std::string invite = receive_at(ch1.sip, "INVITE sip:");
  ASSERT_FALSE(invite.empty()) << tenvarix_.log();
  // Tenvarix's Via on top, the PBX's below it.
  const std::string first_via = header_line(invite, "Via");
  EXPECT_EQ(first_via.rfind(tenvarix_via() + ";branch=z9hG4bK-", 0), 0u) << first_via;
  const size_t second = invite.find("\r\nVia:", invite.find(first_via) + first_via.size());
  ASSERT_NE(second, std::string::npos);
  EXPECT_NE(invite.substr(second, 60).find(prefix_ + "8:" + std::to_string(sipp_port)), std::string::npos);

  device_answer(ch1, invite, 100, "Trying", false);
  device_answer(ch1, invite, 180, "Ringing", false);
  device_answer(ch1, invite, 200, "OK", true);
  receive_at(ch1.sip, "ACK sip:");
  std::string bye = receive_at(ch1.sip, "BYE sip:");
  EXPECT_EQ(header_line(bye, "Via").rfind(tenvarix_via(), 0), 0u);
  device_answer(ch1, bye, 200, "OK", false);
  int code = -1;
  ASSERT_TRUE(sipp.wait_exit(15000, &code));
  EXPECT_EQ(code, 0) << sipp.output();

  const std::string pbx_saw = read_text_file(dir_.file("pbx_messages.log"));
  EXPECT_NE(pbx_saw.find("SIP/2.0 200 OK"), std::string::npos);
  EXPECT_EQ(pbx_saw.find(tenvarix_via()), std::string::npos) << "the PBX saw Tenvarix's own Via";
  const std::string pbx = " " + prefix_ + "8:" + std::to_string(sipp_port);
  EXPECT_TRUE(wait_for_file_text(tenvarix_.process().output_path(), pbx + " -> CH-1", kWaitMs)) << tenvarix_.log();
  EXPECT_TRUE(wait_for_file_text(tenvarix_.process().output_path(), pbx + " BYE at CH-1", kWaitMs));
}

TEST_F(RoutingE2eTest, FourIdleChannelsTakeFourCallsInOrderAndTheFifthIsAllBusy) {
  start(4);
  make_channels_idle();
  for (int k = 0; k < 5; ++k) send_from_pbx(invite_text(pbx_call("rr-" + std::to_string(k))));
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    std::string invite = receive_at(channels_[k].sip, "INVITE sip:");
    EXPECT_EQ(header_line(invite, "Call-ID"), "Call-ID: rr-" + std::to_string(k));
  }
  std::string busy = receive_at(pbx_, "SIP/2.0 6");
  EXPECT_EQ(status_line(busy), "SIP/2.0 600 Busy Everywhere");
  EXPECT_EQ(header_line(busy, "Call-ID"), "Call-ID: rr-4");
  const std::string log = tenvarix_.log();
  size_t at = 0;
  for (int k = 1; k <= 4; ++k) {
    at = log.find("-> CH-" + std::to_string(k), at);
    EXPECT_NE(at, std::string::npos) << "CH-" << k << " out of order in\n" << log;
  }
}

struct AllBusyCase {
  const char* ini;
  const char* status;
  const char* contact;  // expected in the Contact line, or nullptr
};

// Names the case by the answer it expects in test listings.
void PrintTo(const AllBusyCase& c, std::ostream* os) { *os << c.status; }

class AllBusyAnswerTest : public RoutingE2eTest, public ::testing::WithParamInterface<AllBusyCase> {};

TEST_P(AllBusyAnswerTest, NoIdleChannelGetsTheConfiguredAnswer) {
  start(1, GetParam().ini);  // the one channel never reports: never idle
  PbxCall call = pbx_call("busy-1");
  send_from_pbx(invite_text(call));
  std::string answer = receive_at(pbx_, "SIP/2.0 ");
  EXPECT_EQ(status_line(answer), GetParam().status);
  EXPECT_EQ(header_line(answer, "Call-ID"), "Call-ID: busy-1");
  if (GetParam().contact != nullptr) {
    EXPECT_NE(header_line(answer, "Contact").find(GetParam().contact), std::string::npos) << answer;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Configured, AllBusyAnswerTest,
    ::testing::Values(AllBusyCase{"", "SIP/2.0 600 Busy Everywhere", nullptr},
                      AllBusyCase{"[AllBusy]\nStandardStatus=302\n", "SIP/2.0 302 Moved Temporarily",
                                  "5551234@127.0.3.1:5060"},
                      AllBusyCase{"[AllBusy]\nStandardStatus=486\n", "SIP/2.0 486 Busy Here", nullptr},
                      AllBusyCase{"[AllBusy]\nStandardStatus=503\n", "SIP/2.0 503 Service Unavailable", nullptr},
                      AllBusyCase{"[AllBusy]\nStandardStatus=404\n", "SIP/2.0 404 Not Found", nullptr},
                      AllBusyCase{"[AllBusy]\nStandardStatus=480\n", "SIP/2.0 600 Busy Everywhere", nullptr},
                      AllBusyCase{"[AllBusy]\nStandardStatus=9999\nCustomStatus=480 Temporarily Unavailable\n",
                                  "SIP/2.0 480 Temporarily Unavailable", nullptr}));

TEST_F(RoutingE2eTest, TryingFirstGivesThePbxExactlyOne100) {
  start(1, "[Replace]\nTrying=1\nContact=0\n");
  make_channels_idle();
  send_from_pbx(invite_text(pbx_call("trying-1")));
  // Tenvarix's own 100 comes before the device has said anything.
  std::string first;
  ASSERT_TRUE(pbx_.receive(first, nullptr, kWaitMs));
  EXPECT_EQ(status_line(first), "SIP/2.0 100 Trying");
  std::string invite = receive_at(channels_[0].sip, "INVITE sip:");
  device_answer(channels_[0], invite, 100, "Trying", false);
  device_answer(channels_[0], invite, 180, "Ringing", false);
  device_answer(channels_[0], invite, 200, "OK", true);
  std::vector<std::string> seen;
  for (std::string text; pbx_.receive(text, nullptr, 1000);) {
    seen.push_back(status_line(text));
    if (seen.back() == "SIP/2.0 200 OK") break;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"SIP/2.0 180 Ringing", "SIP/2.0 200 OK"}));
}

TEST_F(RoutingE2eTest, ContactHostsAreRewrittenBothWays) {
  start(1, "[Replace]\nTrying=0\nContact=1\n");
  make_channels_idle();
  send_from_pbx(invite_text(pbx_call("contact-1")));
  std::string invite = receive_at(channels_[0].sip, "INVITE sip:");
  const std::string own = "127.0.0.1:" + std::to_string(tenvarix_.sip_port());
  EXPECT_NE(header_line(invite, "Contact").find("@" + own), std::string::npos) << invite;
  EXPECT_EQ(header_line(invite, "Contact").find(pbx_.host()), std::string::npos) << invite;
  device_answer(channels_[0], invite, 200, "OK", true);
  std::string ok = receive_at(pbx_, "SIP/2.0 200 OK");
  EXPECT_NE(header_line(ok, "Contact").find("13900001001@" + own), std::string::npos) << ok;
  EXPECT_EQ(header_line(ok, "Contact").find(device_host()), std::string::npos) << ok;
}

TEST_F(RoutingE2eTest, ByeAndCancelAreLoggedFromBothDirections) {
  start(2);
  make_channels_idle();
  PbxCall a = pbx_call("logged-a");
  PbxCall b = pbx_call("logged-b");
  send_from_pbx(invite_text(a));
  std::string invite_a = receive_at(channels_[0].sip, "INVITE sip:");
  send_from_pbx(invite_text(b));
  std::string invite_b = receive_at(channels_[1].sip, "INVITE sip:");
  device_answer(channels_[1], invite_b, 200, "OK", true);
  receive_at(pbx_, "SIP/2.0 200 OK");

  send_from_pbx(cancel_text(a));
  receive_at(channels_[0].sip, "CANCEL sip:");
  // A BYE and a CANCEL from the devices go to the PBX with Tenvarix's Via on
  // top, so that the PBX answers Tenvarix.
  const std::string device_bye = "BYE sip:4000@" + pbx_.host() + ":" + std::to_string(pbx_.port()) +
                                 " SIP/2.0\r\nVia: SIP/2.0/UDP " + device_host() + ":5062;branch=z9hG4bK-dev1\r\n" +
                                 "From: <sip:5551234@127.0.0.1>;tag=devtag\r\nTo: <sip:4000@" + pbx_.host() +
                                 ">;tag=pbxtag1\r\nCall-ID: logged-b\r\nCSeq: 1 BYE\r\nContent-Length: 0\r\n\r\n";
  ASSERT_TRUE(channels_[1].sip.send(device_bye, "127.0.0.1", tenvarix_.sip_port()));
  std::string relayed = receive_at(pbx_, "BYE sip:");
  EXPECT_EQ(header_line(relayed, "Via").rfind(tenvarix_via() + ";branch=z9hG4bK-", 0), 0u) << relayed;
  EXPECT_NE(relayed.find("\r\nVia: SIP/2.0/UDP " + device_host() + ":5062;branch=z9hG4bK-dev1"), std::string::npos);
  send_from_pbx(bye_text(b, "devtag"));
  receive_at(channels_[1].sip, "BYE sip:");
  std::string device_cancel = device_bye;
  device_cancel.replace(0, 3, "CANCEL");
  device_cancel.replace(device_cancel.find("logged-b"), 8, "logged-a");
  device_cancel.replace(device_cancel.find("1 BYE"), 5, "1 CANCEL");
  ASSERT_TRUE(channels_[0].sip.send(device_cancel, "127.0.0.1", tenvarix_.sip_port()));
  receive_at(pbx_, "CANCEL sip:");

  const std::string pbx = " " + pbx_.host() + ":" + std::to_string(pbx_.port());
  for (const std::string& line :
       {pbx + " CANCEL at CH-1", std::string(" CH-2 BYE"), pbx + " BYE at CH-2", std::string(" CH-1 CANCEL")}) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(wait_for_file_text(tenvarix_.process().output_path(), line, kWaitMs)) << tenvarix_.log();
  }
}

}  // namespace
}  // namespace tenvarix::e2e
