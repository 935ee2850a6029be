#include "sipmsg/sip_uri.h"

#include <gtest/gtest.h>

#include <string>

#include "sipmsg/ip_address.h"

namespace tenvarix::sipmsg {
namespace {

TEST(SipUri, HostPortOfValuesAndUris) {
  const struct {
    const char* value;
    const char* uri;        // value_uri
    const char* host_port;  // uri_host_port of that
    const char* address;    // uri_address, nullptr for none
  } cases[] = {
      {"<sip:127.0.0.1:5061;lr>", "sip:127.0.0.1:5061;lr", "127.0.0.1:5061", "127.0.0.1:5061"},
      {"\"A, B\" <sip:pbx;x@127.0.1.1;transport=udp?h=v>;expires=60", "sip:pbx;x@127.0.1.1;transport=udp?h=v",
       "127.0.1.1", "127.0.1.1:5060"},
      {" sip:pbx@127.0.1.1:5080;expires=60", "sip:pbx@127.0.1.1:5080", "127.0.1.1:5080", "127.0.1.1:5080"},
      {"SIPS:proxy.invalid:5071", "SIPS:proxy.invalid:5071", "proxy.invalid:5071", nullptr},
      {"<tel:+4940123>", "tel:+4940123", "", nullptr},
      {"<sip:127.0.0.1:99999;lr>", "sip:127.0.0.1:99999;lr", "127.0.0.1:99999", nullptr},
      {"<sip:127.0.0.1;lr", "", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string_view uri = value_uri(c.value);
    EXPECT_EQ(uri, c.uri);
    EXPECT_EQ(uri_host_port(uri), c.host_port);
    common::SockAddr addr{};
    ASSERT_EQ(uri_address(uri, addr), c.address != nullptr);
    if (c.address == nullptr) continue;
    char text[kIpPortTextSize];
    EXPECT_STREQ(sockaddr_text(text, sizeof text, addr), c.address);
  }
}

TEST(SipUri, NamesHostWithTheDefaultPortOnEitherSide) {
  const struct {
    const char* uri;
    const char* host_port;
    bool names;
  } cases[] = {
      {"sip:127.0.0.1:5061;lr", "127.0.0.1:5061", true},
      {"sip:pbx@127.0.0.1;transport=udp", "127.0.0.1:5060", true},
      {"sip:127.0.0.1:5060", "127.0.0.1", true},
      {"sip:GW.Example", "gw.example:5060", true},
      {"sip:127.0.0.1:5062", "127.0.0.1:5061", false},
      {"sip:127.0.0.11:5061", "127.0.0.1:5061", false},
      {"sip:127.0.0.1@127.0.9.9:5061", "127.0.0.1:5061", false},
      {"tel:127.0.0.1", "127.0.0.1", false},
      {"", "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.uri) + " / " + c.host_port);
    EXPECT_EQ(uri_names_host(c.uri, c.host_port), c.names);
  }
}

TEST(SipUri, RequestUriIsReadAndReplacedWhole) {
  const struct {
    const char* message;
    const char* uri;       // request_uri
    const char* replaced;  // with "sip:new@127.0.1.1:5080;ob", nullptr when refused
  } cases[] = {
      {"BYE sip:pbx@127.0.0.1:5061;transport=udp SIP/2.0\r\nCall-ID: a\r\n\r\n", "sip:pbx@127.0.0.1:5061;transport=udp",
       "BYE sip:new@127.0.1.1:5080;ob SIP/2.0\r\nCall-ID: a\r\n\r\n"},
      {"SIP/2.0 200 OK\r\n\r\n", "", nullptr},
      {"BYE sip:x\r\nVia: SIP/2.0/UDP a\r\n\r\n", "", nullptr},
      {"BYE  SIP/2.0\r\n\r\n", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(request_uri(c.message), c.uri);
    char out[256] = "junk";
    const size_t length = replace_request_uri(out, sizeof out, c.message, "sip:new@127.0.1.1:5080;ob");
    EXPECT_EQ(length != 0, c.replaced != nullptr);
    EXPECT_STREQ(out, c.replaced != nullptr ? c.replaced : "");
    EXPECT_EQ(length, c.replaced != nullptr ? std::string(c.replaced).size() : 0u);
  }
  // A result that does not fit is not cut: nothing at all.
  char small[30] = "junk";
  EXPECT_EQ(replace_request_uri(small, sizeof small, cases[0].message, "sip:new@127.0.1.1:5080;ob"), 0u);
  EXPECT_STREQ(small, "");
}

}  // namespace
}  // namespace tenvarix::sipmsg
