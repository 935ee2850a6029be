#include "reload/site_reload.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "channels/channel_table.h"
#include "channels/sip_socket.h"
#include "channels/site_config.h"
#include "common/config_store.h"
#include "common/ini_repeats_log.h"
#include "common/ini_text.h"
#include "common/views.h"
#include "reload/reloadable_settings.h"

namespace tenvarix::reload {
namespace {

// Longer than any turn of the SIP server thread; a server that never takes
// the settings (it stopped meanwhile) leaves them unused.
constexpr auto kHandOverWait = std::chrono::seconds(10);

struct Reading {
  ReloadableSettings settings;
  common::SetRows rows;
};

std::mutex g_reload_lock;  // held by one reload from its reading to its end

// The hand-over to the SIP server thread.
std::mutex g_handover_lock;
std::condition_variable g_handed_over;
std::unique_ptr<Reading> g_pending;  // guarded by g_handover_lock
// Set with g_pending, so that the SIP server thread's look after every
// datagram costs a load and no lock.
std::atomic<bool> g_has_pending{false};
// Armed by the SIP server's loop with its socket: a reload wakes it there.
common::LoopWake g_wake;

// The SIP server thread's own (no lock): what it last put in force.
common::SetRowBlock g_set_rows;
int g_configured = -1;                                        // [Info] Total in force; -1 before the first reload
channels::ChannelSettings g_waiting[channels::kMaxChannels];  // new values of busy channels
bool g_is_waiting[channels::kMaxChannels] = {};
int g_waiting_count = 0;

// An [Info] Total that is there and a decimal number other than 0.
bool usable_total(const std::string& ini) {
  std::string_view value;
  if (!common::ini_find_value(ini, "Info", "Total", value) || value.empty()) return false;
  const std::string text(value);
  char* end = nullptr;
  errno = 0;
  const long total = std::strtol(text.c_str(), &end, 10);
  return errno == 0 && end != text.c_str() && *end == '\0' && total != 0;
}

// Refuses a file that cannot be read, that is no text, or whose channel
// count is missing: reading it would put built-in defaults in force.
bool readable_settings() {
  const char* path = common::config_path();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    common::log_event("Reload: cannot read %s (%s), settings kept", path, std::strerror(errno));
    return false;
  }
  const std::string ini((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    common::log_event("Reload: cannot read %s, settings kept", path);
    return false;
  }
  if (ini.find('\0') != std::string::npos) {
    common::log_event("Reload: %s is no INI text, settings kept", path);
    return false;
  }
  if (!usable_total(ini)) {
    common::log_event("Reload: [Info] Total of %s missing, 0 or not a number, settings kept", path);
    return false;
  }
  return true;
}

bool read_settings(Reading& out) {
  common::log_config_repeats();
  common::set_view_capture(&out.rows);
  read_reloadable_settings(out.settings);
  common::set_view_capture(nullptr);
  if (!out.settings.has_channels) {
    common::log_event("Reload: [Info] Total = 0, settings kept");
    return false;
  }
  if (out.settings.allow.invalid > 0) {
    common::log_event("Reload: [PbxAllow] holds an entry that is no address, settings kept");
    return false;
  }
  return true;
}

channels::ChannelSettings values_in_force(int index) {
  channels::ChannelSettings out;
  channels::channel_copy_device_host(index, out.device_host, sizeof out.device_host);
  channels::channel_copy_device_port_text(index, out.device_port_text, sizeof out.device_port_text);
  channels::channel_copy_mobile_number(index, out.mobile_number, sizeof out.mobile_number);
  out.mobile_mode = channels::channel_record(index).mobile_mode.load();
  return out;
}

void stop_waiting(int index) {
  if (!g_is_waiting[index]) return;
  g_is_waiting[index] = false;
  --g_waiting_count;
}

void take_values(int index, const channels::ChannelSettings& values) {
  stop_waiting(index);
  channels::apply_channel_settings(index, values);
  channels::restart_channel(index);
}

// New values now, or once the channel's call has ended.
void give_values(int index, const channels::ChannelSettings& values) {
  if (!channels::channel_holds_call(index)) return take_values(index, values);
  if (!g_is_waiting[index]) ++g_waiting_count;
  g_is_waiting[index] = true;
  g_waiting[index] = values;
}

// Waiting channels whose calls have ended take their values; removed
// channels at the end of the table leave it once theirs have.
void settle() {
  if (g_waiting_count > 0) {
    for (int i = 0; i < channels::kMaxChannels && g_waiting_count > 0; ++i) {
      if (g_is_waiting[i] && !channels::channel_holds_call(i)) take_values(i, g_waiting[i]);
    }
  }
  int count = channels::channel_count();
  if (g_configured < 0 || count <= g_configured) return;
  while (count > g_configured && !channels::channel_holds_call(count - 1)) --count;
  if (count == channels::channel_count()) return;
  channels::set_channel_count(count);
  (void)common::view_splice_rows(common::ViewId::kStatus, static_cast<uint64_t>(count), channels::kMaxChannels, nullptr,
                                 common::kStatusColumnCount, 0);
}

void put_in_force(Reading& reading) {
  const int before = g_configured >= 0 ? g_configured : channels::channel_count();
  const channels::SiteSettings& site = reading.settings.site;
  const int after = site.channel_count;
  int changed = 0, added = 0, removed = 0;
  for (int i = 0; i < after; ++i) {
    const channels::ChannelSettings& values = site.channels[i];
    if (i >= before) {
      ++added;
      give_values(i, values);
      continue;
    }
    const channels::ChannelSettings& target = g_is_waiting[i] ? g_waiting[i] : values_in_force(i);
    if (!channels::same_channel_settings(target, values)) ++changed;
    if (channels::same_channel_settings(values_in_force(i), values)) {
      stop_waiting(i);  // changed back before its call ended
    } else {
      give_values(i, values);
    }
  }
  for (int i = after; i < before; ++i) {
    ++removed;
    stop_waiting(i);
    channels::retire_channel(i);
  }
  g_configured = after;
  if (after > channels::channel_count()) channels::set_channel_count(after);
  install_reloadable_settings(reading.settings);
  g_set_rows = common::set_view_replace(g_set_rows, reading.rows);
  common::log_event("Reload: %d channels, %d changed, %d added, %d removed", after, changed, added, removed);
  settle();
}

}  // namespace

bool reload_site() {
  std::lock_guard<std::mutex> one_at_a_time(g_reload_lock);
  if (channels::server_state().load() != channels::kServerRunning) {
    common::log_event("Reload: SIP server not running, settings kept");
    return false;
  }
  if (!readable_settings()) return false;
  auto reading = std::make_unique<Reading>();
  if (!read_settings(*reading)) return false;
  std::unique_lock<std::mutex> hold(g_handover_lock);
  g_pending = std::move(reading);
  g_has_pending.store(true, std::memory_order_release);
  common::loop_wake_send(g_wake);
  if (g_handed_over.wait_for(hold, kHandOverWait, [] { return g_pending == nullptr; })) return true;
  g_pending.reset();
  g_has_pending.store(false, std::memory_order_release);
  common::log_event("Reload: SIP server did not take the settings, settings kept");
  return false;
}

void reload_remember_set_rows(const common::SetRowBlock& block) { g_set_rows = block; }

common::LoopWake& reload_wake() { return g_wake; }

void reload_reset_for_test() {
  g_set_rows = {};
  g_configured = -1;
  for (bool& waiting : g_is_waiting) waiting = false;
  g_waiting_count = 0;
}

void reload_turn() {
  if (!g_has_pending.load(std::memory_order_acquire)) return settle();
  std::unique_ptr<Reading> reading;
  {
    std::lock_guard<std::mutex> hold(g_handover_lock);
    reading = std::move(g_pending);
    g_has_pending.store(false, std::memory_order_release);
  }
  if (reading == nullptr) return settle();
  put_in_force(*reading);
  // The waiter looks at g_pending, already empty, under the lock.
  g_handed_over.notify_all();
}

}  // namespace tenvarix::reload
