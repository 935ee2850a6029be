// Kamailio's dispatcher in front of several running programs, started from
// docs/examples/kamailio-dispatcher.cfg itself (its defines set on the
// command line: the listen address, the list, the probe's pace), and what
// its xlog lines say about each call and each instance.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"

namespace tenvarix::dispatcher::test {

struct DispatcherEvent {
  std::string kind;     // "to", "moved to", "down", "up"
  std::string call_id;  // empty for the instance events
  std::string target;   // "sip:host:port"
  double at_s = 0;      // wall clock seconds
};

class KamailioDispatcher {
 public:
  // Listens on host:port; `targets` ("host:port") make set 1 of its list, in
  // that order. Probes every second, leaves an instance out after two failed
  // probes, gives an instance `answer_ms` to answer a new call.
  [[nodiscard]] bool start(const e2e::TempDir& dir, const std::string& host, uint16_t port,
                           const std::vector<std::string>& targets, int answer_ms);
  std::string log() const { return process_.output(); }
  // Its "dispatch:" lines, in the order written.
  std::vector<DispatcherEvent> events() const;
  // Waits until an instance event of `kind` ("down", "up") for target has
  // been logged; its time, or 0 on time-out.
  double wait_instance(const std::string& kind, const std::string& target, int timeout_ms) const;

 private:
  e2e::Process process_;
};

}  // namespace tenvarix::dispatcher::test
