// The RFC 4475 torture messages, each sent once to a running program as the
// PBX would send it and once as a gateway device would. What each one gets
// is written down below, per message and per side, so that any change of
// behaviour shows; whatever is relayed must be the message with nothing but
// the program's own Via added, never a text it could not rewrite. After the
// 49 messages of a side the program must still answer and route a call.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "e2e/sip_texts.h"
#include "robustness/feed_outcome.h"
#include "robustness/robust_run.h"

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
    {"badaspec.dat", kDropped, kDropped},
    {"badbranch.dat", kDropped, kDropped},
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
    {"lwsdisp.dat", kDropped, kDropped},
    {"lwsruri.dat", kToDevice, kToDevice},
    {"lwsstart.dat", kToDevice, kToDevice},
    {"mcl01.dat", kDropped, kDropped},
    {"mismatch01.dat", kDropped, kDropped},
    {"mismatch02.dat", kDropped, kDropped},
    {"mpart01.dat", kOk, kOk},
    {"multi01.dat", kToDevice, kToDevice},
    {"ncl.dat", kToDevice, kToDevice},
    {"noreason.dat", kDropped, kDropped},
    {"novelsc.dat", kDropped, kDropped},
    {"quotbal.dat", kToDevice, kToDevice},
    {"regaut01.dat", kOk, kOk},
    {"regbadct.dat", kOk, kOk},
    {"regescrt.dat", kOk, kOk},
    {"scalar02.dat", kOk, kOk},
    {"scalarlg.dat", kDropped, kDropped},
    {"sdp01.dat", kToDevice, kToDevice},
    {"semiuri.dat", kDropped, kDropped},
    {"transports.dat", kDropped, kDropped},
    {"trws.dat", kDropped, kDropped},
    {"unkscm.dat", kDropped, kDropped},
    {"unksm2.dat", kOk, kOk},
    {"unreason.dat", kDropped, kDropped},
    {"wsinv.dat", kDropped, kDropped},
    {"zeromf.dat", kDropped, kDropped},
};

enum class Side { kPbx, kDevice };

const char* side_text(Side side) { return side == Side::kPbx ? "FromPbx" : "FromDevice"; }
void PrintTo(Side side, std::ostream* os) { *os << side_text(side); }
std::string side_name(const ::testing::TestParamInfo<Side>& info) { return side_text(info.param); }

class TortureE2eTest : public ::testing::TestWithParam<Side> {
 protected:
  void SetUp() override {
    if (!e2e::tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
    if (kTortureDir.empty() || !std::filesystem::is_directory(kTortureDir)) {
      GTEST_SKIP() << "the torture messages are not beside the checkout";
    }
  }
};

TEST_P(TortureE2eTest, EachMessageGetsItsRecordedOutcomeAndCallsStillGoThrough) {
  RobustRun run(kChannels);
  ASSERT_TRUE(run.start({Service::kSip})) << run.log();
  ASSERT_TRUE(run.make_channels_idle()) << run.log();
  const bool from_pbx = GetParam() == Side::kPbx;
  e2e::UdpPeer& sender = from_pbx ? run.pbx() : run.channel(0);
  const int sender_socket = from_pbx ? RobustRun::kPbxSocket : 1;

  for (const TortureCase& c : kCases) {
    SCOPED_TRACE(c.file);
    const std::string bytes = e2e::read_text_file((kTortureDir / c.file).string());
    ASSERT_FALSE(bytes.empty());
    // Every channel idle before each message, so that an INVITE before it
    // cannot decide where this one goes.
    run.report_all_idle();
    ASSERT_TRUE(sender.send(bytes, "127.0.0.1", run.ports().sip));
    ASSERT_TRUE(run.sip_probe()) << "no answer after " << c.file << "\n" << run.log();
    const std::string held = bytes.size() > kSipDatagramMax ? std::string() : as_held(bytes);
    EXPECT_EQ(outcome_of(run.drain(), sender_socket, held, run.ports().sip), from_pbx ? c.from_pbx : c.from_device);
  }

  EXPECT_TRUE(run.alive());
  EXPECT_TRUE(run.sip_probe());
  EXPECT_TRUE(run.normal_call(from_pbx ? "after-torture-pbx" : "after-torture-device")) << run.log();
}

TEST(TortureTableTest, NamesEveryMessageOnce) {
  if (kTortureDir.empty() || !std::filesystem::is_directory(kTortureDir)) {
    GTEST_SKIP() << "the torture messages are not beside the checkout";
  }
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
