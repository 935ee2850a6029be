/*
 * Turns the [Failover] texts into checked FailoverSettings and holds the set in force in a plain
 * global. A read builds a local value and assigns it to the caller's last, so it can run on
 * another thread and be handed to set_failover_settings later. The global has no lock, so loading,
 * getting and setting it belong to one thread.
 */
#include "failover/failover_settings.h"

#include <cctype>
#include <cstdlib>

#include "channels/channel_table.h"
#include "common/bounded_copy.h"
#include "common/config_store.h"
#include "common/event_log.h"

namespace tenvarix::failover {
namespace {

constexpr size_t kCodesReadSize = 128;
constexpr int32_t kMaxNoAnswerMs = 600000;

FailoverSettings g_settings;

const char* skip_blanks(const char* at) {
  while (*at == ' ' || *at == '\t') ++at;
  return at;
}

}  // namespace

bool parse_failover_codes(const char* text, FailoverSettings& out) {
  if (text == nullptr) return false;
  int codes[kMaxFailoverCodes];
  int count = 0;
  const char* at = text;
  for (;;) {
    at = skip_blanks(at);
    // A digit is required here, so "", "408," and "+408" fail, though strtol would accept the
    // sign; a seventeenth code fails the whole list.
    if (std::isdigit(static_cast<unsigned char>(*at)) == 0 || count == kMaxFailoverCodes) return false;
    char* end = nullptr;
    const long code = std::strtol(at, &end, 10);
    if (code < 300 || code > 699) return false;
    codes[count++] = static_cast<int>(code);
    at = skip_blanks(end);
    if (*at == '\0') break;
    if (*at != ',') return false;
    ++at;
  }
  // Copied only once the whole list has parsed; entries from code_count on keep old values.
  for (int i = 0; i < count; ++i) out.codes[i] = codes[i];
  out.code_count = count;
  return true;
}

bool is_failover_code(const FailoverSettings& settings, int code) {
  for (int i = 0; i < settings.code_count; ++i) {
    if (settings.codes[i] == code) return true;
  }
  return false;
}

void read_failover_settings(FailoverSettings& out) {
  FailoverSettings settings;
  int32_t active = 0;
  common::config_read_int("Failover", "Active", active);
  common::set_view_add_int("[Failover]", "Active", active);
  // Any number but 1, such as 2, leaves failover off.
  settings.active = active == 1;

  char codes[kCodesReadSize] = {};
  common::str_copy(codes, sizeof codes, kDefaultFailoverCodes);
  common::config_read_text("Failover", "Codes", codes, sizeof codes);
  common::set_view_add_item("Codes", codes);
  if (!parse_failover_codes(codes, settings)) {
    common::log_event("[Failover] Codes error!! default list used.");
    (void)parse_failover_codes(kDefaultFailoverCodes, settings);
  }

  common::config_read_int("Failover", "Tries", settings.tries);
  common::set_view_add_item_int("Tries", settings.tries);
  // Out of range gives 3, not the nearest bound; the view row above shows the number as read.
  if (settings.tries < 1 || settings.tries > channels::kMaxChannels) settings.tries = 3;

  int32_t no_answer = 0;
  common::config_read_int("Failover", "NoAnswerMs", no_answer);
  common::set_view_add_item_int("NoAnswerMs", no_answer);
  // Both -1 and 600001 become 0, which means no limit, so the cast below cannot wrap.
  if (no_answer < 0 || no_answer > kMaxNoAnswerMs) no_answer = 0;
  settings.no_answer_ms = static_cast<uint32_t>(no_answer);
  common::set_view_add_item("", "");
  out = settings;
}

void load_failover_settings() {
  FailoverSettings settings;
  read_failover_settings(settings);
  g_settings = settings;
}

const FailoverSettings& failover_settings() { return g_settings; }

void set_failover_settings(const FailoverSettings& settings) { g_settings = settings; }

}  // namespace tenvarix::failover
