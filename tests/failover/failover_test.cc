// Failover's state machine on the fake clock: the PBX's INVITE, the devices'
// answers and the PBX's CANCEL and ACK go through the dispatch as datagrams;
// what the system sends (the relay's reply and its own sends) is recorded by
// destination and first line, and the clock moves only when a case says so.
#include "failover/failover.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/call_features.h"
#include "channels/channel_table.h"
#include "channels/sip_socket.h"
#include "channels/site_config.h"
#include "common/bounded_copy.h"
#include "common/clock.h"
#include "failover/failover_settings.h"
#include "routing/call_events.h"
#include "routing/routing_test_env.h"
#include "routing/sip_dispatch.h"
#include "simcare/call_limit.h"
#include "simcare/sim_care.h"
#include "simcare/simcare_settings.h"

namespace tenvarix::failover::test {
namespace {

using routing::test::loopback_addr;
using routing::test::ManualClock;
using routing::test::RoutingTest;
using routing::test::sip_text;

struct Sent {
  std::string to;  // "pbx", "ch<n>", or the address
  std::string text;
};
std::vector<Sent> g_sent;

std::string peer_name(const common::SockAddr& to) {
  char host[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &to.sin_addr, host, sizeof host);
  const std::string text = host;
  if (text.rfind("127.0.2.", 0) == 0) return "ch" + text.substr(8);
  if (text.rfind("127.0.1.", 0) == 0) return "pbx" + text.substr(8);
  return text;
}

int record_send(const void* data, size_t size, const common::SockAddr& to) {
  g_sent.push_back({peer_name(to), std::string(static_cast<const char*>(data), size)});
  return static_cast<int>(size);
}

std::string first_line(const std::string& text) { return text.substr(0, text.find("\r\n")); }

// "ch2 INVITE", "pbx1 SIP/2.0 408": where a datagram went and what it was.
std::string summary(const Sent& sent) {
  const std::string line = first_line(sent.text);
  if (line.rfind("SIP/2.0 ", 0) == 0) return sent.to + " " + line.substr(0, 11);
  return sent.to + " " + line.substr(0, line.find(' '));
}

std::string header(const std::string& text, const std::string& name) {
  const size_t at = text.find("\r\n" + name + ":");
  if (at == std::string::npos) return "";
  size_t begin = at + 3 + name.size();
  while (text[begin] == ' ') ++begin;
  return text.substr(begin, text.find("\r\n", begin) - begin);
}

std::string branch_of(const std::string& text) {
  const std::string via = header(text, "Via");
  const size_t at = via.find("branch=");
  return at == std::string::npos ? "" : via.substr(at + 7, via.find(';', at) - at - 7);
}

// The texts a stack that writes compact names would send (RFC 3261 7.3.3).
std::string compact_names(std::string text) {
  for (const auto& [full, compact] : std::vector<std::pair<std::string, std::string>>{{"\r\nVia: ", "\r\nv: "},
                                                                                      {"\r\nFrom: ", "\r\nf: "},
                                                                                      {"\r\nTo: ", "\r\nt: "},
                                                                                      {"\r\nCall-ID: ", "\r\ni: "},
                                                                                      {"\r\nContact: ", "\r\nm: "}}) {
    for (size_t at = text.find(full); at != std::string::npos; at = text.find(full, at + compact.size())) {
      text.replace(at, full.size(), compact);
    }
  }
  return text;
}

enum class Step {
  kInvite,     // the PBX sends the call's INVITE
  kAnswer,     // channel `channel`'s device answers its INVITE with `code`
  kCancelOk,   // channel `channel`'s device answers the CANCEL it got with 200
  kPbxCancel,  // the PBX cancels its INVITE
  kPbxAck,     // the PBX acknowledges the final answer it got
  kWait,       // the clock moves `ms` and the loop turns
};

struct Action {
  Step step;
  int channel = 0;
  int code = 0;
  uint32_t ms = 0;
  bool compact = false;  // the device writes its answer's names in their compact forms
};

Action invite() { return {Step::kInvite}; }
Action answer(int channel, int code, bool compact = false) { return {Step::kAnswer, channel, code, 0, compact}; }
Action cancel_ok(int channel) { return {Step::kCancelOk, channel}; }
Action pbx_cancel() { return {Step::kPbxCancel}; }
Action pbx_ack() { return {Step::kPbxAck}; }
Action wait_ms(uint32_t ms) { return {Step::kWait, 0, 0, ms}; }

struct MachineCase {
  const char* name;
  int32_t tries;
  uint32_t no_answer_ms;
  const char* codes;  // nullptr: the default list
  std::vector<Action> actions;
  std::vector<std::string> sent;  // summary() of every datagram, in order
  int watched_after;
  int moves;  // " -> CH-" lines with ", after CH-"
};

const MachineCase kCases[] = {
    {"AFailureCodeIsAcknowledgedAndMovesOn",
     3,
     0,
     nullptr,
     {invite(), answer(1, 503), answer(2, 180), answer(2, 200)},
     {"ch1 INVITE", "ch2 INVITE", "ch1 ACK", "pbx1 SIP/2.0 180", "pbx1 SIP/2.0 200"},
     0,
     1},
    {"ACodeOutsideTheListReachesThePbxAtOnce",
     3,
     0,
     nullptr,
     {invite(), answer(1, 486), pbx_ack()},
     {"ch1 INVITE", "pbx1 SIP/2.0 486", "ch1 ACK"},
     0,
     0},
    {"TheListNarrowsTheCodes",
     3,
     0,
     "480",
     {invite(), answer(1, 503), pbx_ack()},
     {"ch1 INVITE", "pbx1 SIP/2.0 503", "ch1 ACK"},
     0,
     0},
    {"AfterTriesTheLastAnswerReachesThePbx",
     2,
     0,
     nullptr,
     {invite(), answer(1, 503), answer(2, 480), pbx_ack()},
     {"ch1 INVITE", "ch2 INVITE", "ch1 ACK", "pbx1 SIP/2.0 480", "ch2 ACK"},
     0,
     1},
    {"AFailureNeverAcknowledgedIsForgottenAfterTimerH",
     2,
     0,
     nullptr,
     {invite(), answer(1, 503), answer(2, 503), wait_ms(31999)},
     {"ch1 INVITE", "ch2 INVITE", "ch1 ACK", "pbx1 SIP/2.0 503"},
     1,
     1},
    {"AFailureNeverAcknowledgedIsForgottenAtTimerH",
     2,
     0,
     nullptr,
     {invite(), answer(1, 503), answer(2, 503), wait_ms(32000)},
     {"ch1 INVITE", "ch2 INVITE", "ch1 ACK", "pbx1 SIP/2.0 503"},
     0,
     1},
    {"ASilentDeviceIsCancelledAtNoAnswerMs",
     3,
     1000,
     nullptr,
     {invite(), wait_ms(999), wait_ms(1), answer(1, 487), cancel_ok(1), answer(2, 200)},
     {"ch1 INVITE", "ch2 INVITE", "ch1 CANCEL", "ch1 ACK", "pbx1 SIP/2.0 200"},
     0,
     1},
    {"ADeviceThatAnsweredAnythingIsWaitedFor",
     3,
     1000,
     nullptr,
     {invite(), answer(1, 100), wait_ms(5000), answer(1, 200)},
     {"ch1 INVITE", "pbx1 SIP/2.0 100", "pbx1 SIP/2.0 200"},
     0,
     0},
    {"TheLastSilentDeviceIsCancelledAndThePbxGets408",
     2,
     1000,
     nullptr,
     {invite(), wait_ms(1000), wait_ms(1000), cancel_ok(2), answer(2, 487), pbx_ack()},
     {"ch1 INVITE", "ch2 INVITE", "ch1 CANCEL", "ch2 CANCEL", "pbx1 SIP/2.0 408", "ch2 ACK", "ch2 ACK"},
     0,
     1},
    {"ASilentDeviceWithNoChannelLeftIsCancelledToo",
     5,
     1000,
     nullptr,
     {invite(), answer(1, 503), answer(2, 503), answer(3, 503), wait_ms(1000)},
     {"ch1 INVITE", "ch2 INVITE", "ch1 ACK", "ch3 INVITE", "ch2 ACK", "ch4 INVITE", "ch3 ACK", "ch4 CANCEL",
      "pbx1 SIP/2.0 408"},
     1,
     3},
    {"ACancelDuringAMoveReachesTheChannelThatHoldsTheCall",
     3,
     1000,
     nullptr,
     {invite(), answer(1, 503), pbx_cancel(), cancel_ok(2), answer(2, 487), wait_ms(5000), pbx_ack()},
     {"ch1 INVITE", "ch2 INVITE", "ch1 ACK", "ch2 CANCEL", "pbx1 SIP/2.0 200", "pbx1 SIP/2.0 487", "ch2 ACK"},
     0,
     1},
    {"AFailureAfterTheCancelIsNotMovedOn",
     3,
     0,
     nullptr,
     {invite(), pbx_cancel(), answer(1, 503), pbx_ack()},
     {"ch1 INVITE", "ch1 CANCEL", "pbx1 SIP/2.0 503", "ch1 ACK"},
     0,
     0},
    {"AnAnswerInCompactFormsGetsItsAck",
     3,
     0,
     nullptr,
     {invite(), answer(1, 503, true), answer(2, 200)},
     {"ch1 INVITE", "ch2 INVITE", "ch1 ACK", "pbx1 SIP/2.0 200"},
     0,
     1},
};

const common::SockAddr kPbx = loopback_addr("127.0.1.1", 5080);
constexpr uint16_t kDevicePort = 5062;

class FailoverMachineTest : public RoutingTest {
 protected:
  void SetUp() override {
    RoutingTest::SetUp();
    ManualClock::tick = 1000;
    common::str_copy(channels::site_config().uri_host_ex, "127.0.0.1:5060");
    common::str_copy(channels::site_config().uri_host_ql, "127.0.0.5:5060");
    make_idle_channels(4, kDevicePort);
    failover_reset_for_test();
    // Every feature on the call path, as the program registers them.
    app::register_call_features();
    g_sent.clear();
    channels::set_sip_send_hook(record_send);
  }
  void TearDown() override {
    channels::set_sip_send_hook(nullptr);
    routing::clear_call_features();
    set_failover_settings(FailoverSettings{});
    failover_reset_for_test();
    RoutingTest::TearDown();
  }

