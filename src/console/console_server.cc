#include "console/console_server.h"

#include <httplib.h>

#include <chrono>
#include <memory>
#include <thread>

#include "console/console_routes.h"
#include "console/console_token.h"

namespace tenvarix::console {
namespace {

// Idle keep-alive connections hold a pool thread; after a stop each lets go
// within this time, which bounds the stop.
constexpr time_t kKeepAliveSeconds = 1;
constexpr time_t kSocketTimeoutSeconds = 5;
constexpr size_t kMaxRequestBody = 16 * 1024;  // the largest command body is a few dozen bytes
constexpr size_t kRunBytes = 8;
constexpr auto kStepWait = std::chrono::milliseconds(5);
// The listener must be running before a stop can end it.
constexpr int kListenStartSteps = 400;  // 2 s
// The streams' time to send "stopped" (each looks every 50 ms).
constexpr int kStreamEndSteps = 100;  // 0.5 s

struct ConsoleServer {
  std::unique_ptr<ConsoleState> state;
  std::unique_ptr<httplib::Server> http;
  std::thread listener;
  uint16_t port = 0;
};
ConsoleServer g_server;  // start and stop come from one thread

template <typename Done>
void wait_steps(int steps, Done done) {
  for (int i = 0; i < steps && !done(); ++i) std::this_thread::sleep_for(kStepWait);
}

void configure(httplib::Server& http, ConsoleState& state) {
  http.new_task_queue = [] { return new httplib::ThreadPool(kMaxEventStreams + kSpareWorkers); };
  http.set_keep_alive_timeout(kKeepAliveSeconds);
  http.set_read_timeout(kSocketTimeoutSeconds);
  http.set_write_timeout(kSocketTimeoutSeconds);
  http.set_payload_max_length(kMaxRequestBody);
  http.set_default_headers({{"Cache-Control", "no-store"},
                            {"X-Content-Type-Options", "nosniff"},
                            {"X-Frame-Options", "DENY"},
                            {"Referrer-Policy", "no-referrer"}});
  add_console_routes(http, state);
}

int bind_port(httplib::Server& http, const ConsoleConfig& config) {
  if (config.port == 0) return http.bind_to_any_port(config.ip);
  return http.bind_to_port(config.ip, config.port) ? config.port : -1;
}

}  // namespace

bool console_server_start(const ConsoleConfig& config) {
  if (g_server.http) return false;
  auto state = std::make_unique<ConsoleState>();
  state->config = config;
  state->run = random_hex(kRunBytes);
  auto http = std::make_unique<httplib::Server>();
  configure(*http, *state);
  const int port = bind_port(*http, config);
  if (port <= 0) return false;
  httplib::Server* server = http.get();
  g_server.listener = std::thread([server] { server->listen_after_bind(); });
  wait_steps(kListenStartSteps, [server] { return server->is_running(); });
  g_server.state = std::move(state);
  g_server.http = std::move(http);
  g_server.port = static_cast<uint16_t>(port);
  return true;
}

uint16_t console_server_port() { return g_server.port; }

void console_server_stop() {
  if (!g_server.http) return;
  ConsoleState& state = *g_server.state;
  {
    std::lock_guard<std::mutex> hold(state.wake_lock);
    state.stopping.store(true);
  }
  state.wake.notify_all();
  wait_steps(kStreamEndSteps, [&state] { return state.open_streams.load() == 0; });
  g_server.http->stop();
  g_server.listener.join();
  g_server.http.reset();
  g_server.state.reset();
  g_server.port = 0;
}

}  // namespace tenvarix::console
