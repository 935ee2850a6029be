/*
 * Picks channels round-robin for SMS jobs. Both public picks run pick_round_robin with their own
 * position and their own test, so choosing an SMS channel does not move the turn of the voice
 * channels.
 */
#include "sms/sms_channel_pick.h"

#include <atomic>

#include "channels/channel_table.h"

namespace tenvarix::sms {
namespace {

// Only the relay thread picks; atomics keep the test reset race-free.
std::atomic<int> g_last_sms{-1};
std::atomic<int> g_last_number{-1};

bool is_idle_sms(int index) {
  const channels::ChannelRecord& ch = channels::channel_record(index);
  return ch.idle.load() != 0 && ch.mobile_mode.load() == 1 && !channels::channel_retired(index);
}

bool is_idle_numbered_voice(int index) {
  const channels::ChannelRecord& ch = channels::channel_record(index);
  if (ch.idle.load() == 0 || ch.mobile_mode.load() != 0 || channels::channel_retired(index)) return false;
  char number[channels::kNumberSize];
  channels::channel_copy_mobile_number(index, number, sizeof number);
  return number[0] != '\0';
}

int pick_round_robin(std::atomic<int>& last, bool (*fits)(int)) {
  const int count = channels::channel_count();
  for (int n = 0; n < count; ++n) {
    // Starting from -1 gives index 0 first; with 4 channels and last 2 the order is 3, 0, 1, 2.
    // When count is 0 the loop body never runs, so there is no division by zero.
    const int index = (last.load() + 1) % count;
    last.store(index);
    if (fits(index)) return index;
  }
  return -1;
}

}  // namespace

int pick_sms_channel() { return pick_round_robin(g_last_sms, is_idle_sms); }
int pick_number_channel() { return pick_round_robin(g_last_number, is_idle_numbered_voice); }

void sms_picks_reset_for_test() {
  g_last_sms.store(-1);
  g_last_number.store(-1);
}

}  // namespace tenvarix::sms