  static void use_settings(int32_t tries, uint32_t no_answer_ms, const char* codes) {
    FailoverSettings settings;
    settings.active = true;
    ASSERT_TRUE(parse_failover_codes(codes != nullptr ? codes : kDefaultFailoverCodes, settings));
    settings.tries = tries;
    settings.no_answer_ms = no_answer_ms;
    set_failover_settings(settings);
  }

  void deliver(const std::string& text, const common::SockAddr& from) {
    if (routing::dispatch_datagram(reply_, text.c_str(), from)) {
      g_sent.push_back({peer_name(reply_.to), reply_.text});
    }
  }

  // The last datagram of `what` ("INVITE", "CANCEL", "SIP/2.0 408") sent to `to`.
  static std::string last_sent(const std::string& to, const std::string& what) {
    for (auto it = g_sent.rbegin(); it != g_sent.rend(); ++it) {
      if (it->to == to && it->text.rfind(what, 0) == 0) return it->text;
    }
    return "";
  }

  static common::SockAddr device(int channel) {
    return loopback_addr(("127.0.2." + std::to_string(channel)).c_str(), kDevicePort);
  }

  // The device's answer to the request it got: its Vias and dialog headers
  // kept, its tag on To from the first final answer on.
  static std::string device_answer(const std::string& request, int code, bool compact, int channel = 0) {
    std::string text = request;
    const size_t contact = text.find("\r\nContact: ");
    if (channel > 0 && contact != std::string::npos) {
      const std::string own =
          "\r\nContact: <sip:ch" + std::to_string(channel) + "@127.0.2." + std::to_string(channel) + ":5062>";
      text.replace(contact, text.find("\r\n", contact + 2) - contact, own);
    }
    const std::string reason = code == 200 ? "OK" : code == 180 ? "Ringing" : code == 100 ? "Trying" : "Failed";
    text.replace(0, text.find("\r\n"), "SIP/2.0 " + std::to_string(code) + " " + reason);
    const size_t to = text.find("\r\nTo: ");
    if (code > 100 && to != std::string::npos) text.insert(text.find("\r\n", to + 2), ";tag=dev");
    const size_t routes = text.find("\r\nRecord-Route:");
    if (routes != std::string::npos) text.erase(routes, text.find("\r\n", routes + 2) - routes);
    return compact ? compact_names(text) : text;
  }

