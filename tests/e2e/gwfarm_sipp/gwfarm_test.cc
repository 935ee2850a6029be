// The gateway farm simulator seen from Tenvarix's side of the wire: the test
// plays Tenvarix's SIP and CDR ports and drives the farm's channels.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "e2e/sip_texts.h"

namespace tenvarix::e2e {
namespace {

// The farm runs as a separate process, so the tests see it through its sockets, its exit code and
// its output file.
const std::string kGwfarm = std::string(TENVARIX_BIN_DIR) + "/gwfarm";
// Upper bound in milliseconds for one wait on a datagram. stats_show and command_once_taken derive
// their number of tries from it: 3000 / 20 = 150.
constexpr int kWaitMs = 3000;

// Holds the three sockets that stand for Tenvarix: sip_ takes SIP answers and state reports alike,
// cdr_ takes CDR reports, ctl_ talks to the farm's control port. SetUp leaves the farm stopped; a
// test calls start_farm with its own options first. Because answers and reports share sip_, tests
// filter by content or count datagrams.
class GwfarmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix_ = unique_loopback_prefix();
    // Port 0 lets the system choose a free port. The sockets must be open before start_farm runs,
    // because the chosen numbers go into the farm's command line.
    ASSERT_TRUE(sip_.open("127.0.0.1", 0));
    ASSERT_TRUE(cdr_.open("127.0.0.1", 0));
    ASSERT_TRUE(ctl_.open("127.0.0.1", 0));
    // Unlike the three sockets above, this port is opened by the farm, so the test picks just a
    // number and passes it on.
    control_port_ = free_udp_port();
  }

  // Starts 2 devices x 2 channels (unless told otherwise) and takes their
  // start-up reports (`reports` of them; -1: one per channel).
  void start_farm(std::vector<std::string> extra = {}, int devices = 2, int channels = 2, int reports = -1) {
    // The defaults give four channels, with IDs 10000 to 10003. A channel's ID is 10000 + (device
    // - 1) * channels + (channel - 1), and its SIP port is 5060 + 2 * (channel - 1): device 2,
    // port 5062 is ID 10003 in this layout.
    std::vector<std::string> argv = {kGwfarm,
                                     "--devices",
                                     std::to_string(devices),
                                     "--channels",
                                     std::to_string(channels),
                                     "--base",
                                     host(1),
                                     "--server",
                                     "127.0.0.1:" + std::to_string(sip_.port()),
                                     "--cdr-port",
                                     std::to_string(cdr_.port()),
                                     "--control",
                                     std::to_string(control_port_),
                                     "--max-seconds",
                                     "60"};
    // The extra options come last, so a test can repeat a default with another value:
    // IdleShareIsSampledAndPrintedAtExit appends "--max-seconds 1" after the 60 and relies on the
    // later one winning.
    argv.insert(argv.end(), extra.begin(), extra.end());
    ASSERT_TRUE(farm_.start(argv, dir_.path(), dir_.file("gwfarm.txt")));
    // Taking the start-up reports here keeps them from being mistaken for later ones: when a test
    // then waits for an idle report, it must come from something the test caused. The count has to
    // match what the farm sends; with --serve, fewer channels report than devices * channels.
    for (int i = 0; i < (reports < 0 ? devices * channels : reports); ++i) {
      std::string report;
      sockaddr_in from{};
      ASSERT_TRUE(sip_.receive(report, &from, kWaitMs)) << farm_.output();
      startup_reports_.push_back(report);
      // The key is the text before ";CH=", for instance "###KXVOIP-REPORT:ID=10001", and the value
      // is the address the report came from. Looking up a key that never reported yields a zeroed
      // address, since operator[] inserts one.
      report_addr_[report.substr(0, report.find(";CH="))] = from;
    }
  }

  // Devices count from 1. host(1) is the farm's --base, and the following devices take the
  // following addresses.
  std::string host(int device) const { return prefix_ + std::to_string(device); }

  std::string command(const std::string& text) {
    // Non-fatal EXPECT is needed here because gtest's ASSERT macros work only in functions
    // returning void. A missing reply is recorded as a failure, and the caller's comparison of the
    // text then runs as well.
    std::string reply;
    EXPECT_TRUE(ctl_.send(text, "127.0.0.1", control_port_));
    EXPECT_TRUE(ctl_.receive(reply, nullptr, kWaitMs));
    return reply;
  }

  // The farm reads acknowledgements and control commands on separate
  // sockets, so a count can lag the datagram that the test just sent: asks
  // again until the stats show `want` or the wait runs out.
  ::testing::AssertionResult stats_show(const std::string& want) {
    // The match is on a substring, so the wanted counters must stand next to each other in the
    // farm's own order. Spaces in the wanted text matter: " reinvites=2 " matches neither
    // "own_reinvites=2" nor "reinvites=20".
    std::string stats;
    for (int i = 0; i < kWaitMs / 20; ++i) {
      stats = command("stats");
      if (stats.find(want) != std::string::npos) return ::testing::AssertionSuccess();
      usleep(20 * 1000);
    }
    return ::testing::AssertionFailure() << "stats never showed " << want << ", last: " << stats;
  }

