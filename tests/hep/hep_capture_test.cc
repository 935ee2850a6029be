// The capture in this process: a socket in the SIP socket's place, a
// loopback collector that reads what the sender thread sends, [Hep] in a
// scratch INI.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "common/clock.h"
#include "common/metrics.h"
#include "common/test_support.h"
#include "common/udp_socket.h"
#include "common/views.h"
#include "hep/hep_capture.h"
#include "hep/hep_queue.h"
#include "hep_decoder.h"
#include "hep_test_addr.h"

namespace tenvarix::hep::test {
namespace {

constexpr int kWaitMs = 1000;
// Spent in full whenever nothing comes, hence shorter than kWaitMs; it bounds how late a stray
// packet may be and still be noticed.
constexpr int kSilenceMs = 300;
constexpr int64_t kPinnedUtcMs = 1797634036123;

int64_t pinned_utc() { return kPinnedUtcMs; }
const common::ClockHooks kPinnedClock{nullptr, pinned_utc, nullptr};

// The sockets bind to port 0 and the kernel picks a free one, so the real port has to be asked
// for. It is returned in host byte order.
uint16_t bound_port(const common::UdpSocket& s) {
  common::SockAddr a{};
  socklen_t size = sizeof a;
  getsockname(s.fd(), reinterpret_cast<sockaddr*>(&a), &size);
  return ntohs(a.sin_port);
}

// Puts the cells of all the view's rows into one flat list; the row boundaries are lost, so
// callers compare or search cells alone.
std::vector<std::string> view_cells(common::ViewId view) {
  std::vector<std::string> cells;
  for (const auto& row : common::view_changes_since(view, 0).rows) {
    cells.insert(cells.end(), row.cells.begin(), row.cells.end());
  }
  return cells;
}

// Views and metrics belong to the process, and the cases compare exact counts and cells, so both
// are reset before each case.
class HepCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::views_reset_for_test();
    common::metrics_reset_for_test();
    ASSERT_TRUE(sip_.open());
    ASSERT_TRUE(sip_.bind("127.0.0.1", 0));
    ASSERT_TRUE(collector_.open());
    ASSERT_TRUE(collector_.bind("127.0.0.1", 0));
    (void)collector_.set_receive_buffer(common::kServiceReceiveBuffer);
  }
  // Needs the collector already bound, since its port goes into the text. What is passed as `more`
  // follows directly and so still belongs to [Hep].
  std::string hep_lines(const std::string& more = "") const {
    return "[Hep]\r\nActive=1\r\nIP=127.0.0.1\r\nPort=" + std::to_string(bound_port(collector_)) + "\r\n" + more;
  }
  // The next packet at the collector, read strictly; false when none came.
  bool next_packet(HepPacket& packet, int wait_ms = kWaitMs) {
    const common::UdpSocket* sockets[1] = {&collector_};
    if (common::wait_readable(sockets, 1, wait_ms) != 0) return false;
    uint8_t buffer[8192];
    const int n = collector_.receive(buffer, sizeof buffer, nullptr);
    if (n <= 0) return false;
    const std::string fault = hep_decode_strict(buffer, static_cast<size_t>(n), packet);
    // A malformed packet fails the test and also returns false, so no caller goes on to use its
    // fields or count it.
    EXPECT_EQ(fault, "");
    return fault.empty();
  }

  common::UdpSocket sip_;
  common::UdpSocket collector_;
};

TEST_F(HepCaptureTest, EachDatagramBecomesOnePacketWithTheWireAddresses) {
  common::testing::ScratchIni ini(hep_lines("CaptureId=7\r\nPassword=hep-pw\r\n"));
  common::set_clock_hooks(&kPinnedClock);
  const std::string invite = "INVITE sip:5551234@127.0.0.1 SIP/2.0\r\n\r\n";
  const std::string trying = "SIP/2.0 100 Trying\r\n\r\n";
  {
    // The session ends with this block, before the clock hook is removed and the counters are
    // read.
    const HepSession session = hep_session_start(sip_);
    hep_capture_received(invite.data(), invite.size(), sock_addr("127.0.2.1", 5070));
    hep_capture_sent(trying.data(), trying.size(), sock_addr("127.0.2.1", 5070));
  }
  common::set_clock_hooks(nullptr);
  const uint16_t sip_port = bound_port(sip_);
  const struct {
    uint32_t source_ip;
    uint16_t source_port;
    uint32_t destination_ip;
    uint16_t destination_port;
    const std::string& payload;
  } expected[] = {{0x7f000201, 5070, 0x7f000001, sip_port, invite}, {0x7f000001, sip_port, 0x7f000201, 5070, trying}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.payload);
    HepPacket p;
    ASSERT_TRUE(next_packet(p));
    EXPECT_EQ(p.source_ip, e.source_ip);
    EXPECT_EQ(p.source_port, e.source_port);
    EXPECT_EQ(p.destination_ip, e.destination_ip);
    EXPECT_EQ(p.destination_port, e.destination_port);
    EXPECT_EQ(p.payload, e.payload);
    EXPECT_EQ(p.capture_id, 7u);
    EXPECT_EQ(p.auth_key, "hep-pw");
    // The pinned 1797634036123 ms split into 1797634036 whole seconds and 123 ms, which is 123000
    // microseconds.
    EXPECT_EQ(p.seconds, 1797634036u);
    EXPECT_EQ(p.micros, 123000u);
  }
  EXPECT_EQ(common::metrics_value(common::Counter::kHepSent), 2u);
  EXPECT_EQ(common::metrics_value(common::Counter::kHepDropped), 0u);
}

