// The running farm: one record per simulated channel and device, the shared
// counters, and the few helpers every part of the farm sends through. The
// farm is single-threaded (one poll loop), so nothing here is locked.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "datagram.h"
#include "device_text.h"
#include "farm_layout.h"
#include "options.h"

namespace gwfarm {

constexpr size_t kCallIdMax = 256;
constexpr size_t kTagMax = 24;
constexpr size_t kBranchMax = 64;
constexpr size_t kRouteSetMax = 512;  // the Record-Route entries of one INVITE
constexpr int kCdrQueueMax = 8;       // steps a channel keeps while the collector is away

enum class CallPhase : uint8_t {
  kIdle,
  kProceeding,  // INVITE taken, no final answer yet
  kFinalSent,   // final answer sent, retransmitted until the ACK (RFC 3261 §13.3.1.4, §17.2.1)
  kConnected,   // 200 acknowledged
  kByeSent,     // the channel hung up and waits for the BYE's answer
  kSms,         // sending a short message
};

// The CDR steps are sent one at a time and in order: the collector takes a
// repeated sequence number as a repetition, so a later step must never
// overtake an earlier one that is still unacknowledged.
struct CdrQueue {
  CdrStep steps[kCdrQueueMax];
  int head = 0;
  int count = 0;
  uint64_t next_send_ms = 0;
};

// A re-INVITE within the dialog: one the channel answers (its 2xx resent
// until the ACK, RFC 3261 13.3.1.4) or one it sends (resent until a
// response, 17.1.1.2).
struct DialogInvite {
  bool pending = false;
  char branch[kBranchMax] = "";
  uint32_t cseq = 0;
  Datagram message;  // the 2xx answered, or the re-INVITE sent
  sockaddr_in to{};
  uint64_t resend_at = 0;
  uint64_t give_up_at = 0;
  uint32_t interval_ms = 0;
};

struct ChannelState {
  int fd = -1;  // the channel's SIP socket on its device host and SIP port
  CallPhase phase = CallPhase::kIdle;
  const char* motion = "idle";  // RN= of the channel's reports
  int free_flag = 1;            // FE=
  bool sms_busy = false;        // SMS=
  char call_id[kCallIdMax] = "";
  char last_call_id[kCallIdMax] = "";  // so a repeated BYE of an ended call still gets 200
  Datagram invite;                     // the INVITE being served, for its later answers and the dialog
  sockaddr_in peer{};                  // where the INVITE came from: its responses go back there
  char local_tag[kTagMax] = "";
  int final_code = 0;
  Datagram response;  // the last response to the INVITE, for retransmissions
  // The INVITE's top Via branch: a request with it is a retransmission of
  // that INVITE (RFC 3261 17.2.3); an INVITE of the call with another one is
  // a new transaction.
  char invite_branch[kBranchMax] = "";
  char route_set[kRouteSetMax] = "";  // the dialog's route set, from the INVITE's Record-Route
  uint32_t local_cseq = 0;            // CSeq of the channel's own requests in the dialog
  uint32_t sdp_version = 1;
  DialogInvite served_reinvite;
  DialogInvite sent_reinvite;
  Datagram bye;
  char bye_branch[kBranchMax] = "";
  sockaddr_in bye_to{};   // the dialog's next hop when the BYE was sent
  bool answered = false;  // a 200 was sent for the current call
  uint64_t ring_at = 0;   // 0: nothing due
  uint64_t answer_at = 0;
  uint64_t hangup_at = 0;
  uint64_t resend_at = 0;
  uint64_t give_up_at = 0;
  uint64_t sms_until = 0;
  uint32_t resend_interval_ms = 0;
  int cdr_seq = 0;
  CdrQueue cdr;
};

struct DeviceState {
  int fd = -1;  // report socket: reports and CDR reports out, SMS jobs and CDR acks in
  bool silent = false;
  bool dead = false;           // silent for good: nothing wakes it
  uint64_t restart_until = 0;  // 0: running
  char cdr_id[kCdrTextMax] = "";
  char cimi[kCdrTextMax] = "";
};

struct FarmCounters {
  uint64_t invites = 0;
  uint64_t answered = 0;   // 200 OK sent
  uint64_t failed = 0;     // 486/503 answers, and INVITEs refused by a busy channel
  uint64_t cancelled = 0;  // 487 after a CANCEL
  uint64_t completed = 0;  // answered calls that ended with a BYE and its 200
  uint64_t ended = 0;      // every call that went back to idle
  uint64_t reports = 0;
  uint64_t polls = 0;
  uint64_t sms_acked = 0;
  uint64_t cdr_sent = 0;
  uint64_t cdr_acked = 0;
  uint64_t cdr_dropped = 0;
  uint64_t reinvites = 0;        // re-INVITEs of the caller's side answered 200
  uint64_t own_reinvites = 0;    // re-INVITEs of the channel's own answered 200
  uint64_t stray_responses = 0;  // dropped: their top Via was not the channel's
};

struct Farm {
  FarmOptions opt;
  std::unique_ptr<FarmLayout> layout;
  std::vector<ChannelState> channels;
  std::vector<DeviceState> devices;
  sockaddr_in server_addr{};  // Tenvarix's SIP port: reports, BYEs, SMS acks
  sockaddr_in cdr_addr{};
  int control_fd = -1;
  uint64_t start_ms = 0;
  uint32_t id_counter = 0;  // makes tags and branches unique within the run
  // Error diffusion over the --busy and --fail shares; the fail share starts
  // half a step later so that the two do not fall on the same call.
  int busy_credit = 0;
  int fail_credit = 50;
  int answer_credit[kMaxSchedule] = {};       // per --answer rule, as the credits above
  uint8_t schedule_phase[kMaxSchedule] = {};  // per --silent window: 0 before, 1 inside, 2 after
  bool stop = false;
  FarmCounters counters;
};

uint64_t now_ms();

// Sizes the records for the layout; resolves Tenvarix's addresses. False on a
// non-loopback address.
[[nodiscard]] bool farm_init(Farm& farm, const FarmOptions& opt, std::unique_ptr<FarmLayout> layout);

const ChannelConfig& channel_config(const Farm& farm, int ch);
DeviceState& channel_device(Farm& farm, int ch);
bool device_is_down(const DeviceState& dev, uint64_t now);

// Sends on the channel's SIP socket, unless its device is silent.
void channel_send(Farm& farm, int ch, const Datagram& d, const sockaddr_in& to);
// Sets the channel's state and reports it from the device's report socket.
void set_motion(Farm& farm, int ch, const char* motion, int free_flag, bool sms_busy);
// A step inside a call (dial, ring, listen, end): set_motion, except that
// with --one-report-per-call the step is only noted, not reported, so that a
// call's one report is the idle/1 that frees its channel.
void set_call_step(Farm& farm, int ch, const char* motion);
void send_channel_report(Farm& farm, int ch);
void push_cdr_step(Farm& farm, int ch, const char* state, uint64_t now);
void run_cdr_queue(Farm& farm, int ch, uint64_t now);
void cdr_acknowledged(Farm& farm, int ch, int seq, uint64_t now);

// A fresh tag or branch suffix, unique within the run.
void make_unique_token(Farm& farm, char* out, size_t size);
void format_summary(const Farm& farm, char* out, size_t size);
void farm_trace(const Farm& farm, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace gwfarm
