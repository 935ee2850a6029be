// The live calls' record per channel: the called number and start from the
// first INVITE, a bounded ring of the call's messages with [Console]
// CallTrace, nothing kept and nothing written to the INI without it, and
// readers that never see a message half written.
#include "calltrace/call_trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "common/test_support.h"
#include "common/views.h"

namespace tenvarix::calltrace {
namespace {

using common::testing::ScratchIni;

// The number goes into the user part of the request URI, which is where the trace is expected to
// find the called number. The Call-ID decides whether two INVITEs belong to one call.
std::string invite(const std::string& number, const std::string& call_id) {
  return "INVITE sip:" + number +
         "@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.2.1:5070;branch=z9hG4bK1\r\n"
         "Call-ID: " +
         call_id + "\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
}
// The first 11 characters carry the code, for example "SIP/2.0 180", so a test can tell which
// response was kept.
std::string response(int code, const std::string& call_id) {
  return "SIP/2.0 " + std::to_string(code) + " X\r\nCall-ID: " + call_id + "\r\nCSeq: 1 INVITE\r\n\r\n";
}

void relay(int index, bool towards_device, const std::string& text, int64_t ms) {
  call_trace_relayed(index, towards_device, text.c_str(), ms);
}

class CallTraceTest : public ::testing::Test {
 protected:
  // Must stay repeatable: the ring test also calls it directly, to start each setting from an
  // empty trace.
  void SetUp() override {
    common::views_reset_for_test();
    call_trace_reset_for_test();
  }
  void TearDown() override { call_trace_reset_for_test(); }
};

TEST_F(CallTraceTest, WithoutTheSettingOnlyTheCalledNumberIsKeptAndTheIniStaysAsItIs) {
  const std::string ini = "[Console]\r\nPort=8080\r\n";
  ScratchIni settings(ini);
  EXPECT_EQ(call_trace_load_settings(), 0);
  // Loading must not write a default CallTrace key back into the file.
  EXPECT_EQ(settings.ini_text(), ini);
  relay(3, true, invite("01711234", "abc@pbx"), 1000);
  relay(3, false, response(180, "abc@pbx"), 1100);
  const CallFacts facts = call_facts(3);
  EXPECT_TRUE(facts.known);
  EXPECT_EQ(facts.called, "01711234");
  EXPECT_EQ(facts.started_ms, 1000);
  EXPECT_EQ(facts.call, call_key("abc@pbx"));
  EXPECT_TRUE(call_ladder(3).messages.empty());
  // Channel 4 never saw an INVITE, so it has no facts even though channel 3 does.
  EXPECT_FALSE(call_facts(4).known);
}

TEST_F(CallTraceTest, TheRingKeepsTheCallsLastMessagesAndANewCallStartsAfresh) {
  struct Case {
    const char* setting;
    // A value out of range turns the trace off instead of being clamped: 99 and -1 both give depth
    // 0.
    int32_t depth;
  } cases[] = {{"3", 3}, {"99", 0}, {"-1", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    SetUp();
    ScratchIni settings(std::string("[Console]\r\nCallTrace=") + c.setting + "\r\n");
    EXPECT_EQ(call_trace_load_settings(), c.depth);
    // The text in the file stays as written, even when the value was refused.
    EXPECT_NE(settings.ini_text().find(std::string("CallTrace=") + c.setting), std::string::npos);
    relay(0, true, invite("555", "one"), 10);
    for (int code : {100, 180, 200}) relay(0, false, response(code, "one"), 10 + code);
    relay(0, true, invite("555", "one"), 400);  // a re-INVITE: the same call
    CallLadder ladder = call_ladder(0);
    if (c.depth == 0) {
      EXPECT_TRUE(ladder.messages.empty());
      continue;
    }
    // Five messages were relayed: INVITE, 100, 180, 200 and the INVITE again. Depth 3 keeps the
    // last three, so the 180 comes first and two count as dropped.
    ASSERT_EQ(ladder.messages.size(), 3u);
    EXPECT_EQ(ladder.dropped, 2u);
    EXPECT_EQ(ladder.messages[0].text.substr(0, 11), "SIP/2.0 180");
    EXPECT_EQ(ladder.messages[2].time_ms, 400);
    EXPECT_TRUE(ladder.messages[2].towards_device);
    // The re-INVITE at 400 must not move the start of the call.
    EXPECT_EQ(ladder.facts.started_ms, 10);

    relay(0, true, invite("666", "two"), 500);
    ladder = call_ladder(0);
    ASSERT_EQ(ladder.messages.size(), 1u);
    EXPECT_EQ(ladder.dropped, 0u);
    EXPECT_EQ(ladder.facts.called, "666");
    // A new Call-ID empties the ring and clears the dropped count, but the channel's numbering
    // runs on: the first call used 0 to 4.
    EXPECT_EQ(ladder.messages[0].seq, 5u);
  }
}

TEST_F(CallTraceTest, ALongMessageIsKeptCutWithItsSize) {
  ScratchIni settings("[Console]\r\nCallTrace=2\r\n");
  ASSERT_EQ(call_trace_load_settings(), 2);
  const std::string big = invite("1", "big") + std::string(5000, 'x');
  relay(1023, true, big, 1);
  const CallLadder ladder = call_ladder(1023);
  ASSERT_EQ(ladder.messages.size(), 1u);
  // The size is that of the whole message, while the text keeps only its first kTraceTextMax
  // bytes.
  EXPECT_EQ(ladder.messages[0].size, big.size());
  EXPECT_EQ(ladder.messages[0].text, big.substr(0, kTraceTextMax));
  relay(1024, true, big, 1);  // no such channel
  relay(-1, true, big, 1);
}

// The SIP thread writes while the console reads: every message read is one
// that was written, whole.
TEST_F(CallTraceTest, AReaderNeverSeesAMessageHalfWritten) {
  ScratchIni settings("[Console]\r\nCallTrace=4\r\n");
  ASSERT_EQ(call_trace_load_settings(), 4);
  constexpr int kMessagesMax = 2000000;
  constexpr int kEnoughChecked = 2000;
  std::atomic<bool> done{false};
  std::atomic<int> checked{0};
  // This INVITE takes seq 0, so the writer's message i gets seq i. The reader relies on that to
  // rebuild the expected text from the seq alone: for 905 it is the number followed by five 'v'
  // (905 % 900 = 5, 905 % 26 = 21).
  relay(7, true, invite("777", "race"), 0);
  std::thread writer([&] {
    for (int i = 1; i < kMessagesMax && checked.load() < kEnoughChecked; ++i) {
      // Each text says its own number, in lengths that vary.
      relay(7, false,
            "SIP/2.0 180 " + std::to_string(i) + " " + std::string(static_cast<size_t>(i % 900), 'a' + i % 26), i);
    }
    done = true;
  });
  while (!done.load()) {
    for (const TracedMessage& m : call_ladder(7).messages) {
      // The INVITE has a text of its own and does not fit the pattern.
      if (m.seq == 0) continue;
      const int i = static_cast<int>(m.seq);
      EXPECT_EQ(m.text,
                "SIP/2.0 180 " + std::to_string(i) + " " + std::string(static_cast<size_t>(i % 900), 'a' + i % 26));
      EXPECT_EQ(m.time_ms, i);
      // Lets the writer stop early; kMessagesMax only bounds the run if the reader gets few
      // messages.
      ++checked;
    }
  }
  // The loop above uses EXPECT, not ASSERT: returning before this join would destroy a joinable
  // thread and end the process.
  writer.join();
  EXPECT_GE(checked.load(), kEnoughChecked);
}

}  // namespace
}  // namespace tenvarix::calltrace
