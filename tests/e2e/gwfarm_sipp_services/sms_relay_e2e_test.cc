// The SMS relay seen from outside: an SMS PBX's INVITE is answered busy and
// becomes a job that the farm's SMS channel receives and acknowledges once;
// the same INVITE from any other host is an ordinary call. With the test as
// the device, the job datagram is checked byte for byte.
#include <gtest/gtest.h>

#include <netinet/in.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "e2e/gwfarm_sipp_services/service_run.h"
#include "e2e/sip_texts.h"

namespace tenvarix::services_e2e {
namespace {

using e2e::count_occurrences;

constexpr char kSmsPbxHost[] = "127.0.5.1";  // the one [SmsPbx] entry, without a port
constexpr char kOtherPbxHost[] = "127.0.5.2";
constexpr char kDestination[] = "13912345678";
constexpr int kRetryMs = 10000;  // a job that is not acknowledged is offered again this much later

// An INVITE from `pbx` to the destination number, sent to Tenvarix.
e2e::PbxCall request_from(const e2e::UdpPeer& pbx, const std::string& call_id, uint16_t sip_port) {
  e2e::PbxCall call;
  call.call_id = call_id;
  call.user = kDestination;
  call.pbx_host = pbx.host();
  call.pbx_port = pbx.port();
  call.target = "127.0.0.1:" + std::to_string(sip_port);
  return call;
}

class SmsRelayE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
    const std::string device = e2e::unique_loopback_prefix() + "1";
    // One device: channel 1 sends the short messages, channel 2 is the voice
    // channel whose number the message carries.
    site_.channels = {{device, 5060, "", 1}, {device, 5062, "13900001002", 0}};
    site_.sms_pbx = {kSmsPbxHost};
    site_.sms_begin = "Missed call, ring back";
    site_.sms_end = "thank you";
    ASSERT_TRUE(tenvarix_.start(dir_, site_)) << tenvarix_.log();
    ASSERT_TRUE(farm_.start(dir_, {"--ring-ms", "20", "--answer-ms", "50"})) << farm_.output();
    ASSERT_TRUE(wait_channels_idle(dir_.path(), site_.channels, 8000)) << e2e::read_text_file(dir_.file("gwfarm.txt"));
  }

  // Sends the INVITE and returns the first datagram back that holds `wanted`
  // (empty after 5 s).
  std::string invite(const e2e::UdpPeer& pbx, const e2e::PbxCall& call, const std::string& wanted) {
    EXPECT_TRUE(pbx.send(e2e::invite_text(call), "127.0.0.1", tenvarix_.sip_port()));
    std::string reply;
    pbx.receive_containing(wanted, reply, nullptr, 5000);
    return reply;
  }

  e2e::TempDir dir_;
  SiteIni site_;
  ServiceRun tenvarix_;
  FarmRun farm_;
};

