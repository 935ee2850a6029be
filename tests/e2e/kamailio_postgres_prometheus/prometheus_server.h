// A real Prometheus (the set-up's unpacked copy) scraping the consoles'
// /metrics every second, asked through its HTTP API as a dashboard would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"

namespace tenvarix::dispatcher::test {

bool prometheus_installed();

class PrometheusServer {
 public:
  // Scrapes `targets` ("host:port" of each console) as job "tenvarix".
  [[nodiscard]] bool start(const e2e::TempDir& dir, const std::vector<std::string>& targets);
  // The value of an instant query whose answer is one sample; "" for an
  // error or another shape.
  std::string query(const std::string& expr) const;
  std::string log() const { return process_.output(); }

 private:
  e2e::Process process_;
  uint16_t port_ = 0;
};

}  // namespace tenvarix::dispatcher::test
