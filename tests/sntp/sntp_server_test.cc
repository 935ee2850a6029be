/*
 * Checks the SNTP server at two levels. The reply tests call sntp_build_reply directly under a
 * hooked wall clock, so that every byte of an answer can be predicted; two further tests check the
 * conversion from UTC milliseconds to NTP time by itself. The server tests run the thread body
 * through SntpServerRunner with a given INI section, then look at the settings rows, the log, the
 * INI written back and real datagrams on loopback. Views and clock hooks are process-wide, so the
 * fixtures reset them around each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/udp_socket.h"
#include "sntp/sntp_reply.h"
#include "sntp_test_env.h"

namespace tenvarix::sntp::test {
namespace {

using Bytes = std::vector<uint8_t>;

// 2026-12-17 12:00:00 UTC.
constexpr int64_t kDec17NoonUtcMs = 1797508800000;
// Unix seconds plus the 2208988800 seconds from 1900 to 1970: 1797508800 + 2208988800 =
// 4006497600.
constexpr uint32_t kDec17NoonNtp = 0xEECE4D40;

common::SockAddr sender(const char* ip, uint16_t port) {
  common::SockAddr a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

// Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 0x80 or more,
// such as the 0xEE of current dates, would shift into the sign bit.
uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Needs neither thread nor socket: the request bytes go in, and the reply length comes back, 0
// meaning no answer. The clock stands at noon until a test stores another time.
class SntpReplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::views_reset_for_test();
    PinnedWallClock::utc_ms.store(kDec17NoonUtcMs);
    common::set_clock_hooks(PinnedWallClock::hooks());
  }
  // The hooks must not outlive the test, or later tests in the same process would run on the
  // pinned time.
  void TearDown() override { common::set_clock_hooks(nullptr); }

  size_t build(const Bytes& request, uint8_t (&reply)[kSntpPacketSize],
               const SntpReplySettings& settings = SntpReplySettings{}) {
    return sntp_build_reply(request.data(), request.size(), sender("127.0.0.5", 1123), settings, reply);
  }
};

// The version-1 reply at kDec17NoonUtcMs: the server byte and the same whole
// second in every timestamp.
Bytes version1_reply_at_noon() {
  // Bytes not set below stay zero: stratum, poll, precision, root fields, reference id and the
  // fraction half of each timestamp.
  Bytes expected(48, 0);
  // 0x0C is 00 001 100 in bits: leap 0, version 1, mode 4 (server).
  expected[0] = 0x0C;
  // Offsets of the reference, originate, receive and transmit timestamps; the seconds take the
  // first four bytes of each.
  for (size_t offset : {16, 24, 32, 40}) {
    expected[offset] = 0xEE;
    expected[offset + 1] = 0xCE;
    expected[offset + 2] = 0x4D;
    expected[offset + 3] = 0x40;
  }
  return expected;
}

// The first byte holds leap (2 bits), version (3) and mode (3). 0x0B is version 1 client, 0x1B
// version 3, 0x23 version 4, and 0x0C version 1 but server mode. A 60-byte request is accepted,
// yet its reply is still 48 bytes.
TEST_F(SntpReplyTest, OnlyVersionOneClientRequestsOf48BytesOrMore) {
  const struct {
    uint8_t first;
    size_t size;
    size_t reply;
  } cases[] = {{0x0B, 48, 48}, {0x1B, 48, 0}, {0x23, 48, 0}, {0x0B, 47, 0}, {0x0B, 60, 48}, {0x0C, 48, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int{c.first} << std::dec << " size " << c.size);
    common::views_reset_for_test();
    Bytes request(c.size, 0xEE);
    request[0] = c.first;
    uint8_t reply[kSntpPacketSize];
    EXPECT_EQ(build(request, reply), c.reply);
    // A refused request leaves no log row either.
    EXPECT_EQ(view_rows(common::ViewId::kLog).size(), c.reply > 0 ? 1u : 0u);
  }
}

TEST_F(SntpReplyTest, EveryTimestampIsTheWholeSecondSince1900) {
  PinnedWallClock::utc_ms.store(kDec17NoonUtcMs + 999);  // the fraction is dropped
  // The filler differs from the zeros expected in the reply, so a request byte copied into it
  // would show up in the comparison.
  Bytes request(48, 0x55);
  request[0] = 0x0B;
  uint8_t reply[kSntpPacketSize];
  ASSERT_EQ(build(request, reply), 48u);
  EXPECT_EQ(Bytes(reply, reply + 48), version1_reply_at_noon());
  // Ties the byte-wise expectation to the constant, so a slip in either one is noticed.
  EXPECT_EQ(be32(reply + 40), kDec17NoonNtp);
  const auto log = view_rows(common::ViewId::kLog);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0][2], "SNTP Server: from 127.0.0.5:1123.");
}

// The readings at +10 ms and +990 ms fall in the same second, and version 1 replies carry neither
// fractions nor anything taken from the request.
TEST_F(SntpReplyTest, TwoRequestsInOneSecondGetIdenticalReplies) {
  Bytes request(48, 0);
  request[0] = 0x0B;
  uint8_t first[kSntpPacketSize];
  uint8_t second[kSntpPacketSize];
  PinnedWallClock::utc_ms.store(kDec17NoonUtcMs + 10);
  ASSERT_EQ(build(request, first), 48u);
  request[40] = 0x77;  // a different transmit time of the client changes nothing
  PinnedWallClock::utc_ms.store(kDec17NoonUtcMs + 990);
  ASSERT_EQ(build(request, second), 48u);
  EXPECT_EQ(memcmp(first, second, kSntpPacketSize), 0);
}

// The standard answer must leave the devices' version-1 exchange exactly as it
// was, and without it switched on nothing else may be answered.
TEST_F(SntpReplyTest, VersionOneBytesAreTheSameWhateverTheStandardSetting) {
  // Each request is built twice, with standard answers off and on, and each outcome has its own
  // flag. 0xE3 is 0x23 with both leap bits set, and the 68-byte case is 48 bytes plus a 20-byte
  // MAC. Versions 2 and 5 and modes other than client stay unanswered in both runs.
  const struct {
    const char* name;
    uint8_t first;
    size_t size;
    bool answered_by_default;
    bool answered_by_standard;
  } cases[] = {
      {"version 1 client", 0x0B, 48, true, true},
      {"version 1 client, 60 bytes", 0x0B, 60, true, true},
      {"version 3 client", 0x1B, 48, false, true},
      {"version 4 client", 0x23, 48, false, true},
      {"version 4 client, unsynchronised", 0xE3, 48, false, true},
      {"version 4 client with a MAC", 0x23, 68, false, true},
      {"version 4 client, 47 bytes", 0x23, 47, false, false},
      {"version 2 client", 0x13, 48, false, false},
      {"version 5 client", 0x2B, 48, false, false},
      {"version 4 symmetric active", 0x21, 48, false, false},
      {"version 4 server", 0x24, 48, false, false},
      {"version 4 broadcast", 0x25, 48, false, false},
  };
  const SntpReplySettings standard{true, 2};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes request(c.size, 0x31);
    request[0] = c.first;
    uint8_t by_default[kSntpPacketSize];
    uint8_t by_standard[kSntpPacketSize];
    common::views_reset_for_test();
    ASSERT_EQ(build(request, by_default), c.answered_by_default ? 48u : 0u);
    EXPECT_EQ(view_rows(common::ViewId::kLog).size(), c.answered_by_default ? 1u : 0u);
    if (c.answered_by_default) {
      EXPECT_EQ(Bytes(by_default, by_default + 48), version1_reply_at_noon());
    }
    // Clears the row of the first build, so that the count below belongs to the second build
    // alone.
    common::views_reset_for_test();
    ASSERT_EQ(build(request, by_standard, standard), c.answered_by_standard ? 48u : 0u);
    EXPECT_EQ(view_rows(common::ViewId::kLog).size(), c.answered_by_standard ? 1u : 0u);
    // Stratum 2 is configured for this build, but a version 1 reply must still match byte for
    // byte, with its stratum byte at 0.
    if (c.first == 0x0B) {
      EXPECT_EQ(Bytes(by_standard, by_standard + 48), version1_reply_at_noon());
    }
  }
}

// Each read of the wall clock moves it on by 3 ms, so that the receive time
// shows the first reading of an exchange and the transmit time the last.
struct SteppingWallClock {
  static constexpr int64_t kStepMs = 3;
  static inline std::atomic<int64_t> utc_ms{0};
  // Returns the value before the step: the first reading is exactly the stored time, and
  // afterwards utc_ms stands one step past the last reading.
  static int64_t now() { return utc_ms.fetch_add(kStepMs); }
  static const common::ClockHooks* hooks() {
    static const common::ClockHooks h{nullptr, now, nullptr};
    return &h;
  }
};

uint64_t be64(const uint8_t* p) { return (uint64_t{be32(p)} << 32) | be32(p + 4); }

// The NTP timestamp `ms` after kDec17NoonUtcMs: ms * 2^32 / 1000 rounded down
// as the fraction.
uint64_t ntp_after_noon(int64_t ms) {
  // With ms = 250 the fraction is 250 * 2^32 / 1000 = 0x40000000; with ms = 1000 the second moves
  // on by one and the fraction is 0. The cast to 64 bits must come before the shift, or the value
  // would be lost. Meant for ms of 0 or more.
  return (uint64_t{kDec17NoonNtp + static_cast<uint32_t>(ms / 1000)} << 32) | ((uint64_t(ms % 1000) << 32) / 1000);
}

TEST_F(SntpReplyTest, StandardClientsGetTheirTimesBackAndOursWithFractions) {
  // Replaces the pinned clock that SetUp installed; TearDown removes this one too.
  common::set_clock_hooks(SteppingWallClock::hooks());
  const uint64_t client_transmit = 0xEECE4D3F80000001u;  // half a second earlier, odd fraction
  // The reply keeps the client's version, sets mode 4 and clears the leap bits: 0xDB (leap 3,
  // version 3, client) becomes 0x1C. The poll value is echoed as sent, even 17. The reference id
  // depends on the stratum: stratum 1 has its own, while 2, 3 and 15 share one.
  const struct {
    const char* name;
    uint8_t first;
    uint8_t poll;
    int32_t stratum;
    uint8_t mode_byte;
    uint32_t reference_id;
    int64_t received_ms;  // after noon
  } cases[] = {
      {"version 4", 0x23, 6, 2, 0x24, 0x7F7F0100, 0},
      {"version 3", 0x1B, 10, 2, 0x1C, 0x7F7F0100, 250},
      {"version 4, leap bits of an unset client", 0xE3, 0, 2, 0x24, 0x7F7F0100, 500},
      {"version 3, leap bits of an unset client", 0xDB, 17, 3, 0x1C, 0x7F7F0100, 999},
      {"primary", 0x23, 4, 1, 0x24, 0x4C4F434C, 1},  // "LOCL"
      {"deepest stratum", 0x23, 4, 15, 0x24, 0x7F7F0100, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    common::views_reset_for_test();
    Bytes request(48, 0xC3);  // whatever the client fills in, only its transmit time returns
    request[0] = c.first;
    request[2] = c.poll;
    // Writes the transmit time in network order: i = 0 takes the top byte (shift 56), i = 7 the
    // lowest (shift 0).
    for (int i = 0; i < 8; ++i) request[40 + i] = static_cast<uint8_t>(client_transmit >> (56 - 8 * i));
    SteppingWallClock::utc_ms.store(kDec17NoonUtcMs + c.received_ms);
    uint8_t reply[kSntpPacketSize];
    ASSERT_EQ(build(request, reply, SntpReplySettings{true, c.stratum}), 48u);

    EXPECT_EQ(reply[0], c.mode_byte);
    EXPECT_EQ(reply[1], c.stratum);
    EXPECT_EQ(reply[2], c.poll);
    EXPECT_EQ(static_cast<int8_t>(reply[3]), -10);  // 2^-10 s: the clock's millisecond step
    EXPECT_EQ(be32(reply + 4), 0u);                 // root delay
    EXPECT_EQ(be32(reply + 8), 655u);               // root dispersion, 10 ms in 16.16
    EXPECT_EQ(be32(reply + 12), c.reference_id);
    // Must come back bit for bit; the lowest bit of the fraction would not survive a conversion to
    // milliseconds and back.
    EXPECT_EQ(be64(reply + 24), client_transmit);
    // Steps back from the stored value to the last reading. If the clock is read twice from +250
    // ms, utc_ms ends at +256 and the reply was sent at +253. A further reading after the transmit
    // time is taken would break this sum.
    const int64_t sent_ms = SteppingWallClock::utc_ms.load() - SteppingWallClock::kStepMs - kDec17NoonUtcMs;
    // Demands at least two readings; one reading used for both times would make them equal.
    ASSERT_GT(sent_ms, c.received_ms);
    const uint64_t received = ntp_after_noon(c.received_ms);
    const uint64_t sent = ntp_after_noon(sent_ms);
    // In the 999 ms case these two differ in their seconds as well: any later reading is at least
    // +1002 ms, so the transmit time falls in the next second.
    EXPECT_EQ(be64(reply + 32), received);
    EXPECT_EQ(be64(reply + 40), sent);
    EXPECT_EQ(be64(reply + 16), received & 0xFFFFFFFF00000000u);  // reference: never after receipt
    const auto log = view_rows(common::ViewId::kLog);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0][2], "SNTP Server: from 127.0.0.5:1123.");
  }
}

// The 1 ms case gives 4294967.296, cut to 4294967 = 0x418937. Negative input must round towards
// the earlier second: -1 ms is second -1 plus 999 ms, whereas plain C++ division would give second
// 0 and remainder -1.
TEST(SntpTimestamp, MillisecondsBecomeFractionsOfTwoToThe32) {
  const struct {
    int64_t utc_ms;
    uint64_t ntp;
  } cases[] = {
      {0, 0x83AA7E8000000000u},    // 1970-01-01
      {500, 0x83AA7E8080000000u},  // half a second
      {1, 0x83AA7E8000418937u},    // 2^32 / 1000, rounded down
      {999, 0x83AA7E80FFBE76C8u},
      {kDec17NoonUtcMs + 250, (uint64_t{kDec17NoonNtp} << 32) | 0x40000000u},
      {-1, 0x83AA7E7FFFBE76C8u},             // before 1970: the second before, 999 ms into it
      {2085978496001, 0x0000000000418937u},  // era 1: the seconds wrap, the fraction does not
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utc_ms);
    EXPECT_EQ(ntp_timestamp(c.utc_ms), c.ntp);
  }
}

// Era 1 begins where the sum reaches 2^32: 2085978496 + 2208988800 = 4294967296, which wraps to 0
// in 32 bits. The 500 ms in the case after it are dropped.
TEST(SntpSeconds, EpochArithmetic) {
  const struct {
    int64_t utc_ms;
    uint32_t ntp;
  } cases[] = {
      {0, 2208988800u},                  // 1970-01-01
      {kDec17NoonUtcMs, kDec17NoonNtp},  // 2026-12-17 12:00:00
      {2085978496000, 0},                // 2036-02-07 06:28:16: era 1 begins
      {2085978497500, 1},
      {-1, 2208988799u},  // just before 1970 rounds down
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utc_ms);
    EXPECT_EQ(sntp_seconds_since_1900(c.utc_ms), c.ntp);
  }
}

// --- The thread body, on loopback ---------------------------------------

class SntpServerTest : public ::testing::Test {
 protected:
  // No clock hooks are set for these tests, so they check replies for length, header bytes and
  // echoed fields rather than for exact times.
  void SetUp() override { common::views_reset_for_test(); }
};

// With an empty section the body returns by itself, which is what wait_returned waits for. No IP
// row is expected because the INI names no IP.
TEST_F(SntpServerTest, OffByDefaultShowsTheRowsAndListensNowhere) {
  SntpServerRunner server("");
  ASSERT_TRUE(server.wait_returned());
  EXPECT_EQ(
      view_rows(common::ViewId::kSet),
      (std::vector<std::vector<std::string>>{
          {"[SNTP]", "Active", "0"}, {"", "Port", "123"}, {"", "Standard", "0"}, {"", "Stratum", "2"}, {"", "", ""}}));
  EXPECT_TRUE(view_rows(common::ViewId::kLog).empty());
  const std::string ini = server.ini().ini_text();
  // The defaults must also be written to the INI, so that the keys can be found and edited there.
  for (const char* line : {"Active=0", "Port=123", "Standard=0", "Stratum=2"}) {
    EXPECT_NE(ini.find(line), std::string::npos) << line << "\n" << ini;
  }
}

// Strata 1 to 15 are in range; 0, 16, -1 and abc all show as 2. Standard is not limited to 0 and
// 1: a 2 is shown as 2.
TEST_F(SntpServerTest, StandardAndStratumShownInForceAndKeptInTheFileAsRead) {
  const struct {
    const char* standard;
    const char* stratum;
    const char* standard_shown;
    const char* stratum_shown;
  } cases[] = {
      {"1", "1", "1", "1"},    {"1", "15", "1", "15"}, {"1", "0", "1", "2"}, {"2", "16", "2", "2"},
      {"abc", "-1", "0", "2"}, {"0", "abc", "0", "2"}, {"1", "3", "1", "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.standard) + " " + c.stratum);
    common::views_reset_for_test();
    SntpServerRunner server(std::string("Active=0\r\nStandard=") + c.standard + "\r\nStratum=" + c.stratum + "\r\n");
    ASSERT_TRUE(server.wait_returned());
    EXPECT_EQ(view_rows(common::ViewId::kSet),
              (std::vector<std::vector<std::string>>{{"[SNTP]", "Active", "0"},
                                                     {"", "Port", "123"},
                                                     {"", "Standard", c.standard_shown},
                                                     {"", "Stratum", c.stratum_shown},
                                                     {"", "", ""}}));
    // A non-number reads as 0 and is written back so; a stratum out of range
    // is replaced for this run only.
    const std::string ini = server.ini().ini_text();
    // Only the non-number changes in the file; out-of-range values such as 16 or -1 must be found
    // there unchanged.
    const std::string stratum_kept = std::string(c.stratum) == "abc" ? "0" : c.stratum;
    EXPECT_NE(ini.find(std::string("Standard=") + c.standard_shown), std::string::npos) << ini;
    EXPECT_NE(ini.find("Stratum=" + stratum_kept), std::string::npos) << ini;
  }
}

// Covers one value below and one above the range of 1 to 65535. Active=0 keeps the body from
// binding the substituted port 123, which on Linux normally needs extra rights.
TEST_F(SntpServerTest, PortOutOfRangeShowsOneTwoThreeAndTheFileKeepsTheValue) {
  for (const char* port : {"0", "70000"}) {
    SCOPED_TRACE(port);
    common::views_reset_for_test();
    SntpServerRunner server(std::string("Active=0\r\nIP=127.0.0.1\r\nPort=") + port + "\r\n");
    ASSERT_TRUE(server.wait_returned());
    EXPECT_EQ(view_rows(common::ViewId::kSet), (std::vector<std::vector<std::string>>{{"[SNTP]", "Active", "0"},
                                                                                      {"", "IP", "127.0.0.1"},
                                                                                      {"", "Port", "123"},
                                                                                      {"", "Standard", "0"},
                                                                                      {"", "Stratum", "2"},
                                                                                      {"", "", ""}}));
    EXPECT_NE(server.ini().ini_text().find(std::string("Port=") + port), std::string::npos);
  }
}

TEST_F(SntpServerTest, AnswersOnLoopbackUntilStopped) {
  const uint16_t port = test_port();
  SntpServerRunner server("Active=1\r\nIP=127.0.0.1\r\nPort=" + std::to_string(port) + "\r\n");
  ASSERT_TRUE(server.wait_started());
  EXPECT_TRUE(log_has_prefix("Start SNTP Server (port " + std::to_string(port) + ")"));
  common::UdpSocket client;
  ASSERT_TRUE(client.open());
  ASSERT_TRUE(client.bind("127.0.0.5", 0));
  const common::SockAddr to = sender("127.0.0.1", port);
  const struct {
    uint8_t first;
    size_t size;
    bool answered;
  } cases[] = {{0x1B, 48, false}, {0x0B, 47, false}, {0x0B, 60, true}, {0x0B, 48, true}};
  // Silence can only be shown by waiting, so the two unanswered requests cost 300 ms each; an
  // answered one returns as soon as its reply arrives, within a second at most.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.first} << " " << c.size);
    Bytes request(c.size, 0);
    request[0] = c.first;
    ASSERT_EQ(client.send_to(request.data(), request.size(), to), static_cast<int>(c.size));
    const common::UdpSocket* sockets[1] = {&client};
    const bool readable = common::wait_readable(sockets, 1, c.answered ? 1000 : 300) == 0;
    ASSERT_EQ(readable, c.answered);
    if (!readable) continue;
    // Larger than a reply, so an answer that is too long shows in the returned length instead of
    // being cut to 48.
    uint8_t reply[128];
    common::SockAddr from{};
    EXPECT_EQ(client.receive(reply, sizeof reply, &from), 48);
    EXPECT_EQ(reply[0], 0x0C);
    EXPECT_EQ(ntohs(from.sin_port), port);
  }
  server.stop();
}

TEST_F(SntpServerTest, StandardAnswersVersionFourOnLoopbackAndVersionOneAsBefore) {
  // Tests that run a live server take different offsets from test_port(): 0, 1 and 3 in these
  // tests, 2 in the chrony test. Keep a new one distinct.
  const uint16_t port = static_cast<uint16_t>(test_port() + 3);
  SntpServerRunner server("Active=1\r\nIP=127.0.0.1\r\nPort=" + std::to_string(port) +
                          "\r\nStandard=1\r\nStratum=3\r\n");
  ASSERT_TRUE(server.wait_started());
  common::UdpSocket client;
  ASSERT_TRUE(client.open());
  ASSERT_TRUE(client.bind("127.0.0.5", 0));
  const common::SockAddr to = sender("127.0.0.1", port);
  const struct {
    uint8_t first;
    uint8_t reply_first;  // 0: no answer
    uint8_t stratum;
  } cases[] = {{0x23, 0x24, 3}, {0xE3, 0x24, 3}, {0x1B, 0x1C, 3}, {0x0B, 0x0C, 0}, {0x13, 0, 0}, {0x24, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int{c.first});
    Bytes request(48, 0);
    request[0] = c.first;
    request[47] = 0x5D;  // the client's transmit time, last byte
    ASSERT_EQ(client.send_to(request.data(), request.size(), to), 48);
    const common::UdpSocket* sockets[1] = {&client};
    const bool readable = common::wait_readable(sockets, 1, c.reply_first != 0 ? 1000 : 300) == 0;
    ASSERT_EQ(readable, c.reply_first != 0);
    if (!readable) continue;
    uint8_t reply[128];
    common::SockAddr from{};
    ASSERT_EQ(client.receive(reply, sizeof reply, &from), 48);
    EXPECT_EQ(reply[0], c.reply_first);
    EXPECT_EQ(reply[1], c.stratum);
    // Bytes 40 to 47 of a standard request return at 24 to 31, so byte 47 lands at 31. Version 1
    // replies carry the server's own second there, with a zero fraction.
    if (c.first != 0x0B) {
      EXPECT_EQ(reply[31], 0x5D);  // copied into the originate time
    }
  }
  server.stop();
}

TEST_F(SntpServerTest, PortTakenLogsTheBindFailure) {
  const uint16_t port = static_cast<uint16_t>(test_port() + 1);
  common::UdpSocket holder;
  ASSERT_TRUE(holder.open());
  // The holder takes the port before the server starts and stays open to the end of the test, so
  // the server's bind has to fail.
  ASSERT_TRUE(holder.bind("127.0.0.1", port));
  SntpServerRunner server("Active=1\r\nIP=127.0.0.1\r\nPort=" + std::to_string(port) + "\r\n");
  // A failed bind ends the body without a stop request.
  ASSERT_TRUE(server.wait_returned());
  EXPECT_TRUE(log_has_prefix("SNTP Server: bind (port " + std::to_string(port) + ") fail !!!"));
  EXPECT_FALSE(log_has_prefix("Start SNTP Server"));
}

}  // namespace
}  // namespace tenvarix::sntp::test