  // A command that needs the ACK just sent to have been taken first.
  std::string command_once_taken(const std::string& text) {
    // Anything but "ok" counts as "not yet", so a command that is refused for another reason is
    // also repeated until the tries run out. The last reply is returned for the caller to compare.
    // The limit counts the 20 ms pauses, not the time spent waiting for replies.
    std::string reply;
    for (int waited = 0; waited < kWaitMs; waited += 20) {
      reply = command(text);
      if (reply == "ok\n") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return reply;
  }

  // The next report of device ID `id`, skipping reports of other channels.
  std::string next_report(int id, int timeout_ms = kWaitMs) {
    // The semicolon after the number ends the match, so ID=1000 could not match ID=10001. The
    // result of the wait is not checked here; when no report comes, the caller's check of the text
    // has to fail. Successive calls return successive reports of one channel, which lets a test
    // check that no other state lies between two.
    std::string text;
    sip_.receive_containing("###KXVOIP-REPORT:ID=" + std::to_string(id) + ";", text, nullptr, timeout_ms);
    return text;
  }

  // Skips datagrams until the report of `id` in the given state comes.
  bool wait_report(int id, int ch, const char* motion, int free_flag) {
    // Matches the report from its ID to its FE flag, for instance
    // "ID=10001;CH=2;SQ=25;RN=idle;SMS=0;FE=1;". Unlike next_report, it passes over other states
    // of the same channel, such as the "end" before the "idle". SMS=0 is fixed, so a report with
    // SMS=1 cannot match.
    std::string text;
    return sip_.receive_containing("ID=" + std::to_string(id) + ";CH=" + std::to_string(ch) + ";SQ=25;RN=" + motion +
                                       ";SMS=0;FE=" + std::to_string(free_flag) + ";",
                                   text, nullptr, kWaitMs);
  }

  // The caller's side of the call is sip_, so that the channel's answers and its own BYE arrive
  // there. The target is the channel's address, and the port selects the channel: 5060 is channel
  // 1 and 5062 channel 2.
  PbxCall call_to(int device, uint16_t port, const std::string& call_id) {
    PbxCall call;
    call.call_id = call_id;
    call.pbx_host = "127.0.0.1";
    call.pbx_port = sip_.port();
    call.target = host(device) + ":" + std::to_string(port);
    return call;
  }

  // Other datagrams, such as 100 Trying or state reports, are passed over, so a test can wait
  // directly for the final answer. The status alone does not say which request was answered; where
  // an INVITE and a BYE or CANCEL both get 200, the tests check the CSeq line.
  std::string expect_status(const std::string& status) {
    std::string text;
    EXPECT_TRUE(sip_.receive_containing(status, text, nullptr, kWaitMs)) << "waiting for " << status;
    return text;
  }

  // Acknowledges every CDR report until `count` have come; returns them.
  std::vector<std::string> ack_cdr_reports(int count) {
    // When no report comes within kWaitMs the loop stops and fewer than `count` are returned, so
    // callers must check the size before indexing. Repeats are not filtered out: a report sent
    // again would take a place in the result.
    std::vector<std::string> got;
    while (static_cast<int>(got.size()) < count) {
      std::string text;
      sockaddr_in from{};
      if (!cdr_.receive(text, &from, kWaitMs)) break;
      got.push_back(text);
      // The values are cut out between the label and the next semicolon: " ch=2; seq=1;" gives
      // channel 2 and sequence 1. The acknowledgement goes back to the sender's address with both
      // numbers echoed.
      std::string ch = text.substr(text.find(" ch=") + 4);
      std::string seq = text.substr(text.find(" seq=") + 5);
      cdr_.send("[CDR]:  id=gw001; ch=" + ch.substr(0, ch.find(';')) + "; seq=" + seq.substr(0, seq.find(';')) +
                    "; status=ACK\r\n",
                from);
    }
    return got;
  }

  // Members are destroyed in reverse order of declaration, so farm_ goes before the sockets it
  // talks to and before the directory that holds its output file.
  TempDir dir_;
  std::string prefix_;
  UdpPeer sip_, cdr_, ctl_;
  uint16_t control_port_ = 0;
  Process farm_;
  std::vector<std::string> startup_reports_;
  std::map<std::string, sockaddr_in> report_addr_;
};

TEST_F(GwfarmTest, ReportsEveryChannelIdleAtStartFromItsDeviceHost) {
  start_farm({}, 2, 8);
  ASSERT_EQ(startup_reports_.size(), 16u);
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    // IDs run on across devices while CH starts again at 1. For i = 9 the report is ID=10009;CH=2
    // and must come from host(2), because 9 % 8 + 1 = 2 and 9 / 8 + 1 = 2. Comparing by index also
    // checks that the reports come in channel order.
    const std::string want = "###KXVOIP-REPORT:ID=" + std::to_string(10000 + i) + ";CH=" + std::to_string(i % 8 + 1) +
                             ";SQ=25;RN=idle;SMS=0;FE=1;\r\n";
    EXPECT_EQ(startup_reports_[i], want);
    const sockaddr_in from = report_addr_["###KXVOIP-REPORT:ID=" + std::to_string(10000 + i)];
    EXPECT_EQ(addr_text(from).substr(0, addr_text(from).find(':')), host(i / 8 + 1));
  }
}

