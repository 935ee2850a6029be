// The running program's Set and Status views, read from outside through the
// console's read API, as an operator would see them after start-up.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app_process.h"

namespace tenvarix::app::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

constexpr int kStartWaitMs = 3000;
constexpr int kShutdownLimitMs = 15000;  // a wait for the orderly exit, not a bound on its time
constexpr int kSetView = 2;
constexpr int kStatusView = 1;

Rows view_rows(uint16_t console_port, int view) {
  httplib::Client client("127.0.0.1", console_port);
  client.set_connection_timeout(2);
  client.set_read_timeout(2);
  Rows rows;
  auto answer = client.Get("/api/view/" + std::to_string(view));
  if (!answer || answer->status != 200) return rows;
  const nlohmann::json parsed = nlohmann::json::parse(answer->body, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("rows")) return rows;
  for (const auto& row : parsed["rows"]) {
    rows.push_back(row["cells"].get<std::vector<std::string>>());
  }
  return rows;
}

// The rows of `wanted`, in order, as far as they appear in `rows` from the one
// whose first cells are `label`, `item` on. The services start one per tick
// but each reads its settings on its own thread, so a slow start (a sanitizer
// build) can put the next service's rows between the SIP server's: those are
// passed over, the SIP server's own must still come in their order.
Rows ordered_rows_from(const Rows& rows, const std::string& label, const std::string& item, const Rows& wanted) {
  Rows found;
  size_t i = 0;
  while (i < rows.size() && !(rows[i].size() >= 2 && rows[i][0] == label && rows[i][1] == item)) ++i;
  for (; i < rows.size() && found.size() < wanted.size(); ++i) {
    if (rows[i] == wanted[found.size()]) found.push_back(rows[i]);
  }
  return found;
}

class AppViews : public ::testing::Test {
 protected:
  void SetUp() override {
    ini_ = app_ini(free_app_ports());
    ini_.console_port = free_tcp_port();
    ini_.extra = "[SipPort]\r\n2=5070\r\n[MobileNum]\r\n1=13900000001\r\n";
    ASSERT_EQ(access(dir_.exe().c_str(), X_OK), 0) << "no " << TENVARIX_BINARY;
    dir_.write_ini(ini_text(ini_));
    ASSERT_TRUE(process_.start(dir_.exe(), dir_.path() + "/stdout.txt"));
    ASSERT_TRUE(process_.wait_output("Start SIP Server (port " + std::to_string(ini_.ports.sip) + ")", kStartWaitMs))
        << process_.output();
  }
  void TearDown() override {
    process_.send_signal(SIGTERM);
    int code = -1;
    EXPECT_TRUE(process_.wait_exit(kShutdownLimitMs, &code));
    EXPECT_EQ(code, 0);
  }

  AppIni ini_;
  AppDir dir_;
  AppProcess process_;
};

TEST_F(AppViews, SipServerListsItsSettingsInTheSetViewInOrder) {
  const std::string port = std::to_string(ini_.ports.sip);
  const Rows expected = {
      {"[My]", "Port", port},
      {"", "SipURIex", ""},
      {"", "SipURIql", ""},
      {"", "", ""},
      {"[Info]", "Total", "2"},
      {"", "vPeerVer", "0"},
      {"", "", ""},
      {"[Replace]", "Trying", "0"},
      {"", "Contact", "0"},
      {"", "", ""},
      {"[NotifyTo]", "Active", "0"},
      {"", "URL", "127.0.0.1"},
      {"", "Port", "5040"},
      {"", "IP:Port", "127.0.0.1:5040"},
      {"", "", ""},
      {"[SmsPbx]", "Total", "0"},
  };
  const Rows rows = view_rows(ini_.console_port, kSetView);
  EXPECT_EQ(ordered_rows_from(rows, "[My]", "Port", expected), expected) << ::testing::PrintToString(rows);
}

TEST_F(AppViews, StatusViewShowsEveryChannelAndThePollersFirstState) {
  // No device answers on 127.0.1.1, so the first pass leaves "checking".
  Rows rows;
  for (int i = 0; i < 30; ++i) {
    rows = view_rows(ini_.console_port, kStatusView);
    if (rows.size() == 2 && rows[1].size() == 8 && rows[1][6] == "checking") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const Rows expected = {
      {" 1", "0", "13900000001", "127.0.1.1", "5060", "-", "checking", "-r-"},
      {" 2", "0", "", "127.0.1.1", "5070", "-", "checking", "-r-"},
  };
  EXPECT_EQ(rows, expected);
}

}  // namespace
}  // namespace tenvarix::app::testing
