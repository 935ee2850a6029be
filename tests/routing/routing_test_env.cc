/*
 * Runs routing tests against real process-wide state instead of mocks. SetUp points the program's
 * paths at a fresh temporary directory, installs the manual clock and puts views, channel table
 * and site settings back to a known start; TearDown switches the appenders off and unbinds the
 * store before the directory goes. In between, a test writes settings, fills channels and
 * exchanges datagrams through a Peer, then reads the outcome back from view cells and from the
 * files on disk. Since that state is global, the helpers count on SetUp having run first.
 */
#include "routing/routing_test_env.h"

#include <arpa/inet.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "channels/channel_table.h"
#include "channels/site_config.h"
#include "common/app_paths.h"
#include "common/bounded_copy.h"
#include "common/config_store.h"
#include "common/file_appender.h"
#include "common/host_addresses.h"
#include "common/views.h"
#include "routing/invite_routing.h"

namespace tenvarix::routing::test {
namespace {

// Binary mode keeps CR LF as written, which verbatim trace comparisons need. A file that cannot be
// opened reads as "".
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// A missing directory gives "" through the error_code overload instead of throwing, so a test can
// expect "" when nothing was traced. Files are joined in unspecified order and subdirectories are
// not descended into.
std::string files_under(const std::string& dir) {
  std::string all;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
    all += read_all(entry.path());
  }
  return all;
}

}  // namespace

void RoutingTest::SetUp() {
  // mkdtemp overwrites the six X's in place, so it needs this writable copy.
  std::string pattern = (std::filesystem::temp_directory_path() / "tenvarix-routing-XXXXXX").string();
  dir_ = mkdtemp(pattern.data());
  common::app_paths_init((dir_ + "/tenvarix").c_str());
  common::set_clock_hooks(&ManualClock::kHooks);
  reset_views();
  common::event_log_appender().enabled = 1;
  common::sip_trace_appender().enabled = 1;
  channels::channel_table_reset_for_test();
  channels::site_config() = channels::SiteConfig{};
  set_rr_position(-1);
}

void RoutingTest::reset_views() {
  common::views_reset_for_test();
  for (common::ViewId view : {common::ViewId::kLog, common::ViewId::kStatus, common::ViewId::kSet}) {
    common::view_build(view);
  }
}

