#include "routing/call_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "channels/sip_socket.h"
#include "common/clock.h"
#include "routing/in_dialog_forwarding.h"
#include "routing/invite_routing.h"
#include "routing/routing_test_env.h"
#include "routing/sip_dispatch.h"

namespace tenvarix::routing::test {
namespace {

// What the fake features saw, as "<feature>:<point>[:detail]".
std::vector<std::string> g_seen;

void seen(const char* feature, const std::string& what) { g_seen.push_back(std::string(feature) + ":" + what); }

// Two features that take every point, with answers the cases set.
struct FakeAnswers {
  ResponseVerdict verdict = ResponseVerdict::kPass;
  bool branch = false;
  bool take_call = false;
  int wait_ms = kNoTurnNeeded;
};
FakeAnswers g_a;
FakeAnswers g_b;

template <const char* kName, FakeAnswers* kAnswers>
struct Fake {
  static void load(int count) { seen(kName, "load:" + std::to_string(count)); }
  static void started(const common::UdpSocket&) { seen(kName, "started"); }
  static void stopped() { seen(kName, "stopped"); }
  static void received(const char*, size_t length, const common::SockAddr&) {
    seen(kName, "received:" + std::to_string(length));
  }
  static ResponseVerdict response(const ReceivedResponse& r) {
    seen(kName, "response:" + std::to_string(r.index));
    if (kAnswers->verdict != ResponseVerdict::kPass) std::strcpy(r.reply.text, kName);
    return kAnswers->verdict;
  }
  static bool branch(const char*, const common::SockAddr&, char* out, size_t size) {
    seen(kName, "branch");
    if (kAnswers->branch) snprintf(out, size, "%s", kName);
    return kAnswers->branch;
  }
  static void placed(int index) { seen(kName, "placed:" + std::to_string(index)); }
  static bool routed(const RoutedCall& call) {
    seen(kName, std::string("routed:") + (call.taken_by != nullptr ? call.taken_by : "-"));
    return kAnswers->take_call;
  }
  static void relayed(const RelayedMessage& m) {
    seen(kName, "relayed:" + std::to_string(m.index) + (m.response ? ":response" : ":request") +
                    (m.direction == channels::ForwardDirection::kTowardsCaller ? ":to-caller" : ":to-device"));
  }
  static void reported(int index) { seen(kName, "reported:" + std::to_string(index)); }
  static int turn(const LoopTurn& t) {
    seen(kName, t.after_datagram ? "turn:datagram" : "turn:wake");
    return kAnswers->wait_ms;
  }
  static void sent(const void*, size_t size, const common::SockAddr&) { seen(kName, "sent:" + std::to_string(size)); }