TEST_F(GwfarmTest, FullCallReportsEachStepAndSendsOrderedCdrUntilAcknowledged) {
  start_farm();
  PbxCall call = call_to(1, 5062, "call-full-1");
  // Port 5062 is the second channel of device 1, which is why the CDR reports below carry id=gw001
  // and ch=2.
  ASSERT_TRUE(sip_.send(invite_text(call), host(1), 5062));
  expect_status("SIP/2.0 100 Trying");
  expect_status("SIP/2.0 180 Ringing");
  std::string ok = expect_status("SIP/2.0 200 OK");
  EXPECT_NE(ok.find("Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(sip_.port())), std::string::npos);
  EXPECT_NE(header_line(ok, "Contact").find("@" + host(1) + ":5062"), std::string::npos);
  EXPECT_NE(ok.find("application/sdp"), std::string::npos);
  const std::string tag = to_tag(ok);
  ASSERT_FALSE(tag.empty());
  ASSERT_TRUE(sip_.send(ack_text(call, tag), host(1), 5062));
  ASSERT_TRUE(sip_.send(bye_text(call, tag), host(1), 5062));
  // The second 200 answers the BYE; its CSeq tells it from the 200 to the INVITE.
  std::string bye_ok = expect_status("SIP/2.0 200 OK");
  EXPECT_NE(bye_ok.find("CSeq: 2 BYE"), std::string::npos);

  std::vector<std::string> cdr = ack_cdr_reports(4);
  const char* states[] = {"LanCallin", "LanListen", "LanEnd", "Ending"};
  ASSERT_EQ(cdr.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // rfind with position 0 tests for a prefix without searching further. The sequence number
    // rises by one per report, and try=1 shows that none of the four is a repeat of an earlier
    // one.
    EXPECT_EQ(cdr[i].rfind("[CDR]: id=gw001; ch=2; seq=" + std::to_string(i + 1) + "; tsec=", 0), 0u) << cdr[i];
    EXPECT_NE(cdr[i].find("; try=1; state=" + std::string(states[i]) + ";"), std::string::npos) << cdr[i];
    EXPECT_NE(cdr[i].find("omob=5551234"), std::string::npos);
  }
  // The farm may still be taking the last acknowledgement, so the counters are polled rather than
  // read once.
  EXPECT_TRUE(stats_show("answered=1 failed=0 cancelled=0 completed=1 ended=1"));
  EXPECT_TRUE(stats_show("cdr_sent=4 cdr_acked=4"));
}

TEST_F(GwfarmTest, StateReportsFollowTheCall) {
  start_farm({"--answer-ms", "50"});
  PbxCall call = call_to(2, 5060, "call-states");
  ASSERT_TRUE(sip_.send(invite_text(call), host(2), 5060));
  std::vector<std::string> motions;
  // next_report returns each report of 10002 in turn, so this also proves that nothing else was
  // reported between dial, ring and listen. FE stays 0 from dial through end and returns to 1 with
  // idle, the sign that the channel is free again.
  for (const char* want : {"RN=dial;SMS=0;FE=0;", "RN=ring;SMS=0;FE=0;", "RN=listen;SMS=0;FE=0;"}) {
    std::string r = next_report(10002);
    EXPECT_NE(r.find(want), std::string::npos) << r;
  }
  std::string ok = expect_status("SIP/2.0 200 OK");
  ASSERT_TRUE(sip_.send(ack_text(call, to_tag(ok)), host(2), 5060));
  ASSERT_TRUE(sip_.send(bye_text(call, to_tag(ok)), host(2), 5060));
  EXPECT_NE(next_report(10002).find("RN=end;SMS=0;FE=0;"), std::string::npos);
  EXPECT_NE(next_report(10002).find("RN=idle;SMS=0;FE=1;"), std::string::npos);
}

// With one report per call the steps are not reported: everything the
// test's SIP port gets for a whole call is the answers and one idle/1 report
// after the BYE.
TEST_F(GwfarmTest, OneReportPerCallSendsOnlyTheIdleAtTheEnd) {
  start_farm({"--one-report-per-call"});
  PbxCall call = call_to(2, 5060, "call-one-report");
  ASSERT_TRUE(sip_.send(invite_text(call), host(2), 5060));
  // This uses the plain receive, without a filter, so that a state report sent during the call
  // would take one of the three places and fail the checks below.
  std::vector<std::string> got;
  std::string text;
  while (got.size() < 3 && sip_.receive(text, nullptr, kWaitMs)) got.push_back(text);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].rfind("SIP/2.0 100 Trying", 0), 0u) << got[0];
  EXPECT_EQ(got[1].rfind("SIP/2.0 180 Ringing", 0), 0u) << got[1];
  EXPECT_EQ(got[2].rfind("SIP/2.0 200 OK", 0), 0u) << got[2];
  ASSERT_TRUE(sip_.send(ack_text(call, to_tag(got[2])), host(2), 5060));
  ASSERT_TRUE(sip_.send(bye_text(call, to_tag(got[2])), host(2), 5060));
  // The answer to the BYE has to come before the idle report; the two unfiltered reads fix that
  // order.
  ASSERT_TRUE(sip_.receive(text, nullptr, kWaitMs));
  EXPECT_NE(text.find("CSeq: 2 BYE"), std::string::npos) << text;
  ASSERT_TRUE(sip_.receive(text, nullptr, kWaitMs));
  EXPECT_EQ(text, "###KXVOIP-REPORT:ID=10002;CH=1;SQ=25;RN=idle;SMS=0;FE=1;\r\n");
  // A short silence shows that the idle report was the last datagram of the call.
  EXPECT_FALSE(sip_.receive(text, nullptr, 300)) << text;
  EXPECT_TRUE(stats_show("completed=1 ended=1 reports=5"));  // 4 at the start, 1 for the call
}

TEST_F(GwfarmTest, CancelBeforeAnswerGets200AndThe487) {
  // The answer time is longer than kWaitMs, so the call is still ringing when the CANCEL is sent;
  // an earlier answer would leave nothing to cancel.
  start_farm({"--answer-ms", "5000"});
  PbxCall call = call_to(1, 5060, "call-cancel");
  ASSERT_TRUE(sip_.send(invite_text(call), host(1), 5060));
  // RFC 3261 lets a caller send CANCEL only after a provisional response, hence the wait for the
  // 180 first.
  expect_status("SIP/2.0 180 Ringing");
  ASSERT_TRUE(sip_.send(cancel_text(call), host(1), 5060));
  std::string ok = expect_status("SIP/2.0 200 OK");
  // Two transactions end here. The CANCEL has the INVITE's sequence number but its own method, so
  // its 200 shows "1 CANCEL", while the 487 that ends the INVITE shows "1 INVITE".
  EXPECT_NE(ok.find("CSeq: 1 CANCEL"), std::string::npos);
  std::string terminated = expect_status("SIP/2.0 487 Request Terminated");
  EXPECT_NE(terminated.find("CSeq: 1 INVITE"), std::string::npos);
  ASSERT_TRUE(sip_.send(ack_text(call, to_tag(terminated)), host(1), 5060));
  EXPECT_TRUE(wait_report(10000, 1, "idle", 1));
  EXPECT_TRUE(stats_show("cancelled=1"));
}

