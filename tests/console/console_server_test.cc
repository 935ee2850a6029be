// The console's HTTP interface, in process on loopback: snapshots and change
// streams against the views model, the commands, the access rules, /metrics.
#include "console/console_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "common/config_store.h"
#include "common/event_log.h"
#include "common/metrics.h"
#include "common/metrics_ring.h"
#include "common/test_support.h"
#include "common/views.h"
#include "console/console_hooks.h"
#include "console/console_token.h"
#include "console/login_throttle.h"

namespace tenvarix::console {
namespace {

using common::ViewId;
using nlohmann::json;

// A fixed value, so the tests can look for it in the page and send it with commands.
constexpr char kAntiForgery[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr int kStreamWaitMs = 3000;

// The commands run on the server's threads while the test reads the counts, hence atomics. They
// are globals because the hooks are plain functions without a context argument; SetUp sets them
// back to zero.
std::atomic<int> g_exit_calls{0};
std::atomic<int> g_test_entry_calls{0};
void fake_exit() { ++g_exit_calls; }
std::atomic<int> g_reload_calls{0};
void fake_reload() { ++g_reload_calls; }
int fake_test_entry() {
  ++g_test_entry_calls;
  // Comes back to the client as the "written" count.
  return 1;
}

// Reads one event stream on its own thread and keeps its events.
class StreamReader {
 public:
  StreamReader(uint16_t port, httplib::Headers headers = {}) : client_("127.0.0.1", port) {
    // A stream that stays silent for five seconds ends with an error, so a stuck server cannot
    // hold the thread for good.
    client_.set_read_timeout(5, 0);
    // Started in the body and not in the initialiser list: the lambda uses lock_, text_ and the
    // flags, which are declared after thread_ and would not exist yet.
    thread_ = std::thread([this, headers] {
      // Runs for each piece received, and a piece may end in the middle of an event. It therefore
      // only collects text, and events() does the splitting. Returning false cancels the request.
      auto result = client_.Get("/events", headers, [this](const char* data, size_t size) {
        std::lock_guard<std::mutex> hold(lock_);
        text_.append(data, size);
        return !quit_.load();
      });
      std::lock_guard<std::mutex> hold(lock_);
      // Set when the request is over, so status() stays 0 while a stream runs. Wait for ended()
      // before reading it; -1 means there was no valid response, which includes a cancelled one.
      status_ = result ? result->status : -1;
      ended_ = true;
    });
  }
  ~StreamReader() {
    // The flag goes first, so a piece arriving now cancels the request; stop() then wakes a read
    // that is still waiting. Without both, join() could block until the read timeout.
    quit_ = true;
    client_.stop();
    thread_.join();
  }
  // The data of every event named `name` so far.
  std::vector<json> events(const std::string& name) {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<json> out;
    // Matches the exact layout of a name line followed by one data line. An event without its
    // closing blank line has not fully arrived; the search stops there and a later call picks it
    // up.
    const std::string head = "event: " + name + "\ndata: ";
    for (size_t at = text_.find(head); at != std::string::npos; at = text_.find(head, at + 1)) {
      const size_t end = text_.find("\n\n", at);
      if (end == std::string::npos) break;
      out.push_back(json::parse(text_.substr(at + head.size(), end - at - head.size())));
    }
    return out;
  }
  // Waits until some event named `name` satisfies `match`.
  template <typename Match>
  bool wait_for(const std::string& name, Match match) {
    // Polls every 10 ms and looks at all events since the stream began, so one that came before
    // the call also satisfies it. A caller interested in a new change must tell it apart in
    // `match`.
    for (int waited = 0; waited < kStreamWaitMs; waited += 10) {
      for (const json& event : events(name)) {
        if (match(event)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  bool ended() {
    std::lock_guard<std::mutex> hold(lock_);
    return ended_;
  }
  int status() {
    std::lock_guard<std::mutex> hold(lock_);
    return status_;
  }

 private:
  httplib::Client client_;
  std::thread thread_;
  std::mutex lock_;
  std::string text_;
  bool ended_ = false;
  int status_ = 0;
  std::atomic<bool> quit_{false};
};

const json* view_of(const json& delta, ViewId view) {
  // The const operator[] of the JSON type requires the key to exist, so its presence is checked
  // first. The result points into `delta` and must not outlive it; null means the view is not in
  // this delta.
  if (!delta.contains("views")) return nullptr;
  for (const json& v : delta["views"]) {
    if (v["view"] == static_cast<int>(view)) return &v;
  }
  return nullptr;
}

// Views, metrics and configuration are global to the process, so each test resets them and binds
// an INI in its own folder. The server is not started here: some tests fill the views or write the
// INI first.
class ConsoleServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::views_reset_for_test();
    common::metrics_reset_for_test();
    common::config_bind(dir_.file("tenvarix.ini").c_str());
    g_exit_calls = 0;
    g_test_entry_calls = 0;
    g_reload_calls = 0;
  }
  void TearDown() override {
    console_server_stop();
    common::config_bind("");
  }
  // Port 0 lets the system choose a free port, which is read back afterwards. Without a token the
  // console follows the loopback rules; with one it gets the token's hash and needs a login.
  void start(bool token_required = false) {
    ConsoleConfig config;
    config.port = 0;
    config.policy = {token_required, !token_required, token_required ? token_hash_make("s3cret") : "", kAntiForgery};
    config.title = "Tenvarix v3.43 - (test)";
    config.version = "3.43";
    // The placement is handed over by address, so a placement command writes straight into the
    // fixture's member, where the tests read it.
    config.commands = {fake_exit, fake_test_entry, &placement_, fake_reload};
    ASSERT_TRUE(console_server_start(config));
    port_ = console_server_port();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
  }
  // Sends what the console's own page would send, so by default a command passes the origin and
  // anti-forgery rules. A test changes one header through `extra` to break one rule.
  httplib::Result command(const char* path, const std::string& body = "{}", httplib::Headers extra = {}) {
    httplib::Headers headers = {{"X-Tenvarix-Anti-Forgery", kAntiForgery},
                                {"Origin", "http://127.0.0.1:" + std::to_string(port_)}};
    // Headers is a multimap: inserting alone would send the default and the replacement side by
    // side.
    for (auto& [key, value] : extra) headers.erase(key);
    headers.insert(extra.begin(), extra.end());
    return client_->Post(path, headers, body, "application/json");
  }
  // Fails the test unless the answer is a 200. Without any answer it returns JSON null, which
  // keeps it from dereferencing an empty result.
  json get_json(const std::string& path) {
    auto result = client_->Get(path.c_str());
    EXPECT_TRUE(result);
    if (!result) return nullptr;
    EXPECT_EQ(result->status, 200) << path;
    return json::parse(result->body);
  }

  common::testing::TempDir dir_;
  common::WindowPlacement placement_;
  uint16_t port_ = 0;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(ConsoleServerTest, PageCarriesTitleColumnsAndTheRunsAntiForgeryValue) {
  start();
  auto page = client_->Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<title>Tenvarix v3.43 - (test)</title>"), std::string::npos);
  // No token is set, so the value is in the page without a login; the token test expects the
  // opposite before one.
  EXPECT_NE(page->body.find(kAntiForgery), std::string::npos);
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
  for (const char* asset :
       {"/console.js", "/stream.js", "/channels.js", "/state_kind.js", "/console.css", "/icon.svg"}) {
    auto result = client_->Get(asset);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200) << asset;
    EXPECT_FALSE(result->body.empty()) << asset;
  }
  // Only known names are served, and a path climbing out of the root finds nothing either.
  for (const char* missing : {"/nothing", "/nothing.js", "/index.js", "/../console.js"}) {
    EXPECT_EQ(client_->Get(missing)->status, 404) << missing;
  }

  const json all = get_json("/api/views");
  ASSERT_EQ(all["views"].size(), 4u);
  const json& status = *view_of(all, ViewId::kStatus);
  const char* titles[] = {"CH", "Mode", "Number", "QlIP", "port", "sq", "state", "remote"};
  // The loop below indexes eight columns, hence the fatal check on the size.
  ASSERT_EQ(status["columns"].size(), 8u);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(status["columns"][i]["title"], titles[i]);
  EXPECT_EQ(status["columns"][1]["width"], 45);
  EXPECT_EQ(status["columns"][1]["align"], 2);
}

// A client keeps the version of its last answer and asks for what came after it. Changing one cell
// sends that cell's whole row and no other, and asking again with the delta's own version gives no
// rows.
TEST_F(ConsoleServerTest, ViewDeltaHoldsExactlyTheRowsChangedAfterTheVersion) {
  start();
  common::view_put_row(ViewId::kStatus, 0, {" 1", "0", "100", "127.0.1.1", "5060", "-", "-s-", "-r-"});
  common::view_put_row(ViewId::kStatus, 1, {" 2", "0", "101", "127.0.1.1", "5062", "-", "-s-", "-r-"});
  const json whole = get_json("/api/view/1?since=0");
  ASSERT_EQ(whole["rows"].size(), 2u);
  const uint64_t version = whole["version"];

  common::view_set_cell(ViewId::kStatus, 1, 6, "idle/1");
  const json delta = get_json("/api/view/1?since=" + std::to_string(version));
  ASSERT_EQ(delta["rows"].size(), 1u);
  EXPECT_EQ(delta["rows"][0]["serial"], 1);
  EXPECT_EQ(delta["rows"][0]["cells"][6], "idle/1");
  EXPECT_TRUE(get_json("/api/view/1?since=" + std::to_string(delta["version"].get<uint64_t>()))["rows"].empty());

  // A version that is no number and a view that does not exist are errors, not empty deltas.
  EXPECT_EQ(client_->Get("/api/view/1?since=x")->status, 400);
  EXPECT_EQ(client_->Get("/api/view/7")->status, 400);
}

TEST_F(ConsoleServerTest, LogRowsBeyondTheCapAreGoneBelowFirstSerial) {
  start();
  // Serials start at 0 and go on when old rows drop out. Three rows over the cap remove serials 0
  // to 2, and the last text, event 258, follows from a cap of 256. An extra log line from the
  // start would shift all of these numbers.
  for (int i = 0; i < common::kViewRowCap + 3; ++i) common::log_event("event %d", i);
  const json log = get_json("/api/view/0?since=0");
  EXPECT_EQ(log["first_serial"], 3);
  ASSERT_EQ(log["rows"].size(), static_cast<size_t>(common::kViewRowCap));
  EXPECT_EQ(log["rows"][0]["serial"], 3);
  EXPECT_EQ(log["rows"].back()["cells"][2], "event 258");
}

TEST_F(ConsoleServerTest, StreamStartsWholeThenSendsOnlyChanges) {
  // Filled before the server starts, so the first event must bring rows that no later change would
  // announce.
  common::view_put_row(ViewId::kStatus, 0, {" 1", "0", "100", "127.0.1.1", "5060", "-", "-s-", "-r-"});
  common::view_put_row(ViewId::kStatus, 1, {" 2", "0", "101", "127.0.1.1", "5062", "-", "-s-", "-r-"});
  start();
  StreamReader reader(port_);
  ASSERT_TRUE(reader.wait_for("views", [](const json& d) { return d["full"] == true; }));
  const json first = reader.events("views").front();
  ASSERT_NE(view_of(first, ViewId::kStatus), nullptr);
  EXPECT_EQ((*view_of(first, ViewId::kStatus))["rows"].size(), 2u);
  ASSERT_TRUE(first.contains("status"));

  // The two changes may travel in one event or in two, so the checks below do not count events.
  // They look at each delta for what it may contain and then wait for the status text separately.
  common::view_set_cell(ViewId::kStatus, 0, 6, "ring/0");
  common::status_bar_text(2, "total:2,idle:0");
  ASSERT_TRUE(reader.wait_for("views", [](const json& d) {
    const json* status = view_of(d, ViewId::kStatus);
    return d["full"] == false && status != nullptr && !(*status)["rows"].empty();
  }));
  for (const json& delta : reader.events("views")) {
    if (delta["full"] == true) continue;
    EXPECT_EQ(view_of(delta, ViewId::kLog), nullptr);  // nothing else changed
    if (const json* status = view_of(delta, ViewId::kStatus)) {
      ASSERT_EQ((*status)["rows"].size(), 1u);
      EXPECT_EQ((*status)["rows"][0]["serial"], 0);
      EXPECT_EQ((*status)["rows"][0]["cells"][6], "ring/0");
    }
  }
  EXPECT_TRUE(reader.wait_for(
      "views", [](const json& d) { return d.contains("status") && d["status"]["parts"][2] == "total:2,idle:0"; }));

  // A reconnect begins with the whole state again.
  StreamReader again(port_);
  // Asks for both rows, although the last change touched only one: a new stream must not depend on
  // what an earlier one received.
  EXPECT_TRUE(again.wait_for("views", [](const json& d) {
    const json* status = view_of(d, ViewId::kStatus);
    return d["full"] == true && status != nullptr && (*status)["rows"].size() == 2u;
  }));
}

// A page left open across a restart must learn that its anti-forgery value
// and session are gone: the page and each stream's whole state name the run.
TEST_F(ConsoleServerTest, PageAndEveryStreamsWholeStateNameTheRun) {
  // Reads the run from the JSON block embedded in the page, the same data the page's scripts start
  // from.
  const auto boot_run = [this] {
    const std::string page = client_->Get("/")->body;
    const std::string open = R"(<script type="application/json" id="boot">)";
    const size_t begin = page.find(open) + open.size();
    return json::parse(page.substr(begin, page.find("</script>", begin) - begin))["run"].get<std::string>();
  };
  start();
  const std::string run = boot_run();
  EXPECT_EQ(run.size(), 16u);
  {
    // The inner block closes this stream before the server is stopped below.
    StreamReader reader(port_);
    ASSERT_TRUE(reader.wait_for("views", [](const json& d) { return d["full"] == true; }));
    // A change is needed to provoke an event that is not a whole state; those must not repeat the
    // run.
    common::log_event("after the whole state");
    ASSERT_TRUE(reader.wait_for("views", [](const json& d) { return d["full"] == false; }));
    for (const json& delta : reader.events("views")) {
      if (delta["full"] == true)
        EXPECT_EQ(delta["run"], run);
      else
        EXPECT_FALSE(delta.contains("run"));
    }
  }
  console_server_stop();
  // Also replaces the client, since the new server may listen on another port. The run must differ
  // although process and anti-forgery value are the same.
  start();
  EXPECT_NE(boot_run(), run);
}

TEST_F(ConsoleServerTest, StopSendsStoppedAndEndsTheStreams) {
  start();
  StreamReader reader(port_);
  // The first event proves the stream is being served before the stop; otherwise the stop could
  // come before the connection was taken.
  ASSERT_TRUE(reader.wait_for("views", [](const json&) { return true; }));
  console_server_stop();
  EXPECT_EQ(reader.events("stopped").size(), 1u);
  for (int waited = 0; waited < kStreamWaitMs && !reader.ended(); waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(reader.ended());
  // Zero stands for no running server.
  EXPECT_EQ(console_server_port(), 0);
}

TEST_F(ConsoleServerTest, OpenStreamsAreBoundedAndNeverLockOtherRequestsOut) {
  start();
  std::vector<std::unique_ptr<StreamReader>> readers;
  for (int i = 0; i < kMaxEventStreams; ++i) {
    readers.push_back(std::make_unique<StreamReader>(port_));
    // Each reader must have its first event before the next one connects, so all places are
    // certainly taken when the extra reader arrives.
    ASSERT_TRUE(readers.back()->wait_for("views", [](const json&) { return true; })) << i;
  }
  StreamReader refused(port_);
  // The status is known only once the request has ended. A stream wrongly accepted would stay open
  // and leave the loop by its time limit.
  for (int waited = 0; waited < kStreamWaitMs && !refused.ended(); waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(refused.status(), 503);
  // With every stream place in use, ordinary requests and commands must still find a thread to
  // serve them.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(client_->Get("/api/views")->status, 200);
  EXPECT_EQ(command("/api/test-entry", R"({"confirm":true})")->status, 200);
}

// Readers that go away give their places back, also while nothing changes:
// after a full set of streams has closed, a full set is served again.
TEST_F(ConsoleServerTest, ClosedStreamsGiveTheirPlacesBack) {
  start();
  // The page loads itself again when refused; so does this reader.
  const auto open_stream = [this] {
    // Up to 60 attempts, 100 ms apart after a refusal. The retries are needed because a place may
    // be given back only some time after its reader has gone; a refusal must be a 503 and nothing
    // else.
    for (int attempt = 0; attempt < 2 * kStreamWaitMs / 100; ++attempt) {
      auto reader = std::make_unique<StreamReader>(port_);
      for (int waited = 0; waited < kStreamWaitMs && !reader->ended(); waited += 10) {
        if (!reader->events("views").empty()) return reader;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_EQ(reader->status(), 503);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Spelled out because both returns of the lambda must have the same type; a null pointer tells
    // the caller that no attempt succeeded.
    return std::unique_ptr<StreamReader>();
  };
  // The vector is destroyed at the end of each round, which closes all its streams. Places that
  // were not returned would leave the next round short.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::unique_ptr<StreamReader>> readers;
    for (int i = 0; i < kMaxEventStreams; ++i) {
      readers.push_back(open_stream());
      ASSERT_NE(readers.back(), nullptr) << i;
    }
  }
}

TEST_F(ConsoleServerTest, CommandsReachTheProgram) {
  start();
  // The test key writes only when its question was answered.
  for (const char* unanswered : {"{}", R"({"confirm":false})", R"({"confirm":"true"})", "", "[true]"}) {
    SCOPED_TRACE(unanswered);
    auto refused = command("/api/test-entry", unanswered);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
  }
  // A 400 alone would not prove that nothing was written, so the calls are counted too.
  EXPECT_EQ(g_test_entry_calls.load(), 0);
  // Reading the entry shows its lines and its file without writing: the count is still exactly 1
  // after the confirmed command below.
  const json preview = get_json("/api/test-entry");
  EXPECT_EQ(preview["lines"][1], "123456");
  EXPECT_NE(preview["file"].get<std::string>().find(".cdr"), std::string::npos) << preview;
  auto entry = command("/api/test-entry", R"({"confirm":true})");
  ASSERT_TRUE(entry);
  EXPECT_EQ(json::parse(entry->body)["written"], 1);
  EXPECT_EQ(json::parse(entry->body)["file"], preview["file"]);
  EXPECT_EQ(g_test_entry_calls.load(), 1);

  EXPECT_EQ(command("/api/placement", R"({"x":40,"y":50,"width":900,"height":700})")->status, 204);
  EXPECT_EQ(placement_.x, 40);
  EXPECT_EQ(placement_.height, 700);
  // A number sent as a string is refused rather than converted.
  EXPECT_EQ(command("/api/placement", R"({"x":"40","y":50,"width":900,"height":700})")->status, 400);
  EXPECT_EQ(command("/api/placement", "not json")->status, 400);
  EXPECT_EQ(placement_.x, 40);

  EXPECT_EQ(command("/api/reload")->status, 204);
  EXPECT_EQ(g_reload_calls.load(), 1);

  EXPECT_EQ(command("/api/exit")->status, 204);
  EXPECT_EQ(g_exit_calls.load(), 1);
}

TEST_F(ConsoleServerTest, DraggedWidthsLandInTheIniAtShutdown) {
  start();
  // The accepted change must appear in the view's next answer and, after the save, in the INI.
  // View 4 is refused because the views are numbered 0 to 3, and a missing width is refused as
  // well.
  EXPECT_EQ(command("/api/column", R"({"view":1,"column":2,"width":155})")->status, 204);
  EXPECT_EQ(command("/api/column", R"({"view":3,"column":11,"width":10})")->status, 204);
  EXPECT_EQ(command("/api/column", R"({"view":4,"column":0,"width":10})")->status, 400);
  EXPECT_EQ(command("/api/column", R"({"view":1,"column":2})")->status, 400);
  const json status = get_json("/api/view/1?since=0");
  EXPECT_EQ(status["columns"][2]["width"], 155);

  // Saves the widths view by view, since stopping the server in this test would not do it. Columns
  // are stored under their titles, so the third one becomes Number=155.
  for (int i = 0; i < common::kViewCount; ++i) {
    common::view_save_widths(static_cast<ViewId>(i), common::config_path());
  }
  const std::string ini = common::testing::read_bytes(dir_.file("tenvarix.ini"));
  EXPECT_NE(ini.find("[StatusListView]\r\nCH=32\r\nMode=45\r\nNumber=155\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("remark=10\r\n"), std::string::npos) << ini;
}

// The page can neither drag a column to nothing nor beyond any screen; a
// width of 0 that an edit of the INI stores still ends the columns at the
// next start, and "reset columns" brings them all back with their built-in
// widths, which the save at shutdown then writes again.
TEST_F(ConsoleServerTest, WidthsStayInTheirRangeAndResetBringsEndedColumnsBack) {
  start();
  struct Case {
    // Spliced into the JSON unquoted, so 1e3 arrives as a number in floating-point form and is
    // refused although its value lies in the range. The accepted ends are 10 and 2000.
    const char* width;
    int status;
  } cases[] = {{"0", 400},   {"9", 400},  {"-1", 400},   {"2001", 400}, {"2147483647", 400},
               {"1e3", 400}, {"10", 204}, {"2000", 204}, {"60", 204}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const std::string body = std::string(R"({"view":3,"column":4,"width":)") + c.width + "}";
    EXPECT_EQ(command("/api/column", body)->status, c.status);
  }
  EXPECT_EQ(get_json("/api/view/3?since=0")["columns"][4]["width"], 60);

  // A width of 0 ends the columns before lan, which is the fifth, so four remain. view_build reads
  // the INI again and thereby also drops the width of 60 set above.
  common::testing::write_bytes(dir_.file("tenvarix.ini"), "[EventListView]\r\nid=70\r\nlan=0\r\n");
  common::view_build(ViewId::kEvent);
  ASSERT_EQ(get_json("/api/view/3?since=0")["columns"].size(), 4u);
  for (const char* bad : {R"({"view":4})", R"({"view":-1})", R"({})", "[]"}) {
    EXPECT_EQ(command("/api/columns/reset", bad)->status, 400) << bad;
  }
  // Resetting changes state, so it falls under the same origin rule as other commands.
  EXPECT_EQ(command("/api/columns/reset", R"({"view":3})", {{"Origin", "http://evil.example"}})->status, 403);
  EXPECT_EQ(command("/api/columns/reset", R"({"view":3})")->status, 204);
  const json event = get_json("/api/view/3?since=0");
  ASSERT_EQ(event["columns"].size(), 12u);
  EXPECT_EQ(event["columns"][1]["width"], 60);
  // The built-in width comes back, neither the 0 from the INI nor the 60 from the earlier drag.
  EXPECT_EQ(event["columns"][4]["width"], 212);
  common::view_save_widths(ViewId::kEvent, common::config_path());
  // Keys already in the file keep their places with new values, which is why id and lan come
  // first; the ten missing ones are appended behind them.
  EXPECT_EQ(common::testing::read_bytes(dir_.file("tenvarix.ini")),
            "[EventListView]\r\nid=60\r\nlan=212\r\n*=32\r\nch=26\r\ncimi=105\r\ndir=32\r\nmobile=96\r\n"
            "tStart=128\r\ntAns=50\r\ntEnd=50\r\nstate=100\r\nremark=100\r\n");
}

// Each case breaks one rule by replacing one header of an otherwise valid command: the origin, the
// anti-forgery value or the host. The all-zero value has the right length, so its content must be
// compared too.
TEST_F(ConsoleServerTest, CommandsFromAForeignOriginOrWithoutTheValueAreRefused) {
  start();
  struct Case {
    httplib::Headers headers;
    int status;
  } cases[] = {
      {{{"Origin", "http://evil.example"}}, 403}, {{{"Origin", "null"}}, 403},
      {{{"X-Tenvarix-Anti-Forgery", ""}}, 403},   {{{"X-Tenvarix-Anti-Forgery", std::string(64, '0')}}, 403},
      {{{"Host", "evil.example"}}, 403},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(command("/api/exit", "{}", cases[i].headers)->status, cases[i].status);
    EXPECT_EQ(command("/api/test-entry", "{}", cases[i].headers)->status, cases[i].status);
    EXPECT_EQ(command("/api/reload", "{}", cases[i].headers)->status, cases[i].status);
  }
  // The refusal must come before the hook runs, not merely show in the status.
  EXPECT_EQ(g_exit_calls.load(), 0);
  EXPECT_EQ(g_test_entry_calls.load(), 0);
  EXPECT_EQ(g_reload_calls.load(), 0);
}

TEST_F(ConsoleServerTest, TokenConsoleNeedsALogin) {
  start(true);
  auto page = client_->Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body.find(kAntiForgery), std::string::npos);
  EXPECT_NE(page->body.find(R"("login":true)"), std::string::npos);
  EXPECT_EQ(client_->Get("/api/views")->status, 401);
  EXPECT_EQ(client_->Get("/metrics")->status, 401);
  // The anti-forgery value sent here is right, so the missing session alone causes the 401.
  EXPECT_EQ(command("/api/exit")->status, 401);
  EXPECT_EQ(command("/api/login", R"({"token":"wrong"})")->status, 401);
  // The body's form is checked before the throttle: this comes within the wrong token's wait and
  // still gets 400, not 429. It does not count as a wrong token either, or the single first delay
  // below would be too short.
  EXPECT_EQ(command("/api/login", R"({"token":42})")->status, 400);

  std::this_thread::sleep_for(LoginThrottle::kFirstDelay);  // the wrong token's wait
  auto login = command("/api/login", R"({"token":"s3cret"})");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 204);
  const std::string cookie = login->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  // Keeps only the name and value, which is what a browser sends back; the attributes after the
  // semicolon are meant for the browser.
  const std::string session = cookie.substr(0, cookie.find(';'));
  for (const auto& [name, value] : login->headers) EXPECT_EQ(value.find("s3cret"), std::string::npos) << name;

  const httplib::Headers with_session = {{"Cookie", session}};
  EXPECT_EQ(client_->Get("/api/views", with_session)->status, 200);
  EXPECT_NE(client_->Get("/", with_session)->body.find(kAntiForgery), std::string::npos);
  EXPECT_EQ(command("/api/exit", "{}", with_session)->status, 204);
  EXPECT_EQ(client_->Get("/metrics", {{"Authorization", "Bearer s3cret"}})->status, 200);
  EXPECT_EQ(cookie.find("Secure"), std::string::npos);  // plain http: the browser would drop it

  // Logout ends the session on the server, not only in the browser.
  auto logout = command("/api/logout", "{}", with_session);
  ASSERT_TRUE(logout);
  EXPECT_EQ(logout->status, 204);
  EXPECT_NE(logout->get_header_value("Set-Cookie").find("Max-Age=0"), std::string::npos);
  // The client still sends the old cookie, so the refusal shows that the server has dropped the
  // session.
  EXPECT_EQ(client_->Get("/api/views", with_session)->status, 401);
  EXPECT_EQ(command("/api/logout")->status, 401);
}

// Wrong tokens make the next login from that address wait, right token or
// not; the wait is over after it has passed.
TEST_F(ConsoleServerTest, WrongTokensMakeTheNextLoginWait) {
  start(true);
  EXPECT_EQ(command("/api/login", R"({"token":"wrong"})")->status, 401);
  // The right token is refused as well while the wait lasts, so the answer gives no hint whether
  // it was right. Retry-After counts whole seconds, and the 500 ms wait is rounded up to 1.
  auto throttled = command("/api/login", R"({"token":"s3cret"})");
  ASSERT_TRUE(throttled);
  EXPECT_EQ(throttled->status, 429);
  EXPECT_EQ(throttled->get_header_value("Retry-After"), "1");
  EXPECT_FALSE(throttled->has_header("Set-Cookie"));
  std::this_thread::sleep_for(LoginThrottle::kFirstDelay);
  EXPECT_EQ(command("/api/login", R"({"token":"s3cret"})")->status, 204);
  // A count that was kept would still allow this attempt but double the next wait; the 401 shows
  // that no wait is pending after the success.
  EXPECT_EQ(command("/api/login", R"({"token":"wrong"})")->status, 401);  // a success cleared the count
}

// The channel gauges partition the channels: summed over the states they
// give tenvarix_channels, busy being only the channels just taken for a call.
TEST_F(ConsoleServerTest, MetricsPartitionTheChannelsAndNameTheCounters) {
  start();
  // Rows and summary describe the same eight channels. The summary's unk:3 splits into two INVITE
  // rows and "-1-", which is counted as "other". The parts are 3 idle, 1 ring, 1 off, 2 invite and
  // 1 other; the busy gauge of 5 is separate and not part of that sum.
  const char* states[] = {"idle/1", "idle/1", "idle/1", "INVITE/2", "INVITE/2", "-1-", "ring/0", "OFF/0"};
  for (int i = 0; i < 8; ++i) {
    const std::string ch = " " + std::to_string(i + 1);
    common::view_put_row(ViewId::kStatus, i, {ch.c_str(), "0", "", "127.0.1.1", "5060", "-", states[i], "-r-"});
  }
  common::status_bar_text(2, "total:8,idle:3,busy:5,dial:0,ring:1,listen:0,end:0,OFF:1,unk:3");
  common::metrics_count(common::Counter::kInvitesRouted);
  common::metrics_count(common::Counter::kInvitesRouted);
  common::metrics_count(common::Counter::kAllBusy);
  common::metrics_count(common::Counter::kStunDatagrams);
  common::metrics_count(common::Counter::kInvitesTooLarge);
  common::metrics_count(common::Counter::kCdrWriteFailures);
  common::metrics_count(common::Counter::kHepDropped);
  common::metrics_count(common::Counter::kFailoverMoves);
  common::metrics_count(common::Counter::kCallsAnswered);
  auto result = client_->Get("/metrics");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  const char* lines[] = {
      "tenvarix_channels 8\n",
      "the kinds partition the channels",
      "tenvarix_channels_by_state{state=\"idle\"} 3\n",
      "tenvarix_channels_by_state{state=\"dial\"} 0\n",
      "tenvarix_channels_by_state{state=\"ring\"} 1\n",
      "tenvarix_channels_by_state{state=\"listen\"} 0\n",
      "tenvarix_channels_by_state{state=\"end\"} 0\n",
      "tenvarix_channels_by_state{state=\"off\"} 1\n",
      "tenvarix_channels_by_state{state=\"invite\"} 2\n",
      "# TYPE tenvarix_channels_busy gauge\ntenvarix_channels_busy 5\n",
      "# TYPE tenvarix_build_info gauge\ntenvarix_build_info{version=\"3.43\"} 1\n",
      "# TYPE tenvarix_calls_answered_total counter\ntenvarix_calls_answered_total 1\n",
      "# TYPE tenvarix_calls_failed_total counter\ntenvarix_calls_failed_total 0\n",
      "tenvarix_channels_by_state{state=\"other\"} 1\n",
      "# TYPE tenvarix_invites_routed_total counter\ntenvarix_invites_routed_total 2\n",
      "tenvarix_all_busy_total 1\n",
      "tenvarix_cdr_lines_total 0\n",
      "# TYPE tenvarix_cdr_write_failures_total counter\ntenvarix_cdr_write_failures_total 1\n",
      "tenvarix_sms_jobs_sent_total 0\n",
      "tenvarix_datagrams_total{service=\"stun\"} 1\n",
      "tenvarix_datagrams_total{service=\"sip\"} 0\n",
      "# TYPE tenvarix_invites_refused_total counter\ntenvarix_invites_refused_total{status=\"400\"} 0\n"
      "tenvarix_invites_refused_total{status=\"513\"} 1\n",
      "# TYPE tenvarix_stun_reflections_dropped_total counter\ntenvarix_stun_reflections_dropped_total 0\n",
      "# TYPE tenvarix_hep_packets_sent_total counter\ntenvarix_hep_packets_sent_total 0\n",
      "# TYPE tenvarix_hep_packets_dropped_total counter\ntenvarix_hep_packets_dropped_total 1\n",
      "# TYPE tenvarix_failover_moves_total counter\ntenvarix_failover_moves_total 1\n",
  };
  for (const char* line : lines) EXPECT_NE(result->body.find(line), std::string::npos) << line << result->body;
  // First and last occurrence are the same: a metric with several label values must announce its
  // type only once.
  EXPECT_EQ(result->body.find("# TYPE tenvarix_datagrams_total"),
            result->body.rfind("# TYPE tenvarix_datagrams_total"));
  int64_t sum = 0;
  // The opening brace limits the search to sample lines, because a type line has a space after the
  // name. The value starts two characters after the closing brace, and stoll stops at the line's
  // end.
  const std::string series = "tenvarix_channels_by_state{";
  for (size_t at = result->body.find(series); at != std::string::npos; at = result->body.find(series, at + 1)) {
    sum += std::stoll(result->body.substr(result->body.find("} ", at) + 2));
  }
  EXPECT_EQ(sum, 8);
}

// The value of one sample line of /metrics ("name value"); -1 when absent.
int64_t metric_value(const std::string& body, const std::string& series) {
  // The line break in front and the space behind make the match a whole name, so a longer name
  // containing this one, or a type line, is not taken. Both characters are skipped before the
  // number is read.
  const size_t at = body.find("\n" + series + " ");
  return at == std::string::npos ? -1 : std::stoll(body.substr(at + series.size() + 2));
}

// Minutes on the fake clock: each closed minute of /api/charts is the
// difference of /metrics read at its two ends, and the counts since start
// are /metrics itself.
TEST_F(ConsoleServerTest, ChartMinutesAreTheDifferencesOfTheMetricsCounters) {
  constexpr int64_t kMinuteStart = 1798761600000;
  // The clock begins 15 seconds into a minute, yet the first slot must start on the full minute.
  // Slots follow the clock's minutes and not the moment of the first request.
  common::testing::FakeClock clock(kMinuteStart + 15000);
  common::chart_reset_for_test();
  start();
  // The middle minute is empty on purpose: it must appear as a slot of zeros and not be left out.
  // The columns add up to 13 routed, 8 answered, 7 all busy and 3 failed.
  struct Minute {
    int routed, answered, all_busy, failed;
  } minutes[] = {{4, 3, 1, 1}, {0, 0, 0, 0}, {9, 5, 6, 2}};
  // Ties each counter to its metric name, its member in the chart and its column in the table, so
  // one loop can count, read and compare all four.
  const struct {
    common::Counter counter;
    const char* series;
    const char* member;
    int Minute::*count;
  } counters[] = {
      {common::Counter::kInvitesRouted, "tenvarix_invites_routed_total", "routed", &Minute::routed},
      {common::Counter::kCallsAnswered, "tenvarix_calls_answered_total", "answered", &Minute::answered},
      {common::Counter::kAllBusy, "tenvarix_all_busy_total", "all_busy", &Minute::all_busy},
      {common::Counter::kCallsFailed, "tenvarix_calls_failed_total", "failed", &Minute::failed},
  };
  (void)get_json("/api/charts");
  // The readings at the minutes' borders: ends[m] is taken before minute m's counts and ends[m +
  // 1] after them, so there is one reading more than there are minutes.
  std::vector<std::string> ends = {client_->Get("/metrics")->body};
  for (size_t m = 0; m < std::size(minutes); ++m) {
    for (const auto& c : counters) {
      for (int i = 0; i < minutes[m].*c.count; ++i) common::metrics_count(c.counter);
    }
    // Moves just past the border before reading, so the request finds the minute over. The extra
    // 200 ms must not show in start_ms.
    clock.now_ms = kMinuteStart + static_cast<int64_t>(m + 1) * common::kChartMinuteMs + 200;
    (void)get_json("/api/charts");
    ends.push_back(client_->Get("/metrics")->body);
  }
  // Belongs to no closed slot but must be in the current minute, the last hour and the totals,
  // which makes 13 + 1 = 14 routed.
  common::metrics_count(common::Counter::kInvitesRouted);  // the minute in progress
  const json charts = get_json("/api/charts");
  const std::string now = client_->Get("/metrics")->body;
  ASSERT_EQ(charts["minutes"].size(), std::size(minutes)) << charts;
  for (size_t m = 0; m < std::size(minutes); ++m) {
    SCOPED_TRACE(m);
    const json& slot = charts["minutes"][m];
    EXPECT_EQ(slot["start_ms"], kMinuteStart + static_cast<int64_t>(m) * common::kChartMinuteMs);
    for (const auto& c : counters) {
      EXPECT_EQ(slot[c.member].get<int64_t>(), metric_value(ends[m + 1], c.series) - metric_value(ends[m], c.series))
          << c.member;
    }
  }
  for (const auto& c : counters) EXPECT_EQ(charts["since_start"][c.member].get<int64_t>(), metric_value(now, c.series));
  EXPECT_EQ(charts["current"]["routed"], 1);
  EXPECT_EQ(charts["last_hour"]["routed"], 14);
  // The answered share is taken of the routed calls, 8 of 14. The all-busy share is taken of
  // routed and all-busy calls together, 7 of 14 + 7 = 21.
  EXPECT_DOUBLE_EQ(charts["since_start"]["asr_percent"].get<double>(), 100.0 * 8 / 14);
  EXPECT_DOUBLE_EQ(charts["since_start"]["all_busy_percent"].get<double>(), 100.0 * 7 / 21);
}

// Before the channels are loaded every gauge is already there, at 0.
TEST_F(ConsoleServerTest, MetricsGiveEveryGaugeFromTheStart) {
  start();
  // A summary that lacks some of its parts counts as none at all: total:8 must not be taken over
  // while the other gauges stay at 0, or the parts would no longer add up.
  for (const char* summary : {"", "total:8,idle:3"}) {
    SCOPED_TRACE(summary);
    common::status_bar_text(2, summary);
    const std::string body = client_->Get("/metrics")->body;
    EXPECT_NE(body.find("tenvarix_channels 0\n"), std::string::npos) << body;
    EXPECT_NE(body.find("tenvarix_channels_busy 0\n"), std::string::npos) << body;
    for (const char* state : {"idle", "dial", "ring", "listen", "end", "off", "invite", "other"}) {
      const std::string line = std::string("tenvarix_channels_by_state{state=\"") + state + "\"} 0\n";
      EXPECT_NE(body.find(line), std::string::npos) << line << body;
    }
  }
}

TEST_F(ConsoleServerTest, TheExportsLagGaugesAreListedOnlyOnceTheExportHasSetThem) {
  start();
  common::metrics_reset_for_test();
  // Absent is not the same as 0, which would claim an export that has caught up. Not even the type
  // line may appear before a value is set.
  EXPECT_EQ(client_->Get("/metrics")->body.find("tenvarix_cdrdb_lag"), std::string::npos);
  common::metrics_set(common::Gauge::kCdrDbLagLines, 17);
  common::metrics_set(common::Gauge::kCdrDbLagSeconds, 4);
  const std::string body = client_->Get("/metrics")->body;
  EXPECT_NE(body.find("# TYPE tenvarix_cdrdb_lag_lines gauge\ntenvarix_cdrdb_lag_lines 17\n"), std::string::npos)
      << body;
  EXPECT_NE(body.find("# TYPE tenvarix_cdrdb_lag_seconds gauge\ntenvarix_cdrdb_lag_seconds 4\n"), std::string::npos)
      << body;
  common::metrics_reset_for_test();
}

// A listening socket of another program that lets others share its port
// (SO_REUSEPORT): the console must not split that port's connections with it.
class SharedPortListener {
 public:
  // port_ stays 0 if any step fails, and the test checks for that. The options are set before
  // bind, where they take effect; binding to port 0 lets the system choose, and getsockname tells
  // which port it was.
  SharedPortListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 4) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~SharedPortListener() { close(); }
  void close() {
    // The global close, not this member. The descriptor is then marked as gone, so the destructor
    // does not close a number the process may have given to something else.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

TEST_F(ConsoleServerTest, StartFromTheIniLogsItsPortOrTheBindFailure) {
  SharedPortListener other;
  const uint16_t port = other.port();
  ASSERT_NE(port, 0);
  common::testing::write_bytes(dir_.file("tenvarix.ini"), "[Console]\r\nPort=" + std::to_string(port) + "\r\n");
  // The other socket permits sharing, so this bind would succeed if the console asked for sharing
  // too, and the system would then divide the connections between them.
  EXPECT_FALSE(console_start("Tenvarix", "3.43", &placement_, fake_exit, fake_test_entry));
  EXPECT_EQ(common::view_cell(ViewId::kLog, common::view_row_count(ViewId::kLog) - 1, 2),
            "Console: bind (port " + std::to_string(port) + ") fail !!!");
  other.close();

  // A port taken by a running console makes the second start fail.
  ASSERT_TRUE(console_start("Tenvarix", "3.43", &placement_, fake_exit, fake_test_entry));
  EXPECT_EQ(console_server_port(), port);
  EXPECT_FALSE(console_start("Tenvarix", "3.43", &placement_, fake_exit, fake_test_entry));
  // The last two lines belong to the two starts: first the success of the running console, then
  // the failure of the second attempt. The fatal check keeps rows - 2 from going negative.
  const int rows = common::view_row_count(ViewId::kLog);
  ASSERT_GE(rows, 2);
  EXPECT_EQ(common::view_cell(ViewId::kLog, rows - 2, 2), "Start Console (port " + std::to_string(port) + ")");
  EXPECT_EQ(common::view_cell(ViewId::kLog, rows - 1, 2), "Console: bind (port " + std::to_string(port) + ") fail !!!");
  console_stop();

  // Each start reads the INI again, so rewriting the file is enough to set up the next case. A
  // console switched off returns false just like one that fails.
  common::testing::write_bytes(dir_.file("tenvarix.ini"), "[Console]\r\nActive=0\r\n");
  EXPECT_FALSE(console_start("Tenvarix", "3.43", &placement_, fake_exit, fake_test_entry));
  common::testing::write_bytes(dir_.file("tenvarix.ini"), "[Console]\r\nIP=0.0.0.0\r\n");
  EXPECT_FALSE(console_start("Tenvarix", "3.43", &placement_, fake_exit, fake_test_entry));
  EXPECT_EQ(common::view_cell(ViewId::kLog, common::view_row_count(ViewId::kLog) - 1, 2),
            "Console: Token required for IP 0.0.0.0 !!!");

  // A proxy opens even a loopback console to the network: it needs the token,
  // and PublicUrl must be an https URL.
  struct Case {
    const char* ini;
    const char* log;
  } refused[] = {
      {"[Console]\r\nPublicUrl=https://console.site\r\n",
       "Console: Token required for PublicUrl https://console.site !!!"},
      {"[Console]\r\nPublicUrl=http://console.site\r\nToken=s3cret\r\n",
       "Console: PublicUrl http://console.site is no https URL !!!"},
  };
  // The first case lacks a token, the second has one but a plain http URL. The reason is read from
  // the last log line, since the return value is the same for both.
  for (const Case& c : refused) {
    SCOPED_TRACE(c.ini);
    common::testing::write_bytes(dir_.file("tenvarix.ini"), c.ini);
    EXPECT_FALSE(console_start("Tenvarix", "3.43", &placement_, fake_exit, fake_test_entry));
    EXPECT_EQ(common::view_cell(ViewId::kLog, common::view_row_count(ViewId::kLog) - 1, 2), c.log);
  }
}

// Through the proxy's origin the login works and its cookie is Secure; the
// console's own plain origin is refused.
TEST_F(ConsoleServerTest, PublicUrlAcceptsTheProxysOriginAndMakesTheCookieSecure) {
  start();  // for a free port, closed again at once
  const uint16_t port = port_;
  console_server_stop();
  // The public URL ends in a slash, which an Origin header does not have, so the login below works
  // only if the URL is reduced to its origin.
  common::testing::write_bytes(
      dir_.file("tenvarix.ini"),
      "[Console]\r\nPort=" + std::to_string(port) + "\r\nPublicUrl=https://127.0.0.1:9443/\r\nToken=s3cret\r\n");
  ASSERT_TRUE(console_start("Tenvarix", "3.43", &placement_, fake_exit, fake_test_entry));
  port_ = console_server_port();
  client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
  // command() sends the console's own plain origin by default. The next login succeeds at once,
  // without a throttle wait, so a request refused for its origin does not count as a wrong token.
  EXPECT_EQ(command("/api/login", R"({"token":"s3cret"})")->status, 403);
  auto login = command("/api/login", R"({"token":"s3cret"})", {{"Origin", "https://127.0.0.1:9443"}});
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 204);
  EXPECT_NE(login->get_header_value("Set-Cookie").find("; Secure"), std::string::npos);
  // The client does not keep cookies by itself, so this request comes without a session and stays
  // refused after the login.
  EXPECT_EQ(client_->Get("/api/views")->status, 401);
}

}  // namespace
}  // namespace tenvarix::console
