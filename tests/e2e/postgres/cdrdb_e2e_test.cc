// The running program, the simulated farm and sipp against a real
// PostgreSQL server: the table's rows are the CDR file's lines, one for one,
// through a database outage and a restart of the program in the middle of
// it; and two sites (two programs, two farms) fill one table side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/gwfarm_sipp_soak/farm_site.h"
#include "e2e/postgres/pg_server.h"

namespace tenvarix::cdrdb::test {
namespace {

// Also the step between the sites' device numbers: the second site starts at 1 + 2 = 3, clear of
// devices 1 and 2.
constexpr int kDevices = 2;
constexpr int kChannelsPerDevice = 4;
constexpr int kHoldMs = 200;
// A separate allowance for each wait, not one budget for a whole test.
constexpr int kWaitMs = 20000;

// What sets one site apart. own_ip is given to the program and is the address sipp calls; the rows
// carry it as instance_ip, which is how a test tells the sites' rows apart. device_base has to
// reach both the program's shape and the idle check, or the check would look at the wrong
// channels.
struct Site {
  std::string own_ip;
  std::string device_base;
  int first_device;
};

// The conninfo, password included, stands in the ini in clear, which is why the first test
// searches the program's output for it.
std::string cdrdb_ini(const PgServer& pg) {
  return "[LogFile]\nevent=1\n[CdrDb]\nActive=1\nConninfo=" + pg.conninfo() + "\nTable=tenvarix_cdr\n";
}

// Uses the same base and counts as the shape in start_site, so the idle check covers the site's 2
// * 4 = 8 channels.
std::vector<services_e2e::SiteChannel> channels_of(const Site& site) {
  return soak::site_channels(site.device_base, kDevices, kChannelsPerDevice);
}

// The order matters: the program first, then the farm, then the wait until the channels are idle,
// so that no call is placed on a channel that is not ready. The first step that fails ends the
// chain with false.
bool start_site(soak::FarmSite& farm_site, const e2e::TempDir& dir, const Site& site, const PgServer& pg) {
  soak::SiteShape shape{kDevices, kChannelsPerDevice, cdrdb_ini(pg), site.own_ip, site.device_base};
  return farm_site.start_program(dir, shape) &&
         farm_site.start_farm(dir, {"--ring-ms", "20", "--answer-ms", "50", "--first-device",
                                    std::to_string(site.first_device), "--max-seconds", "120"}) &&
         services_e2e::wait_channels_idle(dir.path(), channels_of(site), kWaitMs);
}

// The target is set to the site's own address after the positional fields; without it the second
// site's calls would not be aimed at 127.0.0.2.
soak::SippRun calls(const Site& site, int count, const std::string& name) {
  soak::SippRun run{10, count, kHoldMs, 8, 60, name};
  run.target_host = site.own_ip;
  return run;
}

// Rows come from a SELECT without ORDER BY, so their order means nothing. Sorting both sides keeps
// duplicates, so a line stored twice still makes the comparison fail. The parameter is a copy, and
// the caller's vector keeps its order.
std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Polls until the table holds `count` rows (or the time is up).
std::vector<std::string> wait_rows(const PgServer& pg, size_t count, const std::string& where = "true") {
  std::vector<std::string> rows;
  // Counts the sleeps alone: 20000 / 200 gives at most 100 queries, and the time they take comes
  // on top.
  for (int waited = 0; waited < kWaitMs; waited += 200) {
    // A failed query gives no rows, so a database that does not answer yet looks like an empty
    // table and is asked again.
    rows = pg.column("SELECT line FROM tenvarix_cdr WHERE " + where);
    // More rows than expected also end the wait and are returned whole, so the caller's comparison
    // can see a surplus.
    if (rows.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // After a timeout this is the last, too short answer; the caller's check has to report it.
  return rows;
}

// Gives each test a cluster of its own. The server is a member of the fixture, so it outlives the
// programs and farms that are locals of a test body.
class CdrDbE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
    // Checked before create(), which would report the same lack as a failure and not as a skip.
    if (PgServer::bin_dir().empty()) GTEST_SKIP() << "PostgreSQL is not unpacked (scripts/setup.sh)";
    ASSERT_TRUE(pg_.create()) << pg_.why();
  }
  PgServer pg_;
};

// Three batches of 12, 20 and 8 calls: before the outage, across it, and after the restart. The
// farm keeps running while the program is stopped and launched again.
TEST_F(CdrDbE2E, RowsAreTheFileLinesThroughAnOutageAndARestartOfTheProgram) {
  const Site site{"127.0.0.1", soak::kDeviceBase, 1};
  // Declared before farm_site and so destroyed after it: the folder must outlive the program that
  // works in it.
  e2e::TempDir dir;
  soak::FarmSite farm_site;
  ASSERT_TRUE(start_site(farm_site, dir, site, pg_)) << farm_site.program().output();
  // Without this wait the first batch could run before the connection exists and would not test
  // the plain case.
  ASSERT_TRUE(e2e::wait_for_file_text(farm_site.program().output_path(), "CdrDb: database connected", kWaitMs))
      << farm_site.program().output();

  // Calls while the database answers.
  EXPECT_EQ(soak::run_sipp(dir, farm_site.sip_port(), calls(site, 12, "sipp-1")).exit_code, 0);
  (void)soak::wait_cdr_settled(farm_site.farm(), kWaitMs);
  EXPECT_EQ(wait_rows(pg_, 12).size(), 12u);

  // The server dies in the middle of a stream of calls.
  e2e::Process sipp;
  // Runs in the background, so that the server can be stopped while these 20 calls are under way.
  ASSERT_TRUE(soak::start_sipp(dir, farm_site.sip_port(), calls(site, 20, "sipp-2"), sipp));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  // An immediate stop gives the server no orderly shutdown, so the program meets a broken
  // connection.
  ASSERT_TRUE(pg_.stop_immediate()) << pg_.why();
  int code = -1;
  ASSERT_TRUE(sipp.wait_exit(60000, &code));
  EXPECT_EQ(code, 0) << "calls go on while the database is away";
  (void)soak::wait_cdr_settled(farm_site.farm(), kWaitMs);
  const std::string log = farm_site.program().output();
  // One message for the whole outage, however often the program tries to connect again.
  EXPECT_EQ(e2e::count_occurrences(log, "CdrDb: database unreachable ("), 1) << log;
  EXPECT_FALSE(std::filesystem::exists(dir.file("cdrdb.spool"))) << "the lines wait in their files alone";
  // The cursor marks how far the CDR files have been sent; the second run depends on it to find
  // the rest.
  EXPECT_TRUE(std::filesystem::exists(dir.file("cdrdb.cursor")));

  // The program stops with lines unsent, the database comes back, the
  // program starts again on the same folder and sends what its files hold
  // beyond the cursor.
  EXPECT_EQ(farm_site.stop_program(), 0);
  // The cluster comes back on the same port with the same password, so the Conninfo already
  // written to the ini still holds.
  ASSERT_TRUE(pg_.start()) << pg_.why();
  // A new output file, so that the next wait cannot be satisfied by the first run's "connected"
  // message.
  ASSERT_TRUE(farm_site.launch(dir, "stdout-2.txt")) << e2e::read_text_file(dir.file("stdout-2.txt"));
  ASSERT_TRUE(e2e::wait_for_file_text(dir.file("stdout-2.txt"), "CdrDb: database connected, ", kWaitMs));
  const std::string second_log = e2e::read_text_file(dir.file("stdout-2.txt"));
  // Zero lines here would mean that nothing was left over from the outage and the restart had
  // tested nothing. A count such as 20 does not match, because the 0 has to follow the comma and
  // space directly.
  EXPECT_EQ(second_log.find("CdrDb: database connected, 0 CDR lines"), std::string::npos) << second_log;
  // The new program has to see the channels idle again before sipp-3 may call.
  ASSERT_TRUE(services_e2e::wait_channels_idle(dir.path(), channels_of(site), kWaitMs));
  EXPECT_EQ(soak::run_sipp(dir, farm_site.sip_port(), calls(site, 8, "sipp-3")).exit_code, 0);
  (void)soak::wait_cdr_settled(farm_site.farm(), kWaitMs);

  const std::vector<std::string> file_lines = soak::cdr_lines(dir.path());
  // 12 + 20 + 8 calls, one line for each.
  ASSERT_EQ(file_lines.size(), 40u);
  const std::vector<std::string> rows = wait_rows(pg_, file_lines.size());
  EXPECT_EQ(sorted(rows), sorted(file_lines)) << "nothing lost, nothing doubled";
  // Counts the rows that break a rule, so "0" is the good answer. In LIKE the underscore stands
  // for one character: gw001 and gw002 both match.
  EXPECT_EQ(pg_.column("SELECT count(*) FROM tenvarix_cdr WHERE instance_ip <> '127.0.0.1' OR "
                       "device_id NOT LIKE 'gw00_' OR direction <> 'L2M' OR answer_time < start_time OR "
                       "end_time < answer_time OR state <> 'LanEnd'"),
            std::vector<std::string>{"0"});
  for (const std::string& text : {log, second_log}) {
    EXPECT_EQ(text.find(pg_.password()), std::string::npos) << "the password never reaches the Log view";
  }
}

// Both programs write to one table at the same time. Addresses, device ranges and folders differ
// between the sites, so every row can be traced back to its site.
TEST_F(CdrDbE2E, TwoSitesWithTwoFarmsFillOneTable) {
  const Site sites[2] = {{"127.0.0.1", "127.0.1.1", 1}, {"127.0.0.2", "127.0.3.1", 1 + kDevices}};
  e2e::TempDir dirs[2];
  soak::FarmSite farm_sites[2];
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(start_site(farm_sites[i], dirs[i], sites[i], pg_)) << farm_sites[i].program().output();
  }
  e2e::Process sipps[2];
  // Both streams are started before either is waited for; a single loop doing both would run the
  // sites one after the other.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(soak::start_sipp(dirs[i], farm_sites[i].sip_port(), calls(sites[i], 15, "sipp"), sipps[i]));
  }
  for (int i = 0; i < 2; ++i) {
    int code = -1;
    ASSERT_TRUE(sipps[i].wait_exit(60000, &code));
    EXPECT_EQ(code, 0);
  }
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    (void)soak::wait_cdr_settled(farm_sites[i].farm(), kWaitMs);
    const std::vector<std::string> file_lines = soak::cdr_lines(dirs[i].path());
    EXPECT_EQ(file_lines.size(), 15u);
    // Filtered by the site's address and compared with that site's own files, so a row credited to
    // the wrong site fails here.
    const std::vector<std::string> rows = wait_rows(pg_, file_lines.size(), "instance_ip = '" + sites[i].own_ip + "'");
    EXPECT_EQ(sorted(rows), sorted(file_lines));
  }
  // Each site's devices are its own: no device id appears under both.
  EXPECT_EQ(pg_.column("SELECT count(*) FROM (SELECT device_id FROM tenvarix_cdr GROUP BY device_id "
                       "HAVING count(DISTINCT instance_ip) > 1) AS shared"),
            std::vector<std::string>{"0"});
  // 15 + 15. The filtered queries above would miss a row that carries neither site's address; this
  // total does not.
  EXPECT_EQ(pg_.column("SELECT count(*) FROM tenvarix_cdr"), std::vector<std::string>{"30"});
}

