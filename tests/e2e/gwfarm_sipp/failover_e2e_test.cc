// Failover end to end: sipp as the PBX, the simulated farm with channels
// that fail or stay silent on purpose, and Tenvarix moving the call on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_fixture.h"

namespace tenvarix::e2e {
namespace {

// Places one sipp call per table row through a running Tenvarix to a simulated gateway, and checks
// from every side how the call was moved between channels. SetUp starts Tenvarix with the row's
// settings, then the farm with the row's answer rules, and run_sipp plays the PBX and returns its
// exit code. The test body then compares sipp's message trace, Tenvarix's log, the farm's
// counters, the event log and the CDR files with the row. All files of a run live in one temporary
// directory, and they are read only after sipp has ended.
const std::string kGwfarm = std::string(TENVARIX_BIN_DIR) + "/gwfarm";
// The banner text that SetUp waits for spells out "4 channels", and the table's channel numbers
// run up to 4, so a change here has to be made there too.
constexpr int kChannels = 4;

// The PBX cancels once the second channel rings.
constexpr char kCancelScenario[] = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="cancel after the move">
  <send retrans="500"><![CDATA[
INVITE sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[call_number]
To: <sip:[service]@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: sip:sipp@[local_ip]:[local_port]
Max-Forwards: 70
Content-Length: 0

]]></send>
  <recv response="100" optional="true"/>
  <recv response="180"/>
  <recv response="100" optional="true"/>
  <recv response="180"/>
  <send><![CDATA[
CANCEL sip:[service]@[remote_ip]:[remote_port] SIP/2.0
[last_Via:]
From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[call_number]
To: <sip:[service]@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 CANCEL
Max-Forwards: 70
Content-Length: 0

]]></send>
  <recv response="200"/>
  <recv response="487"/>
  <send><![CDATA[
ACK sip:[service]@[remote_ip]:[remote_port] SIP/2.0
[last_Via:]
From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[call_number]
[last_To:]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

]]></send>
</scenario>
)";

// One row: the settings and farm behaviour that go in, then what must be seen from each side
// afterwards. The failover_ini text is pasted directly below "[Failover]", so it must end in a
// newline and may open further sections, as the route group rows do. The tried list is only
// searched, so its order is free: a call that goes 2, 4, 1 is listed as {1, 2, 4}, while moves
// holds the order.
struct FailoverCase {
  const char* name;
  const char* failover_ini;            // [Failover] keys, empty: section absent
  std::vector<std::string> farm_args;  // --answer rules and timing
  bool pbx_cancels;
  bool call_completes;                // sipp's exit code 0
  std::vector<std::string> moves;     // the move lines, in order
  std::vector<std::string> pbx_sees;  // in sipp's message trace
  std::vector<std::string> pbx_never_sees;
  const char* farm_stats;  // the farm's counters afterwards
  std::vector<int> tried;  // the channels that got the INVITE
  int answered;            // the channel that answered 200, 0 for none
};

// The columns of a row must agree. The farm's invites equal answered plus failed plus cancelled,
// and there is one move fewer than channels tried: in the first row 3 = 1 + 2 + 0, with two moves
// over channels 1, 2 and 3. A silent channel that is given up counts as cancelled, not failed, and
// its move line names the answer 0. The cancel row completes although no channel answers, because
// its sipp scenario expects the 487; nor can it forbid a plain 200, since the CANCEL itself gets
// one.
const FailoverCase kCases[] = {
    {"TwoFailuresThenAnswer",
     "Active=1\n",
     {"--answer", "1:100:503", "--answer", "2:100:503"},
     false,
     true,
     {" -> CH-2, after CH-1 answered 503", " -> CH-3, after CH-2 answered 503"},
     {"SIP/2.0 200"},
     {"SIP/2.0 503"},
     "invites=3 answered=1 failed=2 cancelled=0 completed=1 ended=3",
     {1, 2, 3},
     3},
    // A device that writes its failure's names in their compact forms gets
    // its ACK all the same: its call ends instead of resending for 32 s.
    {"ACompactFailureIsAcknowledgedAndMovedOn",
     "Active=1\n",
     {"--answer", "1:100:503", "--compact-failures"},
     false,
     true,
     {" -> CH-2, after CH-1 answered 503"},
     {"SIP/2.0 200"},
     {"SIP/2.0 503"},
     "invites=2 answered=1 failed=1 cancelled=0 completed=1 ended=2",
     {1, 2},
     2},
    {"BusyIsNotRetried",
     "Active=1\n",
     {"--answer", "1:100:486"},
     false,
     false,
     {},
     {"SIP/2.0 486"},
     {"SIP/2.0 200"},
     "invites=1 answered=0 failed=1 cancelled=0 completed=0 ended=1",
     {1},
     0},
    {"TriesExhaustedGiveTheLastAnswer",
     "Active=1\nTries=3\n",
     {"--answer", "1:100:503", "--answer", "2:100:480", "--answer", "3:100:503"},
     false,
     false,
     {" -> CH-2, after CH-1 answered 503", " -> CH-3, after CH-2 answered 480"},
     {"SIP/2.0 503"},
     {"SIP/2.0 480", "SIP/2.0 200"},
     "invites=3 answered=0 failed=3 cancelled=0 completed=0 ended=3",
     {1, 2, 3},
     0},
    {"CodesListNarrowsTheRetries",
     "Active=1\nCodes=480\n",
     {"--answer", "1:100:503"},
     false,
     false,
     {},
     {"SIP/2.0 503"},
     {"SIP/2.0 200"},
     "invites=1 answered=0 failed=1 cancelled=0 completed=0 ended=1",
     {1},
     0},
    {"SilentDeviceIsCancelledAfterNoAnswerMs",
     "Active=1\nNoAnswerMs=400\n",
     {"--answer", "1:100:0"},
     false,
     true,
     {" -> CH-2, after CH-1 answered 0"},
     {"SIP/2.0 200"},
     {"SIP/2.0 487"},
     "invites=2 answered=1 failed=0 cancelled=1 completed=1 ended=2",
     {1, 2},
     2},
    {"CancelDuringFailoverReachesTheCurrentChannel",
     "Active=1\n",
     {"--answer", "1:100:503", "--answer-ms", "1500"},
     true,
     true,
     {" -> CH-2, after CH-1 answered 503"},
     {"SIP/2.0 487"},
     {"SIP/2.0 503", "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1"},
     "invites=2 answered=0 failed=1 cancelled=1 completed=0 ended=2",
     {1, 2},
     0},
    {"WithoutTheSettingTheFailureReachesThePbx",
     "",
     {"--answer", "1:100:503"},
     false,
     false,
     {},
     {"SIP/2.0 503"},
     {"SIP/2.0 200"},
     "invites=1 answered=0 failed=1 cancelled=0 completed=0 ended=1",
     {1},
     0},
    // Operator groups: channels 1 and 3 are opA, 2 and 4 opB; the called
    // number's route tries opB, then opA.
    {"MovesFollowTheRouteGroupsInOrder",
     "Active=1\nTries=4\n[ChannelGroup]\n1=opA\n2=opB\n3=opA\n4=opB\n[PrefixRoute]\nTotal=1\n1=555=opB,opA\n",
     {"--answer", "2:100:503", "--answer", "4:100:503"},
     false,
     true,
     {" -> CH-4, after CH-2 answered 503", " -> CH-1, after CH-4 answered 503"},
     {"SIP/2.0 200"},
     {"SIP/2.0 503"},
     "invites=3 answered=1 failed=2 cancelled=0 completed=1 ended=3",
     {1, 2, 4},
     1},
    {"MovesStayInsideTheRouteGroups",
     "Active=1\nTries=4\n[ChannelGroup]\n1=opA\n2=opB\n3=opA\n4=opB\n[PrefixRoute]\nTotal=1\n1=555=opB\n",
     {"--answer", "2:100:503", "--answer", "4:100:503"},
     false,
     false,
     {" -> CH-4, after CH-2 answered 503"},
     {"SIP/2.0 503"},
     {"SIP/2.0 200"},
     "invites=2 answered=0 failed=2 cancelled=0 completed=0 ended=2",
     {2, 4},
     0},
};

// The fixture is built anew for each row, so no counters or logs carry over. Members are destroyed
// in reverse order, which makes dir_ the last to go, after the two programs that work in it.
class FailoverE2eTest : public ::testing::TestWithParam<FailoverCase> {
 protected:
  void SetUp() override {
    // A skip or a failed ASSERT in SetUp keeps the test body from running, so the body can rely on
    // both programs having started.
    if (!tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
    prefix_ = unique_loopback_prefix();
    // All channels share one host and differ only by port, 5060, 5062, 5064 and 5066, which is why
    // the farm reports one device with four channels.
    std::vector<std::string> hosts(kChannels, prefix_ + "1");
    std::vector<uint16_t> ports;
    for (int i = 0; i < kChannels; ++i) ports.push_back(static_cast<uint16_t>(5060 + 2 * i));
    const FailoverCase& c = GetParam();
    // The event log must be on, because channel_states reads the channels' history from it.
    std::string extra = "[LogFile]\nevent=1\n";
    // An empty text leaves the whole section out, which tests the default behaviour rather than a
    // section without keys.
    if (c.failover_ini[0] != '\0') extra += std::string("[Failover]\n") + c.failover_ini;
    // Tenvarix comes first because the farm is started with this run's tenvarix.ini.
    ASSERT_TRUE(tenvarix_.start(dir_, channel_ini(hosts, ports), extra)) << tenvarix_.log();
    control_port_ = free_udp_port();
    ASSERT_TRUE(ctl_.open("127.0.0.1", 0));
    std::vector<std::string> argv = {
        kGwfarm,     "--ini", dir_.file("tenvarix.ini"), "--control", std::to_string(control_port_),
        "--ring-ms", "0",     "--max-seconds",           "60"};
    // Remembers whether the row sets its own answer time, so that the option is not passed twice.
    bool answer_ms_given = false;
    for (const std::string& arg : c.farm_args) {
      argv.push_back(arg);
      answer_ms_given = answer_ms_given || arg == "--answer-ms";
    }
    // The short default keeps calls quick. The cancel row asks for 1500 ms instead, so that the
    // CANCEL sent on the second 180 arrives before channel 2 would answer.
    if (!answer_ms_given) argv.insert(argv.end(), {"--answer-ms", "50"});
    ASSERT_TRUE(farm_.start(argv, dir_.path(), dir_.file("gwfarm.txt")));
    ASSERT_TRUE(wait_for_file_text(dir_.file("gwfarm.txt"), "gwfarm: 1 devices, 4 channels", 5000))
        << read_text_file(dir_.file("gwfarm.txt"));
    // The banner shows only that the farm is up. The pause leaves the poller time to ask the
    // channels and take their idle reports before the call comes in.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }

  // One call from sipp; its exit code.
  int run_sipp(bool cancels) {
    // The PBX has an address of its own beside the device's, under the same prefix.
    const std::string pbx = prefix_ + "9";
    // The 20 s limit given to sipp is below the 30 s wait further down, so a stuck call is ended
    // by sipp itself and still leaves an exit code. The message trace is what pbx_sees and
    // pbx_never_sees are searched in.
    std::vector<std::string> argv = {sipp_binary(),
                                     "127.0.0.1:" + std::to_string(tenvarix_.sip_port()),
                                     "-i",
                                     pbx,
                                     "-p",
                                     std::to_string(free_udp_port(pbx.c_str())),
                                     "-mp",
                                     std::to_string(free_udp_port()),
                                     "-s",
                                     "5551234",
                                     "-m",
                                     "1",
                                     "-d",
                                     "300",
                                     "-timeout",
                                     "20s",
                                     "-nostdin",
                                     "-trace_msg",
                                     "-message_file",
                                     dir_.file("sipp_messages.txt")};
    // The scenario goes in right behind the program name: the cancelling one from a file written
    // here, or sipp's built-in caller.
    if (cancels) {
      write_text_file(dir_.file("cancel.xml"), kCancelScenario);
      argv.insert(argv.begin() + 1, {"-sf", dir_.file("cancel.xml")});
    } else {
      argv.insert(argv.begin() + 1, {"-sn", "uac"});
    }
    Process sipp;
    // EXPECT rather than ASSERT, since a fatal assertion can only stand in a function that returns
    // void.
    EXPECT_TRUE(sipp.start(argv, dir_.path(), dir_.file("sipp.txt")));
    // Starts as something other than 0, so that a code never filled in cannot pass for a completed
    // call.
    int code = -1;
    EXPECT_TRUE(sipp.wait_exit(30000, &code));
    return code;
  }

  std::string command(const std::string& text) { return farm_command(ctl_, control_port_, text); }

  TempDir dir_;
  TenvarixRun tenvarix_;
  Process farm_;
  std::string prefix_;
  uint16_t control_port_ = 0;
  UdpPeer ctl_;
};

// The state column of channel ch's rows in the event log files, in order.
std::vector<std::string> channel_states(const std::string& dir, int ch) {
  std::vector<std::string> out;
  // The directory must exist by now, as this iterator throws when it cannot open it.
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/log")) {
    std::istringstream lines(read_text_file(entry.path().string()));
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string date, time, channel, mode, number, host, port, quality, state;
      // Splitting at white space makes the time stamp two words, so the state is the ninth. It
      // works only while no column before it is empty or contains a space.
      fields >> date >> time >> channel >> mode >> number >> host >> port >> quality >> state;
      // Compares the whole word, so channel 1 would not also match 10.
      if (channel == std::to_string(ch)) out.push_back(state);
    }
  }
  return out;
}

// The CDR lines of the run (cdr/*.cdr).
std::string cdr_lines(const std::string& dir) {
  std::string out;
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/cdr")) {
    // Other files in the directory are passed over, so they cannot disturb the counts made on this
    // text.
    if (entry.path().extension() == ".cdr") out += read_text_file(entry.path().string());
  }
  return out;
}

