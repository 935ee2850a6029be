// The STUN thread body serving on two loopback ports in this process; the
// requests come from loopback peers, the answers are read as datagrams.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "channels/sip_socket.h"
#include "channels/site_config.h"
#include "common/clock.h"
#include "common/metrics.h"
#include "common/views.h"
#include "stun/stun_integrity.h"
#include "stun/stun_message.h"
#include "stun/stun_settings.h"
#include "stun_bytes.h"
#include "stun_test_env.h"

namespace tenvarix::stun::test {
namespace {

// Runs the STUN server on loopback UDP and checks what a client can observe. The fixture clears
// the views and takes a port pair, start() brings up a StunServerRunner on it, and exchange()
// sends a built request from a Peer and parses the answer. Cases that expect silence use
// client.send and a timed receive instead. The log, metrics, clock hooks, site configuration and
// server state are shared by the whole process, so tests reset the ones they read or change. The
// StunPorts and StunOwnAddress tests start no server and call the settings and address functions
// directly.
constexpr uint32_t kOwnIp = 0x7f000001;
constexpr uint32_t kClientIp = 0x7f000005;  // 127.0.0.5
// A test of silence spends this whole wait each time, so the ten datagrams of the size rule test
// cost about three seconds. A shorter wait could let a late answer pass as none.
constexpr int kSilenceMs = 300;             // how long "no answer" is waited for

class StunServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared before the server starts, because its first log rows are the "Opened" lines that
    // StartLogsBothSocketsAndPortsAndSetRows reads by index.
    common::views_reset_for_test();
    port1_ = next_port_pair();
    // Port2 is the next port up, so both ports of the pair have to be free.
    port2_ = static_cast<uint16_t>(port1_ + 1);
  }
  // The extra text is added as ini lines, each ended by \r\n, as in "ReflectPerSecond=3\r\n". The
  // ASSERT leaves only this helper: after a failed start the calling test is marked failed but
  // still runs on.
  void start(const std::string& extra_stun_lines = "") {
    server_ = std::make_unique<StunServerRunner>(port1_, port2_, extra_stun_lines);
    ASSERT_TRUE(server_->wait_started());
  }
  // Sends `request` from `client` to the given server port; the answer,
  // parsed, with the port it came from.
  bool exchange(Peer& client, const Bytes& request, uint16_t to_port, StunMessage& answer, uint16_t& from_port,
                Bytes* raw = nullptr) {
    // The result is false both when nothing arrives and when the answer does not parse. from_port
    // and raw are filled before the parse, so they are valid even for a reply that is not
    // understood. The source address is checked here for all callers, which then compare only the
    // port.
    client.send(request, loopback("127.0.0.1", to_port));
    Bytes reply;
    common::SockAddr from{};
    if (!client.receive(reply, from)) return false;
    from_port = ntohs(from.sin_port);
    EXPECT_EQ(ntohl(from.sin_addr.s_addr), kOwnIp);
    if (raw != nullptr) *raw = reply;
    return stun_parse_message(reply.data(), reply.size(), answer);
  }

  uint16_t port1_ = 0;
  uint16_t port2_ = 0;
  // Null until start() is called; the test with the same port twice never calls it and builds a
  // runner of its own.
  std::unique_ptr<StunServerRunner> server_;
};

