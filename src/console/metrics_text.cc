/*
 * Renders the metrics page by appending to one string, section by section, and keeps nothing
 * between calls. Channel counts are parsed back out of the summary text, while counters, gauges
 * and device states are read through their own modules during the call, so the page is not one
 * snapshot. A feature gauge without a value, and the device block when there is no host to view,
 * are left out rather than shown as zero. HELP and TYPE must precede the samples of their name,
 * which makes the order of the counter table matter.
 */
#include "console/metrics_text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "common/metrics.h"
#include "devices/device_health.h"

namespace tenvarix::console {
namespace {

// One sample line of the page. The label is written between the braces as it stands, so its quotes
// belong in the table text.
struct CounterMetric {
  common::Counter counter;
  const char* name;
  const char* label;  // label="value" of the series, or nullptr
  // Null on the later rows of a shared name, which then add a sample without a header. The first
  // row of a name must have it: the sip row of tenvarix_datagrams_total brings the header for the
  // cdr, stun and sntp rows after it.
  const char* help;
};

// Counters sharing a name are listed together, so HELP and TYPE come once.
constexpr CounterMetric kCounters[] = {
    {common::Counter::kInvitesRouted, "tenvarix_invites_routed_total", nullptr, "INVITEs forwarded to a channel"},
    {common::Counter::kAllBusy, "tenvarix_all_busy_total", nullptr, "INVITEs answered with the all-busy response"},
    {common::Counter::kCdrLines, "tenvarix_cdr_lines_total", nullptr, "CDR lines written"},
    {common::Counter::kCdrWriteFailures, "tenvarix_cdr_write_failures_total", nullptr,
     "CDR reports not acknowledged because a line could not be written whole"},
    {common::Counter::kSmsJobsSent, "tenvarix_sms_jobs_sent_total", nullptr, "SMS job datagrams sent"},
    {common::Counter::kSipDatagrams, "tenvarix_datagrams_total", "service=\"sip\"", "Datagrams received, by service"},
    {common::Counter::kCdrDatagrams, "tenvarix_datagrams_total", "service=\"cdr\"", nullptr},
    {common::Counter::kStunDatagrams, "tenvarix_datagrams_total", "service=\"stun\"", nullptr},
    {common::Counter::kSntpDatagrams, "tenvarix_datagrams_total", "service=\"sntp\"", nullptr},
    {common::Counter::kInvitesMalformed, "tenvarix_invites_refused_total", "status=\"400\"",
     "INVITEs answered at once because they cannot be forwarded, by status"},
    {common::Counter::kInvitesTooLarge, "tenvarix_invites_refused_total", "status=\"513\"", nullptr},
    {common::Counter::kStunReflectionsDropped, "tenvarix_stun_reflections_dropped_total", nullptr,
     "STUN answers to an address other than the requester's dropped over ReflectPerSecond"},
    {common::Counter::kHepSent, "tenvarix_hep_packets_sent_total", nullptr, "HEP packets sent to the collector"},
    {common::Counter::kHepDropped, "tenvarix_hep_packets_dropped_total", nullptr,
     "SIP port datagrams not captured: HEP queue full or send failed"},
    {common::Counter::kFailoverMoves, "tenvarix_failover_moves_total", nullptr,
     "Calls moved to another channel after a failed attempt"},
    {common::Counter::kStunAnswersDropped, "tenvarix_stun_answers_dropped_total", nullptr,
     "STUN answers to a requester's own address dropped over PerSourcePerSecond"},
    {common::Counter::kCallsAnswered, "tenvarix_calls_answered_total", nullptr,
     "Routed calls the device answered (2xx to the INVITE)"},
    {common::Counter::kCallsFailed, "tenvarix_calls_failed_total", nullptr,
     "Routed calls that ended with a final answer of 300 or more to the INVITE"},
};

// The summary text's labels of disjoint kinds, in the order it lists them,
// and the state label each gauge carries; its unk is split in two below.
struct SummaryLabel {
  // Matched case-sensitively against the summary, hence "OFF" here and "off" in the state label.
  std::string_view text;
  const char* state;
};
constexpr SummaryLabel kSummaryLabels[] = {
    {"idle", "idle"}, {"dial", "dial"}, {"ring", "ring"}, {"listen", "listen"}, {"end", "end"}, {"OFF", "off"},
};
// Also sizes ChannelCounts::kinds, so a row added to the table gets its count and its series
// without further changes.
constexpr size_t kKinds = std::size(kSummaryLabels);

// The number after "label:" in the summary, as a whole label; false when absent.
bool summary_count(std::string_view summary, std::string_view label, int64_t& value) {
  size_t at = 0;
  while ((at = summary.find(label, at)) != std::string_view::npos) {
    const size_t colon = at + label.size();
    // A match inside a longer word does not count: the label must open the text or follow a comma,
    // and a colon must come right after it.
    const bool starts_item = at == 0 || summary[at - 1] == ',';
    if (starts_item && colon < summary.size() && summary[colon] == ':') {
      const char* begin = summary.data() + colon + 1;
      // The end pointer bounds the parse because a string_view need not be null-terminated.
      // Parsing stops at the first character that is not part of the number, so "total:32,idle:30"
      // gives 32 for total. No digits or a number too large for int64_t gives false; later items
      // of the same label are not tried.
      return std::from_chars(begin, summary.data() + summary.size(), value).ec == std::errc();
    }
    // Resumes behind the rejected match. This moves forward only because the labels are not empty.
    at = colon;
  }
  return false;
}

// The help text is not escaped, so it must hold no line break or backslash.
void append_header(std::string& out, const char* name, const char* help, const char* type) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// kinds[i] belongs to kSummaryLabels[i]. The kinds, invite and other are meant to add up to total;
// busy overlaps them and stays out of that sum.
struct ChannelCounts {
  int64_t total = 0;
  int64_t kinds[kKinds] = {};
  int64_t invite = 0;
  int64_t other = 0;
  int64_t busy = 0;  // the summary's own busy: every channel not idle
};

// All zero unless the summary names every count.
ChannelCounts read_counts(std::string_view summary, int64_t just_taken) {
  ChannelCounts counts;
  int64_t unknown = 0;
  bool whole = summary_count(summary, "total", counts.total) && summary_count(summary, "unk", unknown) &&
               summary_count(summary, "busy", counts.busy);
  // Once a label is missing, the && skips the remaining lookups.
  for (size_t i = 0; i < kKinds; ++i) whole = whole && summary_count(summary, kSummaryLabels[i].text, counts.kinds[i]);
  // Drops what was already read, so the page does not mix real counts with zeros for missing
  // labels.
  if (!whole) return {};
  // The view's state cells and the summary are written apart: a channel
  // taken just now may be in the one before the other.
  counts.invite = std::clamp<int64_t>(just_taken, 0, std::max<int64_t>(unknown, 0));
  // Invite plus other equals unk whatever just_taken says: with unk 3, a just_taken of 2 gives 2
  // and 1, and a just_taken of 5 is cut to 3 and 0. The inner max keeps the upper bound of the
  // clamp from falling below its lower one, which std::clamp does not allow.
  counts.other = unknown - counts.invite;
  return counts;
}

void append_state(std::string& out, const char* state, int64_t count) {
  out.append("tenvarix_channels_by_state{state=\"").append(state).append("\"} ");
  out.append(std::to_string(count)).append("\n");
}

void append_channel_gauges(std::string& out, std::string_view summary, int64_t just_taken) {
  const ChannelCounts counts = read_counts(summary, just_taken);
  append_header(out, "tenvarix_channels", "Configured channels", "gauge");
  out.append("tenvarix_channels ").append(std::to_string(counts.total)).append("\n");
  append_header(out, "tenvarix_channels_busy",
                "Channels not idle, the status bar's busy: every kind of tenvarix_channels_by_state but idle", "gauge");
  out.append("tenvarix_channels_busy ").append(std::to_string(counts.busy)).append("\n");
  append_header(out, "tenvarix_channels_by_state",
                "Channels by the kind of their state; the kinds partition the channels and sum to "
                "tenvarix_channels; invite is a channel taken for a call not yet answered (INVITE/2)",
                "gauge");
  // All series of the name follow its single header without another metric between them, as the
  // format expects of one group.
  for (size_t i = 0; i < kKinds; ++i) append_state(out, kSummaryLabels[i].state, counts.kinds[i]);
  append_state(out, "invite", counts.invite);
  append_state(out, "other", counts.other);
}

void append_build_info(std::string& out, std::string_view version) {
  append_header(out, "tenvarix_build_info", "Always 1; the version of the running program in its label", "gauge");
  out.append("tenvarix_build_info{version=\"");
  for (const char c : version) {
    // Backslash and double quote would break the quoted label value, so they get a backslash in
    // front: 1.0"b is written as 1.0\"b. A newline would end the sample line early and is dropped.
    if (c == '\\' || c == '"') out.push_back('\\');
    if (c != '\n') out.push_back(c);
  }
  out.append("\"} 1\n");
}

// Unlike the counters, each row has a name of its own and so always brings its own header.
struct GaugeMetric {
  common::Gauge gauge;
  const char* name;
  const char* help;
};
constexpr GaugeMetric kGauges[] = {
    {common::Gauge::kCdrDbLagLines, "tenvarix_cdrdb_lag_lines",
     "Lines of the hourly CDR files not yet in the database"},
    {common::Gauge::kCdrDbLagSeconds, "tenvarix_cdrdb_lag_seconds",
     "Seconds since the CDR export last had every line of the files in the database"},
    {common::Gauge::kCdrDbConnected, "tenvarix_cdrdb_connected",
     "1 while the CDR export is connected to its database, 0 while it cannot reach it"},
};

void append_feature_gauges(std::string& out) {
  for (const GaugeMetric& metric : kGauges) {
    int64_t value = 0;
    // No value means no header either: the metric is absent, which a reader can tell apart from a
    // true 0.
    if (!common::metrics_gauge(metric.gauge, value)) continue;
    append_header(out, metric.name, metric.help, "gauge");
    out.append(metric.name).append(" ").append(std::to_string(value)).append("\n");
  }
}

// Listed only while [Poller] Mode 1 watches the device hosts.
void append_device_health(std::string& out) {
  devices::DeviceHealthView view{};
  // Asking for host 0 first avoids headers without samples; it fails when health records are off
  // and also when no host was recorded.
  if (!devices::device_health_view(0, view)) return;
  append_header(out, "tenvarix_device_up", "1 while the device host answers the poller, 0 while its channels are out",
                "gauge");
  // The view call is the loop's bound as well. It checks the on/off flag each time, so a stop
  // during the loop just ends the list early.
  for (int k = 0; devices::device_health_view(k, view); ++k) {
    out.append("tenvarix_device_up{device=\"").append(view.host).append("\"} ").append(view.up ? "1" : "0");
    out.append("\n");
  }
  // Shares the early return above, so the question count is listed only along with the hosts.
  // Restarting the health records resets the hosts but not this count.
  append_header(out, "tenvarix_poll_questions_total", "Questions the poller sent to the devices", "counter");
  out.append("tenvarix_poll_questions_total ").append(std::to_string(devices::poll_questions_total())).append("\n");
}

}  // namespace

std::string metrics_text(std::string_view summary, int64_t just_taken, std::string_view version) {
  std::string out;
  append_build_info(out, version);
  append_channel_gauges(out, summary, just_taken);
  for (const CounterMetric& metric : kCounters) {
    // Tests the help, not a change of name, so moving a row without help away from its group would
    // put its sample under another metric's header.
    if (metric.help != nullptr) append_header(out, metric.name, metric.help, "counter");
    out.append(metric.name);
    if (metric.label != nullptr) out.append("{").append(metric.label).append("}");
    // Ends a line such as tenvarix_datagrams_total{service="sip"} 12, or the bare name and value
    // when the row has no label.
    out.append(" ").append(std::to_string(common::metrics_value(metric.counter))).append("\n");
  }
  append_feature_gauges(out);
  append_device_health(out);
  return out;
}

}  // namespace tenvarix::console
