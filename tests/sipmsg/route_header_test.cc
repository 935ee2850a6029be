#include "sipmsg/route_header.h"

#include <gtest/gtest.h>

#include <string>

#include "sipmsg/header_list.h"

namespace tenvarix::sipmsg {
namespace {

TEST(RouteHeader, OwnRecordRouteGoesOnTopOfTheFirst) {
  const struct {
    const char* message;
    const char* expected;  // nullptr: refused, no Record-Route
  } cases[] = {
      {"INVITE sip:a SIP/2.0\r\nVia: x\r\nRecord-Route: <sip:p1;lr>\r\nRecord-Route: <sip:p2;lr>\r\n\r\nbody",
       "INVITE sip:a SIP/2.0\r\nVia: x\r\nRecord-Route: <sip:127.0.0.1:5061;lr>\r\nRecord-Route: <sip:p1;lr>\r\n"
       "Record-Route: <sip:p2;lr>\r\n\r\nbody"},
      {"INVITE sip:a SIP/2.0\r\nrecord-route : <sip:p1;lr>\r\n\r\n",
       "INVITE sip:a SIP/2.0\r\nRecord-Route: <sip:127.0.0.1:5061;lr>\r\nrecord-route : <sip:p1;lr>\r\n\r\n"},
      {"INVITE sip:a SIP/2.0\r\nRoute: <sip:p1;lr>\r\n\r\nRecord-Route: <sip:in-body>\r\n", nullptr},
      {"INVITE sip:a SIP/2.0\r\nX-Record-Route: <sip:p1;lr>\r\n\r\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(has_record_route(c.message), c.expected != nullptr);
    char out[512] = "junk";
    const size_t length = add_record_route(out, sizeof out, c.message, "127.0.0.1:5061");
    EXPECT_STREQ(out, c.expected != nullptr ? c.expected : "");
    EXPECT_EQ(length, c.expected != nullptr ? std::string(c.expected).size() : 0u);
  }
  char small[40] = "junk";
  EXPECT_EQ(add_record_route(small, sizeof small, cases[0].message, "127.0.0.1:5061"), 0u);
  EXPECT_STREQ(small, "");
}

// The topmost Route is the first value of the first Route line (never a
// Record-Route); taking it off leaves the rest of its line.
TEST(RouteHeader, TopRouteAndItsRemoval) {
  const struct {
    const char* message;
    const char* top;
    const char* without;  // nullptr: nothing to take off
  } cases[] = {
      {"BYE sip:a SIP/2.0\r\nRecord-Route: <sip:rr>\r\nRoute: <sip:own;lr>\r\nRoute: <sip:p;lr>\r\n\r\n",
       "<sip:own;lr>", "BYE sip:a SIP/2.0\r\nRecord-Route: <sip:rr>\r\nRoute: <sip:p;lr>\r\n\r\n"},
      {"BYE sip:a SIP/2.0\r\nroute:  <sip:own;lr;x=\"a,b\">  ,\t<sip:p;lr>\r\nCall-ID: c\r\n\r\n",
       "<sip:own;lr;x=\"a,b\">", "BYE sip:a SIP/2.0\r\nroute:  <sip:p;lr>\r\nCall-ID: c\r\n\r\n"},
      {"BYE sip:a SIP/2.0\r\nRoute: \"Own, Proxy\" <sip:own;lr>, <sip:p;lr>\r\n\r\n", "\"Own, Proxy\" <sip:own;lr>",
       "BYE sip:a SIP/2.0\r\nRoute: <sip:p;lr>\r\n\r\n"},
      {"BYE sip:a SIP/2.0\r\nRoutes: <sip:x>\r\n\r\nRoute: <sip:body>\r\n", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string_view top = top_route(c.message);
    EXPECT_EQ(top, c.top);
    if (c.without == nullptr) continue;
    char out[256];
    ASSERT_EQ(remove_header_value(out, sizeof out, c.message, top), 1);
    EXPECT_STREQ(out, c.without);
  }
}

}  // namespace
}  // namespace tenvarix::sipmsg
