// log_event writes every line to standard output as well; while a benchmark
// runs, those lines go to /dev/null so that the report stays readable and the
// terminal's speed does not enter the numbers.
#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace tenvarix::bench {

class QuietStdout {
 public:
  QuietStdout() : saved_(dup(STDOUT_FILENO)) {
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
      (void)dup2(null_fd, STDOUT_FILENO);
      close(null_fd);
    }
  }
  ~QuietStdout() {
    if (saved_ < 0) return;
    (void)dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_;
};

}  // namespace tenvarix::bench
