/*
 * Runs a simulated site for a test and turns what the calls leave behind into values to compare.
 * start() comes first: it brings up the program, then the farm, and returns once the channels are
 * idle. The call methods then point sipp at the SIP port of the shared site_, and
 * wait_calls_ended() polls the farm's counters until its invites have ended. Reading numbers out
 * of INI text is separate and needs no running site.
 */
#include "e2e/gwfarm_sipp_features/composition_support.h"

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace tenvarix::composition {
namespace {

constexpr int kIdleWaitMs = 20000;

// The PBX holds the answered call until the far side's BYE or for the
// pause, then hangs up itself.
constexpr char kHeldCall[] = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="held until the far side ends it">
  <send retrans="500"><![CDATA[
INVITE sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:[service]@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: <sip:sipp@[local_ip]:[local_port]>
Max-Forwards: 70
Content-Length: 0

]]></send>
  <recv response="100" optional="true"/>
  <recv response="180" optional="true"/>
  <recv response="183" optional="true"/>
  <recv response="200" rrs="true"/>
  <send><![CDATA[
ACK [next_url] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
[routes]
From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:[service]@[remote_ip]:[remote_port]>[peer_tag_param]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

]]></send>
  <recv request="BYE" timeout="HOLD_MS" ontimeout="own_bye"/>
  <send next="done"><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
  <label id="own_bye"/>
  <send retrans="500"><![CDATA[
BYE [next_url] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
[routes]
From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:[service]@[remote_ip]:[remote_port]>[peer_tag_param]
Call-ID: [call_id]
CSeq: 2 BYE
Max-Forwards: 70
Content-Length: 0

]]></send>
  <recv response="200"/>
  <label id="done"/>
</scenario>
)";

}  // namespace

// Scans line by line and collects only while inside the wanted section: "[DayCalls]\r\n8=1\r\n"
// read for DayCalls gives {8: 1}. A missing section gives an empty map, and a repeated key keeps
// its last value.
ChannelNumbers ini_section_numbers(const std::string& ini, const std::string& section) {
  ChannelNumbers out;
  std::istringstream lines(ini);
  bool inside = false;
  for (std::string line; std::getline(lines, line);) {
    // Without this, a header from a CRLF file would end in \r and fail the exact comparison below.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      inside = line == "[" + section + "]";
      continue;
    }
    const size_t eq = line.find('=');
    if (!inside || eq == std::string::npos || eq == 0) continue;
    out[atoi(line.substr(0, eq).c_str())] = atol(line.c_str() + eq + 1);
  }
  return out;
}

bool FarmAndProgram::start(const e2e::TempDir& dir, int channels, const std::string& settings,
                           const std::vector<std::string>& farm_args, int devices) {
  if (!site_.start_program(dir, {devices, channels, "[LogFile]\nevent=1\n" + settings})) return false;
  // The caller's arguments follow these common ones.
  std::vector<std::string> args = {"--ring-ms", "20", "--answer-ms", "50", "--max-seconds", "150"};
  args.insert(args.end(), farm_args.begin(), farm_args.end());
  if (!site_.start_farm(dir, args)) return false;
  std::vector<services_e2e::SiteChannel> idle;
  for (int d = 0; d < devices; ++d) {
    for (int c = 0; c < channels; ++c) {
      // Channels of a device sit on every second port: with eight channels the last is 5060 + 2 *
      // 7 = 5074. The device number goes into the last part of the address, starting at 1.
      idle.push_back({"127.0.1." + std::to_string(d + 1), static_cast<uint16_t>(5060 + 2 * c), "", 0});
    }
  }
  return services_e2e::wait_channels_idle(dir.path(), idle, kIdleWaitMs);
}

// Both ways through the scenario, the far side's BYE and sipp's own after the pause, end as a
// successful call. A caller that needs to know which side hung up has to measure the time or read
// the log.
SippOutcome FarmAndProgram::call_held_until_bye(const e2e::TempDir& dir, int hold_seconds) {
  std::string scenario = kHeldCall;
  // The 7 is the length of the placeholder, which must stay in the scenario text. sipp takes the
  // timeout in milliseconds, so 6 seconds becomes 6000.
  scenario.replace(scenario.find("HOLD_MS"), 7, std::to_string(hold_seconds * 1000));
  e2e::write_text_file(dir.file("held.xml"), scenario);
  const char* pbx = soak::kPbxHost;
  e2e::Process sipp;
  SippOutcome outcome;
  if (!sipp.start({e2e::sipp_binary(),
                   "-sf",
                   dir.file("held.xml"),
                   "127.0.0.1:" + std::to_string(site_.sip_port()),
                   "-i",
                   pbx,
                   "-p",
                   std::to_string(e2e::free_udp_port(pbx)),
                   "-mp",
                   std::to_string(e2e::free_udp_port(pbx)),
                   "-s",
                   "5551234",
                   "-m",
                   "1",
                   "-timeout",
                   "30s",
                   "-nostdin",
                   "-trace_msg",
                   "-message_file",
                   dir.file("sipp-held-messages.txt")},
                  dir.path(), dir.file("sipp-held.txt"))) {
    return outcome;
  }
  int code = -1;
  // The wait is longer than sipp's own 30 s timeout, so sipp normally gives up first and its exit
  // code is available.
  const bool ended = sipp.wait_exit(40000, &code);
  outcome.successful = ended && code == 0 ? 1 : 0;
  outcome.output = sipp.output();
  return outcome;
}

SippOutcome FarmAndProgram::short_calls(const e2e::TempDir& dir, int calls, const std::string& number,
                                        const std::string& name) {
  soak::SippRun run;
  run.rate = 5;
  run.calls = calls;
  // The limit of one open call outweighs the rate of 5 a second, so the calls run one after the
  // other.
  run.limit = 1;
  run.hold_ms = 200;
  run.timeout_s = 60;
  run.name = name;
  run.service = number;
  const soak::SippResult result = soak::run_sipp(dir, site_.sip_port(), run);
  // The output is read back from a file named after the run, so runs in the same directory need
  // different names.
  return {result.successful, e2e::read_text_file(dir.file(name + ".txt"))};
}

bool FarmAndProgram::wait_calls_ended(int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 100) {
    const std::string stats = farm_stats();
    const long invites = soak::summary_value(stats, "invites");
    // Requiring at least one invite keeps equal zero counters, before any call has arrived, from
    // counting as finished.
    if (invites > 0 && soak::summary_value(stats, "ended") == invites) {
      // The end reports that free the channels follow the end.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace tenvarix::composition
