// [CdrDb]: which table names are taken, and that no secret of the
// connection string reaches the Set view or the Log view.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "cdrdb/cdrdb_export.h"
#include "cdrdb/cdrdb_settings.h"
#include "cdrdb/conninfo_display.h"
#include "common/app_paths.h"
#include "common/config_store.h"
#include "common/metrics.h"
#include "common/views.h"

namespace tenvarix::cdrdb {
namespace {

TEST(CdrDbTableName, OnlyPlainIdentifiersAreTaken) {
  const struct {
    const char* name;
    bool valid;
  } cases[] = {
      {"tenvarix_cdr", true},
      {"_cdr2", true},
      {"CDR_Farm1", true},
      {"a", true},
      {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijk", true},    // 63
      {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijkl", false},  // 64
      {"", false},
      {"1cdr", false},
      {"cdr table", false},
      {"public.cdr", false},
      {"\"cdr\"", false},
      {"cdr\"; DROP TABLE x; --", false},
      {"cdr;", false},
      {"cdr-1", false},
      {"caf\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(table_name_valid(c.name), c.valid);
  }
}

TEST(CdrDbConninfo, SecretsAreMaskedWhateverTheForm) {
  const struct {
    const char* conninfo;
    const char* shown;
    const char* secret;  // must not appear
  } cases[] = {
      {"host=127.0.0.1 port=5432 dbname=cdr user=tx password=s3cret",
       "user=tx password=******** dbname=cdr host=127.0.0.1 port=5432", "s3cret"},
      {"password = 'two words' host=db", "password=******** host=db", "two words"},
      {"host=db password='it\\'s'", "password=******** host=db", "it's"},
      {"postgresql://tx:hunter2@127.0.0.1:5433/cdr", "user=tx password=******** dbname=cdr host=127.0.0.1 port=5433",
       "hunter2"},
      {"postgresql://127.0.0.1/cdr?user=tx&password=p%40ss", "user=tx password=******** dbname=cdr host=127.0.0.1",
       "p@ss"},
      {"host=db sslpassword=keypass", "host=db sslpassword=********", "keypass"},
      {"host=db application_name='farm one'", "host=db application_name='farm one'", nullptr},
      {"", "", nullptr},
      {"host=db password secret", "(not valid)", "secret"},
      {"postgresql://tx:pw@[bad", "(not valid)", "pw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conninfo);
    const std::string shown = conninfo_display(c.conninfo);
    EXPECT_EQ(shown, c.shown);
    if (c.secret != nullptr) {
      EXPECT_EQ(shown.find(c.secret), std::string::npos);
    }
  }
}

class CdrDbSettingsRead : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tenvarix_cdrdb_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    common::app_paths_init((dir_ + "/tenvarix").c_str());
    common::views_reset_for_test();
    for (common::ViewId view : {common::ViewId::kLog, common::ViewId::kSet}) common::view_build(view);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  CdrDbSettings read(const std::string& ini) {
    std::ofstream(dir_ + "/tenvarix.ini", std::ios::binary) << ini;
    common::config_bind(common::app_paths().ini_path);
    return read_cdrdb_settings();
  }
  static std::string view_text(common::ViewId view) {
    std::string all;
    for (int row = 0; row < common::view_row_count(view); ++row) {
      char text[512];
      common::view_row_text(view, row, text, sizeof text);
      all.append(text).append("\n");
    }
    return all;
  }
  std::string ini() const {
    std::ifstream in(dir_ + "/tenvarix.ini", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_;
};

TEST_F(CdrDbSettingsRead, AbsentSectionMeansOffWithTheDefaultsWrittenBack) {
  const CdrDbSettings s = read("[My]\r\nIP=127.0.0.1\r\n");
  EXPECT_FALSE(s.active);
  EXPECT_STREQ(s.table, "tenvarix_cdr");
  EXPECT_EQ(view_text(common::ViewId::kLog), "");
  EXPECT_NE(ini().find("[CdrDb]"), std::string::npos);
  EXPECT_NE(ini().find("Active=0"), std::string::npos);
  EXPECT_NE(ini().find("Table=tenvarix_cdr"), std::string::npos);
}

TEST_F(CdrDbSettingsRead, SwitchedOffTheExportLeavesNoFileLogLineOrGauge) {
  std::ofstream(dir_ + "/tenvarix.ini", std::ios::binary) << "[My]\r\nIP=127.0.0.1\r\n";
  common::config_bind(common::app_paths().ini_path);
  common::metrics_reset_for_test();
  cdrdb_export_start();
  cdrdb_export_wake();
  cdrdb_export_stop();
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/cdrdb.spool"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/cdrdb.cursor"));
  EXPECT_EQ(view_text(common::ViewId::kLog), "");
  int64_t waiting = 0;
  EXPECT_FALSE(common::metrics_gauge(common::Gauge::kCdrDbLagLines, waiting));
  EXPECT_FALSE(common::metrics_gauge(common::Gauge::kCdrDbLagSeconds, waiting));
}

TEST_F(CdrDbSettingsRead, PasswordReachesNeitherView) {
  const CdrDbSettings s =
      read("[CdrDb]\r\nActive=1\r\nConninfo=host=127.0.0.1 user=tx password=Zebra42\r\nTable=Farm_CDR\r\n");
  EXPECT_TRUE(s.active);
  EXPECT_TRUE(s.conninfo_valid);
  EXPECT_STREQ(s.conninfo, "host=127.0.0.1 user=tx password=Zebra42");  // in force for libpq
  EXPECT_STREQ(s.table, "farm_cdr");
  const std::string set = view_text(common::ViewId::kSet);
  EXPECT_NE(set.find("password=********"), std::string::npos) << set;
  EXPECT_EQ(set.find("Zebra42"), std::string::npos) << set;
  EXPECT_EQ(view_text(common::ViewId::kLog).find("Zebra42"), std::string::npos);
}

TEST_F(CdrDbSettingsRead, RefusedTableOrConninfoIsLoggedAndNeverUsed) {
  const struct {
    const char* ini;
    const char* log;
  } cases[] = {
      {"[CdrDb]\r\nActive=1\r\nConninfo=host=127.0.0.1\r\nTable=cdr; DROP TABLE x\r\n",
       "CdrDb: Table \"cdr; DROP TABLE x\" is not a plain SQL name, CDR lines wait in their files !!!"},
      {"[CdrDb]\r\nActive=1\r\nConninfo=host=127.0.0.1 password oops\r\n",
       "CdrDb: Conninfo is not a valid connection string, CDR lines wait in their files !!!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    common::views_reset_for_test();
    for (common::ViewId view : {common::ViewId::kLog, common::ViewId::kSet}) common::view_build(view);
    const CdrDbSettings s = read(c.ini);
    const std::string log = view_text(common::ViewId::kLog);
    // The Log view's row text cuts each cell; the message's head names the refusal.
    EXPECT_NE(log.find(std::string(c.log).substr(0, 50)), std::string::npos) << log;
    EXPECT_EQ(log.find("oops"), std::string::npos);
    EXPECT_FALSE(s.table[0] != '\0' && s.conninfo_valid);
  }
}

}  // namespace
}  // namespace tenvarix::cdrdb
