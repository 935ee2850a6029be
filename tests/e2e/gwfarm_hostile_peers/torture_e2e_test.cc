// The RFC 4475 torture messages, each sent once to a running program as the
// PBX would send it and once as a gateway device would. What each one gets
// is written down below, per message and per side, so that any change of
// behaviour shows; whatever is relayed must be the message with nothing but
// the program's own Via added, never a text it could not rewrite. After the
// 49 messages of a side the program must still answer and route a call.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "e2e/e2e_fixture.h"
#include "e2e/gwfarm_hostile_peers/feed_outcome.h"
#include "e2e/gwfarm_hostile_peers/robust_run.h"
#include "e2e/sip_texts.h"

namespace tenvarix::robustness {
namespace {

const std::filesystem::path kTortureDir = TENVARIX_TORTURE_DIR;
constexpr size_t kSipDatagramMax = 2048;  // the SIP port drops anything longer whole
constexpr int kChannels = 4;

// What a message gets, from each side (feed_outcome.h).
struct TortureCase {
  const char* file;
  const char* from_pbx;
  const char* from_device;
};

// RFC 4475 §3.1 (valid but odd) and §3.3 (invalid), by file name.
constexpr TortureCase kCases[] = {
    {"badaspec.dat", kOk, kOk},
    {"badbranch.dat", kOk, kOk},
    {"baddate.dat", kToDevice, kToDevice},
    {"baddn.dat", kDropped, kDropped},
    {"badinv01.dat", kToDevice, kToDevice},
    {"badvers.dat", kDropped, kDropped},
    {"bcast.dat", kDropped, kDropped},
    {"bext01.dat", kDropped, kDropped},
    {"bigcode.dat", kDropped, kDropped},
    {"clerr.dat", kToDevice, kToDevice},
    {"cparam01.dat", kOk, kOk},
    {"cparam02.dat", kOk, kOk},
    {"dblreq.dat", kOk, kOk},
    {"esc01.dat", kDropped, kDropped},
    {"esc02.dat", kDropped, kDropped},
    {"escnull.dat", kOk, kOk},
    {"escruri.dat", kToDevice, kToDevice},
    {"insuf.dat", kDropped, kDropped},
    {"intmeth.dat", kDropped, kDropped},
    {"inv2543.dat", kToDevice, kToDevice},
    {"invut.dat", kToDevice, kToDevice},
    {"longreq.dat", kDropped, kDropped},
    {"ltgtruri.dat", kToDevice, kToDevice},
    {"lwsdisp.dat", kOk, kOk},
    {"lwsruri.dat", kToDevice, kToDevice},
    {"lwsstart.dat", kToDevice, kToDevice},
    {"mcl01.dat", kOk, kOk},
    {"mismatch01.dat", kDropped, kDropped},
    {"mismatch02.dat", kDropped, kDropped},
    {"mpart01.dat", kOk, kOk},
    {"multi01.dat", kToDevice, kToDevice},
    {"ncl.dat", kToDevice, kToDevice},
    {"noreason.dat", kDropped, kDropped},
    {"novelsc.dat", kOk, kOk},
    {"quotbal.dat", kToDevice, kToDevice},
    {"regaut01.dat", kOk, kOk},
    {"regbadct.dat", kOk, kOk},
    {"regescrt.dat", kOk, kOk},
    {"scalar02.dat", kOk, kOk},
    {"scalarlg.dat", kDropped, kDropped},
    {"sdp01.dat", kToDevice, kToDevice},
    {"semiuri.dat", kOk, kOk},
    {"transports.dat", kDropped, kDropped},
    {"trws.dat", kOk, kOk},
    {"unkscm.dat", kOk, kOk},
    {"unksm2.dat", kOk, kOk},
    {"unreason.dat", kDropped, kDropped},
    {"wsinv.dat", kToDevice, kToDevice},
    {"zeromf.dat", kOk, kOk},
};

enum class Side { kPbx, kDevice };

const char* side_text(Side side) { return side == Side::kPbx ? "FromPbx" : "FromDevice"; }
void PrintTo(Side side, std::ostream* os) { *os << side_text(side); }
std::string side_name(const ::testing::TestParamInfo<Side>& info) { return side_text(info.param); }

bool torture_dir_present() { return !kTortureDir.empty() && std::filesystem::is_directory(kTortureDir); }

// One message to the SIP port from `sender`, every channel idle before it so
// that an INVITE before it cannot decide where this one goes; what it got.
std::string feed(RobustRun& run, const char* file, e2e::UdpPeer& sender, int sender_socket) {
  const std::string bytes = e2e::read_text_file((kTortureDir / file).string());
  EXPECT_FALSE(bytes.empty());
  run.report_all_idle();
  EXPECT_TRUE(sender.send(bytes, "127.0.0.1", run.ports().sip));
  // The probe's answer comes after everything the message caused: a hang
  // shows here.
  if (!run.sip_probe()) return "no answer to the probe after it";
  const std::string held = bytes.size() > kSipDatagramMax ? std::string() : as_held(bytes);
  return outcome_of(run.drain(), sender_socket, e2e::loopback_addr(sender.host(), sender.port()), held,
                    run.ports().sip);
}

class TortureRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
    if (!torture_dir_present()) GTEST_SKIP() << "the torture messages are not beside the checkout";
    ASSERT_TRUE(run_.start({Service::kSip})) << run_.log();
    ASSERT_TRUE(run_.make_channels_idle()) << run_.log();
  }

