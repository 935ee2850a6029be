/*
 * Runs whole SIP responses through the Call-ID and CSeq-method readers, which must accept any
 * letter case, the compact "i" name and extra spaces, yet stop at the blank line that ends the
 * headers.
 */
#include "sipmsg/header_lines.h"

#include <gtest/gtest.h>

namespace tenvarix::sipmsg {
namespace {

TEST(HeaderLinesTest, CallIdAndCSeqMethodInAnyCaseAndCompactFormButNotInTheBody) {
  const struct {
    const char* text;
    const char* call_id;
    const char* method;
  } cases[] = {
      {"SIP/2.0 200 OK\r\nCall-ID: a@b\r\nCSeq: 1 INVITE\r\n\r\n", "a@b", "INVITE"},
      {"SIP/2.0 200 OK\r\ni: c\r\ncseq:  12   BYE \r\n\r\n", "c", "BYE"},
      {"SIP/2.0 200 OK\r\nX: 1\r\n\r\nCall-ID: in-body\r\n", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(message_call_id(c.text), c.call_id);
    EXPECT_EQ(message_cseq_method(c.text), c.method);
  }
}

}  // namespace
}  // namespace tenvarix::sipmsg