TEST_F(StunServerTest, PlainRequestGetsEveryAddressAndTheServerName) {
  start();
  Peer client("127.0.0.5");
  StunMessage answer;
  uint16_t from_port = 0;
  ASSERT_TRUE(exchange(client, message(kBindingRequest, {}), port1_, answer, from_port));
  EXPECT_EQ(from_port, port1_);
  EXPECT_EQ(answer.message_type, kBindingResponse);
  EXPECT_EQ(Bytes(answer.transaction_id, answer.transaction_id + 16), test_transaction_id());
  ASSERT_TRUE(answer.has_mapped_address);
  EXPECT_EQ(answer.mapped_address.ip, kClientIp);
  EXPECT_EQ(answer.mapped_address.port, client.port());
  EXPECT_EQ(answer.source_address.ip, kOwnIp);
  EXPECT_EQ(answer.source_address.port, port1_);
  // The changed address differs from the source address in the port only: both sockets sit on the
  // one own address.
  EXPECT_EQ(answer.changed_address.ip, kOwnIp);
  EXPECT_EQ(answer.changed_address.port, port2_);
  ASSERT_TRUE(answer.has_server_name);
  EXPECT_EQ(answer.server_name.size, 16);
  // The text has 14 characters and two NULs bring it to 16. The explicit length keeps those NULs
  // in the expected string, which would otherwise end at the first one.
  EXPECT_EQ(std::string(answer.server_name.value, 16), std::string("Tenvarix 0.96p\0\0", 16));
  EXPECT_FALSE(answer.has_reflected_from);
  EXPECT_FALSE(answer.has_username);
  EXPECT_TRUE(log_contains("STUN: gotMessage from 127.0.0.5:" + std::to_string(client.port()) + "."));
}

// One request and what it must bring about. In the flags, 2 asks for a change of port and 4 for a
// change of address; name becomes the suffix of the test's name.
struct ChangeCase {
  const char* name;
  uint32_t flags;
  bool to_port2;           // the request goes to Port2
  bool answer_from_port2;  // the socket the answer comes from
  // Kept apart from answer_from_port2 because the two can differ: with flags 6 the datagram leaves
  // from Port1 while its SOURCE-ADDRESS names Port2.
  bool source_shows_port2;
};

class StunChangeFlags : public StunServerTest, public ::testing::WithParamInterface<ChangeCase> {};

// The port that received the request does not decide the outcome. Flags 0 sent to Port2 are
// answered from Port1, and flags 2 sent to Port2 are answered from Port2.
TEST_P(StunChangeFlags, AnswerSocketFollowsOnlyTheFlags) {
  const ChangeCase& c = GetParam();
  start();
  Peer client("127.0.0.5");
  StunMessage answer;
  uint16_t from_port = 0;
  ASSERT_TRUE(exchange(client, message(kBindingRequest, {attr(kAttrChangeRequest, u32_value(c.flags))}),
                       c.to_port2 ? port2_ : port1_, answer, from_port));
  EXPECT_EQ(from_port, c.answer_from_port2 ? port2_ : port1_);
  EXPECT_EQ(answer.source_address.port, c.source_shows_port2 ? port2_ : port1_);
  EXPECT_EQ(answer.source_address.ip, kOwnIp);
}