TEST_F(SmsRelayE2eTest, SmsPbxInviteIsAnsweredBusyAndItsJobIsAcknowledgedOnceWhileOtherHostsPlaceCalls) {
  e2e::UdpPeer sms_pbx;
  ASSERT_TRUE(sms_pbx.open(kSmsPbxHost, 0));
  const e2e::PbxCall sms_call = request_from(sms_pbx, "sms-e2e-1", tenvarix_.sip_port());
  const std::string busy = invite(sms_pbx, sms_call, "sms-e2e-1");
  EXPECT_EQ(e2e::status_line(busy), "SIP/2.0 486 Busy Here") << busy;

  // The farm's device got the job for the SMS channel (its channel 1) with
  // the first sequence number and the called number, and acknowledged it.
  const std::string job_line = "SMS job 1 to " + std::string(kDestination) + " on CH-1";
  ASSERT_TRUE(e2e::wait_for_file_text(dir_.file("gwfarm.txt"), job_line, 3000)) << farm_.output();
  const auto offered_at = std::chrono::steady_clock::now();
  const std::string offer = "Msg to SMS-Dev (" + site_.channels[0].host + ":";
  EXPECT_TRUE(e2e::wait_for_file_text(dir_.file("stdout.txt"), offer, 2000)) << tenvarix_.log();
  EXPECT_TRUE(e2e::wait_for_file_text(dir_.file("stdout.txt"), "rx_kxsms_ack(): pt=" + std::string(kDestination), 2000))
      << tenvarix_.log();
  EXPECT_NE(farm_.command("stats").find(" sms_acked=1 "), std::string::npos);
  // The first job takes the first free slot: 255 minus its index 0.
  EXPECT_NE(tenvarix_.log().find(" n=255"), std::string::npos) << tenvarix_.log();
  EXPECT_EQ(count_occurrences(tenvarix_.log(), " -> CH-"), 0) << "the SMS request took a channel";

  // The same request from a host that is not an SMS PBX is a call, and it
  // goes to the only voice channel.
  e2e::UdpPeer other_pbx;
  ASSERT_TRUE(other_pbx.open(kOtherPbxHost, 0));
  const e2e::PbxCall voice_call = request_from(other_pbx, "voice-e2e-1", tenvarix_.sip_port());
  const std::string ok = invite(other_pbx, voice_call, "SIP/2.0 200 OK");
  ASSERT_EQ(e2e::status_line(ok), "SIP/2.0 200 OK") << ok << tenvarix_.log();
  EXPECT_NE(ok.find("Call-ID: voice-e2e-1"), std::string::npos) << ok;
  EXPECT_NE(tenvarix_.log().find(" " + other_pbx.host() + ":" + std::to_string(other_pbx.port()) + " -> CH-2"),
            std::string::npos)
      << tenvarix_.log();
  const std::string tag = e2e::to_tag(ok);
  ASSERT_TRUE(other_pbx.send(e2e::ack_text(voice_call, tag), "127.0.0.1", tenvarix_.sip_port()));
  ASSERT_TRUE(other_pbx.send(e2e::bye_text(voice_call, tag), "127.0.0.1", tenvarix_.sip_port()));
  std::string bye_ok;
  EXPECT_TRUE(other_pbx.receive_containing("CSeq: 2 BYE", bye_ok, nullptr, 3000));
  EXPECT_EQ(e2e::status_line(bye_ok), "SIP/2.0 200 OK") << bye_ok;

  // An acknowledged job is never offered again: past the time of its second
  // offer there is still one job line, one offer and one acknowledgement.
  std::this_thread::sleep_until(offered_at + std::chrono::milliseconds(kRetryMs + 1000));
  const std::string stats = farm_.command("stats");
  EXPECT_NE(stats.find(" invites=1 answered=1 "), std::string::npos) << stats;
  EXPECT_NE(stats.find(" sms_acked=1 "), std::string::npos) << stats;
  EXPECT_EQ(count_occurrences(farm_.output(), " SMS job "), 1) << farm_.output();
  EXPECT_EQ(count_occurrences(tenvarix_.log(), "Msg to SMS-Dev ("), 1) << tenvarix_.log();
  EXPECT_EQ(count_occurrences(tenvarix_.log(), "rx_kxsms_ack(): pt="), 1) << tenvarix_.log();
}

struct MessageTextCase {
  const char* name;
  std::string begin;  // [SmsNotify] SmsBegin, as the INI holds it
  std::string end;    // [SmsNotify] SmsEnd
  int ucs2;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const MessageTextCase& c, std::ostream* os) { *os << c.name; }

class SmsJobDatagramE2eTest : public ::testing::TestWithParam<MessageTextCase> {
 protected:
  static constexpr int kSmsDeviceChannel = 3;  // the SMS channel's number inside its device
  static constexpr char kVoiceNumber[] = "13900001002";

