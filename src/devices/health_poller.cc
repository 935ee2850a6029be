#include "devices/health_poller.h"

#include <algorithm>
#include <vector>

#include "channels/channel_table.h"
#include "common/clock.h"
#include "common/event_log.h"
#include "devices/device_health.h"
#include "devices/device_poller.h"
#include "devices/message_request.h"
#include "devices/status_summary.h"

namespace tenvarix::devices {
namespace {

// Longest sleep while nothing is due: the time to notice a stop, a sign of
// life of a host that is out, or an INVITE left unanswered.
constexpr uint32_t kIdleSleepMaxMs = 100;

// What the poller thread alone keeps of a host.
struct HostTurn {
  std::vector<int> channels;  // its channel indexes, in order
  size_t cursor = 0;          // where the look for a due channel goes on
  uint32_t seen_signs = 0;
  bool asking = false;
  uint32_t asked_at = 0;
  uint32_t next_question = 0;
  int misses = 0;
  size_t ask_all = 0;  // channels still to be asked at once (after a return), from the end of the list
};

class HealthPoller {
 public:
  HealthPoller(const PollerSettings& s, int32_t poll_protocol) : s_(s), poll_protocol_(poll_protocol) {
    pause_ms_ = static_cast<uint32_t>(std::max(1, 1000 / s.questions_per_second));
  }

  void run(common::WorkerThread& self) {
    build_hosts();
    first_pass();
    while (common::worker_running(self)) {
      // A channel that a reload added or changed is asked as in the first
      // pass before anything else, with the hosts taken afresh.
      const int fresh = channels::take_first_poll_due(channels::channel_count());
      if (fresh >= 0) {
        if (channels::channel_site_generation() != site_generation_) build_hosts();
        channels::set_channel_state(fresh, "checking");
        send_question(fresh, common::tick_ms());
        common::sleep_ms(pause_ms_);
        continue;
      }
      const uint32_t now = common::tick_ms();
      for (size_t k = 0; k < turns_.size(); ++k) watch(k, now);
      if (ask_next(now)) {
        common::sleep_ms(pause_ms_);
      } else {
        common::sleep_ms(idle_sleep(now));
      }
    }
    device_health_stop();
  }

 private:
  void build_hosts() {
    site_generation_ = channels::channel_site_generation();
    const int hosts = device_health_start();
    turns_.assign(static_cast<size_t>(hosts), HostTurn{});
    const int count = channels::channel_count();
    for (int i = 0; i < count; ++i) {
      const int k = device_health_of_channel(i);
      if (k >= 0) turns_[static_cast<size_t>(k)].channels.push_back(i);
    }
    next_host_ = 0;
  }

  void send_question(int channel, uint32_t now) {
    channels::ChannelRecord& record = channels::channel_record(channel);
    record.answered.store(0);
    char question[kQuestionSize];
    format_poll_question(question, poll_protocol_, channel);
    (void)send_message_request(question, channel);
    count_poll_question();
    // The next question of the host goes to another of its channels.
    record.next_poll.store(now + kPollAgainMs);
  }

  void ask(size_t k, int channel, uint32_t now) {
    HostTurn& t = turns_[k];
    // Taken before the send: an answer that comes at once is a new sign.
    t.seen_signs = device_health(static_cast<int>(k)).signs.load(std::memory_order_acquire);
    send_question(channel, now);
    t.asking = true;
    t.asked_at = now;
    t.next_question = now + static_cast<uint32_t>(s_.device_seconds) * 1000u;
  }

  // Every channel once, the hosts side by side: the first channel of every
  // host, then the second of every host, and so on. A host's answer is
  // judged from its first question of the pass.
  void first_pass() {
    size_t longest = 0;
    for (const HostTurn& t : turns_) longest = std::max(longest, t.channels.size());
    for (size_t round = 0; round < longest; ++round) {
      for (size_t k = 0; k < turns_.size(); ++k) {
        if (round >= turns_[k].channels.size()) continue;
        const int channel = turns_[k].channels[round];
        channels::set_channel_state(channel, "checking");
        if (round == 0) {
          ask(k, channel, common::tick_ms());
        } else {
          send_question(channel, common::tick_ms());
        }
        common::sleep_ms(pause_ms_);
      }
    }
    update_status_summary();
  }

