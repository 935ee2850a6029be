#include "console/token_checks.h"

#include "console/console_token.h"

namespace tenvarix::console {
namespace {

// Gives the turn back however the check ends.
class Turn {
 public:
  explicit Turn(std::counting_semaphore<TokenChecks::kAtOnce>& turns) : turns_(turns) {}
  ~Turn() { turns_.release(); }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

 private:
  std::counting_semaphore<TokenChecks::kAtOnce>& turns_;
};

}  // namespace

TokenCheck TokenChecks::check(std::string_view stored, std::string_view candidate, std::string_view address,
                              LoginThrottle& throttle) {
  std::chrono::milliseconds wait = throttle.wait_left(address, Clock::now());
  if (wait.count() > 0) return {TokenOutcome::kThrottled, wait};
  if (!turns_.try_acquire_for(kTurnWait)) return {TokenOutcome::kBusy, {}};
  const Turn turn(turns_);
  // A check of the same address that ran while this one waited may have
  // made it wait since.
  wait = throttle.wait_left(address, Clock::now());
  if (wait.count() > 0) return {TokenOutcome::kThrottled, wait};
  if (!token_matches(stored, candidate)) {
    throttle.record_failure(address, Clock::now());
    return {TokenOutcome::kWrong, {}};
  }
  throttle.record_success(address);
  return {TokenOutcome::kRight, {}};
}

}  // namespace tenvarix::console
