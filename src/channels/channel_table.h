// The channel table: one record per GSM channel of the gateway farm, shared
// by the SIP server, the device poller and the SMS relay threads.
//
// Flag and timer words are atomics. Texts and addresses are guarded by the
// record's own short lock, taken only inside the functions below and never
// held while a datagram is sent or a thread waits; readers get copies, so no
// reader ever sees a torn text. Callers name a channel by its index.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "channels/state_kind.h"
#include "common/udp_socket.h"

namespace tenvarix::channels {

using common::SockAddr;

constexpr int kMaxChannels = 1024;
constexpr int kDeviceIdBase = 10000;   // device ID = 10000 + index
constexpr size_t kStateTextMax = 30;   // state_text keeps at most 30 characters
constexpr size_t kCallIdSize = 256;    // call_id_value is read with max 255
constexpr size_t kBranchSize = 32;     // "z9hG4bK-" + 16 hex digits
constexpr size_t kHostTextSize = 256;  // [VoipIP] is read as text of 254
constexpr size_t kPortTextSize = 16;
constexpr size_t kNumberSize = 32;            // [MobileNum], at most 31 characters
constexpr size_t kTargetUriSize = 256;        // a Contact URI of up to 255 characters
constexpr uint32_t kNextPollMs = 10000;       // after every state update
constexpr uint32_t kNextPollResetMs = 90000;  // after a "RESET"/"reset" state

// A channel that a reload removed: it takes no new call and leaves the
// table once its call has ended.
constexpr uint8_t kChannelRetired = 1;
// A channel that a reload added or gave new values: the poller asks it as in
// its first pass ("checking") before anything else.
constexpr uint8_t kChannelFirstPollDue = 2;

struct ChannelRecord {
  std::atomic<int32_t> mobile_mode{0};     // 0 voice, 1 SMS
  std::atomic<int32_t> device_channel{0};  // "CH=" of the last report
  std::atomic<int32_t> idle{0};
  std::atomic<int32_t> answered{0};
  std::atomic<uint32_t> state_since{0};
  std::atomic<uint32_t> next_poll{0};
  std::atomic<int32_t> missed_polls{0};
  std::atomic<uint16_t> report_port{0};  // host order
  // 1 once device_addr has been built: until the poller has asked the
  // channel, its address is all zeros and a call sent there would be lost.
  std::atomic<uint8_t> device_addr_built{0};
  // Reasons (PassOver bits) for which routing passes an idle channel over;
  // written by the feature that has the reason (on the SIP server thread)
  // and by the console's end of a quarantine. Kept here, not in a table of
  // that feature's own, because the round-robin search tests it for every
  // channel it examines: one more array there would be one more cache line
  // per channel on the call path.
  std::atomic<uint8_t> passed_over{0};
  // kChannelRetired, kChannelFirstPollDue: one byte, so that the record
  // keeps its size and the channel search its stride. Here for the same
  // reason: the search tests kChannelRetired beside `idle`, and the poller
  // takes kChannelFirstPollDue as it walks the records.
  std::atomic<uint8_t> reload_flags{0};