  // Signs of life, unanswered questions and INVITEs of host k.
  void watch(size_t k, uint32_t now) {
    HostTurn& t = turns_[k];
    DeviceHealth& d = device_health(static_cast<int>(k));
    const uint32_t signs = d.signs.load(std::memory_order_acquire);
    if (signs != t.seen_signs) {
      t.seen_signs = signs;
      t.asking = false;
      t.misses = 0;
      if (d.up.load() == 0) bring_back(k);
    }
    if (t.asking && common::tick_diff(now, t.asked_at) >= s_.answer_ms) {
      t.asking = false;
      if (++t.misses >= s_.misses && d.up.load() != 0) take_out(k);
      // Asked again at once until it is out; once out, at the steady rule.
      if (d.up.load() != 0) t.next_question = now;
    }
    const uint32_t invite = d.invite_since.load(std::memory_order_relaxed);
    if (s_.invite_answer_ms > 0 && invite != 0 && common::tick_diff(now, invite) >= s_.invite_answer_ms) {
      d.invite_since.store(0, std::memory_order_relaxed);
      if (!t.asking) t.next_question = now;
    }
  }

  void take_out(size_t k) {
    HostTurn& t = turns_[k];
    DeviceHealth& d = device_health(static_cast<int>(k));
    d.up.store(0);
    for (const int channel : t.channels) count_channel_miss(channel);
    common::log_event(" device %s silent: %d channels out", d.host_text, static_cast<int>(t.channels.size()));
    update_status_summary();
  }

  void bring_back(size_t k) {
    DeviceHealth& d = device_health(static_cast<int>(k));
    d.up.store(1);
    common::log_event(" device %s back", d.host_text);
    turns_[k].ask_all = turns_[k].channels.size();
  }

  // The channel of host k to ask next: one whose next_poll has passed, else
  // its first.
  int due_channel(HostTurn& t, uint32_t now) {
    const size_t n = t.channels.size();
    for (size_t step = 0; step < n; ++step) {
      const size_t at = (t.cursor + step) % n;
      const int channel = t.channels[at];
      if (common::tick_diff(now, channels::channel_record(channel).next_poll.load()) > 0) {
        t.cursor = (at + 1) % n;
        return channel;
      }
    }
    return t.channels.front();
  }

  // One question, for the next host in turn that is due: hosts take turns,
  // so that no host gets a burst. False when none is due.
  bool ask_next(uint32_t now) {
    const size_t hosts = turns_.size();
    for (size_t step = 0; step < hosts; ++step) {
      const size_t k = (next_host_ + step) % hosts;
      HostTurn& t = turns_[k];
      if (t.channels.empty()) continue;
      if (t.ask_all > 0) {
        ask(k, t.channels[t.channels.size() - t.ask_all], now);
        --t.ask_all;
      } else if (!t.asking && common::tick_diff(now, t.next_question) >= 0) {
        ask(k, due_channel(t, now), now);
      } else {
        continue;
      }
      next_host_ = (k + 1) % hosts;
      return true;
    }
    return false;
  }

  // Until the earliest answer time-out or question, at most kIdleSleepMaxMs.
  uint32_t idle_sleep(uint32_t now) const {
    int32_t wait = static_cast<int32_t>(kIdleSleepMaxMs);
    for (const HostTurn& t : turns_) {
      const uint32_t due = t.asking ? t.asked_at + static_cast<uint32_t>(s_.answer_ms) : t.next_question;
      wait = std::min(wait, common::tick_diff(due, now));
    }
    return static_cast<uint32_t>(std::max(wait, static_cast<int32_t>(pause_ms_)));
  }

  const PollerSettings s_;
  const int32_t poll_protocol_;
  uint32_t pause_ms_ = 1;
  std::vector<HostTurn> turns_;
  size_t next_host_ = 0;
  uint64_t site_generation_ = 0;
};

}  // namespace

void health_poller_run(common::WorkerThread& self, const PollerSettings& settings, int32_t poll_protocol) {
  HealthPoller poller(settings, poll_protocol);
  poller.run(self);
}

}  // namespace tenvarix::devices
