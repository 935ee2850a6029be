#include "devices/device_poller.h"

#include <algorithm>
#include <cstring>

#include "channels/channel_table.h"
#include "channels/sip_socket.h"
#include "channels/site_config.h"
#include "common/bounded_copy.h"
#include "common/clock.h"
#include "devices/device_health.h"
#include "devices/health_poller.h"
#include "devices/message_request.h"
#include "devices/poller_settings.h"
#include "devices/status_summary.h"

namespace tenvarix::devices {
namespace {

constexpr int32_t kPollProtocolCmd2 = 2;

// Whether a question that went nothing out failed on the device's address:
// the channel then shows "addr err", which is no miss of the device's.
bool address_failed(int i) {
  char state[channels::kStateTextMax + 2];
  channels::channel_copy_state_text(i, state, sizeof state);
  return std::strcmp(state, "addr err") == 0;
}

// Asks channel i up to five times, pausing after each question. `answered`
// is set by the SIP server thread's report handling at any moment, so it is
// read afresh after every pause. Returns whether the device answered, or
// true without asking further when its address does not resolve.
bool ask_channel(int32_t poll_protocol, int i, uint32_t pause_ms) {
  channels::ChannelRecord& record = channels::channel_record(i);
  char question[kQuestionSize];
  format_poll_question(question, poll_protocol, i);
  for (int asked = 0; asked < kQuestionsPerCycle; ++asked) {
    const bool sent = send_message_request(question, i) != 0;
    count_poll_question();
    common::sleep_ms(pause_ms);
    if (record.answered.load(std::memory_order_acquire) == 1) return true;
    if (!sent && address_failed(i)) return true;
  }
  return false;
}

void restart_poll_timer(channels::ChannelRecord& record) {
  const uint32_t now = common::tick_ms();
  record.state_since.store(now);
  record.next_poll.store(now + kPollAgainMs);
  record.missed_polls.store(0);
}

// A channel's first questions: "checking", short pauses, then the steady timer.
void first_poll(int32_t poll_protocol, int i) {
  channels::ChannelRecord& record = channels::channel_record(i);
  channels::set_channel_state(i, "checking");
  record.answered.store(0);
  (void)ask_channel(poll_protocol, i, kFirstPassPauseMs);
  restart_poll_timer(record);
}

// Each channel once, in order; no stop check, since the pass is short and
// every channel must leave its start-up state.
void first_pass(int32_t poll_protocol) {
  const int total = channels::channel_count();
  for (int i = 0; i < total; ++i) first_poll(poll_protocol, i);
}

void mark_missed(int i) {
  count_channel_miss(i);
  update_status_summary();
}

// One step of the steady loop for channel i: ask it when it is due.
void poll_step(int32_t poll_protocol, int i) {
  channels::ChannelRecord& record = channels::channel_record(i);
  if (common::tick_diff(common::tick_ms(), record.next_poll.load()) <= 0) return;
  record.answered.store(0);
  if (!ask_channel(poll_protocol, i, kSteadyPauseMs)) mark_missed(i);
  record.next_poll.store(common::tick_ms() + kPollAgainMs);
}

}  // namespace

void count_channel_miss(int i) {
  channels::ChannelRecord& record = channels::channel_record(i);
  record.idle.store(0);
  const int32_t missed = std::min(record.missed_polls.load() + 1, kMissedPollsMax);
  char state[kMissedStateSize];
  common::format_len(state, sizeof state, "-%d-", missed);
  channels::set_channel_state(i, state);
  // set_channel_state has cleared the counter; the miss count survives it.
  record.missed_polls.store(missed);
}

char* format_poll_question(char* out, int32_t poll_protocol, int index) {
  const int device_id = channels::kDeviceIdBase + index;
  if (poll_protocol == kPollProtocolCmd2) {
    common::format_len(out, kQuestionSize, "$$$KXHOST-CMD2:ASK-STATE,ID=%d", device_id);
  } else {
    common::format_len(out, kQuestionSize, "$$$KXHOST-CMD:ASK-STATE,ID=%d", device_id);
  }
  return out;
}

void device_poller_run(common::WorkerThread& self) {
  if (channels::channel_count() == 0) return;
  if (channels::wait_for_server_start(kServerWaitStepMs) < 0) return;
  // site_config is complete once server_state has left "starting".
  const int32_t poll_protocol = channels::site_config().poll_protocol;
  const PollerSettings settings = read_poller_settings();
  if (settings.mode == PollerMode::kDeviceHealth) {
    health_poller_run(self, settings, poll_protocol);
    return;
  }

  first_pass(poll_protocol);
  update_status_summary();
  common::sleep_ms(kPollStepMs);

  int i = 0;
  while (common::worker_running(self)) {
    common::sleep_ms(kPollStepMs);
    // A channel that a reload added or changed is asked before the round goes on.
    const int fresh = channels::take_first_poll_due(channels::channel_count());
    if (fresh >= 0) {
      first_poll(poll_protocol, fresh);
      update_status_summary();
      continue;
    }
    if (i >= channels::channel_count()) i = 0;
    poll_step(poll_protocol, i);
    ++i;
  }
}

}  // namespace tenvarix::devices
