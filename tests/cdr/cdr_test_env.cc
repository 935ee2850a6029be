/*
 * Gives each test its own temporary program directory and a controlled clock, and pushes reports
 * through the datagram handler without a socket. SetUp writes the INI, binds paths and store to
 * it, rebuilds the views, installs the clock hooks and last resets the CDR table, whose rows go
 * into the Event view. TearDown takes the hooks out before it deletes the directory. The pinned
 * times are static and atomic, shared with a server thread, so SetUp sets them afresh.
 */
#include "cdr_test_env.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cdr/cdr_datagram.h"
#include "cdr/cdr_table.h"
#include "common/app_paths.h"
#include "common/clock.h"
#include "common/config_store.h"
#include "common/views.h"

namespace tenvarix::cdr::test {

std::atomic<int64_t> CdrTestEnv::utc_ms_{kPinnedUtcMs};
std::atomic<uint32_t> CdrTestEnv::tick_ms_{0};

uint32_t CdrTestEnv::pinned_tick() {
  // 0 means not pinned: the monotonic clock in milliseconds is used then, cut to 32 bits, so it
  // wraps after about 49.7 days.
  const uint32_t pinned = tick_ms_.load();
  if (pinned != 0) return pinned;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void CdrTestEnv::SetUp() {
  setenv("TZ", "UTC0", 1);
  tzset();
  char pattern[] = "/tmp/tenvarix_cdr_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  dir_ = pattern;
  // No such file is created here; the path just tells app_paths_init which directory to use.
  const std::string exe = dir_ + "/tenvarix";
  { std::ofstream(dir_ + "/tenvarix.ini", std::ios::binary) << ini_text(); }
  common::app_paths_init(exe.c_str());
  common::config_bind(common::app_paths().ini_path);
  common::views_reset_for_test();
  for (common::ViewId view : {common::ViewId::kLog, common::ViewId::kSet, common::ViewId::kEvent}) {
    common::view_build(view);
  }
  utc_ms_.store(kPinnedUtcMs);
  tick_ms_.store(0);
  // Static, so that the pointer handed to the clock stays valid after SetUp returns.
  static const common::ClockHooks hooks{&CdrTestEnv::pinned_tick, &CdrTestEnv::pinned_utc, nullptr};
  common::set_clock_hooks(&hooks);
  cdr_reset_table();
}

void CdrTestEnv::TearDown() {
  common::set_clock_hooks(nullptr);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string CdrTestEnv::cdr_file(const char* name) const {
  return read_file(std::string(common::app_paths().cdr_dir) + "/" + name);
}

std::string CdrTestEnv::feed(const std::string& body) {
  const std::string text = kCdrPrefix + body;
  char reply[kCdrReplySize];
  const size_t n = cdr_handle_datagram(reply, text.c_str());
  return std::string(reply, n);
}

}  // namespace tenvarix::cdr::test