  void run(const Action& action) {
    switch (action.step) {
      case Step::kInvite:
        deliver(routing::test::invite_text("fo-1", "555"), kPbx);
        break;
      case Step::kAnswer:
        deliver(device_answer(last_sent("ch" + std::to_string(action.channel), "INVITE"), action.code, action.compact,
                              action.channel),
                device(action.channel));
        break;
      case Step::kCancelOk:
        deliver(device_answer(last_sent("ch" + std::to_string(action.channel), "CANCEL"), 200, false),
                device(action.channel));
        break;
      case Step::kPbxCancel:
        deliver(sip_text({"CANCEL sip:555@127.0.0.1:5060 SIP/2.0",
                          "Via: SIP/2.0/UDP 127.0.1.1:5080;rport;branch=z9hG4bK-pbx1",
                          "From: <sip:pbx@127.0.1.1>;tag=abc", "To: <sip:100@127.0.0.1>", "Call-ID: fo-1",
                          "CSeq: 1 CANCEL", "Max-Forwards: 70", "Content-Length: 0"}),
                kPbx);
        break;
      case Step::kPbxAck: {
        std::string final_answer;
        for (auto it = g_sent.rbegin(); it != g_sent.rend() && final_answer.empty(); ++it) {
          if (it->to == "pbx1" && it->text.rfind("SIP/2.0 ", 0) == 0 && it->text[8] >= '3') final_answer = it->text;
        }
        deliver(
            sip_text({"ACK sip:555@127.0.0.1:5060 SIP/2.0", "Via: SIP/2.0/UDP 127.0.1.1:5080;rport;branch=z9hG4bK-pbx1",
                      "From: <sip:pbx@127.0.1.1>;tag=abc", ("To: " + header(final_answer, "To")).c_str(),
                      "Call-ID: fo-1", "CSeq: 1 ACK", "Max-Forwards: 70", "Content-Length: 0"}),
            kPbx);
        break;
      }
      case Step::kWait:
        ManualClock::tick += action.ms;
        failover_tick(ManualClock::tick.load());
        break;
    }
  }

