// The allow-list as the dispatch applies it: datagrams in, the reply (or
// nothing) out, and the Log view lines.
#include "policy/pbx_allow.h"

#include <gtest/gtest.h>

#include <string>

#include "channels/channel_table.h"
#include "channels/site_config.h"
#include "common/bounded_copy.h"
#include "routing/routing_test_env.h"
#include "routing/sip_dispatch.h"
#include "sipmsg/ip_address.h"

namespace tenvarix::routing::test {
namespace {

// The step table below spells this port out as 5062 in its expected destinations, so the two must
// change together.
constexpr uint16_t kDevicePort = 5062;

std::string request(const char* method, const std::string& call_id) {
  const std::string line = std::string(method) + " sip:100@127.0.0.1:5060 SIP/2.0";
  const std::string call = "Call-ID: " + call_id;
  const std::string cseq = std::string("CSeq: 2 ") + method;
  return sip_text({line.c_str(), "Via: SIP/2.0/UDP 127.0.1.1:5080;branch=z9hG4bK-pbx2",
                   "From: <sip:pbx@127.0.1.1>;tag=abc", "To: <sip:100@127.0.0.1>;tag=dev", call.c_str(), cseq.c_str(),
                   "Content-Length: 0"});
}

class PbxAllowTest : public RoutingTest {
 protected:
  void SetUp() override {
    RoutingTest::SetUp();
    // The list in force outlives a single test, so it is reset both here and in TearDown; a list
    // left over would refuse hosts in the next test.
    policy::pbx_allow_reset_for_test();
    common::str_copy(channels::site_config().uri_host_ex, "127.0.0.1:5060");
    common::str_copy(channels::site_config().uri_host_ql, "127.0.0.1:5060");
    make_idle_channels(3, kDevicePort);
    channels::SmsPbxEntry sms;
    // The entry has port 0, while the tests send from ports 6000 and 5080 of this host and expect
    // it to be recognised both times.
    sms.addr = loopback_addr("127.0.9.9", 0);
    channels::set_sms_pbx_entries(&sms, 1);
  }
  void TearDown() override {
    policy::pbx_allow_reset_for_test();
    RoutingTest::TearDown();
  }
  // The first line of what the dispatch sends, "" for nothing, and where to.
  std::string send(const std::string& text, const common::SockAddr& from, std::string* to = nullptr) {
    // Starts from an empty reply so that nothing of an earlier datagram can be taken for this
    // one's answer. When nothing is sent, the caller's `to` is left as it was.
    reply_ = SipReply{};
    if (!dispatch_datagram(reply_, text.c_str(), from)) return "";
    if (to != nullptr) {
      char where[sipmsg::kIpPortTextSize];
      *to = sipmsg::sockaddr_text(where, sizeof where, reply_.to);
    }
    const std::string out = reply_.text;
    return out.substr(0, out.find("\r\n"));
  }
  // Counts messages equal to the whole text, so the leading space and the port in an expected line
  // matter.
  int count_logged(const std::string& message) const {
    int n = 0;
    for (const std::string& m : log_messages()) n += m == message ? 1 : 0;
    return n;
  }
  SipReply reply_;
};

TEST_F(PbxAllowTest, ListedHostsCallStrangersGet403AndNoSayInACall) {
  write_ini("[PbxAllow]\r\nTotal=3\r\n1=127.0.1.1\r\n2=127.0.5.0/24\r\n3=127.0.7.x\r\n");
  policy::load_pbx_allow();
  EXPECT_TRUE(logged("[PbxAllow] 3 = '127.0.7.x' is no address or address/prefix-length, ignored"));
  EXPECT_EQ(count_logged("PBX allow-list empty: any host may place calls"), 0);

  const common::SockAddr pbx = loopback_addr("127.0.1.1", 5080);
  const common::SockAddr pbx_other_port = loopback_addr("127.0.1.1", 5999);
  const common::SockAddr in_network = loopback_addr("127.0.5.77", 5060);
  const common::SockAddr stranger = loopback_addr("127.0.3.3", 5080);
  const common::SockAddr bad_entry_host = loopback_addr("127.0.7.1", 5080);
  const common::SockAddr sms_pbx = loopback_addr("127.0.9.9", 6000);
  const common::SockAddr device_other_port = loopback_addr("127.0.2.1", 7000);

  // In order on one table: the call "c1" lands on channel 1 (127.0.2.1).
  static const struct {
    const char* what;
    const char* method;
    const char* call_id;
    const common::SockAddr* from;
    const char* first_line;  // "" for nothing sent
    const char* to;          // where it goes, when sent
  } steps[] = {
      {"listed PBX, new call", "INVITE", "c1", &pbx, "INVITE sip:100@127.0.0.1:5060 SIP/2.0", "127.0.2.1:5062"},
      {"stranger, new call", "INVITE", "c2", &stranger, "SIP/2.0 403 Forbidden", "127.0.3.3:5080"},
      {"host of an entry that did not parse", "INVITE", "c3", &bad_entry_host, "SIP/2.0 403 Forbidden",
       "127.0.7.1:5080"},
      {"inside a listed network", "INVITE", "c4", &in_network, "INVITE sip:100@127.0.0.1:5060 SIP/2.0",
       "127.0.2.2:5062"},
      {"SMS PBX, as without the list", "INVITE", "s1", &sms_pbx, "SIP/2.0 486 Busy Here", "127.0.9.9:6000"},
      {"stranger's re-INVITE in c1", "INVITE", "c1", &stranger, "", ""},
      {"stranger's BYE in c1", "BYE", "c1", &stranger, "", ""},
      {"stranger's CANCEL in c4", "CANCEL", "c4", &stranger, "", ""},
      {"listed host, not c1's PBX", "BYE", "c1", &in_network, "", ""},
      {"stranger's OPTIONS of no call", "OPTIONS", "none", &stranger, "", ""},
      {"stranger's BYE of no call", "BYE", "none", &stranger, "", ""},
      {"listed PBX's OPTIONS of no call", "OPTIONS", "none", &pbx, "SIP/2.0 200 OK", "127.0.1.1:5080"},
      {"listed PBX's BYE of no call", "BYE", "none", &in_network, "SIP/2.0 481 Call/Transaction Does Not Exist",
       "127.0.5.77:5060"},
      {"stranger's REGISTER", "REGISTER", "r1", &stranger, "SIP/2.0 200 OK", "127.0.3.3:5080"},
      {"c1's device host from another port", "INFO", "c1", &device_other_port, "INFO sip:100@127.0.0.1:5060 SIP/2.0",
       "127.0.2.1:5062"},
      {"c1's PBX from another port", "BYE", "c1", &pbx_other_port, "BYE sip:100@127.0.0.1:5060 SIP/2.0",
       "127.0.2.1:5062"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    std::string to;
    EXPECT_EQ(send(request(step.method, step.call_id), *step.from, &to), step.first_line);
    // The destination is compared only where a reply is expected; an empty one marks a silent
    // step.
    if (step.to[0] != '\0') {
      EXPECT_EQ(to, step.to);
    }
  }
  EXPECT_FALSE(logged(" 127.0.3.3:5080 BYE at CH-1")) << "a dropped BYE leaves no line";
  // Shows that an accepted BYE does leave a line of this form, which gives the absence checked
  // just above its meaning.
  EXPECT_TRUE(logged(" 127.0.1.1:5999 BYE at CH-1"));
}

// The manual clock moves only where the test advances it, so the first seven refusals share one
// tick. Each is still answered with 403; the limit applies to the log line, not to the answer.
TEST_F(PbxAllowTest, ARefusalIsLoggedOncePerSecondPerAddress) {
  write_ini("[PbxAllow]\r\nTotal=1\r\n1=127.0.1.0/24\r\n");
  policy::load_pbx_allow();
  const common::SockAddr a = loopback_addr("127.0.3.3", 5080);
  const common::SockAddr a_other_port = loopback_addr("127.0.3.3", 5090);
  const common::SockAddr b = loopback_addr("127.0.3.4", 5080);
  int call = 0;
  // A new Call-ID for each INVITE makes it a new call and not a repeat of the previous one.
  auto invite_from = [&](const common::SockAddr& from) {
    return send(invite_text("r" + std::to_string(++call)), from);
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(invite_from(a), "SIP/2.0 403 Forbidden");
  EXPECT_EQ(invite_from(a_other_port), "SIP/2.0 403 Forbidden");
  EXPECT_EQ(invite_from(b), "SIP/2.0 403 Forbidden");
  EXPECT_EQ(count_logged(" 127.0.3.3:5080 INVITE refused"), 1);
  EXPECT_EQ(count_logged(" 127.0.3.3:5090 INVITE refused"), 0) << "the address counts, not the port";
  EXPECT_EQ(count_logged(" 127.0.3.4:5080 INVITE refused"), 1);
  ManualClock::tick += 999;
  EXPECT_EQ(invite_from(a), "SIP/2.0 403 Forbidden");
  EXPECT_EQ(count_logged(" 127.0.3.3:5080 INVITE refused"), 1);
  // Completes exactly 1000 ms since the logged refusal. The unlogged one at 999 ms did not restart
  // the interval, or this one would be silent too.
  ManualClock::tick += 1;
  EXPECT_EQ(invite_from(a), "SIP/2.0 403 Forbidden");
  EXPECT_EQ(count_logged(" 127.0.3.3:5080 INVITE refused"), 2);
  EXPECT_EQ(channels::channel_record(0).idle.load(), 1) << "no refused INVITE takes a channel";
}

// A negative Total counts as 0 and leaves the list off. Total=1 without an entry keeps it on with
// nothing usable in it, so a forgotten entry does not open the PBX to everyone; the reported total
// is the configured count, not the number of entries that parsed.
TEST_F(PbxAllowTest, SettingsAndTheirSetRows) {
  static const struct {
    const char* ini;
    int total;
    const char* log;  // a line the start leaves, "" for none of ours
    std::vector<std::string> rows;
  } cases[] = {
      {"", 0, "PBX allow-list empty: any host may place calls", {"[PbxAllow]|Total|0", "||"}},
      {"[PbxAllow]\r\nTotal=-3\r\n", 0, "PBX allow-list empty: any host may place calls", {"[PbxAllow]|Total|0", "||"}},
      {"[PbxAllow]\r\nTotal=1\r\n1=127.0.1.1/32\r\n", 1, "", {"[PbxAllow]|Total|1", "|Net|127.0.1.1/32", "||"}},
      {"[PbxAllow]\r\nTotal=1\r\n",
       1,
       "[PbxAllow] 1 = '' is no address or address/prefix-length, ignored",
       {"[PbxAllow]|Total|1", "|Net|", "||"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    // Clears the log between cases: the first two leave the "empty" line that the later ones
    // assert is absent.
    reset_views();
    write_ini(c.ini);
    policy::load_pbx_allow();
    EXPECT_EQ(policy::pbx_allow_in_force().total, c.total);
    EXPECT_EQ(set_rows(), c.rows);
    if (c.log[0] != '\0') {
      EXPECT_TRUE(logged(c.log));
    }
    if (c.total > 0) {
      EXPECT_FALSE(logged("PBX allow-list empty: any host may place calls"));
    }
  }
  // A Total beyond the list's room keeps the list on with its first entries.
  std::string ini = "[PbxAllow]\r\nTotal=500\r\n";
  // Entry n is 127.0.1.n, so the last octet tells which entries were kept: 64 is still admitted
  // and 65 is refused. Both addresses must move if kMaxPbxAllow changes.
  for (int n = 1; n <= 70; ++n) ini += std::to_string(n) + "=127.0.1." + std::to_string(n) + "\r\n";
  write_ini(ini);
  policy::load_pbx_allow();
  EXPECT_EQ(policy::pbx_allow_in_force().total, policy::kMaxPbxAllow);
  EXPECT_EQ(send(invite_text("x1"), loopback_addr("127.0.1.64", 5080)).rfind("INVITE ", 0), 0u);
  EXPECT_EQ(send(invite_text("x2"), loopback_addr("127.0.1.65", 5080)), "SIP/2.0 403 Forbidden");
  EXPECT_NE(read_ini().find("Total=500"), std::string::npos) << "the file keeps the value as read";
}

TEST_F(PbxAllowTest, EmptyListLeavesEveryHostCalling) {
  write_ini("");
  policy::load_pbx_allow();
  EXPECT_EQ(send(invite_text("e1"), loopback_addr("127.0.3.3", 5080)).rfind("INVITE ", 0), 0u);
  EXPECT_EQ(send(request("BYE", "e1"), loopback_addr("127.0.4.4", 5080)).rfind("BYE ", 0), 0u);
  EXPECT_NE(read_ini().find("[PbxAllow]\r\nTotal=0"), std::string::npos);
}

// An empty first [PbxAllow] and a later copy: closed when the copy lists
// hosts (by its Total or by a first entry), open as before when it lists
// none; a first copy with hosts is in force whatever follows.
TEST_F(PbxAllowTest, ALaterCopyThatListsHostsClosesAnEmptyFirstOne) {
  // The two flags are separate because a first copy that lists hosts is neither closed nor open to
  // strangers. The lower-case [pbxallow] row shows that section names match in either case, and
  // that an entry without a Total is enough to close.
  const struct {
    const char* what;
    const char* ini;
    bool closed;
    bool stranger_calls;
  } cases[] = {
      {"later Total and entry", "[PbxAllow]\r\nTotal=0\r\n[X]\r\n[PbxAllow]\r\nTotal=1\r\n1=127.0.1.1\r\n", true,
       false},
      {"later entry alone", "[PbxAllow]\r\nTotal=0\r\n[pbxallow]\r\n1=127.0.1.1\r\n", true, false},
      {"later copy empty", "[PbxAllow]\r\nTotal=0\r\n[PbxAllow]\r\nTotal=0\r\n1=\r\n", false, true},
      {"first copy lists", "[PbxAllow]\r\nTotal=1\r\n1=127.0.1.1\r\n[PbxAllow]\r\nTotal=0\r\n", false, false},
      {"one copy", "[PbxAllow]\r\nTotal=0\r\n", false, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const char* const closed_line =
        "PBX allow-list: [PbxAllow] appears 2 times and only a later copy lists hosts: "
        "no host may place calls until the first [PbxAllow] lists them !!!";
    const char* const open_line = "PBX allow-list empty: any host may place calls";
    // The log is not cleared between these cases, so each one compares the counts before and after
    // its own load.
    const int closed_before = count_logged(closed_line);
    const int open_before = count_logged(open_line);
    write_ini(c.ini);
    policy::load_pbx_allow();
    EXPECT_EQ(policy::pbx_allow_in_force().closed, c.closed);
    EXPECT_EQ(count_logged(closed_line) - closed_before, c.closed ? 1 : 0);
    EXPECT_EQ(count_logged(open_line) - open_before, c.stranger_calls ? 1 : 0);
    // A separate id per case keeps the INVITEs from joining an earlier call. Only two of the five
    // cases let the stranger's call through, which the three idle channels can carry.
    const std::string id = "dup" + std::to_string(n++);
    const std::string stranger = send(invite_text(id), loopback_addr("127.0.3.3", 5080));
    EXPECT_EQ(stranger.rfind("INVITE ", 0) == 0, c.stranger_calls) << stranger;
    if (c.closed) {
      EXPECT_EQ(send(invite_text(id + "l"), loopback_addr("127.0.1.1", 5080)), "SIP/2.0 403 Forbidden");
      EXPECT_EQ(send(invite_text(id + "s"), loopback_addr("127.0.9.9", 5080)).rfind("SIP/2.0 403", 0),
                std::string::npos)
          << "an SMS PBX's INVITE is still taken";
    }
  }
}

}  // namespace
}  // namespace tenvarix::routing::test