// Among these rows only flags of exactly 2 move the answer to the second socket. ChangeIp (4)
// stays on Port1 in both respects, since there is no second address to answer from.
INSTANTIATE_TEST_SUITE_P(Server, StunChangeFlags,
                         ::testing::Values(ChangeCase{"NoChange", 0, false, false, false},
                                           ChangeCase{"ChangePort", 2, false, true, true},
                                           ChangeCase{"ChangeIp", 4, false, false, false},
                                           ChangeCase{"ChangeBoth", 6, false, false, true},
                                           ChangeCase{"ReceivedOnPort2", 0, true, false, false},
                                           ChangeCase{"ChangePortOnPort2", 2, true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StunServerTest, ResponseAddressSendsThereAndNamesTheRequester) {
  start();
  Peer client("127.0.0.5");
  Peer elsewhere("127.0.0.9");
  client.send(message(kBindingRequest, {attr(kAttrResponseAddress, address_value(elsewhere.port(), 0x7f000009))}),
              loopback("127.0.0.1", port1_));
  Bytes reply;
  common::SockAddr from{};
  ASSERT_TRUE(elsewhere.receive(reply, from));
  StunMessage answer;
  ASSERT_TRUE(stun_parse_message(reply.data(), reply.size(), answer));
  // The mapped address still describes the requester, not the host that receives the answer.
  // REFLECTED-FROM names the requester as well, so the third host can tell who caused the
  // datagram.
  EXPECT_EQ(answer.mapped_address.ip, kClientIp);
  EXPECT_EQ(answer.mapped_address.port, client.port());
  ASSERT_TRUE(answer.has_reflected_from);
  EXPECT_EQ(answer.reflected_from.ip, kClientIp);
  EXPECT_EQ(answer.reflected_from.port, client.port());
  // The answer goes to the other address instead of the requester, not to both.
  EXPECT_FALSE(client.receive(reply, from, kSilenceMs));
}

// Answers elsewhere are bounded per second in all; the clock is the test's,
// so the second only turns when the test says so.
TEST_F(StunServerTest, AnswersElsewhereBoundedPerSecondOnTheInjectedClock) {
  // Set up before start(), so that the server counts on this clock from its first request. It
  // stands at 1000000 until the test moves it, so the first two bursts fall into the same second
  // however long they really take.
  common::testing::FakeClock clock(1000000);
  start("ReflectPerSecond=3\r\n");
  Peer client("127.0.0.5");
  Peer elsewhere("127.0.0.9");
  const Bytes reflect =
      message(kBindingRequest, {attr(kAttrResponseAddress, address_value(elsewhere.port(), 0x7f000009))});
  // Sends `n` reflected requests, then one plain exchange that the server
  // answers only after them; how many reached the third host.
  const auto burst = [&](int n) {
    for (int i = 0; i < n; ++i) client.send(reflect, loopback("127.0.0.1", port1_));
    StunMessage answer;
    uint16_t from_port = 0;
    // The plain exchange works as a barrier. Once its answer is back, the server has dealt with
    // the n requests sent before it on the same socket, so the loop below can collect with a zero
    // timeout. It also shows that a plain answer still goes out when the bound for answers
    // elsewhere is used up.
    EXPECT_TRUE(exchange(client, message(kBindingRequest, {}), port1_, answer, from_port));
    int got = 0;
    Bytes reply;
    common::SockAddr from{};
    while (elsewhere.receive(reply, from, 0)) ++got;
    return got;
  };
  // With a bound of 3, five requests give three answers, and two more in the same second give
  // none. After 1000 ms the count begins anew and both requests of the last burst get through.
  EXPECT_EQ(burst(5), 3);
  EXPECT_EQ(burst(2), 0);
  clock.now_ms += 1000;
  EXPECT_EQ(burst(2), 2);
  const std::string drop = "STUN: answer to 127.0.0.9:" + std::to_string(elsewhere.port()) +
                           " for 127.0.0.5:" + std::to_string(client.port()) + " dropped (ReflectPerSecond 3)";
  // Four answers were dropped, two in each of the first two bursts, but they fall into one second
  // and share one line. The comparison is for the whole text, so a line for another address would
  // not count.
  int lines = 0;
  for (const std::string& m : log_messages()) lines += m == drop ? 1 : 0;
  EXPECT_EQ(lines, 1);
  // The clock is local to this test while server_ belongs to the fixture and lives longer, so the
  // server is stopped while the clock still exists.
  server_->stop();
}

// A RESPONSE-ADDRESS with port 0 is treated as if it were absent: the answer returns to the
// requester and carries no REFLECTED-FROM.
TEST_F(StunServerTest, ResponseAddressWithPortZeroIsIgnored) {
  start();
  Peer client("127.0.0.5");
  StunMessage answer;
  uint16_t from_port = 0;
  ASSERT_TRUE(exchange(client, message(kBindingRequest, {attr(kAttrResponseAddress, address_value(0, 0x7f000009))}),
                       port1_, answer, from_port));
  EXPECT_EQ(answer.mapped_address.port, client.port());
  EXPECT_FALSE(answer.has_reflected_from);
}

// Unlike port 0, an address of 0 does not fall back to the requester. The port given is the
// client's own, so an answer sent back to it would be seen here.
TEST_F(StunServerTest, ResponseAddressZeroIpSuppressesTheAnswer) {
  start();
  Peer client("127.0.0.5");
  client.send(message(kBindingRequest, {attr(kAttrResponseAddress, address_value(client.port(), 0))}),
              loopback("127.0.0.1", port1_));
  Bytes reply;
  common::SockAddr from{};
  EXPECT_FALSE(client.receive(reply, from, kSilenceMs));
}

// The attribute has no value; its presence alone removes both forms of the mapped address, while
// SOURCE-ADDRESS stays in the answer.
TEST_F(StunServerTest, XorOnlyGetsNoMappedAddressOfAnyKind) {
  start();
  Peer client("127.0.0.5");
  StunMessage answer;
  uint16_t from_port = 0;
  ASSERT_TRUE(exchange(client, message(kBindingRequest, {attr(kAttrXorOnly, {})}), port1_, answer, from_port));
  EXPECT_FALSE(answer.has_mapped_address);
  EXPECT_FALSE(answer.has_xor_mapped_address);
  EXPECT_TRUE(answer.has_source_address);
}

TEST_F(StunServerTest, MappedAddressIsEchoed) {
  start();
  Peer client("127.0.0.5");
  StunMessage answer;
  uint16_t from_port = 0;
  ASSERT_TRUE(exchange(client, message(kBindingRequest, {attr(kAttrMappedAddress, address_value(99, 0x01020304))}),
                       port1_, answer, from_port));
  EXPECT_EQ(answer.mapped_address.ip, 0x01020304u);
  EXPECT_EQ(answer.mapped_address.port, 99);
}

// A name of 68 bytes brings a REFLECTED-FROM and one of 64 does not, so the limit lies between
// them. In both cases the name itself comes back unchanged.
TEST_F(StunServerTest, LongUsernameNamesReflectedFromShortOneDoesNot) {
  start();
  Peer client("127.0.0.5");
  const struct {
    size_t size;
    bool reflected;
  } cases[] = {{68, true}, {64, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string name = "7f000005";
    name.resize(c.size, 'x');
    StunMessage answer;
    uint16_t from_port = 0;
    ASSERT_TRUE(
        exchange(client, message(kBindingRequest, {attr(kAttrUsername, text_value(name))}), port1_, answer, from_port));
    EXPECT_EQ(std::string(answer.username.value, answer.username.size), name);
    EXPECT_EQ(answer.has_reflected_from != 0, c.reflected);
    if (c.reflected) {
      EXPECT_EQ(answer.reflected_from.ip, kClientIp);
      EXPECT_EQ(answer.reflected_from.port, 0);
    }
  }
}

TEST_F(StunServerTest, IntegrityWithoutUsernameGets432) {
  start();
  Peer client("127.0.0.5");
  StunMessage answer;
  uint16_t from_port = 0;
  // Twenty bytes have the size of the HMAC-SHA1 that MESSAGE-INTEGRITY carries. Their value plays
  // no part, because the missing USERNAME is what gets reported.
  ASSERT_TRUE(exchange(client, message(kBindingRequest, {attr(kAttrMessageIntegrity, Bytes(20, 1))}), port1_, answer,
                       from_port));
  EXPECT_EQ(answer.message_type, kBindingErrorResponse);
  EXPECT_EQ(Bytes(answer.transaction_id, answer.transaction_id + 16), test_transaction_id());
  // The code travels in two parts, class times 100 plus number: 4 and 32 make 432.
  EXPECT_EQ(answer.error_code.error_class, 4);
  EXPECT_EQ(answer.error_code.number, 32);
  EXPECT_STREQ(answer.error_code.reason, "No UserName and contains MessageIntegrity");
  EXPECT_TRUE(log_contains("STUN: No UserName. Send 432."));
}

TEST_F(StunServerTest, SharedSecretOverUdpGets433) {
  start();
  Peer client("127.0.0.5");
  StunMessage answer;
  uint16_t from_port = 0;
  ASSERT_TRUE(exchange(client, message(kSharedSecretRequest, {}), port1_, answer, from_port));
  // The error keeps to the kind of request: a Shared Secret request gets the Shared Secret error
  // type, not the Binding one.
  EXPECT_EQ(answer.message_type, kSharedSecretErrorResponse);
  EXPECT_EQ(answer.error_code.error_class, 4);
  EXPECT_EQ(answer.error_code.number, 33);
  EXPECT_TRUE(log_contains("STUN: Received SharedSecretRequestMsg on udp. send error 433."));
}

TEST_F(StunServerTest, DroppedDatagramsAreLoggedAndUnanswered) {
  start();
  Peer client("127.0.0.5");
  // The first two datagrams reach the parser and fail there, each with its own reason. 0x0030 lies
  // below 0x8000, the range of attributes a STUN receiver must understand, so the request is
  // refused. A null reason marks the datagram that is dropped for its size before any parsing.
  const struct {
    Bytes datagram;
    const char* reason;
  } cases[] = {
      {message(0x0003, {}), "STUN: Unknown or unsupported request"},
      {message(kBindingRequest, {attr(0x0030, {})}), "STUN: Request did not parse"},
      {Bytes(2047, 0), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.datagram.size());
    // Cleared for each case, because the gotMessage line is the same for all three and one left
    // from an earlier case would satisfy the check.
    common::views_reset_for_test();
    client.send(c.datagram, loopback("127.0.0.1", port1_));
    Bytes reply;
    common::SockAddr from{};
    EXPECT_FALSE(client.receive(reply, from, kSilenceMs));
    EXPECT_TRUE(log_contains("STUN: gotMessage from 127.0.0.5:" + std::to_string(client.port()) + "."));
    if (c.reason != nullptr) {
      EXPECT_TRUE(log_contains(c.reason));
      EXPECT_TRUE(log_contains("Failed to parse message"));
    } else {
      EXPECT_FALSE(log_contains("Failed to parse message"));
    }
  }
}

// The size rule and the log lines around it, on either port: every datagram
// that is not empty is logged and counted, a long one too, even one longer
// than the receive buffer, and only then does the rule (2047 bytes or more)
// drop it; an empty one is named and neither logged as a message nor counted.
TEST_F(StunServerTest, SizeRuleAfterTheLogLineOnEitherPort) {
  start();
  Peer client("127.0.0.5");
  const std::string got = "STUN: gotMessage from 127.0.0.5:" + std::to_string(client.port()) + ".";
  const struct {
    size_t size;
    bool to_port2;
    // The datagrams are all zeros and never parse, so the line "Failed to parse message" is the
    // sign that the size rule let one through: 2046 bytes log it, 2047 do not.
    bool reaches_the_parser;
  } cases[] = {
      {2046, false, true},  {2047, false, false}, {2048, false, false}, {2049, false, false},
      {4000, false, false}, {2046, true, true},   {2048, true, false},  {4000, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.to_port2 ? " to Port2" : " to Port1"));
    common::views_reset_for_test();
    common::metrics_reset_for_test();
    client.send(Bytes(c.size, 0), loopback("127.0.0.1", c.to_port2 ? port2_ : port1_));
    Bytes reply;
    common::SockAddr from{};
    // Besides proving silence, this wait gives the server thread time to log and count the
    // datagram before the checks below; no answer comes that could mark the moment.
    EXPECT_FALSE(client.receive(reply, from, kSilenceMs));
    EXPECT_TRUE(log_contains(got));
    EXPECT_EQ(log_contains("Failed to parse message"), c.reaches_the_parser);
    EXPECT_EQ(common::metrics_value(common::Counter::kStunDatagrams), 1u);
  }
  // UDP can carry a datagram with no payload, and receiving one returns length 0. The server must
  // go on serving afterwards, but the datagram leaves only the zero length line and the counter
  // stays at 0.
  for (const bool to_port2 : {false, true}) {
    SCOPED_TRACE(to_port2 ? "empty to Port2" : "empty to Port1");
    common::views_reset_for_test();
    common::metrics_reset_for_test();
    client.send(Bytes(), loopback("127.0.0.1", to_port2 ? port2_ : port1_));
    Bytes reply;
    common::SockAddr from{};
    EXPECT_FALSE(client.receive(reply, from, kSilenceMs));
    EXPECT_TRUE(log_contains("STUN: socket closed ? zero len."));
    EXPECT_FALSE(log_contains(got));
    EXPECT_EQ(common::metrics_value(common::Counter::kStunDatagrams), 0u);
  }
}

// The text must fit into value, as the eight-character names used here do. The struct starts
// zeroed, so bytes after the text are NUL.
StunString stun_string(const std::string& text) {
  StunString s{};
  memcpy(s.value, text.data(), text.size());
  s.size = static_cast<uint16_t>(text.size());
  return s;
}

// A Binding Request with USERNAME and a MESSAGE-INTEGRITY keyed with `key`.
Bytes signed_request(const std::string& user, const std::string& key) {
  StunMessage m{};
  m.message_type = kBindingRequest;
  memcpy(m.transaction_id, test_transaction_id().data(), 16);
  m.has_username = 1;
  m.username = stun_string(user);
  uint8_t out[kStunBufferSize];
  // The encoder returns the length it wrote, and only that part of the buffer becomes the
  // datagram.
  const size_t n = stun_encode_message(m, out, true, key);
  return Bytes(out, out + n);
}

// The one account the server knows. Without these lines its user name reads as empty, as the last
// settings test shows.
constexpr char kAccountLines[] = "TestUser=tenvarix\r\nTestPassword=s3cret-pw\r\n";

TEST_F(StunServerTest, TestAccountWithTheRightKeyGetsASignedResponse) {
  start(kAccountLines);
  Peer client("127.0.0.5");
  StunMessage answer;
  uint16_t from_port = 0;
  Bytes raw;
  ASSERT_TRUE(exchange(client, signed_request("tenvarix", "s3cret-pw"), port1_, answer, from_port, &raw));
  EXPECT_EQ(answer.message_type, kBindingResponse);
  EXPECT_STREQ(answer.username.value, "tenvarix");
  ASSERT_TRUE(answer.has_message_integrity);
  // The check runs over the raw reply, since the HMAC covers the bytes as sent and not the parsed
  // fields. It succeeds only if the server signed with the configured password.
  EXPECT_TRUE(stun_integrity_check(raw.data(), raw.size(), answer, "s3cret-pw"));
  EXPECT_TRUE(log_contains("STUN: Validating username: tenvarix"));
  EXPECT_TRUE(log_contains("STUN: Validating MessageIntegrity"));
}

// The name is known and only the key differs, so the failure comes from the integrity check and
// not from the lookup of the user.
TEST_F(StunServerTest, TestAccountWithAWrongKeyGetsAnError) {
  start(kAccountLines);
  Peer client("127.0.0.5");
  StunMessage answer;
  uint16_t from_port = 0;
  ASSERT_TRUE(exchange(client, signed_request("tenvarix", "guess"), port1_, answer, from_port));
  EXPECT_EQ(answer.message_type, kBindingErrorResponse);
  EXPECT_EQ(answer.error_code.error_class, 4);
  EXPECT_EQ(answer.error_code.number, 3);
  EXPECT_TRUE(log_contains("STUN: MessageIntegrity is bad. Sending"));
}

// The log line speaks of 430, yet the datagram sent is an ordinary Binding Response that repeats
// the name. It carries a MESSAGE-INTEGRITY, but not one made with the configured password.
TEST_F(StunServerTest, UnknownUserGetsTheBindingResponseButNoSecretSignature) {
  start(kAccountLines);
  Peer client("127.0.0.5");
  StunMessage answer;
  uint16_t from_port = 0;
  Bytes raw;
  ASSERT_TRUE(exchange(client, signed_request("mallory0", "x"), port1_, answer, from_port, &raw));
  EXPECT_EQ(answer.message_type, kBindingResponse);
  EXPECT_STREQ(answer.username.value, "mallory0");
  ASSERT_TRUE(answer.has_message_integrity);
  EXPECT_FALSE(stun_integrity_check(raw.data(), raw.size(), answer, "s3cret-pw"));
  EXPECT_TRUE(log_contains("STUN: Invalid username: mallory0 Send 430."));
}

TEST_F(StunServerTest, PasswordNeverReachesAView) {
  start(kAccountLines);
  // Reading from 0 covers all rows the start has left in the log and in the settings view. No
  // request is sent, so this is about what the start itself writes.
  for (common::ViewId view : {common::ViewId::kLog, common::ViewId::kSet}) {
    for (const auto& row : common::view_changes_since(view, 0).rows) {
      for (const std::string& cell : row.cells) EXPECT_EQ(cell.find("s3cret-pw"), std::string::npos) << cell;
    }
  }
}

TEST_F(StunServerTest, StartLogsBothSocketsAndPortsAndSetRows) {
  start();
  EXPECT_TRUE(log_contains("Start STUN server (port " + std::to_string(port1_) + ", " + std::to_string(port2_) + ")"));
  const auto set = common::view_changes_since(common::ViewId::kSet, 0).rows;
  // One row for each of the five settings and a blank one that closes the section; the section's
  // name stands only in its first row. The sizes are asserted before the rows are read by index.
  ASSERT_EQ(set.size(), 6u);
  EXPECT_EQ(set[0].cells, (std::vector<std::string>{"[Stun]", "Port1", std::to_string(port1_)}));
  EXPECT_EQ(set[1].cells, (std::vector<std::string>{"", "Port2", std::to_string(port2_)}));
  EXPECT_EQ(set[2].cells, (std::vector<std::string>{"", "ReflectPerSecond", "20"}));
  EXPECT_EQ(set[3].cells, (std::vector<std::string>{"", "Rfc5389", "0"}));
  EXPECT_EQ(set[4].cells, (std::vector<std::string>{"", "PerSourcePerSecond", "50"}));
  EXPECT_EQ(set[5].cells, (std::vector<std::string>{"", "", ""}));
  const auto logs = log_messages();
  ASSERT_GE(logs.size(), 3u);
  // rfind with position 0 tests for a prefix. The descriptor number after the equals sign differs
  // from run to run and is left out of the comparison.
  EXPECT_EQ(logs[0].rfind("Opened 127.0.0.1:" + std::to_string(port1_) + ", info.myFd=", 0), 0u) << logs[0];
  EXPECT_EQ(logs[1].rfind("Opened 127.0.0.1:" + std::to_string(port2_) + ", info.altPortFd=", 0), 0u) << logs[1];
}

TEST_F(StunServerTest, SamePortTwiceFailsWithThePortInUseText) {
  // Built directly, because start() asserts success and here the second bind has to fail on the
  // port the first socket already holds.
  StunServerRunner server(port1_, port1_);
  EXPECT_FALSE(server.wait_started());
  server.stop();
  EXPECT_TRUE(log_contains("Port " + std::to_string(port1_) + " for receiving UDP is in use"));
  EXPECT_TRUE(log_contains("STUN: Can't open 127.0.0.1:" + std::to_string(port1_)));
  // The primary socket was closed again: the port is free.
  Peer probe("127.0.0.1", port1_);
}

// Reading fills in the missing key: the default of 20 is returned and also written to the file, so
// an operator finds the key there to edit.
TEST(StunPorts, AbsentReflectPerSecondIsWrittenBackAsTwenty) {
  common::views_reset_for_test();
  ScratchIni ini("[Stun]\r\nPort1=5000\r\n");
  EXPECT_EQ(stun_read_settings().reflect_per_second, 20);
  EXPECT_NE(ini.ini_text().find("ReflectPerSecond=20"), std::string::npos) << ini.ini_text();
}

TEST(StunPorts, AbsentPerSourcePerSecondIsWrittenBackAsFifty) {
  common::views_reset_for_test();
  ScratchIni ini("[Stun]\r\nPort1=5000\r\n");
  EXPECT_EQ(stun_read_settings().per_source_per_second, 50);
  EXPECT_NE(ini.ini_text().find("PerSourcePerSecond=50"), std::string::npos) << ini.ini_text();
}

// A zero Port1 becomes 3478, and a zero Port2 becomes Port1 plus one, counted from Port1 after its
// own rule: 5000 and 0 give 5001. A Port2 that was read stays as it is, so 0 and 6000 give 3478
// and 6000.
TEST(StunPorts, ZeroRules) {
  const struct {
    uint16_t read1, read2, port1, port2;
  } cases[] = {{0, 0, 3478, 3479}, {5000, 0, 5000, 5001}, {0, 6000, 3478, 6000}, {4000, 4100, 4000, 4100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.read1);
    // Both start at 1, a value no case expects, so an output left unwritten would show.
    uint16_t port1 = 1, port2 = 1;
    stun_resolve_ports(c.read1, c.read2, port1, port2);
    EXPECT_EQ(port1, c.port1);
    EXPECT_EQ(port2, c.port2);
  }
}

// The address source is a plain function without arguments, so each case passes its text through
// this global.
const char* g_own_ip_text = "";
const char* own_ip_text() { return g_own_ip_text; }

TEST(StunOwnAddress, DottedFormsAsTheSipServerBindsThem) {
  const struct {
    const char* own_ip;
    uint32_t expected;  // host order
  } cases[] = {{"127.0.0.5", 0x7f000005}, {"127.1", 0x7f000001}, {"127.2.3", 0x7f020003}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.own_ip);
    g_own_ip_text = c.own_ip;
    stun_set_own_ip_source(own_ip_text);
    EXPECT_EQ(stun_own_address(), c.expected);
  }
  // Null puts the default source back, which reads the site configuration; the next test relies on
  // that.
  stun_set_own_ip_source(nullptr);
}

// The SIP server publishes own_ip and only then leaves "starting"; a clock
// whose third sleep does both stands in for it.
std::atomic<int> g_sleeps{0};
// Neither clock advances, so the wait for the SIP server cannot end by time running out on them,
// only by the change of state.
uint32_t fixed_tick() { return 1000; }
int64_t fixed_utc() { return 1700000000000LL; }
void sleep_then_start_sip(uint32_t) {
  if (++g_sleeps != 3) return;
  // The address is written before the state is released, so whoever sees the running state with an
  // acquire load also sees the address. In the other order a reader could find it still empty.
  std::strcpy(channels::site_config().own_ip, "127.0.0.7");
  channels::server_state().store(channels::kServerRunning, std::memory_order_release);
}
constexpr common::ClockHooks kSipStartClock{fixed_tick, fixed_utc, sleep_then_start_sip};

TEST(StunOwnAddress, SiteAddressIsReadOnlyOnceTheSipServerHasStarted) {
  channels::site_config().own_ip[0] = '\0';
  channels::server_state().store(channels::kServerStarting);
  g_sleeps = 0;
  // The hooks have to be in place before the call, since only the third sleep moves the state on;
  // without them nothing here would end the wait.
  common::set_clock_hooks(&kSipStartClock);
  stun_set_own_ip_source(nullptr);
  EXPECT_EQ(stun_own_address(), 0x7f000007u);
  // Exactly three sleeps show that the state is looked at again after each one and that the wait
  // ends as soon as it has changed.
  EXPECT_EQ(g_sleeps.load(), 3);
  common::set_clock_hooks(nullptr);
  // State and address belong to the whole process; they are put back so that later tests do not
  // find a started server at 127.0.0.7.
  channels::server_state().store(channels::kServerStarting);
  channels::site_config().own_ip[0] = '\0';
}

// The view shows the zeros from the file while the returned ports are the defaults. For
// ReflectPerSecond a written 0 is a value of its own and stays 0; only an absent key turns into
// 20.
TEST(StunPorts, ZerosInTheFileShowAsReadAndServeOnTheDefaults) {
  common::views_reset_for_test();
  ScratchIni ini("[Stun]\r\nPort1=0\r\nPort2=0\r\nReflectPerSecond=0\r\n");
  const StunSettings settings = stun_read_settings();
  EXPECT_EQ(settings.port1, 3478);
  EXPECT_EQ(settings.port2, 3479);
  EXPECT_EQ(settings.reflect_per_second, 0);
  const auto set = common::view_changes_since(common::ViewId::kSet, 0).rows;
  ASSERT_EQ(set.size(), 6u);
  EXPECT_EQ(set[0].cells[2], "0");
  EXPECT_EQ(set[1].cells[2], "0");
  EXPECT_EQ(set[2].cells[2], "0");
  EXPECT_EQ(set[3].cells[2], "0");   // Rfc5389, off when absent
  EXPECT_EQ(set[4].cells[2], "50");  // PerSourcePerSecond, absent
  EXPECT_EQ(settings.account.user[0], '\0');
}

}  // namespace
}  // namespace tenvarix::stun::test
