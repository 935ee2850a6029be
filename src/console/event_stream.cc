#include "console/event_stream.h"

#include <chrono>
#include <memory>
#include <string>

#include "console/view_json.h"

namespace tenvarix::console {
namespace {

// A change shows on the page within one look (50 ms) plus the write.
constexpr auto kLookPeriod = std::chrono::milliseconds(50);
// A write is the only way to find a stream whose reader went away (the second
// write after the close fails), so a quiet stream writes a comment line this
// often: a closed tab gives its place among kMaxEventStreams back within about
// two periods, also when no view or clock changes.
constexpr auto kHeartbeatPeriod = std::chrono::seconds(1);
// The browser's wait before it reconnects a stream that ended.
constexpr char kRetryLine[] = "retry: 1000\n\n";

struct StreamState {
  StreamCursor cursor;
  bool greeted = false;
  std::chrono::steady_clock::time_point last_write = std::chrono::steady_clock::now();
};

bool write_text(httplib::DataSink& sink, const std::string& text) { return sink.write(text.data(), text.size()); }

bool write_event(httplib::DataSink& sink, const char* name, const std::string& data) {
  return write_text(sink, std::string("event: ") + name + "\ndata: " + data + "\n\n");
}

void wait_look_period(ConsoleState& state) {
  std::unique_lock<std::mutex> hold(state.wake_lock);
  state.wake.wait_for(hold, kLookPeriod, [&state] { return state.stopping.load(); });
}

// One call of the chunked provider: greet, send what changed, wait one look.
// False ends the stream (the reader is gone).
bool stream_step(ConsoleState& state, StreamState& stream, httplib::DataSink& sink) {
  if (!stream.greeted) {
    if (!write_text(sink, kRetryLine)) return false;
    stream.greeted = true;
  }
  if (state.stopping.load()) {
    write_event(sink, "stopped", "{}");
    sink.done();
    return true;
  }
  const auto now = std::chrono::steady_clock::now();
  nlohmann::json delta = next_delta(stream.cursor);
  if (!delta.is_null()) {
    if (delta["full"].get<bool>()) delta["run"] = state.run;
    if (!write_event(sink, "views", json_text(delta))) return false;
    stream.last_write = now;
  } else if (now - stream.last_write >= kHeartbeatPeriod) {
    if (!write_text(sink, ": ping\n\n")) return false;
    stream.last_write = now;
  }
  wait_look_period(state);
  return true;
}

}  // namespace

void serve_event_stream(httplib::Response& response, ConsoleState& state) {
  if (state.open_streams.fetch_add(1) >= kMaxEventStreams) {
    state.open_streams.fetch_sub(1);
    response.status = 503;
    response.set_content("Too many event streams\n", "text/plain");
    return;
  }
  auto stream = std::make_shared<StreamState>();
  response.set_chunked_content_provider(
      "text/event-stream",
      [&state, stream](size_t, httplib::DataSink& sink) { return stream_step(state, *stream, sink); },
      [&state](bool) { state.open_streams.fetch_sub(1); });
}

}  // namespace tenvarix::console
