#include "console/console_settings.h"

#include <gtest/gtest.h>

#include "common/config_store.h"
#include "common/test_support.h"
#include "common/views.h"
#include "console/console_token.h"

namespace tenvarix::console {
namespace {

using common::testing::read_bytes;
using common::testing::write_bytes;

class ConsoleSettingsTest : public ::testing::Test {
 protected:
  // The views and the config binding are process-wide, so both are set anew for each test. Without
  // the reset, rows listed by an earlier test could upset the row counts checked below.
  void SetUp() override {
    common::views_reset_for_test();
    common::config_bind(dir_.file("tenvarix.ini").c_str());
  }
  // Runs before dir_ is destroyed, so the store is bound away from the file while the directory
  // object still exists.
  void TearDown() override { common::config_bind(""); }
  std::string ini() const { return read_bytes(dir_.file("tenvarix.ini")); }
  void write_ini(const std::string& text) const { write_bytes(dir_.file("tenvarix.ini"), text); }
  common::testing::TempDir dir_;
};

TEST_F(ConsoleSettingsTest, DefaultsAreWrittenBackAndListed) {
  const ConsoleSettings settings = console_read_settings();
  EXPECT_TRUE(settings.active);
  EXPECT_EQ(settings.ip, "127.0.0.1");
  EXPECT_EQ(settings.port, 8080);
  EXPECT_TRUE(settings.token_hash.empty());
  EXPECT_EQ(settings.limits.max_per_host, 32);
  EXPECT_EQ(settings.limits.request_seconds, 10);
  EXPECT_TRUE(settings.public_url.empty());
  EXPECT_EQ(settings.session_hours, 12);
  const std::string text = ini();
  EXPECT_NE(text.find("[Console]\r\nActive=1\r\nIP=127.0.0.1\r\nPort=8080\r\nToken=\r\nMaxPerHost=32\r\n"
                      "RequestSeconds=10\r\nPublicUrl=\r\nSessionHours=12\r\n"),
            std::string::npos)
      << text;

  const char* expected[][3] = {
      {"[Console]", "Active", "1"}, {"", "IP", "127.0.0.1"}, {"", "Port", "8080"},       {"", "MaxPerHost", "32"},
      {"", "RequestSeconds", "10"}, {"", "PublicUrl", ""},   {"", "SessionHours", "12"}, {"", "", ""}};
  ASSERT_EQ(common::view_row_count(common::ViewId::kSet), 8);
  for (int row = 0; row < 8; ++row) {
    for (int column = 0; column < 3; ++column) {
      EXPECT_EQ(common::view_cell(common::ViewId::kSet, row, column), expected[row][column]);
    }
  }
}

TEST_F(ConsoleSettingsTest, PortOutsideItsRangeGivesTheDefaultAndStaysInTheFile) {
  // 65535 is refused although it fits in 16 bits: the highest port accepted is 65534, as the next
  // case shows.
  for (const char* port : {"0", "65535", "-3", "abc"}) {
    SCOPED_TRACE(port);
    write_ini(std::string("[Console]\r\nPort=") + port + "\r\n");
    EXPECT_EQ(console_read_settings().port, 8080);
  }
  write_ini("[Console]\r\nPort=65534\r\n");
  EXPECT_EQ(console_read_settings().port, 65534);
  // The file last held the valid 65534, so the bad value is written again to show that a read
  // leaves it in place.
  write_ini("[Console]\r\nPort=65535\r\n");
  (void)console_read_settings();
  EXPECT_NE(ini().find("Port=65535"), std::string::npos);
}

TEST_F(ConsoleSettingsTest, SessionHoursOutsideTheirRangeGiveTheDefault) {
  struct Case {
    const char* text;
    int32_t hours;
  } cases[] = {{"1", 1}, {"8760", 8760}, {"0", 12}, {"8761", 12}, {"-4", 12}, {"48", 48}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // PublicUrl follows SessionHours so that a rejected number is also shown not to disturb the
    // key after it.
    write_ini(std::string("[Console]\r\nSessionHours=") + c.text + "\r\nPublicUrl=https://console.site/\r\n");
    const ConsoleSettings settings = console_read_settings();
    EXPECT_EQ(settings.session_hours, c.hours);
    EXPECT_EQ(settings.public_url, "https://console.site/");
    // The trailing line break makes this match the whole value. Without it, the case "1" would
    // also accept a file rewritten to SessionHours=12.
    EXPECT_NE(ini().find(std::string("SessionHours=") + c.text + "\r\n"), std::string::npos);
  }
}

TEST_F(ConsoleSettingsTest, ConnectionLimitsOutsideTheirRangesGiveTheDefaults) {
  struct Case {
    const char* ini;
    int max_per_host;
    int request_seconds;
  } cases[] = {
      {"MaxPerHost=1\r\nRequestSeconds=1\r\n", 1, 1},    {"MaxPerHost=512\r\nRequestSeconds=3600\r\n", 512, 3600},
      {"MaxPerHost=0\r\nRequestSeconds=0\r\n", 32, 10},  {"MaxPerHost=513\r\nRequestSeconds=3601\r\n", 32, 10},
      {"MaxPerHost=-1\r\nRequestSeconds=x\r\n", 32, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    write_ini(std::string("[Console]\r\n") + c.ini);
    const ConsoleSettings settings = console_read_settings();
    EXPECT_EQ(settings.limits.max_per_host, c.max_per_host);
    EXPECT_EQ(settings.limits.request_seconds, c.request_seconds);
  }
  write_ini("[Console]\r\nMaxPerHost=0\r\n");
  (void)console_read_settings();
  EXPECT_NE(ini().find("MaxPerHost=0\r\n"), std::string::npos);
}

TEST_F(ConsoleSettingsTest, PlainTokenIsReplacedByItsStoredForm) {
  write_ini("[Console]\r\nIP=0.0.0.0\r\nToken=open sesame\r\n");
  const ConsoleSettings settings = console_read_settings();
  EXPECT_TRUE(token_matches(settings.token_hash, "open sesame"));
  const std::string text = ini();
  EXPECT_EQ(text.find("open sesame"), std::string::npos) << text;
  EXPECT_NE(text.find("Token=" + settings.token_hash + "\r\n"), std::string::npos) << text;
  // Neither the plain token nor the marker of its stored form may show up in any cell of the view.
  for (int row = 0; row < common::view_row_count(common::ViewId::kSet); ++row) {
    for (int column = 0; column < 3; ++column) {
      const std::string cell = common::view_cell(common::ViewId::kSet, row, column);
      EXPECT_EQ(cell.find("sesame"), std::string::npos);
      EXPECT_EQ(cell.find("pbkdf2"), std::string::npos);
    }
  }

  // The next start finds the stored form and keeps it as it is.
  EXPECT_EQ(console_read_settings().token_hash, settings.token_hash);
  // Comparing the whole file proves that the second read neither hashed the token again nor added
  // or moved a key.
  EXPECT_EQ(ini(), text);
}

}  // namespace
}  // namespace tenvarix::console
