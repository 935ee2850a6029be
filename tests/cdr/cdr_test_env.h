// A fresh program directory per test: INI, cdr/ beside a fake executable,
// the Event and Log views built, the CDR table reset, and the wall clock
// pinned so that the hourly file names are known (TZ is UTC).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace tenvarix::cdr::test {

// 2024-03-05 10:20:30.000 UTC.
constexpr int64_t kPinnedUtcMs = 1709634030000;
constexpr char kPinnedCdrFile[] = "2024_0305_1000.cdr";
constexpr char kPinnedRawFile[] = "2024_0305_1000.raw";

class CdrTestEnv : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The INI text written before the store is bound.
  virtual std::string ini_text() const { return "[My]\r\nIP=127.0.0.1\r\n"; }

  std::string cdr_file(const char* name) const;  // "" when absent
  static void set_utc_ms(int64_t ms) { utc_ms_.store(ms); }
  // Pins the millisecond tick; 0 (the start of every test) leaves it real.
  static void set_tick_ms(uint32_t ms) { tick_ms_.store(ms); }
  // Feeds "[CDR]: " + body to the datagram handler; returns the reply ("" for none).
  static std::string feed(const std::string& body);

  std::string dir_;

 private:
  static int64_t pinned_utc() { return utc_ms_.load(); }
  static uint32_t pinned_tick();
  static std::atomic<int64_t> utc_ms_;
  static std::atomic<uint32_t> tick_ms_;
};

std::string read_file(const std::string& path);

}  // namespace tenvarix::cdr::test
