// The per-datagram costs of device supervision: the status summary that
// follows every SIP datagram (unchanged and after one state change) and the
// reading of one status report.
#include <benchmark/benchmark.h>

#include "alloc_counter.h"

#include "channels/channel_table.h"
#include "devices/device_report.h"
#include "devices/status_summary.h"

namespace {

using namespace tenvarix;

void fill_table() {
  channels::channel_table_reset_for_test();
  channels::set_channel_count(channels::kMaxChannels);
  for (int i = 0; i < channels::kMaxChannels; ++i) {
    channels::set_channel_state(i, i % 3 == 0 ? "idle/1" : "ring/0");
  }
  devices::status_summary_reset_for_test();
  devices::update_status_summary();
}

void BM_SummaryUnchanged(benchmark::State& state) {
  fill_table();
  tenvarix::bench::AllocMeter meter(state);
  for (auto _ : state) devices::update_status_summary();
}
BENCHMARK(BM_SummaryUnchanged);

void BM_SummaryAfterOneChange(benchmark::State& state) {
  fill_table();
  bool ring = false;
  tenvarix::bench::AllocMeter meter(state);
  for (auto _ : state) {
    // The same count each time: the recount runs, nothing is shown.
    channels::set_channel_state(1, ring ? "ring/0" : "dial/0");
    ring = !ring;
    devices::update_status_summary();
  }
}
BENCHMARK(BM_SummaryAfterOneChange);

void BM_ReadDeviceReport(benchmark::State& state) {
  const char text[] = "###KXVOIP-REPORT:ID=10007;CH=8;SQ=23;RN=listen;SMS=0;FE=0;\r\n";
  devices::DeviceReport report;
  tenvarix::bench::AllocMeter meter(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(devices::read_device_report(text, report));
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_ReadDeviceReport);

}  // namespace
