/*
 * Checks that log_event() writes one time-stamped line to standard output and one row to the Log
 * view for each call. The zone is UTC and the clock is fixed, so the stamps are exact, and the
 * capture ends before the comparisons so that failure messages reach the real output.
 */
#include "common/event_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/views.h"
#include "test_support.h"

namespace tenvarix::common {
namespace {

using testing::CapturedStdout;
using testing::FakeClock;
using testing::ScopedTimeZone;

TEST(EventLog, EachEventIsOneStdoutLineAndOneLogRow) {
  ScopedTimeZone utc("UTC");
  FakeClock clock(1380906459052);  // 2013-10-04 17:07:39.052 UTC
  views_reset_for_test();
  std::string printed;
  {
    CapturedStdout capture;
    log_event("Start SIP Server (port %d)", 5060);
    // The percent sign arrives as an argument and must come out unchanged, so the finished message
    // cannot be used as a format again.
    log_event("%s", "50% off");
    printed = capture.drain();
  }
  EXPECT_EQ(printed,
            "13/10/04 17:07:39 Start SIP Server (port 5060)\n"
            "13/10/04 17:07:39 50% off\n");
  ASSERT_EQ(view_row_count(ViewId::kLog), 2);
  EXPECT_EQ(view_cell(ViewId::kLog, 0, 1), "13/10/04 17:07:39");
  EXPECT_EQ(view_cell(ViewId::kLog, 1, 2), "50% off");
}

TEST(EventLog, NetworkTextCannotSplitTheStdoutLine) {
  ScopedTimeZone utc("UTC");
  FakeClock clock(1380906459052);
  views_reset_for_test();
  std::string printed;
  {
    CapturedStdout capture;
    // CR and LF each become one space, hence the two spaces after "x" in the expected line.
    log_event("rx_kxsms_ack(): pt=%s", "x\r\n13/10/04 17:07:39 Start SIP Server (port 1)");
    log_event("Custom [My]%s=%s > DNS > %s.\n", "SipURIex", "a", "b");
    printed = capture.drain();
  }
  EXPECT_EQ(printed,
            "13/10/04 17:07:39 rx_kxsms_ack(): pt=x  13/10/04 17:07:39 Start SIP Server (port 1)\n"
            "13/10/04 17:07:39 Custom [My]SipURIex=a > DNS > b. \n");
  // The Log view keeps the message as it was formatted.
  EXPECT_EQ(view_cell(ViewId::kLog, 1, 2), "Custom [My]SipURIex=a > DNS > b.\n");
}

}  // namespace
}  // namespace tenvarix::common
