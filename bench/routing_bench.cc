// The SIP server's hot path at 8, 64 and 1024 configured channels. The
// handle_datagram cases go the way the server loop hands a datagram on:
// classify, dispatch, rewrite, one sendto on the SIP socket and the status
// summary that follows every datagram; the other cases time one step of it.
// The site is loaded from an INI of its own (1024 channels, every device and
// the PBX on loopback); a case configures the first N of them. What the SIP
// socket sends lands in sink sockets of this program, which drains them.
// Every case reports its heap calls per operation (alloc_counter.h).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "app/call_features.h"
#include "channels/channel_table.h"
#include "channels/sip_socket.h"
#include "channels/site_config.h"
#include "common/app_paths.h"
#include "common/config_store.h"
#include "common/file_appender.h"
#include "common/udp_socket.h"
#include "common/views.h"
#include "devices/device_report.h"
#include "devices/status_summary.h"
#include "quiet_stdout.h"
#include "routing/invite_routing.h"
#include "routing/relay_rewrite.h"
#include "routing/sip_dispatch.h"
#include "routing/sip_reply.h"
#include "simcare/call_limit.h"
#include "simcare/sim_care.h"
#include "simcare/simcare_settings.h"
#include "sipmsg/ip_address.h"

namespace tenvarix::routing {
namespace {

constexpr int kChannelsPerDevice = 8;
constexpr uint16_t kPbxPort = 5080;
constexpr char kPbxHost[] = "127.0.1.1";
// Datagrams between two drains: far fewer than a sink's receive buffer holds,
// so that no send meets a full queue.
constexpr int kDrainEvery = 64;
// The branch recorded for the benchmark's calls: "z9hG4bK-" and 16 digits.
constexpr char kCallBranch[] = "z9hG4bK-00000000be4c0001";
constexpr char kKnownCallId[] = "bench-call@127.0.1.1";

using bench::QuietStdout;

std::string ini_text() {
  std::string text =
      "[My]\r\nIP=127.0.0.1\r\nPort=5060\r\n"
      "[Info]\r\nTotal=1024\r\n"
      "[AllBusy]\r\nStandardStatus=600\r\n"
      "[SIP302]\r\nContactURI=127.0.3.1:5060\r\n"
      "[NotifyTo]\r\nActive=0\r\nURL=127.0.3.2\r\n"
      "[SmsPbx]\r\nTotal=0\r\n"
      // Read only by the SIM-care case: limits far above what a run reaches.
      "[SimLimit]\r\nDefaultDayMinutes=100000000\r\nDefaultDayCalls=100000000\r\n"
      "[Quality]\r\nFailLimit=1000000\r\n"
      "[VoipIP]\r\n";
  // 128 devices of eight channels on 127.0.2.1 .. 127.0.2.128; [SipPort]
  // keeps its default 5060 + 2 (i mod 8).
  for (int i = 0; i < channels::kMaxChannels; ++i) {
    text += std::to_string(i + 1) + "=127.0.2." + std::to_string(i / kChannelsPerDevice + 1) + "\r\n";
  }
  return text;
}

// The program directory, the loaded site, the SIP socket and the sinks, set
// up once for all benchmarks and removed at exit.
class BenchSite {
 public:
  BenchSite() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tenvarix-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    common::app_paths_init((dir_ + "/tenvarix").c_str());
    std::ofstream(common::app_paths().ini_path, std::ios::binary | std::ios::trunc) << ini_text();
    common::config_bind(common::app_paths().ini_path);
    for (common::ViewId view : {common::ViewId::kLog, common::ViewId::kStatus, common::ViewId::kSet}) {
      common::view_build(view);
    }
    // The call path as the program runs it, every feature attached.
    app::register_call_features();
    QuietStdout quiet;
    ready_ = channels::discover_own_address() && channels::load_site_configuration() &&
             channels::channel_count() == channels::kMaxChannels && resolve_all() && open_sockets();
  }
  ~BenchSite() {
    channels::sip_socket().close();
    common::config_bind(nullptr);
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  BenchSite(const BenchSite&) = delete;
  BenchSite& operator=(const BenchSite&) = delete;

  bool ready() const { return ready_; }
  const common::SockAddr& pbx() const { return pbx_; }

  // Every datagram queued at the sinks, read and thrown away.
  void drain() {
    for (const common::UdpSocket& sink : sinks_) drain_sink(sink);
  }
  // Only the PBX's sink and that of channel index's device: what one call
  // sends to, without a thousand empty receives in the profile.
  void drain_call(int index) {
    drain_sink(sinks_[0]);
    drain_sink(sinks_[static_cast<size_t>(index) + 1]);
  }

 private:
  static void drain_sink(const common::UdpSocket& sink) {
    char buffer[4096];
    while (recv(sink.fd(), buffer, sizeof buffer, MSG_DONTWAIT) >= 0) {
    }
  }

  static bool resolve_all() {
    for (int i = 0; i < channels::kMaxChannels; ++i) {
      if (!channels::resolve_device_addr(i, nullptr)) return false;
    }
    return true;
  }

  bool open_sockets() {
    common::UdpSocket sip;
    if (!sip.open() || !sip.bind("127.0.0.1", 0)) return false;
    channels::sip_socket() = std::move(sip);
    in_addr pbx_host{};
    if (inet_pton(AF_INET, kPbxHost, &pbx_host) != 1) return false;
    sipmsg::make_sockaddr(pbx_, pbx_host.s_addr, kPbxPort);
    // One sink per device host and port the benchmarks send to, and the PBX:
    // the PBX's first, then channel i's at i + 1.
    std::vector<common::SockAddr> targets{pbx_};
    for (int i = 0; i < channels::kMaxChannels; ++i) {
      common::SockAddr device{};
      if (!channels::channel_device_addr(i, device)) return false;
      targets.push_back(device);
    }
    for (const common::SockAddr& target : targets) {
      common::UdpSocket sink;
      if (!sink.open() || !sink.bind(target)) return false;
      sinks_.push_back(std::move(sink));
    }
    return true;
  }

  std::string dir_;
  bool ready_ = false;
  common::SockAddr pbx_{};
  std::vector<common::UdpSocket> sinks_;
};

BenchSite& bench_site() {
  static BenchSite site;
  return site;
}

// The first `channels` channels configured, every one in the given state with
// a Call-ID of its own, so that no case finds the call of an earlier one; the
// summary counted once. Returns the last configured channel.
int prepare_table(int channels, const char* state_text) {
  channels::set_channel_count(channels::kMaxChannels);
  for (int i = 0; i < channels::kMaxChannels; ++i) {
    channels::set_channel_state(i, state_text);
    channels::set_channel_call_id(i, ("table-" + std::to_string(i)).c_str());
  }
  channels::set_channel_count(channels);
  set_rr_position(-1);
  devices::update_status_summary();
  return channels - 1;
}

bool site_ready(benchmark::State& state) {
  if (bench_site().ready()) return true;
  state.SkipWithError("loopback site could not be set up");
  return false;
}

int channels_of(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

// The PBX's INVITE with SDP, as a softswitch sends it.
std::string invite_text(const char* call_id) {
  return std::string(
             "INVITE sip:5551234@127.0.0.1:5060 SIP/2.0\r\n"
             "Via: SIP/2.0/UDP 127.0.1.1:5080;branch=z9hG4bK-pbx0001;rport\r\n"
             "From: \"200\" <sip:200@127.0.1.1>;tag=as5d1c\r\n"
             "To: <sip:5551234@127.0.0.1>\r\n"
             "Contact: <sip:200@127.0.1.1:5080>\r\n"
             "Call-ID: ") +
         call_id +
         "\r\n"
         "CSeq: 102 INVITE\r\n"
         "User-Agent: PBX\r\n"
         "Max-Forwards: 70\r\n"
         "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY\r\n"
         "Content-Type: application/sdp\r\n"
         "Content-Length: 129\r\n"
         "\r\n"
         "v=0\r\n"
         "o=root 1 1 IN IP4 127.0.1.1\r\n"
         "s=session\r\n"
         "c=IN IP4 127.0.1.1\r\n"
         "t=0 0\r\n"
         "m=audio 10000 RTP/AVP 8 0\r\n"
         "a=rtpmap:8 PCMA/8000\r\n"
         "a=rtpmap:0 PCMU/8000\r\n";
}

// Header lines after the first line of a message of the benchmark's call.
std::string call_headers(const char* cseq) {
  return std::string(
             "From: \"200\" <sip:200@127.0.1.1>;tag=as5d1c\r\n"
             "To: <sip:5551234@127.0.0.1>;tag=gw7f3a\r\n"
             "Call-ID: ") +
         kKnownCallId + "\r\nCSeq: " + cseq + "\r\n";
}

// The Via lines of `request` as the device gets it relayed from the PBX (the
// system's on top, the PBX's below it), each with its CR LF: what the
// device's responses carry back.
std::string relayed_vias(const std::string& request) {
  SipReply reply;
  common::SockAddr to{};
  if (!rewrite_for_forwarding(channels::ForwardDirection::kTowardsDevice, request.c_str(), bench_site().pbx(),
                              reply.text, sizeof reply.text, to)) {
    return "";
  }
  std::string vias;
  const std::string relayed = reply.text;
  for (size_t at = relayed.find("\r\nVia:"); at != std::string::npos; at = relayed.find("\r\nVia:", at + 2)) {
    vias += relayed.substr(at + 2, relayed.find("\r\n", at + 2) - at);
  }
  return vias;
}

// A device's response to the INVITE of the benchmark's call.
std::string response_text(const char* status_line, const char* body) {
  const std::string length = std::to_string(std::strlen(body));
  return std::string(status_line) + "\r\n" + relayed_vias(invite_text(kKnownCallId)) + call_headers("102 INVITE") +
         "Contact: <sip:5551234@127.0.2.128:5074>\r\n" + (body[0] != '\0' ? "Content-Type: application/sdp\r\n" : "") +
         "Content-Length: " + length + "\r\n\r\n" + body;
}

// A PBX request of the call (ACK or BYE).
std::string request_text(const char* method, const char* cseq) {
  return std::string(method) + " sip:5551234@127.0.2.128:5074 SIP/2.0\r\n" +
         "Via: SIP/2.0/UDP 127.0.1.1:5080;branch=z9hG4bK-pbx0002;rport\r\n" + call_headers(cseq) +
         "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
}

// A device's status report for channel index: motion word and free flag
// make its state text ("ring/0", "idle/1").
std::string report_text(int index, const char* motion, char free_flag = '0') {
  return "###KXVOIP-REPORT:ID=" + std::to_string(channels::kDeviceIdBase + index) +
         ";CH=" + std::to_string(index % kChannelsPerDevice + 1) + ";SQ=23;RN=" + motion + ";SMS=0;FE=" + free_flag +
         ";\r\n";
}

constexpr char kAnswerSdp[] =
    "v=0\r\n"
    "o=gw 1 1 IN IP4 127.0.2.128\r\n"
    "s=call\r\n"
    "c=IN IP4 127.0.2.128\r\n"
    "t=0 0\r\n"
    "m=audio 20000 RTP/AVP 8\r\n"
    "a=rtpmap:8 PCMA/8000\r\n";

// The datagrams of handle_repeatedly: each in turn, so that a case can
// alternate two texts (a report that moves a state back and forth).
// The sinks are drained every kDrainEvery datagrams outside the timed part.
// Returns where the last reply went.
common::SockAddr handle_repeatedly(benchmark::State& state, const std::vector<std::string>& texts,
                                   const common::SockAddr& sender) {
  QuietStdout quiet;
  SipReply reply;
  int64_t sent = 0;
  bench::AllocMeter meter(state);
  for (auto _ : state) {
    if (sent % kDrainEvery == 0) {
      meter.pause_timing();
      bench_site().drain();
      meter.resume_timing();
    }
    handle_datagram(reply, texts[static_cast<size_t>(sent) % texts.size()].c_str(), sender);
    ++sent;
  }
  return reply.to;
}

// The channel counts every case that scans the table runs at.
void channel_counts(benchmark::internal::Benchmark* bench) {
  bench->ArgName("channels")->Arg(8)->Arg(64)->Arg(channels::kMaxChannels);
}

// A new call while every voice channel but one is in a call, and that one is
// the last that select_channel examines: the Call-ID search and the
// round-robin search both run over every configured channel; the channel's
// state, the Status view, the event line and the summary follow. Between two
// INVITEs, untimed, the device's "idle/1" frees the channel again.
void BM_NewCallInvite(benchmark::State& state) {
  if (!site_ready(state)) return;
  const int last = prepare_table(channels_of(state), "listen/0");
  // Two Call-IDs in turn: the channel still holds the previous call's.
  const std::string invites[2] = {invite_text("bench-new-a@127.0.1.1"), invite_text("bench-new-b@127.0.1.1")};
  common::SockAddr device{};
  (void)channels::channel_device_addr(last, device);
  QuietStdout quiet;
  SipReply reply;
  int64_t sent = 0;
  bench::AllocMeter meter(state);
  for (auto _ : state) {
    meter.pause_timing();
    channels::set_channel_state(last, "idle/1");
    set_rr_position(last);
    if (sent % kDrainEvery == 0) bench_site().drain();
    meter.resume_timing();
    handle_datagram(reply, invites[sent & 1].c_str(), bench_site().pbx());
    ++sent;
  }
  if (rr_position() != last || !sipmsg::same_sockaddr(reply.to, device)) {
    state.SkipWithError("the INVITE did not go to the last channel");
  }
}
BENCHMARK(BM_NewCallInvite)->Apply(channel_counts);

// A device's response of the call held by channel index to a request that
// reached it with `vias`.
std::string call_response(const char* status_line, const std::string& vias, const char* call_id, const char* cseq,
                          const char* body) {
  const std::string length = std::to_string(std::strlen(body));
  return std::string(status_line) + "\r\n" + vias +
         "From: \"200\" <sip:200@127.0.1.1>;tag=as5d1c\r\nTo: <sip:5551234@127.0.0.1>;tag=gw7f3a\r\n"
         "Call-ID: " +
         call_id + "\r\nCSeq: " + cseq + "\r\nContact: <sip:5551234@127.0.2.128:5074>\r\n" +
         (body[0] != '\0' ? "Content-Type: application/sdp\r\n" : "") + "Content-Length: " + length + "\r\n\r\n" + body;
}

std::string call_request(const char* method, const char* call_id, const char* cseq) {
  return std::string(method) + " sip:5551234@127.0.2.128:5074 SIP/2.0\r\n" +
         "Via: SIP/2.0/UDP 127.0.1.1:5080;branch=z9hG4bK-pbx0002;rport\r\n"
         "From: \"200\" <sip:200@127.0.1.1>;tag=as5d1c\r\nTo: <sip:5551234@127.0.0.1>;tag=gw7f3a\r\n"
         "Call-ID: " +
         call_id + "\r\nCSeq: " + cseq + "\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
}

// One whole call, every datagram through handle_datagram as the server gets
// it: the PBX's INVITE (a new call, the last idle channel, so both searches
// run over the whole table), the device's 100, 180 and 200 with its reports
// dial, ring and listen, the PBX's ACK and BYE, the device's 200 for the BYE
// and its reports end and idle, which free the channel for the next call.
// The texts of a call are built untimed once its branch is known.
void run_whole_calls(benchmark::State& state) {
  const int last = prepare_table(channels_of(state), "listen/0");
  channels::set_channel_state(last, "idle/1");
  devices::update_status_summary();
  const char* call_ids[2] = {"bench-whole-a@127.0.1.1", "bench-whole-b@127.0.1.1"};
  const std::string invites[2] = {invite_text(call_ids[0]), invite_text(call_ids[1])};
  const std::string acks[2] = {call_request("ACK", call_ids[0], "102 ACK"),
                               call_request("ACK", call_ids[1], "102 ACK")};
  const std::string byes[2] = {call_request("BYE", call_ids[0], "103 BYE"),
                               call_request("BYE", call_ids[1], "103 BYE")};
  // The relay's branch follows the PBX's Via, the same in both calls.
  const std::string invite_vias = relayed_vias(invites[0]);
  const std::string bye_vias = relayed_vias(byes[0]);
  const std::string reports[5] = {report_text(last, "dial"), report_text(last, "ring"), report_text(last, "listen"),
                                  report_text(last, "end"), report_text(last, "idle", '1')};
  common::SockAddr device{};
  (void)channels::channel_device_addr(last, device);
  const common::SockAddr pbx = bench_site().pbx();
  QuietStdout quiet;
  SipReply reply;
  int64_t calls = 0;
  bool routed = true;
  bench::AllocMeter meter(state);
  for (auto _ : state) {
    const int n = static_cast<int>(calls & 1);
    const char* call_id = call_ids[n];
    handle_datagram(reply, invites[n].c_str(), pbx);
    meter.pause_timing();
    routed = routed && channels::find_channel_by_call_id(call_id) == last;
    const std::string trying = call_response("SIP/2.0 100 Trying", invite_vias, call_id, "102 INVITE", "");
    const std::string ringing = call_response("SIP/2.0 180 Ringing", invite_vias, call_id, "102 INVITE", "");
    const std::string ok = call_response("SIP/2.0 200 OK", invite_vias, call_id, "102 INVITE", kAnswerSdp);
    const std::string bye_ok = call_response("SIP/2.0 200 OK", bye_vias, call_id, "103 BYE", "");
    if (calls % 4 == 0) bench_site().drain_call(last);  // 8 datagrams sent per call
    meter.resume_timing();
    handle_datagram(reply, trying.c_str(), device);
    handle_datagram(reply, reports[0].c_str(), device);
    handle_datagram(reply, ringing.c_str(), device);
    handle_datagram(reply, reports[1].c_str(), device);
    handle_datagram(reply, ok.c_str(), device);
    handle_datagram(reply, reports[2].c_str(), device);
    handle_datagram(reply, acks[n].c_str(), pbx);
    handle_datagram(reply, byes[n].c_str(), pbx);
    handle_datagram(reply, bye_ok.c_str(), device);
    handle_datagram(reply, reports[3].c_str(), device);
    handle_datagram(reply, reports[4].c_str(), device);
    ++calls;
  }
  char text[channels::kStateTextMax + 2];
  channels::channel_copy_state_text(last, text, sizeof text);
  if (!routed || std::strcmp(text, "idle/1") != 0) state.SkipWithError("the call did not run its course");
}

void BM_WholeCall(benchmark::State& state) {
  if (!site_ready(state)) return;
  run_whole_calls(state);
}
BENCHMARK(BM_WholeCall)->Apply(channel_counts);

// The same call with SIM care on (a day limit on every channel and
// FailLimit): each call's steps are counted into the usage and the quality
// figures and the limits are checked after each count.
void BM_WholeCallSimCare(benchmark::State& state) {
  if (!site_ready(state)) return;
  simcare::start_sim_care(channels_of(state));
  run_whole_calls(state);
  simcare::sim_care_reset_for_test();
}
BENCHMARK(BM_WholeCallSimCare)->Apply(channel_counts);

// The counting alone, as a whole call with SIM care on does it: the call
// placed, the 180, the INVITE's 200 and the BYE's 200 relayed, the device's
// idle report. The part of BM_WholeCallSimCare that SIM care adds.
void BM_SimCareCallSteps(benchmark::State& state) {
  if (!site_ready(state)) return;
  const int last = prepare_table(channels_of(state), "idle/1");
  simcare::start_sim_care(channels_of(state));
  const char* call_id = "bench-care@127.0.1.1";
  const std::string ringing = call_response("SIP/2.0 180 Ringing", kCallBranch, call_id, "102 INVITE", "");
  const std::string ok = call_response("SIP/2.0 200 OK", kCallBranch, call_id, "102 INVITE", kAnswerSdp);
  const std::string bye_ok = call_response("SIP/2.0 200 OK", kCallBranch, call_id, "103 BYE", "");
  constexpr auto kToCaller = channels::ForwardDirection::kTowardsCaller;
  bench::AllocMeter meter(state);
  for (auto _ : state) {
    simcare::note_call_placed(last);
    simcare::note_response_relayed(last, ringing.c_str(), kToCaller);
    simcare::note_response_relayed(last, ok.c_str(), kToCaller);
    simcare::note_response_relayed(last, bye_ok.c_str(), kToCaller);
    simcare::note_channel_reported(last);
  }
  simcare::sim_care_reset_for_test();
}
BENCHMARK(BM_SimCareCallSteps)->Apply(channel_counts);

// The same calls with a call-length limit set (never reached): the relay
// keeps each call's dialog as it passes.
void BM_WholeCallLimited(benchmark::State& state) {
  if (!site_ready(state)) return;
  simcare::call_limit_settings().max_call_seconds = 3600;
  simcare::refresh_call_limit_settings();
  run_whole_calls(state);
  simcare::call_limit_settings() = simcare::CallLimitSettings{};
  simcare::call_limit_reset_for_test();
}
BENCHMARK(BM_WholeCallLimited)->Apply(channel_counts);

// A retransmitted INVITE whose call the last configured channel holds: the
// Call-ID search runs over every channel before it finds it, and the INVITE
// goes to that channel's device again with the same branch.
void BM_KnownCallInvite(benchmark::State& state) {
  if (!site_ready(state)) return;
  const int last = prepare_table(channels_of(state), "INVITE/2");
  channels::record_call(last, kKnownCallId, kCallBranch, bench_site().pbx());
  common::SockAddr device{};
  (void)channels::channel_device_addr(last, device);
  const common::SockAddr to = handle_repeatedly(state, {invite_text(kKnownCallId)}, bench_site().pbx());
  if (!sipmsg::same_sockaddr(to, device)) state.SkipWithError("the INVITE did not go to its channel");
}
BENCHMARK(BM_KnownCallInvite)->Apply(channel_counts);

// One message of the call held by the last configured channel, relayed to
// the other side: the device's responses lose the system's Via, the PBX's
// requests gain it.
// `pbx_target`: the PBX side's Contact kept for the call, as while the
// Contact is rewritten.
void relay_call_message(benchmark::State& state, const std::string& text, bool from_device,
                        const char* pbx_target = "") {
  if (!site_ready(state)) return;
  const int last = prepare_table(channels_of(state), "listen/0");
  channels::record_call(last, kKnownCallId, kCallBranch, bench_site().pbx());
  (void)channels::set_channel_pbx_target(last, pbx_target);
  common::SockAddr device{};
  (void)channels::channel_device_addr(last, device);
  const common::SockAddr sender = from_device ? device : bench_site().pbx();
  const common::SockAddr expected = from_device ? bench_site().pbx() : device;
  const common::SockAddr to = handle_repeatedly(state, {text}, sender);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  if (!sipmsg::same_sockaddr(to, expected)) state.SkipWithError("the message was not relayed");
}

void BM_RelayResponse(benchmark::State& state, const char* status_line, const char* body) {
  relay_call_message(state, response_text(status_line, body), true);
}
BENCHMARK_CAPTURE(BM_RelayResponse, ringing_180, "SIP/2.0 180 Ringing", "")->Apply(channel_counts);
BENCHMARK_CAPTURE(BM_RelayResponse, ok_200_sdp, "SIP/2.0 200 OK", kAnswerSdp)->Apply(channel_counts);

void BM_ForwardRequest(benchmark::State& state, const char* method, const char* cseq) {
  relay_call_message(state, request_text(method, cseq), false);
}
BENCHMARK_CAPTURE(BM_ForwardRequest, ack, "ACK", "102 ACK")->Apply(channel_counts);
BENCHMARK_CAPTURE(BM_ForwardRequest, bye, "BYE", "103 BYE")->Apply(channel_counts);

// The device's BYE behind the PBX's record-routing proxy with the Contact
// rewritten: addressed to the system and routed through it and the proxy
// (the PBX sink plays the proxy). The system's Route comes off, the PBX
// side's target goes back in, and it leaves for the proxy.
void BM_DeviceByeThroughProxy(benchmark::State& state) {
  if (!site_ready(state)) return;
  channels::SiteConfig& site = channels::site_config();
  const bool replace_contact = site.replace_contact;
  site.replace_contact = true;
  char proxy[sipmsg::kIpPortTextSize];
  sipmsg::sockaddr_text(proxy, sizeof proxy, bench_site().pbx());
  const std::string own = site.uri_host_ql;
  const std::string text = "BYE sip:200@" + own + ";transport=udp SIP/2.0\r\n" +
                           "Via: SIP/2.0/UDP 127.0.2.128:5074;branch=z9hG4bK-dev0003;rport\r\n" + "Route: <sip:" + own +
                           ";lr>\r\nRoute: <sip:" + proxy + ";lr>\r\n" + call_headers("104 BYE") +
                           "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
  relay_call_message(state, text, true, "sip:200@127.0.1.1:5080;transport=udp");
  // The path measured is the one wanted: the target given back.
  common::SockAddr device{};
  (void)channels::channel_device_addr(channels_of(state) - 1, device);
  SipReply reply;
  {
    QuietStdout quiet;
    handle_datagram(reply, text.c_str(), device);
  }
  if (std::strncmp(reply.text, "BYE sip:200@127.0.1.1:5080;transport=udp ", 41) != 0) {
    state.SkipWithError("the PBX side's target was not given back");
  }
  site.replace_contact = replace_contact;
}
BENCHMARK(BM_DeviceByeThroughProxy)->Apply(channel_counts);

// A device report of the last configured channel through handle_datagram,
// its state moving between "ring/0" and "listen/0" each time, as the reports
// of a call do: the state, the Status view, the channel's log row and the
// summary that follows a count change.
void BM_DeviceReportDatagram(benchmark::State& state) {
  if (!site_ready(state)) return;
  const int last = prepare_table(channels_of(state), "listen/0");
  common::SockAddr device{};
  (void)channels::channel_device_addr(last, device);
  (void)handle_repeatedly(state, {report_text(last, "ring"), report_text(last, "listen")}, device);
  char text[channels::kStateTextMax + 2];
  channels::channel_copy_state_text(last, text, sizeof text);
  if (std::strcmp(text, "ring/0") != 0 && std::strcmp(text, "listen/0") != 0) {
    state.SkipWithError("the report did not reach its channel");
  }
}
BENCHMARK(BM_DeviceReportDatagram)->Apply(channel_counts);

// handle_device_report alone, the same two reports in turn; no summary.
void BM_HandleDeviceReport(benchmark::State& state) {
  if (!site_ready(state)) return;
  const int last = prepare_table(channels_of(state), "listen/0");
  common::SockAddr device{};
  (void)channels::channel_device_addr(last, device);
  const std::string reports[2] = {report_text(last, "ring"), report_text(last, "listen")};
  QuietStdout quiet;
  int64_t n = 0;
  bench::AllocMeter meter(state);
  for (auto _ : state) {
    devices::handle_device_report(reports[n++ & 1].c_str(), device);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_HandleDeviceReport)->Apply(channel_counts);

// The Call-ID search: found at the last configured channel, and not found
// (a new call's first search).
void BM_FindChannelByCallId(benchmark::State& state, bool hit) {
  if (!site_ready(state)) return;
  const int last = prepare_table(channels_of(state), "listen/0");
  channels::record_call(last, kKnownCallId, kCallBranch, bench_site().pbx());
  const char* wanted = hit ? kKnownCallId : "bench-unknown-call@127.0.1.1";
  const int expected = hit ? last : -1;
  int found = 0;
  bench::AllocMeter meter(state);
  for (auto _ : state) {
    found = channels::find_channel_by_call_id(wanted);
    benchmark::DoNotOptimize(found);
  }
  if (found != expected) state.SkipWithError("the search gave the wrong channel");
}
BENCHMARK_CAPTURE(BM_FindChannelByCallId, hit_last, true)->Apply(channel_counts);
BENCHMARK_CAPTURE(BM_FindChannelByCallId, miss, false)->Apply(channel_counts);

// The relay rewrite alone: the system's Via added to the PBX's ACK (its
// branch derived, Max-Forwards lowered), checked and removed from the
// device's 200 OK.
void BM_RewriteForForwarding(benchmark::State& state, channels::ForwardDirection direction) {
  if (!site_ready(state)) return;
  const int last = prepare_table(channels::kMaxChannels, "listen/0");
  channels::record_call(last, kKnownCallId, kCallBranch, bench_site().pbx());
  const std::string text = direction == channels::ForwardDirection::kTowardsDevice
                               ? request_text("ACK", "102 ACK")
                               : response_text("SIP/2.0 200 OK", kAnswerSdp);
  common::SockAddr device{};
  (void)channels::channel_device_addr(last, device);
  const common::SockAddr sender = direction == channels::ForwardDirection::kTowardsDevice ? bench_site().pbx() : device;
  SipReply reply;
  bool ok = true;
  bench::AllocMeter meter(state);
  for (auto _ : state) {
    common::SockAddr to = sender;
    ok = rewrite_for_forwarding(direction, text.c_str(), sender, reply.text, sizeof reply.text, to) && ok;
    benchmark::ClobberMemory();
  }
  if (!ok) state.SkipWithError("the rewrite refused the message");
}
BENCHMARK_CAPTURE(BM_RewriteForForwarding, towards_device, channels::ForwardDirection::kTowardsDevice);
BENCHMARK_CAPTURE(BM_RewriteForForwarding, towards_caller, channels::ForwardDirection::kTowardsCaller);

// The summary that follows every datagram when no state changed since the
// last count: one generation compare.
void BM_SummaryUnchanged(benchmark::State& state) {
  if (!site_ready(state)) return;
  prepare_table(channels_of(state), "listen/0");
  bench::AllocMeter meter(state);
  for (auto _ : state) devices::update_status_summary();
}
BENCHMARK(BM_SummaryUnchanged)->Apply(channel_counts);

// The summary after a state change that moves the idle count, as every routed
// call and every freed channel does: the counts, the status-bar text and the
// statistics file's line. The change itself is made outside the timed part.
void BM_SummaryAfterCountChange(benchmark::State& state) {
  if (!site_ready(state)) return;
  const int last = prepare_table(channels_of(state), "listen/0");
  common::stats_appender().enabled.store(1);
  bool idle = false;
  bench::AllocMeter meter(state);
  for (auto _ : state) {
    meter.pause_timing();
    idle = !idle;
    channels::set_channel_state(last, idle ? "idle/1" : "listen/0");
    meter.resume_timing();
    devices::update_status_summary();
  }
  common::stats_appender().enabled.store(0);
}
BENCHMARK(BM_SummaryAfterCountChange)->Apply(channel_counts);

}  // namespace
}  // namespace tenvarix::routing
