/*
 * Keeps at most one console server in the process-wide g_server. Start builds the state, the HTTP
 * handler and the connection gate as locals, each built on the one before, and moves them into
 * g_server only once the gate runs, so a failed start leaves g_server as it was. Stop first raises
 * the stopping flag, which ends the chart sampler and the event streams, then closes and frees the
 * parts in reverse order.
 */
#include "console/console_server.h"

#include <chrono>
#include <memory>
#include <thread>

#include "common/clock.h"
#include "common/metrics_ring.h"
#include "console/connection_gate.h"
#include "console/console_http.h"
#include "console/console_token.h"
#include "console/tcp_listener.h"

namespace tenvarix::console {
namespace {

constexpr size_t kRunBytes = 8;
constexpr auto kStepWait = std::chrono::milliseconds(5);
// The streams' time to send "stopped" (each looks every 50 ms).
constexpr int kStreamEndSteps = 100;  // 0.5 s
// The charts' minutes close on a look: one a second keeps each count in the
// minute it was made in, to within that second.
constexpr auto kChartLookPeriod = std::chrono::seconds(1);

struct ConsoleServer {
  std::unique_ptr<ConsoleState> state;
  std::unique_ptr<ConsoleHttp> http;
  std::unique_ptr<ConnectionGate> gate;
  std::thread chart_sampler;
  uint16_t port = 0;
};
ConsoleServer g_server;  // start and stop come from one thread

template <typename Done>
void wait_steps(int steps, Done done) {
  for (int i = 0; i < steps && !done(); ++i) std::this_thread::sleep_for(kStepWait);
}

void sample_charts(ConsoleState& state) {
  for (;;) {
    common::chart_sample(common::utc_now_ms());
    std::unique_lock<std::mutex> hold(state.wake_lock);
    // The wait returns the flag, not whether time ran out: false after a quiet second starts
    // another look, true ends the thread at once on stop.
    if (state.wake.wait_for(hold, kChartLookPeriod, [&state] { return state.stopping.load(); })) return;
  }
}

}  // namespace

bool console_server_start(const ConsoleConfig& config) {
  if (g_server.gate) return false;
  uint16_t port = 0;
  const int listener = tcp_listen(config.ip, config.port, port);
  if (listener < 0) return false;
  auto state = std::make_unique<ConsoleState>();
  state->config = config;
  state->run = random_hex(kRunBytes);
  auto http = std::make_unique<ConsoleHttp>(*state);
  http->set_open(true);
  auto gate = std::make_unique<ConnectionGate>(*http, config.limits);
  if (!gate->start(listener)) return false;
  g_server.state = std::move(state);
  g_server.http = std::move(http);
  g_server.gate = std::move(gate);
  g_server.chart_sampler = std::thread(sample_charts, std::ref(*g_server.state));
  g_server.port = port;
  return true;
}

uint16_t console_server_port() { return g_server.port; }

void console_server_stop() {
  if (!g_server.gate) return;
  ConsoleState& state = *g_server.state;
  {
    // Set under wake_lock so that no waiter can find the flag false and fall asleep just after
    // notify_all, which would delay its end by a whole period.
    std::lock_guard<std::mutex> hold(state.wake_lock);
    state.stopping.store(true);
  }
  state.wake.notify_all();
  // The sampler holds a reference to the state, so it must end before the state is freed below.
  g_server.chart_sampler.join();
  // Bounded: a stream still open after the last step does not hold up the stop.
  wait_steps(kStreamEndSteps, [&state] { return state.open_streams.load() == 0; });
  g_server.http->set_open(false);
  g_server.gate->stop();
  g_server.gate.reset();
  g_server.http.reset();
  g_server.state.reset();
  g_server.port = 0;
}

}  // namespace tenvarix::console
