/*
 * Turns one reading of the call counters into the charts' JSON. charts_json takes the history once
 * and builds the totals and the minutes from that copy, so the parts of an answer belong together;
 * percentages go only into the totals.
 */
#include "console/charts_json.h"

#include "common/metrics_ring.h"

namespace tenvarix::console {
namespace {

double percent(uint64_t part, uint64_t whole) {
  // Without the zero test 0 / 0 would give NaN, which the JSON library writes as null.
  return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

nlohmann::json counts_json(const common::ChartCounts& c) {
  return {{"routed", c.routed}, {"answered", c.answered}, {"all_busy", c.all_busy}, {"failed", c.failed}};
}

nlohmann::json rates_json(const common::ChartCounts& c) {
  nlohmann::json out = counts_json(c);
  out["asr_percent"] = percent(c.answered, c.routed);
  // The whole is the sum of both counters: 90 routed and 10 all busy give 100.0 * 10 / 100 = 10
  // percent.
  out["all_busy_percent"] = percent(c.all_busy, c.routed + c.all_busy);
  return out;
}

nlohmann::json minute_json(const common::ChartMinute& m) {
  nlohmann::json out = counts_json(m.counts);
  out["start_ms"] = m.start_ms;
  return out;
}

}  // namespace

nlohmann::json charts_json(int64_t now_ms) {
  const common::ChartHistory history = common::chart_history(now_ms);
  nlohmann::json minutes = nlohmann::json::array();
  for (int i = 0; i < history.minute_count; ++i) minutes.push_back(minute_json(history.minutes[i]));
  return {{"now_ms", now_ms},
          {"started_ms", history.started_ms},
          {"minute_ms", common::kChartMinuteMs},
          {"since_start", rates_json(history.since_start)},
          {"last_hour", rates_json(common::chart_last_hour(history))},
          {"minutes", std::move(minutes)},
          {"current", minute_json(history.current)}};
}

}  // namespace tenvarix::console
