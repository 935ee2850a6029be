// The CDR collector's work per datagram: a new report of a call (parsed,
// applied to its record, its raw line written, acknowledged), the same in
// the collector's turns (its files kept open over each turn) and a
// retransmission of it (acknowledged only). The program directory is a
// scratch one; the raw and CDR files land there.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "alloc_counter.h"
#include "cdr/cdr_datagram.h"
#include "cdr/cdr_sender.h"
#include "cdr/cdr_table.h"
#include "channels/channel_table.h"
#include "common/app_paths.h"
#include "common/config_store.h"
#include "common/file_appender.h"
#include "common/views.h"

namespace tenvarix::cdr {
namespace {

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tenvarix-cdr-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    common::app_paths_init((dir_ + "/tenvarix").c_str());
    std::ofstream(common::app_paths().ini_path, std::ios::binary | std::ios::trunc)
        << "[My]\r\nIP=127.0.0.1\r\n[CdrFile]\r\nActive=1\r\n";
    common::config_bind(common::app_paths().ini_path);
    for (common::ViewId view : {common::ViewId::kLog, common::ViewId::kEvent}) common::view_build(view);
  }
  ~ScratchDir() {
    common::config_bind(nullptr);
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  bool ready() const { return !dir_.empty(); }

 private:
  std::string dir_;
};

ScratchDir& scratch() {
  static ScratchDir dir;
  return dir;
}

std::string report(int seq, const char* state) {
  return std::string(kCdrPrefix) + "id=gw7; ch=3; seq=" + std::to_string(seq) +
         "; try=1; tsec=1700000000; dir=out; mobile=5551234; state=" + state + "\r\n";
}

// Each iteration a report with the next seq, its state moving through a
// call's states, so every one is new. With turn > 0 the reports are handled
// as the collector's loop handles a busy socket: `turn` of them (one
// receive) at a time, the hourly files kept open from the turn's first line
// to its end instead of opened per line; with kHeldThroughout they stay open
// over every turn, as the collector keeps them.
constexpr int kHeldThroughout = -1;  // turn: the files held for the whole run, as the collector does

void new_reports(benchmark::State& state, int turn) {
  if (!scratch().ready()) {
    state.SkipWithError("no scratch directory");
    return;
  }
  cdr_reset_table();
  const char* states[] = {"LanCallin", "LanListen", "StandBy"};
  std::string texts[64];
  for (int i = 0; i < 64; ++i) texts[i] = report(i + 1, states[i % 3]);
  char reply[kCdrReplySize];
  size_t n = 0;
  int64_t next = 0;
  common::FileAppender& appender = common::cdr_file_appender();
  if (turn == kHeldThroughout) common::appender_hold_begin(appender);
  bench::AllocMeter meter(state);
  for (auto _ : state) {
    if (next % 64 == 0) {
      // The seq must differ from the record's last one: start the batch over
      // from a fresh table, outside the timed part (64 is a whole number of
      // turns, so no turn is open here).
      meter.pause_timing();
      cdr_reset_table();
      meter.resume_timing();
    }
    if (turn > 0 && next % turn == 0) common::appender_hold_begin(appender);
    n = cdr_handle_datagram(reply, texts[next++ % 64].c_str());
    benchmark::DoNotOptimize(reply);
    if (turn > 0 && next % turn == 0) common::appender_hold_end(appender);
  }
  if ((turn > 0 && next % turn != 0) || turn == kHeldThroughout) common::appender_hold_end(appender);
  if (n == 0) state.SkipWithError("the report was not acknowledged");
}

void BM_CdrNewReport(benchmark::State& state) { new_reports(state, 0); }
BENCHMARK(BM_CdrNewReport);

void BM_CdrNewReportInTurns(benchmark::State& state) { new_reports(state, 32); }
BENCHMARK(BM_CdrNewReportInTurns);

void BM_CdrNewReportHeld(benchmark::State& state) { new_reports(state, kHeldThroughout); }
BENCHMARK(BM_CdrNewReportHeld);

// The same report again: only its acknowledgement.
void BM_CdrRepeatedReport(benchmark::State& state) {
  if (!scratch().ready()) {
    state.SkipWithError("no scratch directory");
    return;
  }
  cdr_reset_table();
  const std::string text = report(5, "LanListen");
  char reply[kCdrReplySize];
  (void)cdr_handle_datagram(reply, text.c_str());
  size_t n = 0;
  bench::AllocMeter meter(state);
  for (auto _ : state) {
    n = cdr_handle_datagram(reply, text.c_str());
    benchmark::DoNotOptimize(reply);
  }
  if (n == 0) state.SkipWithError("the report was not acknowledged");
}
BENCHMARK(BM_CdrRepeatedReport);

// Whether a report's sender is a device host, on a site of 1024 channels on
// 128 hosts, for a host near the middle of the table (the mean case) and for
// a host that is none (the whole table).
void BM_CdrSenderCheck(benchmark::State& state) {
  channels::set_channel_count(channels::kMaxChannels);
  for (int i = 0; i < channels::kMaxChannels; ++i) {
    const std::string host = "127.0.1." + std::to_string(i / 8 + 1);
    channels::set_channel_site(i, host.c_str(), "5060", "", 0);
  }
  common::SockAddr sender{};
  sender.sin_family = AF_INET;
  sender.sin_addr.s_addr = inet_addr(state.range(0) != 0 ? "127.0.1.64" : "127.0.3.1");
  bool allowed = false;
  bench::AllocMeter meter(state);
  for (auto _ : state) {
    allowed = cdr_sender_allowed(sender, false);
    benchmark::DoNotOptimize(allowed);
  }
  if (allowed != (state.range(0) != 0)) state.SkipWithError("wrong verdict");
  channels::channel_table_reset_for_test();
}
BENCHMARK(BM_CdrSenderCheck)->Arg(1)->Arg(0);

}  // namespace
}  // namespace tenvarix::cdr
