// Calls through a running Tenvarix between real SIP stacks: baresip and
// linphonec as the PBX and as a GSM channel (a small reporter sends the
// channel's status reports from its device host), with [Replace] Contact off
// and on, and with Kamailio record-routing in front as the PBX's proxy.
// Every check reads the wire (the capture of the test's own namespace): a
// step is complete when each side got what it waited for at first sending.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "e2e/e2e_fixture.h"
#include "e2e/real_stacks/kamailio_proxy.h"
#include "e2e/real_stacks/sip_phone.h"
#include "e2e/real_stacks/wire_capture.h"
#include "e2e/sip_texts.h"

namespace tenvarix::interop {
namespace {

using e2e::addr_text;
using e2e::header_line;

constexpr int kStepMs = 8000;
// Longer than T1 (500 ms): a request whose answer was lost is sent again
// within it, so a step that saw one sending only is complete.
constexpr int kSettleMs = 1200;
constexpr int kLimitSeconds = 3;
constexpr const char* kMediaPorts = "30000-30299";

enum class Ending { kPbxHangsUp, kChannelHangsUp, kCancelWhileRinging, kCallLimit };

struct InteropCase {
  Stack pbx;
  Stack channel;
  int replace_contact;
  Ending ending;
  bool behind_proxy;
};

void PrintTo(const InteropCase& c, std::ostream* os) {
  static const char* const endings[] = {"BYE from the PBX", "BYE from the channel", "CANCEL while ringing",
                                        "BYE from Tenvarix at the call-length limit"};
  *os << stack_name(c.pbx) << " PBX, " << stack_name(c.channel) << " channel, Contact=" << c.replace_contact << ", "
      << endings[static_cast<int>(c.ending)] << (c.behind_proxy ? ", behind Kamailio" : "");
}

bool same(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// "12 INVITE" of the CSeq header; both stacks write the name so.
std::string cseq(const WirePacket& p) {
  const std::string line = header_line(p.text, "CSeq");
  return line.size() > 6 ? line.substr(6) : "";
}

std::string cseq_number(const WirePacket& p) { return cseq(p).substr(0, cseq(p).find(' ')); }

bool is_request(const WirePacket& p, const std::string& method) { return p.text.rfind(method + " ", 0) == 0; }

bool is_response(const WirePacket& p, const std::string& code, const std::string& method) {
  const std::string c = cseq(p);
  return p.text.rfind("SIP/2.0 " + code, 0) == 0 && c.size() >= method.size() &&
         c.compare(c.size() - method.size(), method.size(), method) == 0;
}

int count(const Packets& packets, const std::function<bool(const WirePacket&)>& match) {
  int n = 0;
  for (const WirePacket& p : packets) n += match(p) ? 1 : 0;
  return n;
}

// The SIP texts of the capture, for the reader of a failed check.
std::string sip_summary(const Packets& packets) {
  std::string out;
  for (const WirePacket& p : packets) {
    if (p.text.find("SIP/2.0") == std::string::npos || p.text.find("ASK-STATE") != std::string::npos) continue;
    out += addr_text(p.from) + " -> " + addr_text(p.to) + "  " + p.text.substr(0, p.text.find("\r\n")) + "  [" +
           cseq(p) + "]\n";
  }
  return out;
}

class InteropTest : public ::testing::TestWithParam<InteropCase> {
 protected:
  void SetUp() override {
    const InteropCase& c = GetParam();
    if (!e2e::tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
    for (Stack s : {c.pbx, c.channel}) {
      if (!stack_installed(s)) GTEST_SKIP() << stack_name(s) << " is not installed (scripts/setup.sh)";
    }
    if (c.behind_proxy && !kamailio_installed()) GTEST_SKIP() << "kamailio is not installed (scripts/setup.sh)";
    const std::string prefix = e2e::unique_loopback_prefix();
    channel_host_ = prefix + "1";
    ASSERT_TRUE(capture_.start(dir_, kMediaPorts)) << e2e::read_text_file(dir_.file("tcpdump.txt"));
    std::string extra = "[Replace]\nTrying=0\nContact=" + std::to_string(c.replace_contact) + "\n";
    if (c.ending == Ending::kCallLimit) extra += "[SimLimit]\nMaxCallSeconds=" + std::to_string(kLimitSeconds) + "\n";
    ASSERT_TRUE(tenvarix_.start(dir_, e2e::channel_ini({channel_host_}, {5060}), extra)) << tenvarix_.log();
    entry_ = "127.0.0.1:" + std::to_string(tenvarix_.sip_port());
    if (c.behind_proxy) {
      ASSERT_TRUE(kamailio_.start(dir_, prefix + "5", 5060, entry_)) << kamailio_.log();
      entry_ = prefix + "5:5060";
      proxy_ = e2e::loopback_addr(prefix + "5", 5060);
    }

    channel_ = make_phone(c.channel);
    ASSERT_TRUE(channel_->start(dir_, {channel_host_, 5060, "5551234", c.ending != Ending::kCancelWhileRinging, 30000}))
        << channel_->log();
    pbx_ = make_phone(c.pbx);
    ASSERT_TRUE(pbx_->start(dir_, {prefix + "9", 5060, "4000", false, 30100})) << pbx_->log();

    // The channel is idle once the poller has asked it (which builds its
    // address) and a report has come after that.
    ASSERT_TRUE(reporter_.open(channel_host_, 0));
    reporting_ = std::thread([this] { report_idle(); });
    const sockaddr_in channel = channel_->address();
    ASSERT_TRUE(capture_.wait_for(
        [&](const Packets& packets) {
          return count(packets, [&](const WirePacket& p) {
                   return same(p.to, channel) && p.text.find("ASK-STATE") != std::string::npos;
                 }) > 0;
        },
        kStepMs))
        << "the channel was never polled\n"
        << tenvarix_.log();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }

  void TearDown() override {
    stop_reporting_ = true;
    if (reporting_.joinable()) reporting_.join();
    capture_.stop();
  }

  void report_idle() {
    while (!stop_reporting_) {
      reporter_.send("###KXVOIP-REPORT:ID=10000;CH=1;SQ=25;RN=idle;SMS=0;FE=1;\r\n", "127.0.0.1", tenvarix_.sip_port());
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  bool wait(const std::function<bool(const Packets&)>& done) { return capture_.wait_for(done, kStepMs); }

  std::string failure_text() const {
    return "\nwire:\n" + sip_summary(capture_.packets()) + "\nTenvarix:\n" + tenvarix_.log();
  }

  // One re-INVITE (hold or resume) of `side`: answered 200 at `side`, its ACK
  // at the other phone, and sent once.
  void reinvite(SipPhone& side, SipPhone& other, bool hold) {
    SCOPED_TRACE(hold ? "hold" : "resume");
    const sockaddr_in from = side.address(), to = other.address();
    std::set<std::string> before;
    for (const WirePacket& p : capture_.packets()) {
      if (same(p.from, from) && is_request(p, "INVITE")) before.insert(cseq_number(p));
    }
    ASSERT_TRUE(hold ? side.hold() : side.resume());
    std::string number;
    ASSERT_TRUE(wait([&](const Packets& packets) {
      for (const WirePacket& p : packets) {
        if (same(p.from, from) && is_request(p, "INVITE") && before.count(cseq_number(p)) == 0) number = cseq_number(p);
      }
      if (number.empty()) return false;
      return count(packets,
                   [&](const WirePacket& p) { return same(p.to, from) && is_response(p, "200", number + " INVITE"); }) >
                 0 &&
             count(packets, [&](const WirePacket& p) {
               return same(p.to, to) && is_request(p, "ACK") && cseq_number(p) == number;
             }) > 0;
    })) << failure_text();
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
    EXPECT_EQ(count(capture_.packets(),
                    [&](const WirePacket& p) {
                      return same(p.from, from) && is_request(p, "INVITE") && cseq_number(p) == number;
                    }),
              1)
        << "the re-INVITE was sent again" << failure_text();
  }

  // The BYE of `side` reaches the other phone and its 200 reaches `side`,
  // which sends the BYE once.
  void bye(SipPhone& side, SipPhone& other) {
    const sockaddr_in from = side.address(), to = other.address();
    ASSERT_TRUE(side.hang_up());
    ASSERT_TRUE(wait([&](const Packets& packets) {
      return count(packets, [&](const WirePacket& p) { return same(p.to, to) && is_request(p, "BYE"); }) > 0 &&
             count(packets, [&](const WirePacket& p) { return same(p.to, from) && is_response(p, "200", "BYE"); }) > 0;
    })) << failure_text();
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
    EXPECT_EQ(
        count(capture_.packets(), [&](const WirePacket& p) { return same(p.from, from) && is_request(p, "BYE"); }), 1)
        << "the BYE was sent again" << failure_text();
  }

  // Neither phone hangs up: Tenvarix's BYE reaches each, each answers it 200
  // to Tenvarix, and no BYE is sent twice. Behind the proxy, the PBX's side
  // of that is the proxy's: the BYE goes through it, and so does the 200.
  void ended_by_limit() {
    const sockaddr_in pbx = GetParam().behind_proxy ? proxy_ : pbx_->address(), channel = channel_->address();
    const sockaddr_in own = e2e::loopback_addr("127.0.0.1", tenvarix_.sip_port());
    const auto bye_to = [&](const sockaddr_in& to) {
      return [&, to](const WirePacket& p) { return same(p.from, own) && same(p.to, to) && is_request(p, "BYE"); };
    };
    const auto ok_from = [&](const sockaddr_in& from) {
      return [&, from](const WirePacket& p) {
        return same(p.from, from) && same(p.to, own) && is_response(p, "200", "BYE");
      };
    };
    ASSERT_TRUE(capture_.wait_for(
        [&](const Packets& packets) {
          return count(packets, ok_from(pbx)) > 0 && count(packets, ok_from(channel)) > 0;
        },
        kStepMs + kLimitSeconds * 1000))
        << failure_text();
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
    const Packets packets = capture_.packets();
    EXPECT_EQ(count(packets, bye_to(pbx)), 1) << failure_text();
    EXPECT_EQ(count(packets, bye_to(channel)), 1) << failure_text();
    const sockaddr_in pbx_phone = pbx_->address();
    EXPECT_EQ(
        count(packets, [&](const WirePacket& p) { return same(p.from, pbx_phone) && is_response(p, "200", "BYE"); }), 1)
        << failure_text();
    EXPECT_EQ(count(packets,
                    [&](const WirePacket& p) {
                      return !same(p.from, own) && (!same(p.from, proxy_) || !same(p.to, pbx_phone)) &&
                             is_request(p, "BYE");
                    }),
              0)
        << "a phone hung up by itself" << failure_text();
    EXPECT_NE(tenvarix_.log().find(" CH-1 call ended at " + std::to_string(kLimitSeconds) + " s (limit)"),
              std::string::npos)
        << tenvarix_.log();
  }

  e2e::TempDir dir_;
  std::string channel_host_;
  std::string entry_;    // where the PBX sends its calls
  sockaddr_in proxy_{};  // Kamailio's address when the PBX is behind it
  WireCapture capture_;
  e2e::TenvarixRun tenvarix_;
  KamailioProxy kamailio_;
  std::unique_ptr<SipPhone> channel_, pbx_;
  e2e::UdpPeer reporter_;
  std::thread reporting_;
  std::atomic<bool> stop_reporting_{false};
};

TEST_P(InteropTest, CallCompletesEveryStep) {
  const InteropCase& c = GetParam();
  const sockaddr_in pbx = pbx_->address(), channel = channel_->address();
  ASSERT_TRUE(pbx_->dial("sip:5551234@" + entry_));

  if (c.ending == Ending::kCancelWhileRinging) {
    ASSERT_TRUE(wait([&](const Packets& packets) {
      return count(packets, [&](const WirePacket& p) { return same(p.to, pbx) && is_response(p, "180", "INVITE"); }) >
             0;
    })) << failure_text();
    ASSERT_TRUE(pbx_->hang_up());
    ASSERT_TRUE(wait([&](const Packets& packets) {
      return count(packets, [&](const WirePacket& p) { return same(p.to, channel) && is_request(p, "CANCEL"); }) > 0 &&
             count(packets, [&](const WirePacket& p) { return same(p.to, pbx) && is_response(p, "200", "CANCEL"); }) >
                 0 &&
             count(packets, [&](const WirePacket& p) { return same(p.to, pbx) && is_response(p, "487", "INVITE"); }) >
                 0 &&
             count(packets, [&](const WirePacket& p) { return same(p.to, channel) && is_request(p, "ACK"); }) > 0;
    })) << failure_text();
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
    EXPECT_EQ(count(capture_.packets(),
                    [&](const WirePacket& p) { return same(p.from, channel) && is_response(p, "487", "INVITE"); }),
              1)
        << "the 487 was sent again: its ACK did not arrive" << failure_text();
    return;
  }

  // Answered, and the ACK of the 2xx reaches the channel.
  ASSERT_TRUE(wait([&](const Packets& packets) {
    return count(packets, [&](const WirePacket& p) { return same(p.to, pbx) && is_response(p, "200", "INVITE"); }) >
               0 &&
           count(packets, [&](const WirePacket& p) { return same(p.to, channel) && is_request(p, "ACK"); }) > 0;
  })) << failure_text();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  if (c.ending == Ending::kCallLimit) {
    ended_by_limit();
    return;
  }
  // Behind the proxy with the Contact left alone, the dialog's requests
  // pass the proxy only, never Tenvarix; with it rewritten they pass both.
  if (!c.behind_proxy || c.replace_contact == 1) {
    reinvite(*pbx_, *channel_, true);
    reinvite(*pbx_, *channel_, false);
    reinvite(*channel_, *pbx_, true);
    reinvite(*channel_, *pbx_, false);
  }
  if (c.ending == Ending::kPbxHangsUp) {
    bye(*pbx_, *channel_);
  } else {
    bye(*channel_, *pbx_);
  }
}

std::vector<InteropCase> all_cases() {
  std::vector<InteropCase> cases;
  // Each stack plays each role once, against the other.
  const std::pair<Stack, Stack> pairs[] = {{Stack::kBaresip, Stack::kLinphone}, {Stack::kLinphone, Stack::kBaresip}};
  for (const auto& [pbx, channel] : pairs) {
    for (int contact : {0, 1}) {
      for (Ending ending :
           {Ending::kPbxHangsUp, Ending::kChannelHangsUp, Ending::kCancelWhileRinging, Ending::kCallLimit}) {
        cases.push_back({pbx, channel, contact, ending, false});
      }
      cases.push_back({pbx, channel, contact, Ending::kPbxHangsUp, true});
      cases.push_back({pbx, channel, contact, Ending::kChannelHangsUp, true});
      cases.push_back({pbx, channel, contact, Ending::kCallLimit, true});
    }
  }
  return cases;
}

std::string case_name(const ::testing::TestParamInfo<InteropCase>& info) {
  static const char* const endings[] = {"PbxBye", "ChannelBye", "CancelWhileRinging", "LimitBye"};
  const InteropCase& c = info.param;
  return std::string(stack_name(c.pbx)) + "Pbx_" + stack_name(c.channel) + "Channel_Contact" +
         std::to_string(c.replace_contact) + "_" + endings[static_cast<int>(c.ending)] +
         (c.behind_proxy ? "_BehindKamailio" : "");
}

INSTANTIATE_TEST_SUITE_P(RealStacks, InteropTest, ::testing::ValuesIn(all_cases()), case_name);

}  // namespace
}  // namespace tenvarix::interop
