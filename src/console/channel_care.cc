#include "console/channel_care.h"

#include <cstdio>

#include "channels/channel_table.h"
#include "common/clock.h"
#include "policy/channel_groups.h"
#include "simcare/channel_quality.h"
#include "simcare/sim_care.h"
#include "simcare/simcare_settings.h"

namespace tenvarix::console {
namespace {

constexpr size_t kNumberSize = 32;
constexpr int64_t kMinuteSeconds = 60;

nlohmann::json figures_json(const simcare::QualityFigures& f) {
  // nlohmann/json makes an object of a braced list only while every element is a pair that starts
  // with a string; one element of another shape would turn the whole value into an array.
  return {{"attempts", f.attempts},
          {"answered", f.answered},
          {"asr_percent", simcare::quality_asr_percent(f)},
          {"acd_seconds", simcare::quality_acd_seconds(f)},
          {"pdd_ms", simcare::quality_pdd_ms(f)}};
}

// The reasons routing does not take the channel while it looks idle.
nlohmann::json passed_over_json(int index) {
  // Each test stands alone, so several reasons can show at once, in this order, and an empty array
  // means that none applies.
  nlohmann::json reasons = nlohmann::json::array();
  const uint8_t bits = channels::channel_passed_over(index);
  if ((bits & channels::kPassOverLimit) != 0) reasons.push_back("limit");
  if ((bits & channels::kPassOverQuarantine) != 0) reasons.push_back("quarantine");
  const channels::ChannelRecord& r = channels::channel_record(index);
  // These two come from the live record, not from the bits, and are separate atomic loads, so the
  // list is no single snapshot. One missed poll is enough for "silent".
  if (r.device_addr_built.load(std::memory_order_acquire) == 0) reasons.push_back("no device address");
  if (r.missed_polls.load(std::memory_order_relaxed) > 0) reasons.push_back("silent");
  return reasons;
}

std::string group_of(int index) {
  char name[policy::kGroupNameSize];
  policy::copy_channel_group_name(index, name, sizeof name);
  return name;
}

std::string device_of(int index) {
  char host[channels::kHostTextSize];
  channels::channel_copy_device_host(index, host, sizeof host);
  return host;
}

nlohmann::json channel_json(int index, int64_t now_ms) {
  const simcare::ChannelCare care = simcare::channel_care(index);
  const simcare::ChannelLimits limits = simcare::channel_limits(index);
  return {
      {"channel", index + 1},
      {"device", device_of(index)},
      {"group", group_of(index)},
      {"usage",
       {{"day_minutes", care.day_minutes}, {"month_minutes", care.month_minutes}, {"day_calls", care.day_calls}}},
      {"limits",
       {{"day_minutes", limits.day_minutes}, {"month_minutes", limits.month_minutes}, {"day_calls", limits.day_calls}}},
      {"quality",
       {{"since_start", figures_json(simcare::quality_since_start(index))},
        {"last_hour", figures_json(simcare::quality_last_hour(index, now_ms))}}},
      {"failures_in_row", care.failures_in_row},
      {"quarantined", care.quarantined},
      {"quarantine_left_s", care.quarantine_left_s},
      {"passed_over", passed_over_json(index)}};
}

// A label value as the exposition format wants it: backslash, quote and
// line feed escaped.
std::string label_value(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    // A raw line feed would end the sample line early, so it becomes a backslash and an n, and
    // continue keeps the original out.
    if (c == '\n') {
      out.append("\\n");
      continue;
    }
    out.push_back(c);
  }
  return out;
}

std::string number_text(double value) {
  char text[kNumberSize];
  snprintf(text, sizeof text, "%.3f", value);
  return text;
}

struct Series {
  const char* name;
  const char* help;
  const char* type;
};

// Goes out once per metric name, ahead of its samples: the exposition format allows a name one
// HELP and one TYPE line, so series that differ only in a label share them. The texts are written
// unescaped and must hold no line feed or backslash.
void append_header(std::string& out, const Series& s) {
  out.append("# HELP ").append(s.name).append(" ").append(s.help).append("\n");
  out.append("# TYPE ").append(s.name).append(" ").append(s.type).append("\n");
}

// One sample per channel of one series; `extra` is a further label or "".
template <typename Value>
void append_series(std::string& out, const Series& s, const char* extra, Value&& value_of) {
  const int count = simcare::sim_care_channel_count();
  for (int i = 0; i < count; ++i) {
    out.append(s.name).append("{channel=\"").append(std::to_string(i + 1)).append("\",device=\"");
    out.append(label_value(device_of(i))).append("\",group=\"").append(label_value(group_of(i))).append("\"");
    if (extra[0] != '\0') out.append(",").append(extra);
    out.append("} ").append(value_of(i)).append("\n");
  }
}

}  // namespace