TEST_F(GwfarmTest, ChannelHangsUpWithBuiltDialogBye) {
  // With a call length set, the channel ends the answered call itself after 50 ms, and the test
  // takes the part of the side that receives the BYE.
  start_farm({"--call-ms", "50"});
  PbxCall call = call_to(1, 5062, "call-uas-bye");
  ASSERT_TRUE(sip_.send(invite_text(call), host(1), 5062));
  std::string ok = expect_status("SIP/2.0 200 OK");
  ASSERT_TRUE(sip_.send(ack_text(call, to_tag(ok)), host(1), 5062));
  std::string bye;
  sockaddr_in from{};
  ASSERT_TRUE(sip_.receive_containing("BYE ", bye, &from, kWaitMs));
  // RFC 3261 §12.2.1.1: Request-URI is the remote target (the INVITE's
  // Contact); From and To swap, each with its dialog tag.
  EXPECT_EQ(bye.substr(0, bye.find("\r\n")), "BYE sip:4000@127.0.0.1:" + std::to_string(sip_.port()) + " SIP/2.0");
  // The caller's and the called party's identities come from the INVITE: the channel was its To
  // and so becomes From, with the tag it gave in its 200.
  EXPECT_EQ(header_line(bye, "From"), "From: <sip:5551234@" + call.target + ">;tag=" + to_tag(ok));
  EXPECT_EQ(header_line(bye, "To"), "To: \"PBX\" <sip:4000@127.0.0.1:" + std::to_string(sip_.port()) + ">;tag=pbxtag1");
  EXPECT_EQ(header_line(bye, "Call-ID"), "Call-ID: call-uas-bye");
  // The Via names the channel's own address, where it expects the answer, and z9hG4bK is the
  // prefix RFC 3261 prescribes for branches.
  EXPECT_EQ(header_line(bye, "Via").rfind("Via: SIP/2.0/UDP " + call.target + ";branch=z9hG4bK", 0), 0u);
  EXPECT_NE(header_line(bye, "CSeq").find(" BYE"), std::string::npos);
  EXPECT_EQ(addr_text(from), call.target);
  // Answer it: the channel goes idle.
  std::string answer = "SIP/2.0 200 OK\r\n" + header_line(bye, "Via") + "\r\n" + header_line(bye, "From") + "\r\n" +
                       header_line(bye, "To") + "\r\n" + header_line(bye, "Call-ID") + "\r\n" +
                       header_line(bye, "CSeq") + "\r\nContent-Length: 0\r\n\r\n";
  // The answer repeats the BYE's Via, From, To, Call-ID and CSeq, which tie it to the channel's
  // transaction.
  ASSERT_TRUE(sip_.send(answer, from));
  EXPECT_TRUE(wait_report(10001, 2, "idle", 1));
  EXPECT_TRUE(stats_show("completed=1"));
}

// A real stack takes a response only when its top Via is the one it wrote
// (RFC 3261 18.1.2): an answer that a relay forwarded with its own Via still
// on top, or under another branch, is dropped and the BYE is sent again.
TEST_F(GwfarmTest, ResponsesWhoseTopViaIsNotTheChannelsAreDropped) {
  start_farm({"--call-ms", "50"});
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas cannot capture anything; the relay's port is passed
    // in for that reason, and cases that don't need it leave the parameter unnamed.
    std::string (*answer)(const std::string& bye, uint16_t relay_port);
    bool taken;
  };
  const Case cases[] = {
      {"the channel's own Via", [](const std::string& bye, uint16_t) { return response_to(bye, "200 OK"); }, true},
      {"a relay's Via left on top",
       [](const std::string& bye, uint16_t relay_port) {
         std::string ok = response_to(bye, "200 OK");
         const std::string relay =
             "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(relay_port) + ";branch=z9hG4bK-relay\r\n";
         // Inserting after the first line break puts the relay's Via directly below the status
         // line and above the channel's own, which makes it the top one.
         return ok.insert(ok.find("\r\n") + 2, relay);
       },
       false},
      {"the channel's sent-by under another branch",
       [](const std::string& bye, uint16_t) {
         std::string ok = response_to(bye, "200 OK");
         // The 8 is the length of ";branch=", so the "x" lands at the start of the branch value:
         // "z9hG4bK..." becomes "xz9hG4bK..." while the address in the Via stays the channel's.
         const size_t at = ok.find(";branch=") + 8;
         return ok.insert(at, "x");
       },
       false},
  };
  int dropped = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Each case gets a channel of its own: i = 0 is device 1 port 5060, i = 1 device 1 port 5062,
    // i = 2 device 2 port 5060. A BYE still pending from one case therefore cannot block the next
    // call.
    const int device = 1 + static_cast<int>(i) / 2;
    const uint16_t port = static_cast<uint16_t>(5060 + 2 * (i % 2));
    PbxCall call = call_to(device, port, "strict-via-" + std::to_string(i));
    ASSERT_TRUE(sip_.send(invite_text(call), host(device), port));
    std::string ok = expect_status("SIP/2.0 200 OK");
    ASSERT_TRUE(sip_.send(ack_text(call, to_tag(ok)), host(device), port));
    std::string bye;
    sockaddr_in from{};
    ASSERT_TRUE(sip_.receive_containing("BYE sip:", bye, &from, kWaitMs));
    ASSERT_TRUE(sip_.send(cases[i].answer(bye, sip_.port()), from));
    std::string again;
    // The wait must be longer than the channel's pause before it repeats a BYE; with a shorter one
    // a dropped answer would look like an accepted one.
    const bool resent = sip_.receive_containing("BYE sip:", again, nullptr, 1500);
    EXPECT_EQ(resent, !cases[i].taken) << again;
    if (resent) {
      ++dropped;
      // A retransmission keeps its branch, so the answer built from the first BYE below also fits
      // the second. That answer ends the call, and without it the completed count would not reach
      // 3.
      EXPECT_EQ(header_line(again, "Via"), header_line(bye, "Via"));
      ASSERT_TRUE(sip_.send(response_to(bye, "200 OK"), from));
    }
  }
  EXPECT_TRUE(stats_show("completed=3 ended=3 "));
  // The expected number is counted in the loop: the two altered answers are each resent and each
  // count as one stray response.
  EXPECT_TRUE(stats_show(" stray_responses=" + std::to_string(dropped)));
}