// An earlier version's table and spool: the table gets the file columns and
// their key and keeps its rows; the spool's entries beyond the committed
// offset are sent once, under their report's sequence number, and the spool
// is removed; the CDR files' history from before the start is not sent.
TEST_F(CdrDbE2E, AnEarlierVersionsTableAndSpoolAreTakenOverOnce) {
  (void)pg_.column(
      "CREATE TABLE tenvarix_cdr (device_id text NOT NULL, channel integer NOT NULL, seq integer NOT NULL, "
      "start_time timestamptz NOT NULL, answer_time timestamptz, end_time timestamptz, cimi text, direction text, "
      "iname text, iurl text, omob text, ourl text, imob text, state text, instance_ip text NOT NULL, "
      "written_at timestamptz NOT NULL, line text NOT NULL, UNIQUE (device_id, channel, seq, start_time))");
  (void)pg_.column(
      "INSERT INTO tenvarix_cdr (device_id, channel, seq, start_time, instance_ip, written_at, line) VALUES "
      "('gw001', 1, 6, to_timestamp(0), '127.0.0.1', now(), 'id=gw001; ch=1; state=Old')");
  e2e::TempDir dir;
  soak::FarmSite farm_site;
  // Only prepares the folder: the spool, its offset and the old CDR file must be in place before
  // the program first starts.
  ASSERT_TRUE(farm_site.prepare(dir, {kDevices, kChannelsPerDevice, cdrdb_ini(pg_)}));
  // Tab-separated, with the sequence number first and the CDR line last. This entry is kept apart
  // because its length is needed below.
  const std::string sent_entry = "7\t1709634030123\t127.0.0.1\tid=gw001; ch=1; dir=L2M; state=LanEnd\n";
  e2e::write_text_file(dir.file("cdrdb.spool"),
                       sent_entry + "8\t1709634031123\t127.0.0.1\tid=gw001; ch=2; dir=L2M; state=LanEnd\n" +
                           "9\t1709634032123\t127.0.0.1\tid=gw002; ch=1; dir=L2M; omob=5551234; state=LanEnd\n");
  // The offset is in bytes and ends exactly after entry 7, so sending has to begin with entry 8.
  e2e::write_text_file(dir.file("cdrdb.spool.sent"), std::to_string(sent_entry.size()) + "\n");
  std::filesystem::create_directories(dir.file("cdr"));
  e2e::write_text_file(dir.file("cdr/2020_0101_0000.cdr"), "id=gw009; ch=9; dir=L2M; state=LanEnd\r\n");
  ASSERT_TRUE(farm_site.launch(dir)) << farm_site.program().output();
  // This message comes at the end of the takeover; the table and the files are examined after it.
  ASSERT_TRUE(e2e::wait_for_file_text(farm_site.program().output_path(),
                                      "CdrDb: cdrdb.spool of the earlier version sent and removed", kWaitMs))
      << farm_site.program().output();
  // Row 6 was in the table before, 8 and 9 come from the spool. Entry 7 lies before the offset and
  // gw009 is history, so neither may appear.
  EXPECT_EQ(sorted(pg_.column("SELECT seq || ' ' || line FROM tenvarix_cdr")),
            (std::vector<std::string>{"6 id=gw001; ch=1; state=Old", "8 id=gw001; ch=2; dir=L2M; state=LanEnd",
                                      "9 id=gw002; ch=1; dir=L2M; omob=5551234; state=LanEnd"}));
  EXPECT_EQ(pg_.column("SELECT count(*) FROM pg_indexes WHERE indexname = 'tenvarix_cdr_cdr_line'"),
            std::vector<std::string>{"1"});
  EXPECT_FALSE(std::filesystem::exists(dir.file("cdrdb.spool")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("cdrdb.spool.sent")));
  // The cursor stands at the end of the old file: its line has 37 characters plus CR and LF, which
  // makes 39 bytes. That is why the gw009 line was passed over.
  EXPECT_EQ(e2e::read_text_file(dir.file("cdrdb.cursor")), "file\t2020_0101_0000.cdr\t39\n");
  EXPECT_EQ(farm_site.stop_program(), 0);
}

}  // namespace
}  // namespace tenvarix::cdrdb::test
