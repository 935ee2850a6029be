/*
 * Runs a Prometheus server on a generated configuration and reads single values back from it.
 * Starting it writes the scrape list, picks a free port and waits until the server reports itself
 * ready; queries go to that same port, so they need a successful start first.
 */
#include "e2e/kamailio_postgres_prometheus/prometheus_server.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace tenvarix::dispatcher::test {
namespace {

std::string prometheus_binary() { return std::string(TENVARIX_SOURCE_DIR) + "/.cache/prometheus/usr/bin/prometheus"; }

}  // namespace

// Also false when the file is there but may not be executed.
bool prometheus_installed() { return access(prometheus_binary().c_str(), X_OK) == 0; }

bool PrometheusServer::start(const e2e::TempDir& dir, const std::vector<std::string>& targets) {
  const std::string folder = dir.file("prometheus");
  std::filesystem::create_directories(folder + "/data");
  std::string list;
  // Builds a quoted YAML list: two targets give 'a:1', 'b:2'.
  for (const std::string& target : targets) list += (list.empty() ? "'" : ", '") + target + "'";
  e2e::write_text_file(folder + "/prometheus.yml",
                       "global:\n  scrape_interval: 1s\n  scrape_timeout: 900ms\n"
                       "scrape_configs:\n  - job_name: tenvarix\n    static_configs:\n      - targets: [" +
                           list + "]\n");
  port_ = e2e::free_tcp_port();
  if (!process_.start(
          {prometheus_binary(), "--config.file=" + folder + "/prometheus.yml",
           "--storage.tsdb.path=" + folder + "/data", "--web.listen-address=127.0.0.1:" + std::to_string(port_)},
          folder, folder + "/out.txt")) {
    return false;
  }
  httplib::Client client("127.0.0.1", port_);
  for (int waited = 0; waited < 20000; waited += 200) {
    // No answer and an answer other than 200 both mean not ready yet; the loop tries 100 times,
    // 200 ms apart.
    if (auto ready = client.Get("/-/ready"); ready && ready->status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

std::string PrometheusServer::query(const std::string& expr) const {
  httplib::Client client("127.0.0.1", port_);
  const auto answer = client.Get("/api/v1/query", httplib::Params{{"query", expr}}, httplib::Headers{});
  if (!answer || answer->status != 200) return "";
  // Without exceptions, a malformed body comes back as a discarded value, caught below.
  const nlohmann::json body = nlohmann::json::parse(answer->body, nullptr, false);
  if (body.is_discarded() || body.value("status", "") != "success") return "";
  const nlohmann::json& result = body["data"]["result"];
  // An empty result or several series give "". A sample's value is a pair of time and text, so
  // element 1 is already a string, such as "24".
  if (!result.is_array() || result.size() != 1) return "";
  return result[0]["value"][1].get<std::string>();
}

}  // namespace tenvarix::dispatcher::test