// RFC 3261 17.2.3: the branch names the transaction. A re-INVITE under a new
// branch gets an answer of its own; an INVITE under the first branch is a
// retransmission and gets the first answer again.
TEST_F(GwfarmTest, ReinviteUnderANewBranchIsANewTransaction) {
  start_farm();
  PbxCall call = call_to(1, 5060, "strict-reinvite");
  ASSERT_TRUE(sip_.send(invite_text(call), host(1), 5060));
  std::string ok = expect_status("SIP/2.0 200 OK");
  const std::string tag = to_tag(ok);
  ASSERT_TRUE(sip_.send(ack_text(call, tag), host(1), 5060));

  // A new branch and a higher CSeq within the same dialog. The offer is sendonly, so the answer
  // must be its counterpart, recvonly, and must keep the To tag of the first 200.
  const std::string hold = reinvite_text(call, tag, 2, "-hold", "sendonly");
  ASSERT_TRUE(sip_.send(hold, host(1), 5060));
  std::string held = expect_status("SIP/2.0 200 OK");
  EXPECT_NE(held.find("CSeq: 2 INVITE"), std::string::npos) << held;
  EXPECT_NE(held.find("a=recvonly"), std::string::npos) << held;
  EXPECT_EQ(to_tag(held), tag);
  // The identical text goes out a second time before any ACK, as a caller does that has missed the
  // answer.
  ASSERT_TRUE(sip_.send(hold, host(1), 5060));  // its retransmission
  EXPECT_NE(expect_status("SIP/2.0 200 OK").find("CSeq: 2 INVITE"), std::string::npos);
  ASSERT_TRUE(sip_.send(ack_text(call, tag, 2), host(1), 5060));

  ASSERT_TRUE(sip_.send(reinvite_text(call, tag, 3, "-resume", "sendrecv"), host(1), 5060));
  std::string resumed = expect_status("SIP/2.0 200 OK");
  EXPECT_NE(resumed.find("CSeq: 3 INVITE"), std::string::npos) << resumed;
  EXPECT_NE(resumed.find("a=sendrecv"), std::string::npos) << resumed;
  ASSERT_TRUE(sip_.send(ack_text(call, tag, 3), host(1), 5060));

  // An INVITE under the first INVITE's branch, whatever its CSeq, is that
  // INVITE again: the first answer comes back, no new transaction.
  ASSERT_TRUE(sip_.send(invite_text(call, 4), host(1), 5060));
  // The INVITE just sent has CSeq 4, yet the answer says 1: it is the stored answer to the first
  // INVITE, not a new one.
  EXPECT_NE(expect_status("SIP/2.0 200 OK").find("CSeq: 1 INVITE"), std::string::npos);
  // Just the hold and the resume count; the repeated hold and the INVITE under the first branch
  // add nothing. The leading space keeps own_reinvites from matching.
  EXPECT_TRUE(stats_show(" reinvites=2 "));
}

// The channel's own re-INVITEs and BYE follow the dialog's route (RFC 3261
// 12.2.1.1): to the first Record-Route entry, which they carry as Route, with
// the remote target (the INVITE's Contact) as Request-URI.
TEST_F(GwfarmTest, OwnReinvitesAndByeGoThroughTheDialogsRoute) {
  // The proxy has its own socket, while the INVITE's Contact names sip_. A request that arrives
  // here has followed the route; one sent straight to the Contact would go to sip_ and let the
  // wait run out.
  UdpPeer proxy;
  ASSERT_TRUE(proxy.open("127.0.0.1", 0));
  start_farm();
  PbxCall call = call_to(1, 5060, "strict-route");
  // The lr parameter marks a loose router (RFC 3261), so the Request-URI stays the remote target
  // and the proxy's address travels in the Route header.
  const std::string route = "<sip:127.0.0.1:" + std::to_string(proxy.port()) + ";lr>";
  call.record_route = route;
  ASSERT_TRUE(sip_.send(invite_text(call), host(1), 5060));
  std::string ok = expect_status("SIP/2.0 200 OK");
  // The caller learns the same route set (RFC 3261 12.1.1).
  EXPECT_EQ(header_lines(ok, "Record-Route"), "Record-Route: " + route + "\r\n") << ok;
  ASSERT_TRUE(sip_.send(ack_text(call, to_tag(ok)), host(1), 5060));

  const std::string target = "sip:4000@127.0.0.1:" + std::to_string(sip_.port());
  struct Step {
    const char* command;
    const char* method;
    const char* body_has;
  };
  const Step steps[] = {
      {"hold 1", "INVITE", "a=sendonly"}, {"resume 1", "INVITE", "a=sendrecv"}, {"hangup 1", "BYE", ""}};
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(steps[i].command);
    // The first command needs the ACK of the call, and the later ones may overtake the handling of
    // the previous answer, so all go through the repeating helper.
    ASSERT_EQ(command_once_taken(steps[i].command), "ok\n");
    std::string request;
    sockaddr_in from{};
    ASSERT_TRUE(proxy.receive_containing(std::string(steps[i].method) + " ", request, &from, kWaitMs));
    EXPECT_EQ(request.substr(0, request.find("\r\n")), std::string(steps[i].method) + " " + target + " SIP/2.0");
    EXPECT_EQ(header_line(request, "Route"), "Route: " + route);
    // The channel numbers its own requests from 1, independently of the caller's CSeq: hold is 1,
    // resume 2 and the BYE 3.
    EXPECT_EQ(header_line(request, "CSeq"), "CSeq: " + std::to_string(i + 1) + " " + steps[i].method);
    EXPECT_EQ(header_line(request, "From"), "From: <sip:5551234@" + call.target + ">;tag=" + to_tag(ok));
    EXPECT_NE(request.find(steps[i].body_has), std::string::npos) << request;
    EXPECT_EQ(addr_text(from), call.target);
    ASSERT_TRUE(proxy.send(response_to(request, "200 OK"), from));
    if (std::string(steps[i].method) == "INVITE") {
      std::string ack;
      ASSERT_TRUE(proxy.receive_containing("ACK ", ack, nullptr, kWaitMs));
      // An ACK repeats the number of the INVITE it belongs to and changes the method.
      EXPECT_EQ(header_line(ack, "CSeq"), "CSeq: " + std::to_string(i + 1) + " ACK");
      EXPECT_EQ(header_line(ack, "Route"), "Route: " + route);
      EXPECT_NE(header_line(ack, "Via"), header_line(request, "Via")) << "the ACK of a 2xx is a new transaction";
    }
  }
  EXPECT_TRUE(stats_show("completed=1 "));
  // No stray responses: the answers, which come back from the proxy's port rather than from sip_,
  // were matched to the channel's requests.
  EXPECT_TRUE(stats_show(" own_reinvites=2 stray_responses=0"));
}