  static CallFeature feature() {
    return {kName, load, started, stopped, received, response, branch, placed, routed, relayed, reported, turn, sent};
  }
};

constexpr char kA[] = "a";
constexpr char kB[] = "b";
using FakeA = Fake<kA, &g_a>;
using FakeB = Fake<kB, &g_b>;

const common::SockAddr kPeer = loopback_addr("127.0.2.1", 5062);

class CallEventsTest : public RoutingTest {
 protected:
  void SetUp() override {
    RoutingTest::SetUp();
    clear_call_features();
    g_seen.clear();
    g_a = {};
    g_b = {};
  }
  void TearDown() override {
    clear_call_features();
    RoutingTest::TearDown();
  }
  static void register_both() {
    ASSERT_TRUE(register_call_feature(FakeA::feature()));
    ASSERT_TRUE(register_call_feature(FakeB::feature()));
  }
  SipReply reply_;
};

TEST_F(CallEventsTest, WithNothingRegisteredEveryPointIsNeutral) {
  char branch[32] = "unchanged";
  call_events_load_settings(4);
  call_events_received("x", 1, kPeer);
  EXPECT_EQ(call_events_response({reply_, "SIP/2.0 200 OK\r\n\r\n", kPeer, 0}), ResponseVerdict::kPass);
  EXPECT_FALSE(call_events_request_branch("BYE x SIP/2.0\r\n\r\n", kPeer, branch, sizeof branch));
  EXPECT_STREQ(branch, "unchanged");
  call_events_call_placed(0);
  EXPECT_EQ(call_events_call_routed({0, "id", "INVITE", kPeer, nullptr}), nullptr);
  call_events_relayed({0, channels::ForwardDirection::kTowardsDevice, "BYE", false});
  call_events_channel_reported(0);
  EXPECT_EQ(call_events_turn(true), kNoTurnNeeded);
  call_events_server_stopped();
  EXPECT_TRUE(g_seen.empty());
}

// Each point asks the features in the order they were registered; the
// points without a verdict ask every one.
TEST_F(CallEventsTest, EveryPointAsksTheFeaturesInRegistrationOrder) {
  register_both();
  const struct {
    const char* point;
    void (*call)(SipReply&);
    std::vector<std::string> expected;
  } cases[] = {
      {"load", [](SipReply&) { call_events_load_settings(8); }, {"a:load:8", "b:load:8"}},
      {"started", [](SipReply&) { call_events_server_started(channels::sip_socket()); }, {"a:started", "b:started"}},
      {"stopped", [](SipReply&) { call_events_server_stopped(); }, {"a:stopped", "b:stopped"}},
      {"received", [](SipReply&) { call_events_received("abc", 3, kPeer); }, {"a:received:3", "b:received:3"}},
      {"response",
       [](SipReply& r) {
         (void)call_events_response({r, "SIP/2.0 180 Ringing\r\n\r\n", kPeer, 3});
       },
       {"a:response:3", "b:response:3"}},
      {"branch",
       [](SipReply&) {
         char out[16];
         (void)call_events_request_branch("ACK", kPeer, out, sizeof out);
       },
       {"a:branch", "b:branch"}},
      {"placed", [](SipReply&) { call_events_call_placed(5); }, {"a:placed:5", "b:placed:5"}},
      {"routed",
       [](SipReply&) {
         (void)call_events_call_routed({5, "id", "INVITE", kPeer, nullptr});
       },
       {"a:routed:-", "b:routed:-"}},
      {"relayed",
       [](SipReply&) {
         call_events_relayed({2, channels::ForwardDirection::kTowardsDevice, "BYE", false});
       },
       {"a:relayed:2:request:to-device", "b:relayed:2:request:to-device"}},
      {"reported", [](SipReply&) { call_events_channel_reported(7); }, {"a:reported:7", "b:reported:7"}},
      {"turn", [](SipReply&) { (void)call_events_turn(false); }, {"a:turn:wake", "b:turn:wake"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    g_seen.clear();
    c.call(reply_);
    EXPECT_EQ(g_seen, c.expected);
  }
}

// The first feature that decides about a response ends the asking; one that
// relayed it makes every feature see it relayed towards the caller.
TEST_F(CallEventsTest, TheFirstVerdictDecidesAndARelayIsSeenByEveryFeature) {
  register_both();
  const struct {
    const char* name;
    ResponseVerdict a, b;
    int index;
    ResponseVerdict result;
    const char* reply;  // who filled the reply; "" for nobody
    std::vector<std::string> seen;
  } cases[] = {
      {"both pass",
       ResponseVerdict::kPass,
       ResponseVerdict::kPass,
       1,
       ResponseVerdict::kPass,
       "",
       {"a:response:1", "b:response:1"}},
      {"a sends its own",
       ResponseVerdict::kSend,
       ResponseVerdict::kAbsorbed,
       1,
       ResponseVerdict::kSend,
       "a",
       {"a:response:1"}},
      {"b absorbs",
       ResponseVerdict::kPass,
       ResponseVerdict::kAbsorbed,
       1,
       ResponseVerdict::kAbsorbed,
       "b",
       {"a:response:1", "b:response:1"}},
      {"b relays",
       ResponseVerdict::kPass,
       ResponseVerdict::kRelayed,
       4,
       ResponseVerdict::kRelayed,
       "b",
       {"a:response:4", "b:response:4", "a:relayed:4:response:to-caller", "b:relayed:4:response:to-caller"}},
      {"a relays a call no channel holds",
       ResponseVerdict::kRelayed,
       ResponseVerdict::kPass,
       -1,
       ResponseVerdict::kRelayed,
       "a",
       {"a:response:-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_seen.clear();
    g_a.verdict = c.a;
    g_b.verdict = c.b;
    reply_.text[0] = '\0';
    EXPECT_EQ(call_events_response({reply_, "SIP/2.0 200 OK\r\n\r\n", kPeer, c.index}), c.result);
    EXPECT_STREQ(reply_.text, c.reply);
    EXPECT_EQ(g_seen, c.seen);
  }
}

TEST_F(CallEventsTest, TheFirstFeatureThatNamesABranchGivesIt) {
  register_both();
  g_b.branch = true;
  char out[16] = {};
  EXPECT_TRUE(call_events_request_branch("ACK", kPeer, out, sizeof out));
  EXPECT_STREQ(out, "b");
  g_a.branch = true;
  g_seen.clear();
  EXPECT_TRUE(call_events_request_branch("ACK", kPeer, out, sizeof out));
  EXPECT_STREQ(out, "a");
  EXPECT_EQ(g_seen, std::vector<std::string>{"a:branch"});
}

// A call has one owner: later features see who took it and are still told.
TEST_F(CallEventsTest, ACallTakenOverNamesItsOwnerToTheFeaturesAfterIt) {
  register_both();
  g_a.take_call = true;
  g_b.take_call = true;
  EXPECT_STREQ(call_events_call_routed({0, "id", "INVITE", kPeer, nullptr}), "a");
  EXPECT_EQ(g_seen, (std::vector<std::string>{"a:routed:-", "b:routed:a"}));
}

TEST_F(CallEventsTest, TheLoopSleepsUntilTheEarliestTurnAnyFeatureNeeds) {
  register_both();
  const struct {
    int a, b, expected;
  } cases[] = {
      {kNoTurnNeeded, kNoTurnNeeded, kNoTurnNeeded},
      {40, kNoTurnNeeded, 40},
      {kNoTurnNeeded, 7, 7},
      {40, 7, 7},
      {0, 300, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b));
    g_a.wait_ms = c.a;
    g_b.wait_ms = c.b;
    EXPECT_EQ(call_events_turn(true), c.expected);
  }
}

TEST_F(CallEventsTest, TheTableTakesAFixedNumberOfFeatures) {
  for (int i = 0; i < kMaxCallFeatures; ++i) EXPECT_TRUE(register_call_feature(FakeA::feature())) << i;
  EXPECT_FALSE(register_call_feature(FakeB::feature()));
  call_events_call_placed(1);
  EXPECT_EQ(g_seen.size(), static_cast<size_t>(kMaxCallFeatures));
  EXPECT_EQ(std::count(g_seen.begin(), g_seen.end(), "b:placed:1"), 0);
}

// The socket's observer is set only while some feature watches what it
// sends, and sees only what the kernel took.
TEST_F(CallEventsTest, SentDatagramsReachTheFeaturesThatWatchThem) {
  ASSERT_TRUE(channels::sip_socket().open());
  ASSERT_TRUE(channels::sip_socket().bind("127.0.0.1", 0));
  channels::server_state().store(channels::kServerRunning);
  Peer peer("127.0.2.1");
  EXPECT_EQ(channels::sip_send("one", 3, peer.addr()), 3);
  EXPECT_TRUE(g_seen.empty());
  register_both();
  EXPECT_EQ(channels::sip_send("four", 4, peer.addr()), 4);
  channels::sip_send_queue_hold();
  EXPECT_EQ(channels::sip_send("queued", 6, peer.addr()), 6);
  EXPECT_EQ(g_seen, (std::vector<std::string>{"a:sent:4", "b:sent:4"}));
  channels::sip_send_queue_release();
  EXPECT_EQ(g_seen, (std::vector<std::string>{"a:sent:4", "b:sent:4", "a:sent:6", "b:sent:6"}));
  clear_call_features();
  g_seen.clear();
  EXPECT_EQ(channels::sip_send("five!", 5, peer.addr()), 5);
  EXPECT_TRUE(g_seen.empty());
  channels::server_state().store(channels::kServerStarting);
  channels::sip_socket().close();
}

// Through the call path: the points fire where routing owns the moment.
TEST_F(CallEventsTest, ACallThroughTheDispatchReachesEachPointOnce) {
  use_own_hosts();
  make_idle_channels(2, 5062);
  register_both();
  const common::SockAddr pbx = loopback_addr("127.0.1.1", 5080);
  const std::string invite = invite_text("events-1");
  ASSERT_TRUE(dispatch_datagram(reply_, invite.c_str(), pbx));
  EXPECT_EQ(g_seen, (std::vector<std::string>{"a:placed:0", "b:placed:0", "a:relayed:0:request:to-device",
                                              "b:relayed:0:request:to-device", "a:routed:-", "b:routed:-"}));
  // The device's 180 comes back under the system's Via.
  std::string ringing = reply_.text;
  ringing.replace(0, ringing.find("\r\n"), "SIP/2.0 180 Ringing");
  g_seen.clear();
  ASSERT_TRUE(dispatch_datagram(reply_, ringing.c_str(), loopback_addr("127.0.2.1", 5062)));
  EXPECT_EQ(g_seen, (std::vector<std::string>{"a:response:0", "b:response:0", "a:relayed:0:response:to-caller",
                                              "b:relayed:0:response:to-caller"}));
  g_seen.clear();
  ASSERT_FALSE(dispatch_datagram(reply_, "###KXVOIP-REPORT:ID=10001;CH=2;SQ=20;RN=idle;FE=1;",
                                 loopback_addr("127.0.2.2", 5062)));
  EXPECT_EQ(g_seen, (std::vector<std::string>{"a:reported:1", "b:reported:1"}));
}

}  // namespace
}  // namespace tenvarix::routing::test
