/*
 * Holds one record per channel and moves it along from two sides. Relayed messages enter through
 * note_call_message, which captures the dialog, starts the clock at the first 200 OK to the INVITE
 * and disarms on a relayed BYE. The loop's turns go through call_limit_turn, which scans the
 * records, builds both BYEs once the limit is reached and resends them, while
 * take_limit_bye_answer stops the resends. The records and g_live are plain statics without a
 * lock, so calls have to stay on one thread.
 */
#include "simcare/call_limit.h"

#include <cstring>
#include <string_view>

#include "channels/sip_socket.h"
#include "channels/site_config.h"
#include "common/bounded_copy.h"
#include "common/clock.h"
#include "common/event_log.h"
#include "routing/sip_trace.h"
#include "simcare/call_dialog.h"
#include "simcare/simcare_settings.h"
#include "sipmsg/header_lines.h"
#include "sipmsg/hex_id.h"
#include "sipmsg/text_search.h"
#include "sipmsg/via_header.h"

namespace tenvarix::simcare {
namespace {

constexpr size_t kByeTextSize = 1500;  // a BYE with four routes of 160 bytes and full headers fits

// kDone covers a BYE that was answered, given up or could not be built. It stays distinct from
// kNone so that a repeated answer is still recognised by its branch.
enum class ByeState : uint8_t { kNone, kSending, kDone };

struct LimitBye {
  ByeState state = ByeState::kNone;
  char branch[channels::kBranchSize] = {};
  char text[kByeTextSize] = {};
  size_t length = 0;
  common::SockAddr to{};
  uint32_t first_sent = 0;
  uint32_t next_at = 0;
  uint32_t interval = 0;
};

struct CallLimitRecord {
  CallDialog dialog;
  bool answered = false;  // the 200 OK to the INVITE has been relayed
  bool armed = false;     // answered, limited, and not ended by either side yet
  uint32_t answered_at = 0;
  LimitBye byes[2];  // by ByeSide
};

CallLimitRecord g_records[channels::kMaxChannels];
// Records armed or with a BYE being sent: a turn with none does nothing.
int g_live = 0;
// When call_limit_turn last scanned the records (tick_ms).
uint32_t g_last_scan = 0;

bool live(const CallLimitRecord& r) {
  return r.armed || r.byes[0].state == ByeState::kSending || r.byes[1].state == ByeState::kSending;
}

// Keeps g_live in step around a change of record r.
class LiveChange {
 public:
  explicit LiveChange(const CallLimitRecord& r) : r_(r), was_(live(r)) {}
  ~LiveChange() { g_live += static_cast<int>(live(r_)) - static_cast<int>(was_); }
  LiveChange(const LiveChange&) = delete;
  LiveChange& operator=(const LiveChange&) = delete;