TEST_F(GwfarmTest, BusyAndFailSharesAreSpreadOverTheCalls) {
  // Over four calls, 25 % busy and 25 % failed make exactly one of each and leave two answered.
  start_farm({"--busy", "25", "--fail", "25"});
  std::vector<std::string> statuses;
  for (int i = 0; i < 4; ++i) {
    // The calls go to devices 1, 1, 2, 2 on ports 5060 and 5062 in turn. No answered call is hung
    // up, so reusing a channel would give a 486 that has nothing to do with the configured share.
    PbxCall call = call_to(1 + i / 2, static_cast<uint16_t>(5060 + 2 * (i % 2)), "share-" + std::to_string(i));
    // The last digit of the target gives the port back: 5060 ends in 0 and 5062 in 2.
    ASSERT_TRUE(sip_.send(invite_text(call), host(1 + i / 2), call.target.back() == '0' ? 5060 : 5062));
    std::string final_answer;
    // State reports and provisional answers are passed over until a final status comes. If none
    // does, the loop ends with an empty entry, which fails the comparison at the end.
    for (std::string text; sip_.receive(text, nullptr, kWaitMs);) {
      std::string line = status_line(text);
      if (line.empty() || line == "SIP/2.0 100 Trying" || line == "SIP/2.0 180 Ringing") continue;
      final_answer = line;
      ASSERT_TRUE(sip_.send(ack_text(call, to_tag(text)), host(1 + i / 2), call.target.back() == '0' ? 5060 : 5062));
      break;
    }
    statuses.push_back(final_answer);
  }
  // Sorting leaves open which call gets which outcome; just the shares are checked.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<std::string>{"SIP/2.0 200 OK", "SIP/2.0 200 OK", "SIP/2.0 486 Busy Here",
                                                "SIP/2.0 503 Service Unavailable"}));
}

TEST_F(GwfarmTest, InviteToChannelInACallIsRefusedBusy) {
  start_farm();
  PbxCall first = call_to(1, 5060, "first");
  PbxCall second = call_to(1, 5060, "second");
  ASSERT_TRUE(sip_.send(invite_text(first), host(1), 5060));
  // The first call is left without ACK or BYE, so the channel is still taken when the second
  // INVITE arrives.
  expect_status("SIP/2.0 200 OK");
  ASSERT_TRUE(sip_.send(invite_text(second), host(1), 5060));
  std::string busy = expect_status("SIP/2.0 486 Busy Here");
  // The Call-ID proves that the second call was refused, not the first one ended.
  EXPECT_EQ(header_line(busy, "Call-ID"), "Call-ID: second");
}

TEST_F(GwfarmTest, PollQuestionGets200AndReportOfTheChannelAsked) {
  start_farm();
  for (const char* question : {"$$$KXHOST-CMD:ASK-STATE,ID=10003", "$$$KXHOST-CMD2:ASK-STATE,ID=10003"}) {
    SCOPED_TRACE(question);
    const std::string body = question;
    // Device 2, port 5062 is the channel with ID 10003: 10000 + 1 * 2 + 1. Content-Length is
    // computed from the question, whose length differs between the two forms.
    std::string message = "MESSAGE sip:" + host(2) +
                          ":5062 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(sip_.port()) +
                          ";branch=z9hG4bK-poll;rport\r\nFrom: <sip:127.0.0.1>;tag=1\r\n" + "To: <sip:" + host(2) +
                          ":5062>\r\nCall-ID: poll-1\r\nCSeq: 1 MESSAGE\r\n" +
                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    ASSERT_TRUE(sip_.send(message, host(2), 5062));
    std::string ok = expect_status("SIP/2.0 200 OK");
    EXPECT_NE(ok.find("CSeq: 1 MESSAGE"), std::string::npos);
    EXPECT_EQ(next_report(10003), "###KXVOIP-REPORT:ID=10003;CH=2;SQ=25;RN=idle;SMS=0;FE=1;\r\n");
  }
  EXPECT_TRUE(stats_show("polls=2"));
}

TEST_F(GwfarmTest, SilentDeviceAnswersNothingUntilWoken) {
  start_farm();
  // Silence applies to SIP alone; the control socket still replies, or the device could not be
  // woken.
  EXPECT_EQ(command("silent 2"), "ok\n");
  PbxCall call = call_to(2, 5060, "to-silent");
  ASSERT_TRUE(sip_.send(invite_text(call), host(2), 5060));
  std::string text;
  EXPECT_FALSE(sip_.receive(text, nullptr, 500)) << text;
  EXPECT_EQ(command("wake 2"), "ok\n");
  // Back again, it reports both of its channels.
  EXPECT_NE(next_report(10002).find("RN=idle;SMS=0;FE=1;"), std::string::npos);
  EXPECT_NE(next_report(10003).find("RN=idle;SMS=0;FE=1;"), std::string::npos);
  // The layout has two devices, so 9 is out of range.
  EXPECT_EQ(command("silent 9"), "error: no such device\n");
  EXPECT_EQ(command("dance 1"), "error: unknown command\n");
}

TEST_F(GwfarmTest, ScheduledSilenceStartsAndEndsByItself) {
  // The first field names the device. start_farm has already taken the start-up reports, so
  // another report of ID 10000 must come from the return after the silence. The schedule runs in
  // seconds, hence a wait longer than kWaitMs.
  start_farm({"--silent", "1:1:2"});
  std::string text;
  EXPECT_TRUE(sip_.receive_containing("ID=10000;", text, nullptr, 4000)) << "device 1 did not come back";
  EXPECT_NE(text.find("RN=idle;SMS=0;FE=1;"), std::string::npos);
}

// A killed device is silent for good: nothing it is sent gets an answer,
// and no wake brings it back.
TEST_F(GwfarmTest, KilledDeviceStaysDead) {
  start_farm();
  EXPECT_EQ(command("kill 2"), "ok\n");
  // A dead device is told apart from one that does not exist, which gets "no such device".
  EXPECT_EQ(command("wake 2"), "error: device is dead\n");
  PbxCall call = call_to(2, 5060, "to-dead");
  ASSERT_TRUE(sip_.send(invite_text(call), host(2), 5060));
  std::string text;
  EXPECT_FALSE(sip_.receive(text, nullptr, 500)) << text;
  EXPECT_EQ(command("kill 9"), "error: no such device\n");
}

