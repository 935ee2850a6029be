#include "devices/message_request.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "channels/channel_table.h"
#include "channels/site_config.h"
#include "common/bounded_copy.h"
#include "device_test_env.h"

namespace tenvarix::devices::test {
namespace {

class MessageRequestTest : public DeviceFarmTest {
 protected:
  void SetUp() override {
    DeviceFarmTest::SetUp();
    add_channels(2);
  }
  // Sends one request to channel index and returns the datagram its device got.
  std::string send_and_receive(const char* body, int index) {
    const int sent = send_message_request(body, index);
    const std::vector<Datagram> got = drain(devices_[index], 100);
    EXPECT_EQ(got.size(), 1u);
    if (got.size() != 1) return {};
    EXPECT_EQ(sent, static_cast<int>(got[0].text.size()));
    EXPECT_EQ(got[0].from.sin_port, sip_addr().sin_port);
    return got[0].text;
  }
  // The text between the first `before` and the next `after`; "" when absent.
  static std::string between(const std::string& text, const std::string& before, const std::string& after) {
    const size_t begin = text.find(before);
    if (begin == std::string::npos) return {};
    const size_t end = text.find(after, begin + before.size());
    if (end == std::string::npos) return {};
    return text.substr(begin + before.size(), end - begin - before.size());
  }
  static bool is_hex16(const std::string& s) {
    return s.size() == 16 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
  }
};

TEST_F(MessageRequestTest, ExactRequestText) {
  const char body[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abc";
  ASSERT_EQ(sizeof body - 1, 39u);
  const std::string text = send_and_receive(body, 1);
  const std::string branch = between(text, ";branch=", ";rport\r\n");
  const std::string tag = between(text, ";tag=", "\r\n");
  const std::string call_id = between(text, "\r\nCall-ID: ", "\r\n");
  ASSERT_EQ(branch.substr(0, 8), "z9hG4bK-") << text;
  ASSERT_TRUE(is_hex16(branch.substr(8))) << text;
  ASSERT_TRUE(is_hex16(tag)) << text;
  ASSERT_TRUE(is_hex16(call_id)) << text;
  const std::string target = "127.0.31.2:" + std::to_string(bound_port(devices_[1]));
  const std::string expected = "MESSAGE sip:" + target +
                               " SIP/2.0\r\n"
                               "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=" +
                               branch +
                               ";rport\r\n"
                               "From: <sip:127.0.0.1:5060>;tag=" +
                               tag +
                               "\r\n"
                               "To: <sip:" +
                               target +
                               ">\r\n"
                               "Call-ID: " +
                               call_id +
                               "\r\n"
                               "CSeq: 1 MESSAGE\r\n"
                               "Contact: <sip:127.0.0.1:5060>\r\n"
                               "Content-Type: text/plain;charset=utf-8\r\n"
                               "Max-Forwards: 70\r\n"
                               "User-Agent: Tenvarix v3.43\r\n"
                               "Content-Length: 39\r\n"
                               "\r\n" +
                               body;
  EXPECT_EQ(text, expected);
}

TEST_F(MessageRequestTest, SequenceNumberWrapsAfterOneThousand) {
  // Alternating between the channels shows that they draw from one counter: request 1000 carries
  // 1000 and request 1001 carries 1 again.
  for (int n = 1; n <= 1001; ++n) {
    const std::string text = send_and_receive("q", n % 2);
    const int expected = n <= 1000 ? n : 1;
    if (between(text, "\r\nCSeq: ", " MESSAGE\r\n") != std::to_string(expected)) {
      FAIL() << "request " << n << ":\n" << text;
    }
  }
}

TEST_F(MessageRequestTest, EveryRequestDrawsFreshIdentifiers) {
  std::set<std::string> branches, tags, call_ids;
  for (int n = 0; n < 2; ++n) {
    const std::string text = send_and_receive("q", 0);
    branches.insert(between(text, ";branch=", ";"));
    tags.insert(between(text, ";tag=", "\r\n"));
    call_ids.insert(between(text, "Call-ID: ", "\r\n"));
  }
  // A field missing from one request would be stored as "" and could still make a set of two, so
  // the empty text is ruled out first.
  EXPECT_EQ(branches.count("") + tags.count("") + call_ids.count(""), 0u);
  EXPECT_EQ(branches.size(), 2u);
  EXPECT_EQ(tags.size(), 2u);
  EXPECT_EQ(call_ids.size(), 2u);
}

TEST_F(MessageRequestTest, UnresolvableHostSendsNothing) {
  set_device_host(0, "");
  EXPECT_EQ(send_message_request("q", 0), 0);
  EXPECT_EQ(state_of(0), "addr err");
  EXPECT_TRUE(drain(devices_[0], 50).empty());
}

TEST_F(MessageRequestTest, RequestTooLongForItsBufferIsNotSent) {
  std::string host(channels::kOwnTextSize - 1, 'h');
  common::str_copy(channels::site_config().uri_host_ql, host.c_str());
  EXPECT_EQ(send_message_request("$$$KXHOST-CMD:ASK-STATE,ID=10000", 0), 0);
  EXPECT_TRUE(drain(devices_[0], 50).empty());
}

TEST(FormatMessageRequest, FillsTheBufferExactlyOrRefuses) {
  MessageRequestFields fields{
      "127.0.31.1:5060", "127.0.0.1:5060", "z9hG4bK-0123456789abcdef", "0123456789abcdef", "fedcba9876543210", 7, ""};
  char out[kMessageRequestSize];
  const size_t empty_body = format_message_request(out, fields);
  ASSERT_GT(empty_body, 0u);
  // Content-Length grows from 1 to 3 digits as the body grows; find the body
  // whose request takes exactly 1023 bytes, the most the buffer holds.
  std::string body(kMessageRequestSize - 1 - empty_body - 2, 'b');
  fields.body = body.c_str();
  ASSERT_EQ(format_message_request(out, fields), kMessageRequestSize - 1);
  EXPECT_EQ(std::string(out).substr(std::string(out).size() - body.size()), body);
  body += 'b';
  fields.body = body.c_str();
  EXPECT_EQ(format_message_request(out, fields), 0u);
  EXPECT_STREQ(out, "");
}

}  // namespace
}  // namespace tenvarix::devices::test