  // Guarded by `lock`.
  std::mutex lock;
  char call_id[kCallIdSize] = {};
  char device_host[kHostTextSize] = {};
  char device_port_text[kPortTextSize] = {};
  SockAddr device_addr{};
  SockAddr caller_addr{};
  char branch[kBranchSize] = {};
  char state_text[kStateTextMax + 2] = {};
  char mobile_number[kNumberSize] = {};
  // The PBX side's Contact URI as it sent it, kept while the relay writes
  // the system's own host into the Contact ([Replace] Contact): the target
  // that the device's requests, addressed to the system, are given back.
  // Part of the core relay, not of an optional feature; here so that
  // record_call forgets it under the same lock as it stores the new call,
  // and no request is ever given the target of the call before.
  char pbx_target[kTargetUriSize] = {};
  // The device's own Contact URI of the call's dialog, kept while [Replace]
  // DeviceTarget is on: the Request-URI of the PBX side's requests towards
  // the device. Beside pbx_target, under the same lock and rules.
  char device_target[kTargetUriSize] = {};
};

ChannelRecord& channel_record(int index);
int channel_count();
void set_channel_count(int count);  // site configuration only
// Bumped by every set_channel_count and set_channel_site once it is stored,
// so that a reader can cache what it derives from the configured sites (the
// set of device hosts) and tell cheaply when to derive it again.
uint64_t channel_site_generation();

// A state that the system writes itself ("INVITE/2", "checking", "-%d-",
// "addr err"): state text (cut to 30), idle, Status view cell, state_since
// and missed_polls, event log line. It leaves `answered` and `next_poll`
// alone: the poller must not take the system's own write for the device's
// answer, nor let it put off the next question (a call sent to a device
// that has just died would otherwise hide that device for a whole round).
void set_channel_state(int index, const char* text);
// A state that the channel's device reported in a datagram: as
// set_channel_state, and the device's answer to the poller: `answered`
// set, `next_poll` 10 s on (90 s for a "RESET"/"reset" state).
void set_reported_channel_state(int index, const char* text);
// Bumped by every set_channel_state once its text is stored, so that a
// reader (the status summary) can tell cheaply whether any state changed.
uint64_t channel_state_generation();
// Channels 0 .. count - 1 by the kind of their state text, as one consistent
// snapshot; the same numbers a count of their texts with state_kind_of gives.
StateKindCounts channel_state_kind_counts(int count);
// Lowest index whose call_id equals the text exactly; -1 for none.
int find_channel_by_call_id(const char* call_id);
// The round-robin search for a voice channel ("idle" 1, mobile_mode 0, its
// device address built, not passed over):
// from position + 1 on, wrapping at count, at most count channels. position
// becomes the index examined last; returns it when that channel qualifies,
// else -1.
int next_idle_voice_channel(int32_t& position, int count);
// Why an idle voice channel is passed over by the round-robin search.
enum PassOver : uint8_t {
  kPassOverLimit = 1,       // a usage limit of its SIM is reached
  kPassOverQuarantine = 2,  // too many failures in a row
};
// Sets or clears `reason` of the channel's pass-over bits; false for an index
// outside the table.
bool set_channel_passed_over(int index, PassOver reason, bool on);
// The channel's pass-over bits; 0 for an index outside the table.
uint8_t channel_passed_over(int index);
// The test that search applies to one channel: "idle" 1, mobile_mode 0, its
// device address built, not retired, not passed over. False for an index
// outside the table.
bool channel_takes_call(int index);
// Whether the channel's state says it carries a call: "INVITE/2" or a
// device state of the listen, ring, dial or end kind.
bool channel_holds_call(int index);
// For a reload: the channel is to be asked afresh as at the start (not idle,
// its address to be built again, kChannelFirstPollDue set), and no longer
// retired.
void restart_channel(int index);
void retire_channel(int index);
bool channel_retired(int index);
bool channel_first_poll_due(int index);
// The lowest index below count whose kChannelFirstPollDue is set, cleared;
// -1 when none. Cheap while none is set.
int take_first_poll_due(int count);
// Records a call sent to the channel: call_id, branch and caller together;
// the PBX and device targets of the call before are forgotten.
void record_call(int index, const char* call_id, const char* branch, const SockAddr& caller);
// The PBX side's Contact URI of the channel's call. A URI of kTargetUriSize
// characters or more is not kept, since a cut one would name another
// target: the kept one is emptied and false returned. False, with nothing
// changed, for an index outside the table.
bool set_channel_pbx_target(int index, std::string_view uri);
// The device's Contact URI of the channel's call, kept as the PBX side's is.
bool set_channel_device_target(int index, std::string_view uri);
// Site configuration only: the initial call_id, and the configured values.
void set_channel_call_id(int index, const char* call_id);
void set_channel_site(int index, const char* device_host, const char* device_port_text, const char* mobile_number,
                      int32_t mobile_mode);
// False when index >= channel_count; else copies device_addr.
bool channel_device_addr(int index, SockAddr& out);
// Which way a message of a channel's call is relayed.
enum class ForwardDirection : int32_t {
  kNone = 0,           // nothing to forward to
  kTowardsCaller = 1,  // the sender is the channel's device
  kTowardsDevice = 2,  // any other sender
};
// kNone for an index out of range or a target not set (no address or port);
// kTowardsCaller when the sender is the device (out := caller_addr);
// kTowardsDevice for any other sender (out := device_addr).
ForwardDirection forward_target(int index, const SockAddr& sender, SockAddr& out);
// Rebuilds device_addr from device_host and device_port_text (1..65534, else
// 5060). On lookup failure sets "addr err" and returns false.
bool resolve_device_addr(int index, SockAddr* out);
void log_channel_row(int index);

// Copies of guarded fields (always NUL-terminated, cut to size).
void channel_copy_call_id(int index, char* out, size_t size);
void channel_copy_branch(int index, char* out, size_t size);
void channel_copy_state_text(int index, char* out, size_t size);
void channel_copy_device_host(int index, char* out, size_t size);
void channel_copy_device_port_text(int index, char* out, size_t size);
void channel_copy_mobile_number(int index, char* out, size_t size);
void channel_copy_pbx_target(int index, char* out, size_t size);
void channel_copy_device_target(int index, char* out, size_t size);
SockAddr channel_caller_addr(int index);
// Whether the sender's IPv4 address is the channel's configured device host
// (any port): the one sender whose device datagrams count for the channel.
bool channel_host_is(int index, const SockAddr& sender);

// The SMS PBX list ([SmsPbx]).
constexpr int kMaxSmsPbx = 4;
constexpr size_t kSmsPbxTextSize = 128;
struct SmsPbxEntry {
  SockAddr addr{};  // port 0: any source port from that host
  char text[kSmsPbxTextSize] = {};
};
void set_sms_pbx_entries(const SmsPbxEntry* entries, int count);
int sms_pbx_count();
// True when an entry has the sender's IPv4 address and port 0 or the sender's
// port. An entry left all zeros (its host did not resolve) matches no one.
bool is_sms_pbx(const SockAddr& sender);

// Zeroes every record and the SMS PBX list; channel_count back to 4 (tests).
void channel_table_reset_for_test();

}  // namespace tenvarix::channels