  int move_lines() const {
    int moves = 0;
    for (const std::string& m : log_messages()) moves += m.find(", after CH-") != std::string::npos ? 1 : 0;
    return moves;
  }

  routing::SipReply reply_;
};

TEST_F(FailoverMachineTest, Cases) {
  for (const MachineCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    use_settings(c.tries, c.no_answer_ms, c.codes);
    for (const Action& action : c.actions) run(action);
    std::vector<std::string> sent;
    for (const Sent& s : g_sent) sent.push_back(summary(s));
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(failover_watched_calls(), c.watched_after);
    EXPECT_EQ(move_lines(), c.moves);

    // Every ACK and CANCEL the system built belongs to the INVITE that went
    // to that channel (RFC 3261 17.1.1.3, 9.1): its one Via with the
    // INVITE's branch, its Call-ID, From, CSeq number and Request-URI; an
    // ACK carries the To of the failure. (The PBX's own requests, relayed,
    // carry two Vias.)
    for (const Sent& s : g_sent) {
      const std::string method = first_line(s.text).substr(0, first_line(s.text).find(' '));
      const bool built = s.text.find("\r\nVia:") == s.text.rfind("\r\nVia:");
      if (s.to == "pbx1" || !built || (method != "ACK" && method != "CANCEL")) continue;
      SCOPED_TRACE(s.to + " " + s.text);
      const std::string sent_invite = last_sent(s.to, "INVITE");
      EXPECT_EQ(branch_of(s.text), branch_of(sent_invite));
      EXPECT_EQ(header(s.text, "Call-ID"), "fo-1");
      EXPECT_EQ(header(s.text, "From"), "<sip:pbx@127.0.1.1>;tag=abc");
      EXPECT_EQ(header(s.text, "CSeq"), "1 " + method);
      EXPECT_EQ(first_line(s.text), method + " sip:555@127.0.0.1:5060 SIP/2.0");
      EXPECT_EQ(header(s.text, "To"), method == "ACK" ? "<sip:100@127.0.0.1>;tag=dev" : "<sip:100@127.0.0.1>");
    }
  }
}

// The system's own 408 answers the PBX's INVITE as a proxy whose branches
// all timed out would (RFC 3261 16.8): the PBX's Via, its From and Call-ID,
// a To tag of the system's own.
TEST_F(FailoverMachineTest, The408AnswersThePbxsInvite) {
  use_settings(2, 1000, nullptr);
  run(invite());
  run(wait_ms(1000));
  run(wait_ms(1000));
  const std::string timeout = last_sent("pbx1", "SIP/2.0 408");
  ASSERT_FALSE(timeout.empty());
  EXPECT_EQ(first_line(timeout), "SIP/2.0 408 Request Timeout");
  EXPECT_EQ(header(timeout, "Via").rfind("SIP/2.0/UDP 127.0.1.1:5080;", 0), 0u) << timeout;
  EXPECT_NE(header(timeout, "Via").find("branch=z9hG4bK-pbx1"), std::string::npos) << timeout;
  EXPECT_EQ(header(timeout, "Call-ID"), "fo-1");
  EXPECT_NE(header(timeout, "To").find(";tag="), std::string::npos);
  EXPECT_EQ(header(timeout, "CSeq"), "1 INVITE");
}

// The watch table: a sender fills at most its share of the places, beyond
// which its oldest call that only waits for an ACK gives its place up; the
// places left stay for the other senders.
TEST_F(FailoverMachineTest, OneSenderHoldsAtMostItsShareOfThePlaces) {
  constexpr int kChannels = 2 * kFailoverSlots;
  channels::channel_table_reset_for_test();
  make_idle_channels(kChannels, kDevicePort);
  use_settings(2, 0, nullptr);
  const auto invite_from = [&](const char* host, int n) {
    const std::string via = std::string("Via: SIP/2.0/UDP ") + host + ":5080;branch=z9hG4bK-" + std::to_string(n);
    const std::string call = "Call-ID: share-" + std::to_string(n);
    deliver(
        sip_text({"INVITE sip:555@127.0.0.1:5060 SIP/2.0", via.c_str(), "From: <sip:pbx@127.0.1.1>;tag=abc",
                  "To: <sip:100@127.0.0.1>", call.c_str(), "CSeq: 1 INVITE", "Max-Forwards: 70", "Content-Length: 0"}),
        loopback_addr(host, 5080));
  };
  // Calls still being tried keep their places: the sender's next call is
  // not watched, another sender's is.
  for (int n = 0; n < kFailoverSlotsPerSender; ++n) invite_from("127.0.1.1", n);
  EXPECT_EQ(failover_watched_calls(), kFailoverSlotsPerSender);
  invite_from("127.0.1.1", 1000);
  EXPECT_EQ(failover_watched_calls(), kFailoverSlotsPerSender);
  invite_from("127.0.1.2", 2000);
  EXPECT_EQ(failover_watched_calls(), kFailoverSlotsPerSender + 1);

  // A call of the sender that only waits for the ACK of its failure gives
  // way to the sender's next call.
  ManualClock::tick += 10;
  const std::string first_invite = g_sent.front().text;
  const std::string first_channel = g_sent.front().to;
  const int channel = std::stoi(first_channel.substr(2));
  deliver(device_answer(first_invite, 486, false), device(channel));
  ASSERT_EQ(summary(g_sent.back()), "pbx1 SIP/2.0 486");
  invite_from("127.0.1.1", 3000);
  EXPECT_EQ(failover_watched_calls(), kFailoverSlotsPerSender + 1);
  // The last call is watched: its failure moves it on.
  const Sent last = g_sent.back();
  ASSERT_EQ(summary(last), last.to + " INVITE");
  deliver(device_answer(last.text, 503, false), device(std::stoi(last.to.substr(2))));
  EXPECT_NE(log_messages().back().find(", after CH-"), std::string::npos) << log_messages().back();
}

// Failover's own relay of the answers is seen by the call's other features:
// a call moved from CH-1 to CH-2 and answered there is ended at its length
// limit on CH-2, by a BYE to each side.
TEST_F(FailoverMachineTest, AMovedAndAnsweredCallReachesTheCallLengthLimit) {
  simcare::call_limit_reset_for_test();
  simcare::call_limit_settings().max_call_seconds = 2;
  simcare::refresh_call_limit_settings();
  use_settings(3, 0, nullptr);
  run(invite());
  run(answer(1, 503));
  run(answer(2, 200));
  g_sent.clear();
  simcare::run_call_limits(ManualClock::tick + 1999);
  EXPECT_TRUE(g_sent.empty());
  simcare::run_call_limits(ManualClock::tick + 2000);
  std::vector<std::string> sent;
  for (const Sent& s : g_sent) sent.push_back(summary(s));
  EXPECT_EQ(sent, (std::vector<std::string>{"pbx1 BYE", "ch2 BYE"}));
  EXPECT_TRUE(logged(" CH-2 call ended at 2 s (limit)"));
  simcare::call_limit_settings() = simcare::CallLimitSettings{};
  simcare::call_limit_reset_for_test();
}

// The SIP loop sleeps until the earliest turn the call events ask for:
// failover asks for none while it watches no call, else for the moment the
// current device's silence (NoAnswerMs) or the call's keep time runs out.
TEST_F(FailoverMachineTest, TheLoopTurnsWhenASilenceOrAKeepTimeRunsOut) {
  const struct {
    const char* name;
    uint32_t no_answer_ms;
    std::vector<Action> actions;  // then the turn after `after_ms`
    uint32_t after_ms;
    int expected;
    std::vector<std::string> sent_by_the_turn;
  } cases[] = {
      {"no call", 3000, {}, 0, routing::kNoTurnNeeded, {}},
      {"silent device", 3000, {invite()}, 1000, 2000, {}},
      {"ringing device: its keep time",
       3000,
       {invite(), answer(1, 180)},
       1000,
       static_cast<int>(kFailoverCallKeepMs) - 1000,
       {}},
      {"without NoAnswerMs: its keep time", 0, {invite()}, 5000, static_cast<int>(kFailoverCallKeepMs) - 5000, {}},
      {"the silence ran out: the next attempt's",
       3000,
       {invite(), wait_ms(1000)},
       2000,
       3000,
       {"ch2 INVITE", "ch1 CANCEL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    use_settings(3, c.no_answer_ms, nullptr);
    for (const Action& action : c.actions) run(action);
    const size_t before = g_sent.size();
    ManualClock::tick += c.after_ms;
    EXPECT_EQ(routing::call_events_turn(false), c.expected);
    std::vector<std::string> sent;
    for (size_t i = before; i < g_sent.size(); ++i) sent.push_back(summary(g_sent[i]));
    EXPECT_EQ(sent, c.sent_by_the_turn);
  }
}

}  // namespace
}  // namespace tenvarix::failover::test