// The section leaves CaptureId out, so 2001 must appear in the packet, in the set view and in the
// INI, where the missing key is filled in.
TEST_F(HepCaptureTest, DefaultsAndAMaskedPasswordInTheSetView) {
  common::testing::ScratchIni ini(hep_lines("Password=hep-pw\r\n"));
  {
    const HepSession session = hep_session_start(sip_);
    const std::string text = "OPTIONS sip:x SIP/2.0\r\n\r\n";
    hep_capture_received(text.data(), text.size(), sock_addr("127.0.2.1", 5070));
    HepPacket p;
    ASSERT_TRUE(next_packet(p));
    EXPECT_EQ(p.capture_id, 2001u);
  }
  const std::vector<std::string> set = view_cells(common::ViewId::kSet);
  // Six rows of three cells, section, key and value; the last row is blank.
  const std::vector<std::string> expected = {
      "[Hep]", "Active",    "1",    "", "IP",       "127.0.0.1", "", "Port", std::to_string(bound_port(collector_)),
      "",      "CaptureId", "2001", "", "Password", "********",  "", "",     ""};
  EXPECT_EQ(set, expected);
  for (const std::string& cell : view_cells(common::ViewId::kLog)) EXPECT_EQ(cell.find("hep-pw"), std::string::npos);
  // The collector needs the password itself: the INI keeps it as written.
  EXPECT_NE(ini.ini_text().find("Password=hep-pw"), std::string::npos);
  EXPECT_NE(ini.ini_text().find("CaptureId=2001"), std::string::npos);
}

TEST_F(HepCaptureTest, WithoutTheSectionNothingIsSentAndNothingLogged) {
  for (const char* lines : {"", "[Hep]\r\nActive=0\r\n"}) {
    SCOPED_TRACE(lines);
    // SetUp runs once for both rows of this loop, so the log is emptied here for the second one.
    common::views_reset_for_test();
    // The collector's port stands under [Other], so a Port read from the wrong section would not
    // go unnoticed. With no [Hep] at all, the section is expected to be written with Active=0.
    common::testing::ScratchIni ini(std::string(lines) + "[Other]\r\nPort=" + std::to_string(bound_port(collector_)) +
                                    "\r\n");
    {
      const HepSession session = hep_session_start(sip_);
      const std::string text = "OPTIONS sip:x SIP/2.0\r\n\r\n";
      hep_capture_received(text.data(), text.size(), sock_addr("127.0.2.1", 5070));
      hep_capture_sent(text.data(), text.size(), sock_addr("127.0.2.1", 5070));
    }
    HepPacket p;
    EXPECT_FALSE(next_packet(p, kSilenceMs));
    EXPECT_TRUE(view_cells(common::ViewId::kLog).empty());
    EXPECT_NE(ini.ini_text().find("[Hep]\r\nActive=0\r\n"), std::string::npos) << ini.ini_text();
  }
}

TEST_F(HepCaptureTest, EveryDatagramOfABurstIsSentOrCountedAsDropped) {
  common::testing::ScratchIni ini(hep_lines());
  // Three times the queue's places, so the sender thread can fall behind. How many are dropped
  // depends on timing, so only the sum of sent and dropped is fixed.
  constexpr int kBurst = 3 * static_cast<int>(kHepQueueSlots);
  const std::string text(400, 'b');
  {
    const HepSession session = hep_session_start(sip_);
    for (int i = 0; i < kBurst; ++i) hep_capture_sent(text.data(), text.size(), sock_addr("127.0.1.1", 5060));
  }
  // Read after the session has ended, when no datagram may still be queued and uncounted;
  // otherwise the sum would fall short.
  const uint64_t sent = common::metrics_value(common::Counter::kHepSent);
  EXPECT_EQ(sent + common::metrics_value(common::Counter::kHepDropped), static_cast<uint64_t>(kBurst));
  uint64_t received = 0;
  HepPacket p;
  while (next_packet(p, kSilenceMs)) ++received;
  // Reading starts only after the whole burst, so the packets wait in the collector's socket
  // buffer. SetUp asks for a larger one for that reason: a packet lost there would count as sent
  // but not as received.
  EXPECT_EQ(received, sent);
}

}  // namespace
}  // namespace tenvarix::hep::test