TEST_F(GwfarmTest, ScheduledDeathLastsBeyondAnySilence) {
  start_farm({"--dead", "1:1", "--silent", "2:1:2"});
  std::string text;
  // Device 2 comes back after its silence; device 1 never does.
  EXPECT_TRUE(sip_.receive_containing("ID=10002;", text, nullptr, 4000)) << "device 2 did not come back";
  EXPECT_EQ(command("wake 1"), "error: device is dead\n");
  // Device 2 is already back at this point, so a further 1500 ms without a report separates death
  // from a silence that merely ends later.
  EXPECT_FALSE(sip_.receive_containing("ID=10000;", text, nullptr, 1500)) << text;
}

TEST_F(GwfarmTest, RestartReportsResetThenIdle) {
  // Two successive reports are read below, so idle must follow reset directly, and the channel is
  // not free (FE=0) while it restarts.
  start_farm({"--restart-ms", "300"});
  EXPECT_EQ(command("restart 1"), "ok\n");
  EXPECT_NE(next_report(10000).find("RN=reset;SMS=0;FE=0;"), std::string::npos);
  EXPECT_NE(next_report(10000).find("RN=idle;SMS=0;FE=1;"), std::string::npos);
}

TEST_F(GwfarmTest, CdrReportIsRepeatedWithRisingTryUntilAcknowledged) {
  // The call stays unanswered for the whole test, so no later call state adds a CDR report and
  // what arrives can be the first report and its repeats alone.
  start_farm({"--answer-ms", "60000"});
  PbxCall call = call_to(1, 5060, "cdr-retry");
  ASSERT_TRUE(sip_.send(invite_text(call), host(1), 5060));
  std::string first, second;
  sockaddr_in from{};
  ASSERT_TRUE(cdr_.receive(first, &from, kWaitMs));
  // The first report is left unacknowledged on purpose: the second datagram is then the same
  // report with try=2.
  ASSERT_TRUE(cdr_.receive(second, nullptr, kWaitMs));
  EXPECT_NE(first.find("seq=1; tsec="), std::string::npos);
  EXPECT_NE(first.find("; try=1; state=LanCallin"), std::string::npos) << first;
  EXPECT_NE(second.find("; try=2; state=LanCallin"), std::string::npos) << second;
  ASSERT_TRUE(cdr_.send("[CDR]:  id=gw001; ch=1; seq=1; ntry=2; status=ACK\r\n", from));
  std::string after;
  // The wait must outlast the interval between tries, or the silence would not show that the
  // acknowledgement stopped them.
  EXPECT_FALSE(cdr_.receive(after, nullptr, 1500)) << after;
  EXPECT_TRUE(stats_show("cdr_acked=1"));
}

TEST_F(GwfarmTest, SmsJobIsAcknowledgedToTheSipPort) {
  start_farm();
  // The job goes to the address from which channel 10001 sent its start-up report, and the
  // acknowledgement must come from there too.
  const sockaddr_in report_port = report_addr_["###KXVOIP-REPORT:ID=10001"];
  const std::string text = "hello 13900001001 bye";
  ASSERT_TRUE(sip_.send("[KX-SMS]\r\nseq: 7\r\nch: 2\r\nto: 5550100\r\nucs2: 0\r\nlen: " + std::to_string(text.size()) +
                            "\r\n\r\n" + text,
                        report_port));
  std::string ack;
  sockaddr_in from{};
  ASSERT_TRUE(sip_.receive_containing("ack:", ack, &from, kWaitMs));
  // The whole datagram is compared: the acknowledgement names the recipient from the "to" line,
  // not the job's sequence number.
  EXPECT_EQ(ack, "[KX-SMS]ack:5550100");
  EXPECT_EQ(addr_text(from), addr_text(report_port));
  // While it handles the job the channel reports SMS=1 and FE=0, so it is not free for calls until
  // the idle report.
  EXPECT_NE(next_report(10001).find("RN=sms;SMS=1;FE=0;"), std::string::npos);
  EXPECT_NE(next_report(10001).find("RN=idle;SMS=0;FE=1;"), std::string::npos);
}

TEST_F(GwfarmTest, ExitsAfterMaxCallsWithItsSummary) {
  // The farm has to stop because its one call has ended: the 5000 ms wait below is far shorter
  // than the 60 seconds of the default time limit.
  start_farm({"--max-calls", "1", "--no-cdr"});
  PbxCall call = call_to(1, 5060, "only-call");
  ASSERT_TRUE(sip_.send(invite_text(call), host(1), 5060));
  std::string ok = expect_status("SIP/2.0 200 OK");
  ASSERT_TRUE(sip_.send(ack_text(call, to_tag(ok)), host(1), 5060));
  ASSERT_TRUE(sip_.send(bye_text(call, to_tag(ok)), host(1), 5060));
  int code = -1;
  ASSERT_TRUE(farm_.wait_exit(5000, &code));
  EXPECT_EQ(code, 0);
  EXPECT_NE(farm_.output().find("gwfarm: invites=1 answered=1 failed=0 cancelled=0 completed=1 ended=1"),
            std::string::npos)
      << farm_.output();
}

// Several farm processes share one layout, each serving some devices: the
// channels keep their indexes (device IDs, poll answers) and the devices
// their numbers (CDR id), whichever process serves them.
TEST_F(GwfarmTest, ServingSomeDevicesKeepsTheirChannelIndexesAndNumbers) {
  // Three devices with two channels make indexes 0 to 5. Serving devices 2 to 3, both included,
  // leaves indexes 2 to 5, so four reports are awaited instead of six.
  start_farm({"--serve", "2:3"}, 3, 2, 4);
  std::vector<std::string> ids;
  for (const std::string& r : startup_reports_) ids.push_back(r.substr(0, r.find(";SQ=")));
  // The order in which the four reports arrive is not under test, so they are sorted before the
  // comparison.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"###KXVOIP-REPORT:ID=10002;CH=1", "###KXVOIP-REPORT:ID=10003;CH=2",
                                           "###KXVOIP-REPORT:ID=10004;CH=1", "###KXVOIP-REPORT:ID=10005;CH=2"}));
  const sockaddr_in from = report_addr_["###KXVOIP-REPORT:ID=10005"];
  EXPECT_EQ(addr_text(from).substr(0, addr_text(from).find(':')), host(3));

  // The question names ID 10005, which is channel 2 of device 3, but goes to port 5060, which is
  // channel 1. The ID in the body decides which channel is reported, not the port it came in on.
  const std::string body = "$$$KXHOST-CMD:ASK-STATE,ID=10005";
  const std::string poll = "MESSAGE sip:" + host(3) +
                           ":5060 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(sip_.port()) +
                           ";branch=z9hG4bK-poll\r\nFrom: <sip:127.0.0.1>;tag=1\r\n" + "To: <sip:" + host(3) +
                           ":5060>\r\nCall-ID: poll-serve\r\nCSeq: 1 MESSAGE\r\n" +
                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  ASSERT_TRUE(sip_.send(poll, host(3), 5060));
  expect_status("SIP/2.0 200 OK");
  EXPECT_EQ(next_report(10005), "###KXVOIP-REPORT:ID=10005;CH=2;SQ=25;RN=idle;SMS=0;FE=1;\r\n");

  PbxCall call = call_to(2, 5060, "call-served");
  ASSERT_TRUE(sip_.send(invite_text(call), host(2), 5060));
  std::vector<std::string> cdr = ack_cdr_reports(1);
  ASSERT_EQ(cdr.size(), 1u);
  // The CDR id follows the device's number in the whole layout: the first device this process
  // serves is still gw002.
  EXPECT_EQ(cdr[0].rfind("[CDR]: id=gw002; ch=1; seq=1; tsec=", 0), 0u) << cdr[0];
}