  void SetUp() override {
    if (!e2e::tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
    const std::string host = e2e::unique_loopback_prefix() + "1";
    site_.channels = {{host, 5060, "", 1}, {host, 5062, kVoiceNumber, 0}};
    site_.sms_pbx = {kSmsPbxHost};
    site_.sms_begin = GetParam().begin;
    site_.sms_end = GetParam().end;
    ASSERT_TRUE(device_.open(host, 0));
    ASSERT_TRUE(tenvarix_.start(dir_, site_)) << tenvarix_.log();
    // Reported idle only after the poller's first pass has set "checking",
    // which would otherwise override the report. The job goes to the port
    // these reports come from.
    ASSERT_TRUE(wait_first_poll_pass());
    for (int id : {10000, 10001}) {
      const int ch = id == 10000 ? kSmsDeviceChannel : kSmsDeviceChannel + 1;
      ASSERT_TRUE(device_.send(
          "###KXVOIP-REPORT:ID=" + std::to_string(id) + ";CH=" + std::to_string(ch) + ";SQ=20;RN=idle;SMS=0;FE=1;\r\n",
          "127.0.0.1", tenvarix_.sip_port()));
    }
    ASSERT_TRUE(wait_channels_idle(dir_.path(), site_.channels, 3000));
  }

  bool wait_first_poll_pass() const {
    for (int waited = 0; waited < 5000; waited += 20) {
      int checking = 0;
      for (const std::string& line : event_log_lines(dir_.path())) {
        checking += line.find("  checking  ") != std::string::npos ? 1 : 0;
      }
      if (checking == static_cast<int>(site_.channels.size())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  e2e::TempDir dir_;
  SiteIni site_;
  e2e::UdpPeer device_;
  ServiceRun tenvarix_;
};

TEST_P(SmsJobDatagramE2eTest, JobCarriesTheConfiguredTextAroundTheVoiceChannelsNumber) {
  e2e::UdpPeer sms_pbx;
  ASSERT_TRUE(sms_pbx.open(kSmsPbxHost, 0));
  const e2e::PbxCall request = request_from(sms_pbx, "sms-job-1", tenvarix_.sip_port());
  ASSERT_TRUE(sms_pbx.send(e2e::invite_text(request), "127.0.0.1", tenvarix_.sip_port()));
  std::string busy;
  ASSERT_TRUE(sms_pbx.receive_containing("sms-job-1", busy, nullptr, 3000));
  EXPECT_EQ(e2e::status_line(busy), "SIP/2.0 486 Busy Here");

  std::string job;
  sockaddr_in from{};
  ASSERT_TRUE(device_.receive_containing("[KX-SMS]", job, &from, 3000)) << tenvarix_.log();
  // Everything reaches a device from the one SIP socket.
  EXPECT_EQ(e2e::addr_text(from), "127.0.0.1:" + std::to_string(tenvarix_.sip_port()));
  const std::string text = GetParam().begin + " " + kVoiceNumber + " " + GetParam().end;
  EXPECT_EQ(job, "[KX-SMS]\r\nseq: 1\r\nch: " + std::to_string(kSmsDeviceChannel) + "\r\nto: " + kDestination +
                     "\r\nucs2: " + std::to_string(GetParam().ucs2) + "\r\nlen: " + std::to_string(text.size()) +
                     "\r\n\r\n" + text);
  EXPECT_NE(tenvarix_.log().find("Msg to SMS-Dev (" +
                                 e2e::addr_text(e2e::loopback_addr(device_.host(), device_.port())) + ")"),
            std::string::npos)
      << tenvarix_.log();

  ASSERT_TRUE(device_.send("[KX-SMS]ack:" + std::string(kDestination), "127.0.0.1", tenvarix_.sip_port()));
  EXPECT_TRUE(
      e2e::wait_for_file_text(dir_.file("stdout.txt"), "rx_kxsms_ack(): pt=" + std::string(kDestination), 2000));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SmsJobDatagramE2eTest,
    ::testing::Values(MessageTextCase{"BeginAndEnd", "Missed call, ring back", "thank you", 0},
                      // The three parts keep their single blanks when both ends are empty.
                      MessageTextCase{"NoBeginNoEnd", "", "", 0},
                      // A byte above 0x80 (a pound sign in Latin-1) passes unchanged and marks the text UCS-2.
                      MessageTextCase{"HighByte", "Credit",
                                      "\xA3"
                                      "5 left",
                                      1}),
    [](const ::testing::TestParamInfo<MessageTextCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tenvarix::services_e2e