nlohmann::json channels_care_json() {
  nlohmann::json list = nlohmann::json::array();
  // One clock reading serves the whole list, so the last hour is measured to the same moment for
  // each channel.
  const int64_t now_ms = common::utc_now_ms();
  const int count = simcare::sim_care_channel_count();
  for (int i = 0; i < count; ++i) list.push_back(channel_json(i, now_ms));
  return {{"configured", count > 0 && simcare::simcare_configured()}, {"channels", list}};
}

void append_channel_care_metrics(std::string& out) {
  if (simcare::sim_care_channel_count() == 0 || !simcare::simcare_configured()) return;
  const auto since = [](int i) { return simcare::quality_since_start(i); };
  const auto text = [](auto v) { return std::to_string(v); };

  constexpr Series kCalls{"tenvarix_channel_calls_total", "Calls sent to the channel, by result", "counter"};
  append_header(out, kCalls);
  append_series(out, kCalls, "result=\"answered\"", [&](int i) { return text(since(i).answered); });
  append_series(out, kCalls, "result=\"unanswered\"",
                [&](int i) { return text(since(i).attempts - since(i).answered); });

  constexpr Series kSeconds{"tenvarix_channel_answered_seconds_total", "Answered time of the channel's calls",
                            "counter"};
  append_header(out, kSeconds);
  append_series(out, kSeconds, "",
                [&](int i) { return number_text(static_cast<double>(since(i).answered_ms) / 1000.0); });

  // Base units: the SIM counts whole minutes, the series give them as seconds.
  const auto seconds = [](int32_t minutes) { return std::to_string(static_cast<int64_t>(minutes) * kMinuteSeconds); };
  constexpr Series kUsage{"tenvarix_channel_usage_seconds",
                          "Answered time of the SIM in the current period, counted in whole minutes", "gauge"};
  append_header(out, kUsage);
  append_series(out, kUsage, "period=\"day\"", [&](int i) { return seconds(simcare::channel_care(i).day_minutes); });
  append_series(out, kUsage, "period=\"month\"",
                [&](int i) { return seconds(simcare::channel_care(i).month_minutes); });
  constexpr Series kLimit{"tenvarix_channel_limit_seconds", "Usage limit of the SIM, whole minutes, 0 for none",
                          "gauge"};
  append_header(out, kLimit);
  append_series(out, kLimit, "period=\"day\"", [&](int i) { return seconds(simcare::channel_limits(i).day_minutes); });
  append_series(out, kLimit, "period=\"month\"",
                [&](int i) { return seconds(simcare::channel_limits(i).month_minutes); });
  constexpr Series kDayCalls{"tenvarix_channel_day_calls", "Calls placed on the channel today", "gauge"};
  append_header(out, kDayCalls);
  append_series(out, kDayCalls, "", [&](int i) { return text(simcare::channel_care(i).day_calls); });
  constexpr Series kCallLimit{"tenvarix_channel_day_calls_limit", "Calls a day the SIM may place, 0 for none", "gauge"};
  append_header(out, kCallLimit);
  append_series(out, kCallLimit, "", [&](int i) { return text(simcare::channel_limits(i).day_calls); });

  constexpr Series kQuarantined{"tenvarix_channel_quarantined", "1 while the channel is quarantined", "gauge"};
  append_header(out, kQuarantined);
  append_series(out, kQuarantined, "", [&](int i) { return text(simcare::channel_care(i).quarantined ? 1 : 0); });
  constexpr Series kRun{"tenvarix_channel_failures_in_row", "Failures of the channel's last calls in a row", "gauge"};
  append_header(out, kRun);
  append_series(out, kRun, "", [&](int i) { return text(simcare::channel_care(i).failures_in_row); });
}

// Turns the shown number back into an index. The range is not looked at here: 0 goes on as -1, so
// end_quarantine has to turn down what is no channel.
bool end_channel_quarantine(int channel_number) { return simcare::end_quarantine(channel_number - 1); }

}  // namespace tenvarix::console
