#include "browser_run.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "e2e/e2e_fixture.h"

namespace tenvarix::console {

namespace fs = std::filesystem;

const std::string kScript = std::string(TENVARIX_SOURCE_DIR) + "/tests/console/browser/console_test.mjs";
const std::string kPackages = std::string(TENVARIX_SOURCE_DIR) + "/tests/console/browser/node_modules/";

std::string on_path(const std::string& name) {
  const char* path = getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::string browser_suite_missing() {
  if (on_path("node").empty() || on_path("chromium").empty()) return "node or chromium";
  for (const char* package : {"playwright-core", "axe-core"}) {
    if (!fs::exists(kPackages + package)) return std::string(package) + " (npm ci --prefix tests/console/browser)";
  }
  return {};
}

uint16_t free_tcp_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

nlohmann::json run_browser(const std::vector<std::string>& arguments, const std::string& cwd, const std::string& log,
                           int timeout_ms) {
  e2e::Process browser;
  std::vector<std::string> argv = {on_path("node"), kScript};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  EXPECT_TRUE(browser.start(argv, cwd, log));
  int code = -1;
  EXPECT_TRUE(browser.wait_exit(timeout_ms, &code));
  const std::string output = browser.output();
  const size_t line = output.rfind("{\"ok\"");
  EXPECT_NE(line, std::string::npos) << output;
  if (line == std::string::npos) return nlohmann::json{{"ok", false}};
  nlohmann::json result = nlohmann::json::parse(output.substr(line, output.find('\n', line) - line), nullptr, false);
  EXPECT_EQ(code, 0) << output;
  return result;
}

}  // namespace tenvarix::console