// The idle share counts the channels free for a call on every sample: with
// one of four channels holding an unanswered call all the time, the lowest
// share is 75 %.
TEST_F(GwfarmTest, IdleShareIsSampledAndPrintedAtExit) {
  // The appended limit of 1 second ends the farm by itself, and the 60000 ms answer time keeps the
  // call unanswered until then.
  start_farm({"--idle-sample-ms", "10", "--answer-ms", "60000", "--no-cdr", "--max-seconds", "1"});
  PbxCall call = call_to(1, 5060, "call-held");
  ASSERT_TRUE(sip_.send(invite_text(call), host(1), 5060));
  // The 100 shows that the channel has the call before the run ends, so some samples count three
  // free channels of four.
  expect_status("SIP/2.0 100 Trying");
  int code = -1;
  ASSERT_TRUE(farm_.wait_exit(5000, &code));
  EXPECT_EQ(code, 0);
  const std::string out = farm_.output();
  const size_t at = out.find("gwfarm: idle share mean=");
  ASSERT_NE(at, std::string::npos) << out;
  // Just the minimum is fixed. The mean depends on how many samples were taken before the call,
  // when all four channels were free. Searching from `at` keeps an earlier "min=" in the output
  // from matching.
  EXPECT_NE(out.find("min=75.00% samples=", at), std::string::npos) << out;
}

TEST(GwfarmServe, RangeBeyondTheLayoutIsRefused) {
  TempDir dir;
  // With two devices these are, in order: beyond the last device, below the first, reversed,
  // without an end, and with text after the number.
  for (const char* range : {"3:4", "0:1", "2:1", "1", "1:2x"}) {
    SCOPED_TRACE(range);
    Process p;
    // The time limit ends a farm that accepts the range by mistake, so such a case shows up as a
    // wrong exit code rather than a process that keeps running.
    ASSERT_TRUE(p.start({kGwfarm, "--devices", "2", "--base", "127.0.5.1", "--serve", range, "--max-seconds", "2"},
                        dir.path(), dir.file("out.txt")));
    int code = -1;
    ASSERT_TRUE(p.wait_exit(5000, &code));
    EXPECT_EQ(code, 2) << p.output();
  }
}

// Network safety: a farm pointed at anything outside 127.0.0.0/8 never starts.
TEST(GwfarmSafety, RefusesAddressesOutsideLoopback) {
  TempDir dir;
  // Each file has one thing wrong: a gateway outside loopback, the server's own IP outside
  // loopback, and a Total of 1 with no address for that channel.
  write_text_file(dir.file("lan.ini"), "[My]\nIP=127.0.0.1\n[Info]\nTotal=1\n[VoipIP]\n1=192.168.0.100\n");
  write_text_file(dir.file("my.ini"), "[My]\nIP=10.1.2.3\n[Info]\nTotal=1\n[VoipIP]\n1=127.0.1.1\n");
  write_text_file(dir.file("nohost.ini"), "[My]\nIP=127.0.0.1\n[Info]\nTotal=1\n");
  const std::vector<std::vector<std::string>> cases = {
      {"--server", "10.0.0.1:5060"},  {"--base", "192.168.0.1"},     {"--base", "127.255.255.255", "--devices", "2"},
      {"--ini", dir.file("lan.ini")}, {"--ini", dir.file("my.ini")}, {"--ini", dir.file("nohost.ini")},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<std::string> argv = {kGwfarm};
    argv.insert(argv.end(), cases[i].begin(), cases[i].end());
    Process p;
    ASSERT_TRUE(p.start(argv, dir.path(), dir.file("out.txt")));
    int code = -1;
    ASSERT_TRUE(p.wait_exit(5000, &code));
    EXPECT_EQ(code, 2) << p.output();
  }
}

TEST(GwfarmIni, WrittenIniDescribesTheFarmOnLoopback) {
  TempDir dir;
  Process p;
  // With --write-ini the farm writes the file and exits with 0, so no time limit is needed.
  ASSERT_TRUE(p.start({kGwfarm, "--write-ini", dir.file("farm.ini"), "--devices", "3", "--channels", "4", "--base",
                       "127.0.5.1", "--server", "127.0.0.1:5099", "--cdr-port", "5098"},
                      dir.path(), dir.file("out.txt")));
  int code = -1;
  ASSERT_TRUE(p.wait_exit(5000, &code));
  ASSERT_EQ(code, 0) << p.output();
  const std::string ini = read_text_file(dir.file("farm.ini"));
  for (const char* line : {"[My]\nIP=127.0.0.1\nPort=5099\n", "[Info]\nTotal=12\n", "1=127.0.5.1\n", "5=127.0.5.2\n",
                           "12=127.0.5.3\n", "[SipPort]\n1=5060\n2=5062\n3=5064\n4=5066\n5=5060\n",
                           "[CdrFile]\nIP=127.0.0.1\nPort=5098\n", "URL=127.0.0.1\n", "ContactURI=127.0.3.1:5060\n"}) {
    EXPECT_NE(ini.find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace tenvarix::e2e
