/*
 * Runs Kamailio as a child process and turns the lines it logs into events a test can ask for.
 * Starting it writes the target list and passes the site's values as command-line defines, then
 * holds the caller back until the log shows the UDP server. From then on the log is the only
 * source: each look at the events parses it again from its beginning, and waiting for an instance
 * repeats that look every 100 ms.
 */
#include "e2e/kamailio_postgres_prometheus/kamailio_dispatcher.h"

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "e2e/real_stacks/kamailio_proxy.h"

namespace tenvarix::dispatcher::test {

bool KamailioDispatcher::start(const e2e::TempDir& dir, const std::string& host, uint16_t port,
                               const std::vector<std::string>& targets, int answer_ms) {
  const std::string folder = dir.file("kamailio");
  std::filesystem::create_directories(folder);
  std::string list = "# setid destination flags priority attributes\n";
  for (const std::string& target : targets) list += "1 sip:" + target + " 0 0\n";
  e2e::write_text_file(folder + "/dispatcher.list", list);
  const interop::KamailioFiles files = interop::kamailio_files();
  // env sets the library path for Kamailio alone. -DD keeps it from detaching, so process_ holds
  // the running server, and -E sends its log to stderr. A start without the UDP server's line in
  // the log within the time limit counts as failed.
  return process_.start({"/usr/bin/env",
                         "LD_LIBRARY_PATH=" + files.libraries,
                         files.program,
                         "-DD",
                         "-E",
                         "-f",
                         std::string(TENVARIX_SOURCE_DIR) + "/docs/examples/kamailio-dispatcher.cfg",
                         "-A",
                         "LISTEN=udp:" + host + ":" + std::to_string(port),
                         "-A",
                         "DISPATCHER_LIST=\"" + folder + "/dispatcher.list\"",
                         "-A",
                         "MODULES=\"" + files.modules + "\"",
                         "-A",
                         "PING_SECONDS=1",
                         "-A",
                         "PING_FAILURES=2",
                         "-A",
                         "ANSWER_MS=" + std::to_string(answer_ms),
                         "-P",
                         folder + "/kamailio.pid",
                         "-Y",
                         folder,
                         "-w",
                         folder,
                         "-m",
                         "64",
                         "-M",
                         "8"},
                        dir.path(), folder + "/out.txt") &&
         e2e::wait_for_file_text(folder + "/out.txt", "INFO: <core> [core/udp_server.c", 10000);
}

std::vector<DispatcherEvent> KamailioDispatcher::events() const {
  std::vector<DispatcherEvent> out;
  std::istringstream lines(log());
  std::string line;
  // "dispatch: <call-id> to <uri> at <s.us>", "... moved to <uri> at ...",
  // "dispatch: instance down|up <uri> at ...".
  while (std::getline(lines, line)) {
    const size_t at = line.find("dispatch: ");
    const size_t time = line.rfind(" at ");
    // Lines without both marks are other log output. The last " at " is taken, so the time is what
    // ends the line; the 10 skipped below is the length of "dispatch: ".
    if (at == std::string::npos || time == std::string::npos || time < at) continue;
    std::istringstream words(line.substr(at + 10, time - at - 10));
    DispatcherEvent event;
    std::string first, second;
    words >> first >> second;
    if (first == "instance") {
      event.kind = second;
      words >> event.target;
    } else {
      event.call_id = first;
      event.kind = second;
      // This kind is two words, so its "to" is read off before the target: "abc moved to sip:h:1"
      // gives call abc, kind "moved to", target sip:h:1.
      if (second == "moved") {
        std::string to;
        words >> to;
        event.kind = "moved to";
      }
      words >> event.target;
    }
    event.at_s = std::stod(line.substr(time + 4));
    out.push_back(event);
  }
  return out;
}

double KamailioDispatcher::wait_instance(const std::string& kind, const std::string& target, int timeout_ms) const {
  for (int waited = 0; waited <= timeout_ms; waited += 100) {
    for (const DispatcherEvent& e : events()) {
      // The first match in the whole log wins, even one logged before this call, so callers
      // compare the time returned with a moment of their own.
      if (e.call_id.empty() && e.kind == kind && e.target == "sip:" + target) return e.at_s;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}

}  // namespace tenvarix::dispatcher::test
