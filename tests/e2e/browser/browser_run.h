// The browser suite's driver (browser/console_test.mjs under node, headless
// Chromium by playwright-core) run from a GoogleTest, and what it needs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tenvarix::console {

// The full path of an executable on PATH, or empty.
std::string on_path(const std::string& name);
// Empty when node, chromium and the suite's npm packages are there; else what is missing.
std::string browser_suite_missing();
uint16_t free_tcp_port();
// Runs the script with `arguments`, its output in `log`, and gives its one
// line of findings ({"ok": false} when it printed none); a run that does not
// end within `timeout_ms` or ends with a failure status fails the test.
nlohmann::json run_browser(const std::vector<std::string>& arguments, const std::string& cwd, const std::string& log,
                           int timeout_ms);

}  // namespace tenvarix::console