  RobustRun run_{kChannels};
};

class TortureE2eTest : public TortureRunTest, public ::testing::WithParamInterface<Side> {};

TEST_P(TortureE2eTest, EachMessageGetsItsRecordedOutcomeAndCallsStillGoThrough) {
  const bool from_pbx = GetParam() == Side::kPbx;
  for (const TortureCase& c : kCases) {
    SCOPED_TRACE(c.file);
    const std::string got =
        from_pbx ? feed(run_, c.file, run_.pbx(), RobustRun::kPbxSocket) : feed(run_, c.file, run_.channel(0), 1);
    EXPECT_EQ(got, from_pbx ? c.from_pbx : c.from_device);
  }
  EXPECT_TRUE(run_.alive());
  EXPECT_TRUE(run_.sip_probe());
  EXPECT_TRUE(run_.normal_call(from_pbx ? "after-torture-pbx" : "after-torture-device")) << run_.log();
}

// All 98 feeds into one run: the device side then meets the calls that the
// PBX side's INVITEs left on the channels, and what it gets may differ from
// the table; but nothing may be relayed altered or answered malformed, and
// the program must still serve afterwards.
TEST_F(TortureRunTest, AllNinetyEightIntoOneRunLeaveItServing) {
  int feeds = 0;
  for (const TortureCase& c : kCases) {
    SCOPED_TRACE(c.file);
    for (const std::string& got :
         {feed(run_, c.file, run_.pbx(), RobustRun::kPbxSocket), feed(run_, c.file, run_.channel(0), 1)}) {
      ++feeds;
      EXPECT_EQ(got.find("("), std::string::npos) << got;
      EXPECT_EQ(got.find("no answer"), std::string::npos) << got;
    }
  }
  EXPECT_EQ(feeds, 98);
  EXPECT_TRUE(run_.alive());
  EXPECT_TRUE(run_.sip_probe());
  EXPECT_TRUE(run_.normal_call("after-98")) << run_.log();
}

TEST(TortureTableTest, NamesEveryMessageOnce) {
  if (!torture_dir_present()) GTEST_SKIP() << "the torture messages are not beside the checkout";
  std::set<std::string> on_disk;
  for (const auto& entry : std::filesystem::directory_iterator(kTortureDir)) {
    if (entry.path().extension() == ".dat") on_disk.insert(entry.path().filename().string());
  }
  std::set<std::string> in_table;
  for (const TortureCase& c : kCases) EXPECT_TRUE(in_table.insert(c.file).second) << c.file;
  EXPECT_EQ(in_table, on_disk);
  EXPECT_EQ(in_table.size(), 49u);
}

INSTANTIATE_TEST_SUITE_P(Sides, TortureE2eTest, ::testing::Values(Side::kPbx, Side::kDevice), side_name);

}  // namespace
}  // namespace tenvarix::robustness
