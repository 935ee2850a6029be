#include "common/event_output.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "test_support.h"

namespace tenvarix::common {
namespace {

using testing::CapturedStdout;

void line(const std::string& text) { event_output_line(text.data(), text.size()); }

class EventOutputTest : public ::testing::Test {
 protected:
  void TearDown() override { event_output_release(); }
  CapturedStdout capture_;
};

TEST_F(EventOutputTest, WithoutAHoldEachLineIsWrittenAtOnce) {
  line("one\n");
  EXPECT_EQ(capture_.drain(), "one\n");
  line("two\n");
  EXPECT_EQ(capture_.drain(), "two\n");
}

// A held turn's lines appear together at the flush, whole and in order; a
// line of another thread meanwhile is not kept waiting for the turn's end:
// it goes out at once, after the lines held before it.
TEST_F(EventOutputTest, HeldLinesWaitForTheFlushAndOtherThreadsDoNot) {
  event_output_hold();
  line("sip 1\n");
  line("sip 2\n");
  EXPECT_EQ(capture_.drain(), "");
  std::thread poller([] { line("poller\n"); });
  poller.join();
  EXPECT_EQ(capture_.drain(), "sip 1\nsip 2\npoller\n");
  line("sip 3\n");
  EXPECT_EQ(capture_.drain(), "");
  event_output_flush();
  EXPECT_EQ(capture_.drain(), "sip 3\n");
  event_output_release();
  line("after\n");
  EXPECT_EQ(capture_.drain(), "after\n");
}

// More held text than the holding buffer takes: the earlier lines go out
// early, none is lost or cut, the order stays.
TEST_F(EventOutputTest, AFullHoldIsWrittenEarlyWithNothingLost) {
  event_output_hold();
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    const std::string text = std::to_string(i) + " " + std::string(200, 'x') + "\n";
    line(text);
    expected += text;
  }
  const std::string early = capture_.drain();
  EXPECT_FALSE(early.empty());
  EXPECT_EQ(expected.rfind(early, 0), 0u);  // a whole-line prefix of what was given
  EXPECT_EQ(early.back(), '\n');
  event_output_release();
  EXPECT_EQ(early + capture_.drain(), expected);
}

// A process that ends normally in the middle of a held turn still writes
// the turn's lines.
TEST_F(EventOutputTest, HeldLinesAreWrittenAtANormalExit) {
  fflush(stdout);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    event_output_hold();
    line("last words\n");
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(capture_.drain(), "last words\n");
}

}  // namespace
}  // namespace tenvarix::common