 private:
  const CallLimitRecord& r_;
  bool was_;
};

bool starts_with(const char* text, const char* prefix) { return sipmsg::text_prefix_len(text, prefix) != 0; }

// An empty Call-ID is refused first: an unused record holds an empty one too and would otherwise
// match.
bool of_this_call(const CallLimitRecord& r, const char* text) {
  const std::string_view call_id = sipmsg::message_call_id(text);
  return !call_id.empty() && call_id == r.dialog.call_id;
}

void note_response(CallLimitRecord& r, int index, const char* text) {
  // The answered check keeps a resent 200 OK, or the 200 to a re-INVITE, from restarting the clock
  // or arming a call that a BYE has already disarmed.
  if (r.answered || !starts_with(text, "SIP/2.0 200") || sipmsg::message_cseq_method(text) != "INVITE" ||
      !of_this_call(r, text)) {
    return;
  }
  capture_dialog_answer(r.dialog, text, channels::site_config().uri_host_ql);
  r.answered = true;
  r.armed = call_limit_seconds(index) > 0;
  r.answered_at = common::tick_ms();
}

// Each resend is the same stored text, with the same branch and CSeq, so the peer can tell it is a
// retransmission. The send result is dropped because the schedule repeats the BYE anyway.
void send_bye(LimitBye& bye) {
  routing::trace_sip(&bye.to, bye.text, nullptr);
  (void)channels::sip_send(bye.text, bye.length, bye.to);
}

void start_bye(CallLimitRecord& r, ByeSide side, const common::SockAddr& to, const char* sent_by, uint32_t now) {
  LimitBye& bye = r.byes[static_cast<int>(side)];
  // A new branch for each side is what take_limit_bye_answer later matches the answer by.
  sipmsg::new_branch(bye.branch, sizeof bye.branch);
  bye.length = build_dialog_bye(bye.text, sizeof bye.text, r.dialog, side, sent_by, bye.branch);
  // A side that gave no Contact cannot be reached inside the dialog.
  if (bye.length == 0) {
    bye.state = ByeState::kDone;
    return;
  }
  bye.to = to;
  bye.state = ByeState::kSending;
  bye.first_sent = now;
  bye.interval = kByeT1Ms;
  bye.next_at = now + kByeT1Ms;
  send_bye(bye);
}

void end_call_at_limit(int index, CallLimitRecord& r, uint32_t now) {
  const channels::SiteConfig& site = channels::site_config();
  // Disarmed before the BYEs start, so the next scan cannot end the same call again. The record
  // stays live through the BYEs being sent.
  r.armed = false;
  common::log_event(" CH-%d call ended at %d s (limit)", index + 1,
                    static_cast<int>(common::tick_diff(now, r.answered_at) / 1000));
  common::SockAddr device{};
  (void)channels::channel_device_addr(index, device);
  start_bye(r, ByeSide::kToPbx, channels::channel_caller_addr(index), site.uri_host_ex, now);
  start_bye(r, ByeSide::kToDevice, device, site.uri_host_ql, now);
}

// With turns on time, sends fall at 0, 500, 1500, 3500 and 7500 ms, then every 4000 ms up to
// 31500; at 32000 it gives up. The next time counts from now, not from the missed due time, so a
// late turn delays the later resends instead of bunching them.
void run_bye(LimitBye& bye, uint32_t now) {
  if (bye.state != ByeState::kSending) return;
  if (common::tick_diff(now, bye.first_sent) >= static_cast<int32_t>(kByeGiveUpMs)) {
    bye.state = ByeState::kDone;
    return;
  }
  if (common::tick_diff(now, bye.next_at) < 0) return;
  send_bye(bye);
  bye.interval = bye.interval * 2 > kByeT2Ms ? kByeT2Ms : bye.interval * 2;
  bye.next_at = now + bye.interval;
}

void run_record(int index, CallLimitRecord& r, uint32_t now) {
  if (!live(r)) return;
  LiveChange change(r);
  const int64_t limit_ms = static_cast<int64_t>(call_limit_seconds(index)) * 1000;
  if (r.armed && common::tick_diff(now, r.answered_at) >= limit_ms) end_call_at_limit(index, r, now);
  run_bye(r.byes[0], now);
  run_bye(r.byes[1], now);
}

}  // namespace

void note_call_message(int index, channels::ForwardDirection direction, const char* text) {
  if (!call_limit_settings().any || text == nullptr || index < 0 || index >= channels::kMaxChannels) return;
  CallLimitRecord& r = g_records[index];
  LiveChange change(r);
  if (starts_with(text, "SIP/2.0 ")) {
    if (direction == channels::ForwardDirection::kTowardsCaller) note_response(r, index, text);
    return;
  }
  const bool from_device = direction == channels::ForwardDirection::kTowardsCaller;
  if (!of_this_call(r, text)) {
    // A new call on the channel: its INVITE from the PBX starts the dialog.
    if (from_device || !starts_with(text, "INVITE ")) return;
    // Only the dialog and the flags start over. BYEs still going out for the former call carry
    // their own text and address, so their resends continue.
    capture_dialog_invite(r.dialog, text);
    r.answered = false;
    r.armed = false;
    return;
  }
  // Keeps the highest CSeq current, as the system's own BYE takes the next one: after a PBX
  // request with CSeq 102, the BYE to the device carries 103.
  note_dialog_request(r.dialog, from_device, text);
  if (starts_with(text, "BYE ")) r.armed = false;
}

bool take_limit_bye_answer(int index, const char* text) {
  if (!call_limit_settings().any || index < 0 || index >= channels::kMaxChannels) return false;
  CallLimitRecord& r = g_records[index];
  sipmsg::ViaValue top;
  if (!sipmsg::via_value(text, 0, top) || top.branch.empty()) return false;
  // Matched by branch and not by Call-ID, since the record's dialog may already belong to a newer
  // call.
  for (LimitBye& bye : r.byes) {
    if (bye.state == ByeState::kNone || top.branch != bye.branch) continue;
    LiveChange change(r);
    // A provisional answer leaves the resends to go on at T2 at most.
    if (!starts_with(text, "SIP/2.0 1")) bye.state = ByeState::kDone;
    return true;
  }
  return false;
}

void run_call_limits(uint32_t now_ms) {
  if (!call_limit_settings().any || g_live == 0) return;
  const int count = channels::channel_count();
  for (int i = 0; i < count && i < channels::kMaxChannels; ++i) run_record(i, g_records[i], now_ms);
}

int call_limit_turn(uint32_t now_ms) {
  if (!call_limit_settings().any || g_live == 0) return -1;
  const int32_t since = common::tick_diff(now_ms, g_last_scan);
  // Example: last scan at 1000, turn at 1030: since is 30, so 70 ms remain. A now_ms before the
  // last scan asks for the full interval.
  if (since < kCallLimitTurnMs) return since < 0 ? kCallLimitTurnMs : kCallLimitTurnMs - since;
  g_last_scan = now_ms;
  run_call_limits(now_ms);
  return g_live == 0 ? -1 : kCallLimitTurnMs;
}

void call_limit_reset_for_test() {
  for (CallLimitRecord& r : g_records) r = CallLimitRecord{};
  // The records were cleared without a LiveChange, so the count is set by hand.
  g_live = 0;
  g_last_scan = common::tick_ms();
}

}  // namespace tenvarix::simcare