void RoutingTest::TearDown() {
  // The appenders stop and the settings store lets go of the INI file before remove_all deletes
  // what they use.
  common::event_log_appender().enabled = 0;
  common::sip_trace_appender().enabled = 0;
  common::config_bind(nullptr);
  common::set_clock_hooks(nullptr);
  channels::channel_table_reset_for_test();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void RoutingTest::write_ini(const std::string& text) {
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before config_bind gets its path.
  std::ofstream(common::app_paths().ini_path, std::ios::binary | std::ios::trunc) << text;
  common::config_bind(common::app_paths().ini_path);
}

std::string RoutingTest::read_ini() const { return read_all(common::app_paths().ini_path); }

std::string RoutingTest::log_files() const { return files_under(common::app_paths().log_dir); }

std::string RoutingTest::trace_files() const { return files_under(common::app_paths().sip_dir); }

std::vector<std::string> RoutingTest::log_messages() const {
  std::vector<std::string> messages;
  const int rows = common::view_row_count(common::ViewId::kLog);
  for (int row = 0; row < rows; ++row) messages.push_back(common::view_cell(common::ViewId::kLog, row, 2));
  return messages;
}

bool RoutingTest::logged(const std::string& message) const {
  for (const std::string& m : log_messages()) {
    // Compares the whole cell; part of a message does not match.
    if (m == message) return true;
  }
  return false;
}

std::vector<std::string> RoutingTest::set_rows() const {
  std::vector<std::string> rows;
  const int count = common::view_row_count(common::ViewId::kSet);
  for (int row = 0; row < count; ++row) {
    rows.push_back(common::view_cell(common::ViewId::kSet, row, 0) + "|" +
                   common::view_cell(common::ViewId::kSet, row, 1) + "|" +
                   common::view_cell(common::ViewId::kSet, row, 2));
  }
  return rows;
}

void RoutingTest::make_idle_channels(int count, uint16_t device_port) {
  channels::set_channel_count(count);
  char port_text[16];
  common::format_len(port_text, sizeof port_text, "%u", device_port);
  for (int i = 0; i < count; ++i) {
    char host[32];
    common::format_len(host, sizeof host, "127.0.2.%d", i + 1);
    channels::set_channel_site(i, host, port_text, "", 0);
    char call_id[32];
    common::format_len(call_id, sizeof call_id, "initial%d", i);
    channels::set_channel_call_id(i, call_id);
    const char* row[] = {"", "0", "", host, port_text, "-", "-s-", "-r-"};
    common::view_put_row(common::ViewId::kStatus, i, row, 8);
    // Needs the host and port stored by set_channel_site above.
    ASSERT_TRUE(channels::resolve_device_addr(i, nullptr));
    channels::set_channel_state(i, "idle/1");
  }
}

// Call after SetUp, which replaces the whole site configuration.
void RoutingTest::use_own_hosts() {
  channels::SiteConfig& site = channels::site_config();
  common::str_copy(site.uri_host_ex, "127.0.0.1:5060");
  common::str_copy(site.uri_host_ql, "127.0.0.1:5061");
}

bool loopback_only_network() {
  char addresses[common::kMaxHostAddresses][common::kDottedMax];
  const int count = common::host_ipv4_addresses(addresses, common::kMaxHostAddresses);
  for (int n = 0; n < count; ++n) {
    if (std::string(addresses[n]).rfind("127.", 0) != 0) return false;
  }
  return true;
}

common::SockAddr loopback_addr(const char* host, uint16_t port) {
  common::SockAddr addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  inet_pton(AF_INET, host, &addr.sin_addr);
  return addr;
}

// EXPECT is used because a fatal assertion contains a return, which a constructor does not allow.
Peer::Peer(const char* host, uint16_t port) {
  EXPECT_TRUE(socket_.open());
  EXPECT_TRUE(socket_.bind(host, port));
  socklen_t length = sizeof addr_;
  // Reads the bound address back, so with port 0 port() reports the number the system picked.
  getsockname(socket_.fd(), reinterpret_cast<sockaddr*>(&addr_), &length);
}

uint16_t Peer::port() const { return ntohs(addr_.sin_port); }

void Peer::send(const std::string& text, const common::SockAddr& to) const {
  EXPECT_EQ(socket_.send_to(text.data(), text.size(), to), static_cast<int>(text.size()));
}

// An empty datagram also returns "", but then `from` is filled in; on a time-out it stays
// untouched.
std::string Peer::receive(int timeout_ms, common::SockAddr* from) {
  const common::UdpSocket* sockets[] = {&socket_};
  if (common::wait_readable(sockets, 1, timeout_ms) != 0) return "";
  char buffer[4096];
  common::SockAddr sender{};
  const int length = socket_.receive(buffer, sizeof buffer - 1, &sender);
  if (length < 0) return "";
  if (from != nullptr) *from = sender;
  return std::string(buffer, static_cast<size_t>(length));
}

std::string sip_text(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* line : lines) {
    text += line;
    text += "\r\n";
  }
  return text + "\r\n";
}

// Two calls differ in user and Call-ID alone: branch, tag and CSeq are fixed.
std::string invite_text(const std::string& call_id, const char* user) {
  const std::string uri = std::string("INVITE sip:") + user + "@127.0.0.1:5060 SIP/2.0";
  const std::string call = "Call-ID: " + call_id;
  const std::string contact = std::string("Contact: <sip:pbx@127.0.1.1:5080>");
  return sip_text({uri.c_str(), "Via: SIP/2.0/UDP 127.0.1.1:5080;rport;branch=z9hG4bK-pbx1",
                   "From: <sip:pbx@127.0.1.1>;tag=abc", "To: <sip:100@127.0.0.1>", call.c_str(), "CSeq: 1 INVITE",
                   contact.c_str(), "Max-Forwards: 70", "Content-Length: 0"});
}

}  // namespace tenvarix::routing::test