// The " -> CH-" lines that name a move (", after CH-"), in order.
std::vector<std::string> move_lines(const std::string& log) {
  std::vector<std::string> out;
  // Finds the part that only a move has, then goes back to the " -> CH-" before it and on to the
  // line's end. The first routing of a call has no ", after CH-" and is left out. The result
  // starts at the arrow, without the time stamp, as in " -> CH-2, after CH-1 answered 503".
  for (size_t at = log.find(", after CH-"); at != std::string::npos; at = log.find(", after CH-", at + 1)) {
    const size_t start = log.rfind(" -> CH-", at);
    const size_t end = log.find('\n', at);
    out.push_back(log.substr(start, end - start));
  }
  return out;
}

// Runs once per row. The order matters: sipp must have ended before its trace is read, and the
// farm's counters are asked for once only, after a pause.
TEST_P(FailoverE2eTest, OneCall) {
  const FailoverCase& c = GetParam();
  const int code = run_sipp(c.pbx_cancels);
  const std::string messages = read_text_file(dir_.file("sipp_messages.txt"));
  EXPECT_EQ(code == 0, c.call_completes) << read_text_file(dir_.file("sipp.txt")) << messages;
  // Late answers and ACKs settle.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const std::string log = tenvarix_.log();
  // Compares the whole list, so a surplus move or a wrong order fails as well, and an empty list
  // demands that the call never moved.
  EXPECT_EQ(move_lines(log), c.moves) << log;
  for (const std::string& seen : c.pbx_sees) EXPECT_NE(messages.find(seen), std::string::npos) << seen << messages;
  for (const std::string& unseen : c.pbx_never_sees) {
    EXPECT_EQ(messages.find(unseen), std::string::npos) << unseen << messages;
  }
  const std::string stats = command("stats");
  EXPECT_NE(stats.find(c.farm_stats), std::string::npos) << stats;
  // Every failure and every cancelled attempt was acknowledged: no device
  // repeats an answer, and none took a response that was not its own.
  EXPECT_NE(stats.find("stray_responses=0"), std::string::npos) << stats;
  if (c.pbx_cancels) {
    EXPECT_NE(log.find(" CANCEL at CH-2"), std::string::npos) << log;
  }

  // Each tried channel took the call and is idle again as its device
  // reported it; the others never left idle. One CDR line per tried
  // channel, the answer only on the one that answered.
  std::string cdr;
  const int tried_count = static_cast<int>(c.tried.size());
  // CDR lines may come later than the call's end, so this waits up to 8 s for as many
  // "state=LanEnd" as channels were tried. The text starts empty, so at least one read takes
  // place. A timeout is not reported here but shows in the counts below.
  for (int waited = 0; waited < 8000 && count_occurrences(cdr, "state=LanEnd") < tried_count; waited += 200) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Replaces the text instead of adding to it, otherwise lines already seen would be counted
    // again.
    cdr = cdr_lines(dir_.path());
  }
  for (int ch = 1; ch <= kChannels; ++ch) {
    SCOPED_TRACE("CH-" + std::to_string(ch));
    const std::vector<std::string> states = channel_states(dir_.path(), ch);
    // Has to be fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), "idle/1");
    const bool tried = std::find(c.tried.begin(), c.tried.end(), ch) != c.tried.end();
    EXPECT_EQ(std::count(states.begin(), states.end(), "INVITE/2") > 0, tried);
    // With answered at 0 no channel number matches, so then no channel may show this state.
    EXPECT_EQ(std::count(states.begin(), states.end(), "listen/0") > 0, ch == c.answered);
    // The closing semicolon keeps "ch=1;" from matching a longer number such as "ch=12;".
    const std::string cdr_channel = "ch=" + std::to_string(ch) + ";";
    EXPECT_EQ(count_occurrences(cdr, cdr_channel), tried ? 1 : 0) << cdr;
  }
  // Counted over all channels together, so an answer time on a failed attempt's line is noticed
  // too.
  EXPECT_EQ(count_occurrences(cdr, "tAnswer="), c.answered > 0 ? 1 : 0) << cdr;
}

// The row's name becomes the last part of the test's name, so it must be unique and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Failover, FailoverE2eTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FailoverCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tenvarix::e2e
