#include "failover/failover.h"

#include <bitset>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "channels/sip_socket.h"
#include "channels/site_config.h"
#include "common/bounded_copy.h"
#include "common/clock.h"
#include "common/event_log.h"
#include "common/metrics.h"
#include "failover/failover_settings.h"
#include "routing/call_events.h"
#include "routing/invite_routing.h"
#include "routing/relay_rewrite.h"
#include "routing/sip_reply.h"
#include "sipmsg/header_lines.h"
#include "sipmsg/header_values.h"
#include "sipmsg/hex_id.h"
#include "sipmsg/ip_address.h"
#include "sipmsg/relay_branch.h"
#include "sipmsg/sip_message.h"
#include "sipmsg/text_search.h"
#include "sipmsg/via_header.h"

namespace tenvarix::failover {
namespace {

constexpr int kInitialCallIdDigits = 16;
constexpr int kRequestTimeout = 408;

enum class Phase : uint8_t {
  kFree,
  kTrying,    // the current attempt has no final answer yet
  kAnswered,  // a final answer went to the PBX; its ACK may still come
};

struct WatchedCall {
  Phase phase = Phase::kFree;
  bool heard = false;          // the current device sent something for the INVITE
  bool pbx_cancelled = false;  // the PBX's CANCEL went on: no more moves
  bool timed_out = false;      // the last device stayed silent: the PBX got the system's 408
  int channel = -1;
  int attempt = 0;  // 0 for the first channel
  uint32_t since_ms = 0;
  uint32_t attempt_since_ms = 0;
  common::SockAddr pbx{};
  char call_id[channels::kCallIdSize] = {};
  char invite[sipmsg::kRequestSize] = {};
  std::bitset<channels::kMaxChannels> tried;
};

WatchedCall g_calls[kFailoverSlots];
int g_watched = 0;
// The INVITE sent on, and a CANCEL built, beside the caller's reply.
routing::SipReply g_resend;

// The first header line named `name` or `compact` (none when empty), in any
// letter case (RFC 3261 7.3.1, 7.3.3): a device may answer in either form.
std::string_view header_line(const char* text, std::string_view name, std::string_view compact) {
  return sipmsg::header_line_value(text, name, compact);
}

WatchedCall* find_call(const char* text) {
  if (g_watched == 0 || text == nullptr) return nullptr;
  const std::string_view call_id = header_line(text, "Call-ID", "i");
  if (call_id.empty() || call_id.size() >= channels::kCallIdSize) return nullptr;
  for (WatchedCall& call : g_calls) {
    if (call.phase != Phase::kFree && call_id == call.call_id) return &call;
  }
  return nullptr;
}

void end_watch(WatchedCall& call) {
  call.phase = Phase::kFree;
  call.tried.reset();
  --g_watched;
}

std::string_view request_uri(const char* request) {
  const char* first = std::strchr(request, ' ');
  if (first == nullptr) return {};
  const char* second = std::strchr(first + 1, ' ');
  return second == nullptr ? std::string_view{} : std::string_view(first + 1, static_cast<size_t>(second - first - 1));
}

std::string_view cseq_number(const char* text) {
  const std::string_view value = header_line(text, "CSeq", {});
  return value.substr(0, value.find_first_of(" \t"));
}

std::string_view cseq_method(const char* text) {
  const std::string_view value = header_line(text, "CSeq", {});
  const size_t space = value.find_first_of(" \t");
  return space == std::string_view::npos ? std::string_view{} : sipmsg::trim_blanks(value.substr(space + 1));
}

// The INVITE's Route lines ("Route: ...\r\n" each) of its header section,
// in order, appended to out from `used`; false when they do not fit.
bool append_routes(char* out, size_t size, size_t& used, const char* invite) {
  const char* end = std::strstr(invite, "\r\n\r\n");
  for (const char* at = std::strstr(invite, "\r\nRoute:"); at != nullptr && (end == nullptr || at < end);
       at = std::strstr(at + 2, "\r\nRoute:")) {
    const char* line = at + 2;
    const char* line_end = std::strstr(line, "\r\n");
    if (line_end == nullptr) return false;
    const size_t length = static_cast<size_t>(line_end - line) + 2;
    if (used + length >= size) return false;
    std::memcpy(out + used, line, length);
    used += length;
  }
  out[used] = '\0';
  return true;
}

// RFC 3261 17.1.1.3 and 9.1: an ACK of a failure or a CANCEL of the INVITE
// carries the INVITE's Request-URI, its top Via alone and its Route lines;
// From, To, Call-ID and the CSeq number come from `source` (the failure, or
// the INVITE).
bool build_hop_request(char* out, size_t size, const char* method, std::string_view uri, std::string_view via,
                       const char* source, const char* invite) {
  const std::string_view from = header_line(source, "From", "f");
  const std::string_view to = header_line(source, "To", "t");
  const std::string_view call_id = header_line(source, "Call-ID", "i");
  const std::string_view cseq = cseq_number(source);
  if (uri.empty() || via.empty() || from.empty() || to.empty() || call_id.empty() || cseq.empty()) return false;
  size_t used = common::format_len(
      out, size, "%s %.*s SIP/2.0\r\nVia: %.*s\r\nFrom: %.*s\r\nTo: %.*s\r\nCall-ID: %.*s\r\nCSeq: %.*s %s\r\n", method,
      static_cast<int>(uri.size()), uri.data(), static_cast<int>(via.size()), via.data(), static_cast<int>(from.size()),
      from.data(), static_cast<int>(to.size()), to.data(), static_cast<int>(call_id.size()), call_id.data(),
      static_cast<int>(cseq.size()), cseq.data(), method);
  if (used + 1 >= size || !append_routes(out, size, used, invite)) return false;
  const size_t tail = common::format_len(out + used, size - used, "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
  return used + tail + 1 < size;
}

// The ACK of a device's failure, to that device, in reply.
// RFC 3261 17.1.1.3: the ACK's one Via is the INVITE's top Via, which the
// system wrote as sent-by and branch alone. The response's copy of it may
// carry what the device added (a received=, RFC 3581 4), which is the
// device's word about the system and no part of the system's own Via.
bool ack_failure(routing::SipReply& reply, const WatchedCall& call, const char* response,
                 const common::SockAddr& device) {
  sipmsg::ViaValue top;
  if (!sipmsg::top_via_any_form(response, top)) return false;
  char via[channels::kOwnTextSize + sipmsg::kRelayBranchSize + 24];  // "SIP/2.0/UDP " and ";branch="
  const size_t length =
      common::format_len(via, sizeof via, "SIP/2.0/UDP %.*s;branch=%.*s", static_cast<int>(top.sent_by.size()),
                         top.sent_by.data(), static_cast<int>(top.branch.size()), top.branch.data());
  if (length + 1 >= sizeof via) return false;
  reply.to = device;
  return build_hop_request(reply.text, sizeof reply.text, "ACK", request_uri(call.invite),
                           std::string_view(via, length), response, call.invite);
}

// The INVITE exactly as it went to the call's current device, into g_resend.
bool invite_as_sent(const WatchedCall& call) {
  char branch[sipmsg::kRelayBranchSize];
  return channels::channel_device_addr(call.channel, g_resend.to) &&
         routing::relay_branch_of_attempt(call.invite, call.pbx, call.attempt, branch, sizeof branch) &&
         routing::rewrite_for_attempt(channels::ForwardDirection::kTowardsDevice, call.invite, call.pbx, branch,
                                      g_resend.text, sizeof g_resend.text, g_resend.to);
}

void cancel_attempt(const WatchedCall& call) {
  if (!invite_as_sent(call)) return;
  sipmsg::ViaValue top;
  if (!sipmsg::via_value(g_resend.text, 0, top)) return;
  char cancel[routing::kReplySize];
  if (!build_hop_request(cancel, sizeof cancel, "CANCEL", request_uri(g_resend.text), top.text, g_resend.text,
                         g_resend.text)) {
    return;
  }
  (void)channels::sip_send(cancel, std::strlen(cancel), g_resend.to);
}

// The channel the call leaves stops naming it, so that the rest of the call
// finds the channel that has it now; its state follows its device's reports.
void release_channel(int index) {
  char call_id[kInitialCallIdDigits + 1];
  sipmsg::next_hex(call_id, sizeof call_id, kInitialCallIdDigits);
  channels::set_channel_call_id(index, call_id);
}

// The next channel of the call, chosen as for a new call (within the groups
// of the called number's route, in their order, else round-robin over all
// voice channels), passing over those it tried.
int next_channel(const WatchedCall& call) {
  char branch[sipmsg::kRelayBranchSize];
  if (!routing::relay_branch_of_attempt(call.invite, call.pbx, call.attempt + 1, branch, sizeof branch)) return -1;
  return routing::select_channel_passing_over(call.call_id, call.pbx, call.invite, call.tried, branch);
}

// Sends the call on after the current attempt failed with `code` (0: no
// answer). False when Tries channels were tried or none is idle.
bool move_on(WatchedCall& call, int code) {
  const FailoverSettings& settings = failover_settings();
  if (call.pbx_cancelled || call.attempt + 1 >= settings.tries) return false;
  const int next = next_channel(call);
  if (next < 0) return false;
  const int failed = call.channel;
  release_channel(failed);
  call.tried.set(static_cast<size_t>(next));
  call.channel = next;
  ++call.attempt;
  call.heard = false;
  call.attempt_since_ms = common::tick_ms();
  common::metrics_count(common::Counter::kFailoverMoves);
  char sender_text[sipmsg::kIpPortTextSize];
  sipmsg::sockaddr_text(sender_text, sizeof sender_text, call.pbx);
  common::log_event(" %s -> CH-%d, after CH-%d answered %d", sender_text, next + 1, failed + 1, code);
  routing::show_call_on_channel(next, sender_text);
  if (invite_as_sent(call) && channels::sip_send(g_resend.text, std::strlen(g_resend.text), g_resend.to) > 0) {
    common::metrics_count(common::Counter::kInvitesRouted);
  }
  // The channel's call begins here for every feature that follows calls.
  routing::call_events_relayed(
      {.index = next, .direction = channels::ForwardDirection::kTowardsDevice, .text = call.invite, .response = false});
  return true;
}

// Which attempt of the call the response's top Via names; -1 for none.
int attempt_of(const WatchedCall& call, const char* response) {
  sipmsg::ViaValue top;
  if (!sipmsg::top_via_any_form(response, top)) return -1;
  char branch[sipmsg::kRelayBranchSize];
  for (int attempt = call.attempt; attempt >= 0; --attempt) {
    if (routing::relay_branch_of_attempt(call.invite, call.pbx, attempt, branch, sizeof branch) && top.branch == branch)
      return attempt;
  }
  return -1;
}

FailoverVerdict relay_to_pbx(routing::SipReply& reply, const WatchedCall& call, const char* text,
                             const common::SockAddr& sender) {
  char branch[sipmsg::kRelayBranchSize];
  reply.to = call.pbx;
  if (!routing::relay_branch_of_attempt(call.invite, call.pbx, call.attempt, branch, sizeof branch) ||
      !routing::rewrite_for_attempt(channels::ForwardDirection::kTowardsCaller, text, sender, branch, reply.text,
                                    sizeof reply.text, reply.to)) {
    return FailoverVerdict::kDrop;
  }
  return FailoverVerdict::kRelayed;
}

// An answer to the INVITE from the device trying the call now.
FailoverVerdict on_invite_answer(routing::SipReply& reply, WatchedCall& call, const char* text, int code,
                                 const common::SockAddr& sender) {
  call.heard = true;
  if (call.timed_out && code < 200) return FailoverVerdict::kDrop;
  if (call.timed_out && code >= 300) {
    // The answer to the system's CANCEL: the PBX has its 408 already.
    return ack_failure(reply, call, text, sender) ? FailoverVerdict::kSend : FailoverVerdict::kDrop;
  }
  if (code < 200) {
    if (channels::site_config().trying_first && code == 100) return FailoverVerdict::kDrop;
    return relay_to_pbx(reply, call, text, sender);
  }
  const bool failed_here = code >= 300 && is_failover_code(failover_settings(), code);
  if (failed_here && call.phase == Phase::kTrying && move_on(call, code)) {
    return ack_failure(reply, call, text, sender) ? FailoverVerdict::kSend : FailoverVerdict::kDrop;
  }
  const FailoverVerdict verdict = relay_to_pbx(reply, call, text, sender);
  if (code < 300) {
    end_watch(call);  // the ACK of a 2xx is a transaction of its own
  } else if (call.phase == Phase::kTrying) {
    call.phase = Phase::kAnswered;
    call.since_ms = common::tick_ms();
  }
  return verdict;
}

// RFC 3261 16.8: the branch of the last channel allowed timed out; it is
// cancelled like the others, and with no branch left the PBX gets 408 from
// the system. The call stays watched for the PBX's ACK of it and for the
// device's 487, which the system acknowledges.
void time_out_last_attempt(WatchedCall& call, uint32_t now_ms) {
  cancel_attempt(call);
  call.heard = true;
  call.timed_out = true;
  call.phase = Phase::kAnswered;
  call.since_ms = now_ms;
  if (routing::answer_request(g_resend, kRequestTimeout, call.invite, call.pbx)) {
    (void)channels::sip_send(g_resend.text, std::strlen(g_resend.text), g_resend.to);
  }
}

bool same_host(const common::SockAddr& a, const common::SockAddr& b) { return a.sin_addr.s_addr == b.sin_addr.s_addr; }

// Room for one more call of `pbx` within its share: when the share is
// full, its oldest call that only waits for the ACK of its failure gives
// its place up (that ACK, should it still come, is relayed as without
// failover). False when all its places carry calls still being tried.
bool room_for_sender(const common::SockAddr& pbx) {
  int held = 0;
  WatchedCall* oldest_waiting = nullptr;
  for (WatchedCall& call : g_calls) {
    if (call.phase == Phase::kFree || !same_host(call.pbx, pbx)) continue;
    ++held;
    if (call.phase == Phase::kAnswered &&
        (oldest_waiting == nullptr || common::tick_diff(call.since_ms, oldest_waiting->since_ms) < 0)) {
      oldest_waiting = &call;
    }
  }
  if (held < kFailoverSlotsPerSender) return true;
  if (oldest_waiting == nullptr) return false;
  end_watch(*oldest_waiting);
  return true;
}

// Whether the call's current device may still be given up for its silence.
bool waits_for_answer(const WatchedCall& call, uint32_t no_answer_ms) {
  return call.phase == Phase::kTrying && !call.heard && !call.pbx_cancelled && no_answer_ms != 0;
}

// The ms after now_ms at which the earliest silence or keep time of the
// watched calls runs out; -1 for none watched.
int next_due_ms(uint32_t now_ms, uint32_t no_answer_ms) {
  int32_t earliest = -1;
  const auto consider = [&](uint32_t since_ms, uint32_t span_ms) {
    int32_t left = static_cast<int32_t>(span_ms) - common::tick_diff(now_ms, since_ms);
    if (left < 0) left = 0;
    if (earliest < 0 || left < earliest) earliest = left;
  };
  for (const WatchedCall& call : g_calls) {
    if (call.phase == Phase::kFree) continue;
    consider(call.since_ms, call.phase == Phase::kAnswered ? kFailoverAnsweredKeepMs : kFailoverCallKeepMs);
    if (waits_for_answer(call, no_answer_ms)) consider(call.attempt_since_ms, no_answer_ms);
  }
  return earliest;
}

}  // namespace

bool failover_begin(const char* call_id, const char* invite, const common::SockAddr& pbx, int index) {
  if (!failover_settings().active || failover_settings().tries < 2) return false;
  if (std::strlen(invite) >= sizeof WatchedCall::invite || !room_for_sender(pbx)) return false;
  for (WatchedCall& call : g_calls) {
    if (call.phase != Phase::kFree) continue;
    call.phase = Phase::kTrying;
    call.heard = false;
    call.pbx_cancelled = false;
    call.timed_out = false;
    call.channel = index;
    call.attempt = 0;
    call.since_ms = call.attempt_since_ms = common::tick_ms();
    call.pbx = pbx;
    common::str_copy(call.call_id, sizeof call.call_id, call_id);
    common::str_copy(call.invite, sizeof call.invite, invite);
    call.tried.reset();
    call.tried.set(static_cast<size_t>(index));
    ++g_watched;
    return true;
  }
  return false;
}

FailoverVerdict failover_on_response(routing::SipReply& reply, const char* text, const common::SockAddr& sender) {
  WatchedCall* call = find_call(text);
  if (call == nullptr) return FailoverVerdict::kNotWatched;
  const std::string_view method = cseq_method(text);
  const int attempt = attempt_of(*call, text);
  if (attempt < 0 || (method != "INVITE" && method != "CANCEL")) return FailoverVerdict::kNotWatched;
  const int code = std::atoi(text + sipmsg::text_prefix_len(text, "SIP/2.0 "));
  if (attempt < call->attempt) {
    // A device the call has left: its failure (again) gets its ACK; its
    // answer to the system's own CANCEL, and anything else, ends here.
    if (method == "INVITE" && code >= 300 && ack_failure(reply, *call, text, sender)) return FailoverVerdict::kSend;
    return FailoverVerdict::kDrop;
  }
  // The current attempt's answers count only from its channel's device, as
  // the relay's usual path takes them.
  if (!channels::channel_host_is(call->channel, sender)) return FailoverVerdict::kDrop;
  if (method == "CANCEL") return call->timed_out ? FailoverVerdict::kDrop : relay_to_pbx(reply, *call, text, sender);
  return on_invite_answer(reply, *call, text, code, sender);
}

bool failover_request_branch(const char* text, const common::SockAddr& sender, char* out, size_t size) {
  WatchedCall* call = find_call(text);
  if (call == nullptr || text == nullptr) return false;
  char first[sipmsg::kRelayBranchSize];
  char branch[sipmsg::kRelayBranchSize];
  // Only the copies of the INVITE's own transaction follow the call's moves.
  if (!routing::relay_branch_of_attempt(call->invite, call->pbx, 0, first, sizeof first) ||
      !routing::relay_branch_of_attempt(text, sender, 0, branch, sizeof branch) || std::strcmp(first, branch) != 0) {
    return false;
  }
  if (sipmsg::text_prefix_len(text, "CANCEL") != 0) call->pbx_cancelled = true;
  const bool ack = sipmsg::text_prefix_len(text, "ACK") != 0;
  const bool moved = call->attempt > 0;
  const bool found = moved && routing::relay_branch_of_attempt(call->invite, call->pbx, call->attempt, out, size);
  if (ack && call->phase == Phase::kAnswered) end_watch(*call);
  return found;
}

int failover_tick(uint32_t now_ms) {
  if (g_watched == 0) return -1;
  const uint32_t no_answer_ms = failover_settings().no_answer_ms;
  for (WatchedCall& call : g_calls) {
    if (call.phase == Phase::kFree) continue;
    const uint32_t keep = call.phase == Phase::kAnswered ? kFailoverAnsweredKeepMs : kFailoverCallKeepMs;
    if (common::tick_diff(now_ms, call.since_ms) >= static_cast<int32_t>(keep)) {
      end_watch(call);
      continue;
    }
    if (!waits_for_answer(call, no_answer_ms) ||
        common::tick_diff(now_ms, call.attempt_since_ms) < static_cast<int32_t>(no_answer_ms)) {
      continue;
    }
    const WatchedCall before = call;
    if (move_on(call, 0)) {
      cancel_attempt(before);
    } else {
      time_out_last_attempt(call, now_ms);
    }
  }
  return next_due_ms(now_ms, no_answer_ms);
}

int failover_watched_calls() { return g_watched; }

void failover_reset_for_test() {
  for (WatchedCall& call : g_calls) call = WatchedCall{};
  g_watched = 0;
}

}  // namespace tenvarix::failover
