// Faults of the program's files and settings, seen from outside: a log
// folder it cannot write, an INI it may not write, an INI full of garbage.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "common/ini_text.h"
#include "e2e/gwfarm_sipp_soak/farm_site.h"
#include "e2e/gwfarm_sipp_soak/pbx_calls.h"

namespace tenvarix::soak {
namespace {

namespace fs = std::filesystem;

constexpr int kCallMs = 5000;
constexpr int kFirstCallWaitMs = 10000;  // the poller's first pass, then every channel idle
constexpr int kCalls = 4;
constexpr int kReportsPerCall = 4;  // LanCallin, LanListen, LanEnd, Ending
const std::string kAllLogs = "[LogFile]\nevent=1\nsip=1\nStatistics=1\n";

// Until the poller's first pass has found the channels idle, a call meets
// the all-busy answer; the event log cannot tell (it may be the folder under
// test), so the first call is simply tried again.
bool first_call_goes_through(PbxPhone& pbx) {
  for (int waited = 0, k = 0; waited < kFirstCallWaitMs; waited += 250, ++k) {
    if (pbx.whole_call("first-" + std::to_string(k), 1000)) return true;
    usleep(250 * 1000);
  }
  return false;
}

// The text of every regular file below `dir`.
std::string folder_text(const std::string& dir) {
  std::string all;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) all += e2e::read_text_file(it->path().string());
  }
  return all;
}

std::vector<std::string> leftover_temp_files(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("tenvarix.ini.", 0) == 0) out.push_back(name);
  }
  return out;
}

// One device of two channels beside the program, the farm answering at
// once, the PBX's socket. A test prepares the site, changes what it
// breaks, then launches.
class SmallSite : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
  }
  void launch_with_farm(const std::vector<std::string>& wrapper = {}) {
    ASSERT_TRUE(site_.launch(dir_, "stdout.txt", wrapper)) << site_.program().output();
    ASSERT_TRUE(site_.start_farm(dir_, {"--ring-ms", "10", "--answer-ms", "20"}));
    ASSERT_TRUE(pbx_.open(kPbxHost, site_.sip_port()));
  }

  e2e::TempDir dir_;
  FarmSite site_;
  PbxPhone pbx_;
};

// ---------------------------------------------------------------------------
// A log folder that cannot be written. We run as root, and root passes over
// permission bits, so the folder is made unwritable in a way root cannot
// bypass: a regular file stands where the folder should be. The program's
// mkdir then fails and every open below it fails with ENOTDIR. Each line for
// that folder is lost; everything else goes on. A CDR report whose line
// cannot be written is not acknowledged, so that its device keeps it and
// repeats it, and the Log says so once.

struct BlockedFolder {
  const char* name;  // "log", "sip" or "cdr"
  const char* text;  // what the running program writes there on these calls
};

const BlockedFolder kFolders[] = {
    {"log", "idle/1"},        // channel lines
    {"sip", "INVITE sip:"},   // the SIP trace
    {"cdr", "state=LanEnd"},  // CDR lines (and the statistics)
};

// ctest lists a case by its printed parameter: the name, not its bytes.
void PrintTo(const BlockedFolder& f, std::ostream* os) { *os << f.name; }

class BlockedFolderTest : public SmallSite, public ::testing::WithParamInterface<BlockedFolder> {};

TEST_P(BlockedFolderTest, CallsGoOnAndOnlyThatFoldersLinesAreLost) {
  const BlockedFolder blocked = GetParam();
  ASSERT_TRUE(site_.prepare(dir_, {1, 2, kAllLogs}));
  e2e::write_text_file(dir_.file(blocked.name), "");
  launch_with_farm();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(first_call_goes_through(pbx_));
  for (int k = 0; k < kCalls; ++k) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(pbx_.whole_call("call-" + std::to_string(k), kCallMs));
  }
  const bool cdr_blocked = std::string(blocked.name) == "cdr";
  // Unacknowledged steps are repeated for ten seconds each: with the cdr
  // folder blocked the farm is not waited for.
  const std::string summary = cdr_blocked ? site_.farm().command("stats") : wait_cdr_settled(site_.farm(), 20000);
  const long completed = summary_value(summary, "completed");
  EXPECT_GE(completed, kCalls + 1) << summary;
  EXPECT_EQ(summary_value(summary, "cdr_acked"), cdr_blocked ? 0 : kReportsPerCall * completed) << summary;
  if (cdr_blocked) {
    EXPECT_GT(summary_value(summary, "cdr_sent"), 0) << summary;
    const std::string log = site_.program().output();
    EXPECT_EQ(e2e::count_occurrences(log, "CDR: write fail"), 1) << log;
    EXPECT_NE(log.find("Not a directory"), std::string::npos) << log;
  }

  EXPECT_TRUE(fs::is_regular_file(dir_.file(blocked.name)));
  EXPECT_EQ(fs::file_size(dir_.file(blocked.name)), 0u);
  for (const BlockedFolder& other : kFolders) {
    if (std::string(other.name) == blocked.name) continue;
    SCOPED_TRACE(other.name);
    EXPECT_NE(folder_text(dir_.file(other.name)).find(other.text), std::string::npos);
  }
  EXPECT_EQ(static_cast<long>(cdr_lines(dir_.path()).size()), cdr_blocked ? 0 : completed);
  EXPECT_EQ(site_.stop_program(), 0) << site_.program().output();
}

INSTANTIATE_TEST_SUITE_P(Folders, BlockedFolderTest, ::testing::ValuesIn(kFolders),
                         [](const ::testing::TestParamInfo<BlockedFolder>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// A flood of SIP datagrams with the trace on: the hour's trace file stops at
// [LogFile] MaxMB with one line saying so, and the program goes on.

TEST_F(SmallSite, TheSipTraceOfAFloodStopsAtMaxMbWithOneNote) {
  ASSERT_TRUE(site_.prepare(dir_, {1, 2, "[LogFile]\nsip=1\nMaxMB=1\n"}));
  ASSERT_TRUE(site_.launch(dir_)) << site_.program().output();
  e2e::UdpPeer flood;
  ASSERT_TRUE(flood.open(kPbxHost, 0));
  const std::string padding(900, 'p');
  constexpr int kDatagrams = 1500;  // about 1.5 MB of trace
  for (int i = 0; i < kDatagrams; ++i) {
    const std::string text = "OPTIONS sip:probe@127.0.0.1 SIP/2.0\r\nCall-ID: flood-" + std::to_string(i) +
                             "\r\nX-Padding: " + padding + "\r\n\r\n";
    ASSERT_TRUE(flood.send(text, "127.0.0.1", site_.sip_port()));
    if (i % 50 == 49) usleep(5 * 1000);  // within the socket's receive buffer
  }
  // The trace of the last datagrams has been written (or dropped) once a
  // REGISTER sent after them is answered.
  std::string answer;
  ASSERT_TRUE(
      flood.send("REGISTER sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.2.1:5060;branch=z9hG4bKf\r\n"
                 "From: <sip:p@127.0.2.1>;tag=1\r\nTo: <sip:p@127.0.2.1>\r\nCall-ID: after-flood\r\n"
                 "CSeq: 1 REGISTER\r\nContent-Length: 0\r\n\r\n",
                 "127.0.0.1", site_.sip_port()));
  EXPECT_TRUE(flood.receive_containing("after-flood", answer, nullptr, 5000));

  const std::string note = "[LogFile] MaxMB=1 reached: the rest of this hour is dropped\r\n";
  int notes = 0;
  for (const auto& e : fs::directory_iterator(dir_.file("sip"))) {
    SCOPED_TRACE(e.path().string());
    const std::string text = e2e::read_text_file(e.path().string());
    const int here = e2e::count_occurrences(text, note);
    EXPECT_LE(here, 1);
    notes += here;
    EXPECT_LE(text.size(), static_cast<size_t>(1024 * 1024) + 64 + note.size());
    if (here == 1) {
      EXPECT_EQ(text.substr(text.size() - note.size()), note);
      EXPECT_EQ(text.find("after-flood"), std::string::npos);
    }
  }
  EXPECT_GE(notes, 1);
  EXPECT_EQ(site_.stop_program(), 0) << site_.program().output();
}

// ---------------------------------------------------------------------------
// An INI the program may not write: its values are in force, the file stays
// byte for byte as it was, through the start, the calls and the shutdown
// (which writes the window placement), and no temporary file is left.

struct ReadOnlyForm {
  const char* name;
  // A command that makes the INI read-only for the program and then execs
  // it; empty: the INI loses every write bit, the store's own rule for a
  // file that root could still write.
  std::vector<std::string> wrapper;
};

void PrintTo(const ReadOnlyForm& f, std::ostream* os) { *os << f.name; }

class ReadOnlyIniTest : public SmallSite, public ::testing::WithParamInterface<ReadOnlyForm> {};

TEST_P(ReadOnlyIniTest, ValuesAreInForceAndTheFileIsUnchanged) {
  const ReadOnlyForm form = GetParam();
  ASSERT_TRUE(site_.prepare(dir_, {1, 2, kAllLogs}));
  const std::string before = e2e::read_text_file(dir_.file("tenvarix.ini"));
  if (form.wrapper.empty()) {
    ASSERT_EQ(chmod(dir_.file("tenvarix.ini").c_str(), 0444), 0);
  }
  launch_with_farm(form.wrapper);
  if (HasFatalFailure()) return;
  // The ports, the channels and the log switches of the file are in force.
  ASSERT_TRUE(first_call_goes_through(pbx_));
  EXPECT_NE(folder_text(dir_.file("log")).find("idle/1"), std::string::npos);
  EXPECT_NE(folder_text(dir_.file("sip")).find("INVITE sip:"), std::string::npos);
  usleep(1000 * 1000);  // every service has started and read its section
  EXPECT_EQ(site_.stop_program(), 0) << site_.program().output();
  EXPECT_EQ(e2e::read_text_file(dir_.file("tenvarix.ini")), before);
  EXPECT_EQ(leftover_temp_files(dir_.path()), std::vector<std::string>{});
}

// The read-only bind mount lives in a mount namespace of the program's own,
// so nothing outside the run sees it and it ends with the program.
const ReadOnlyForm kReadOnlyForms[] = {
    {"NoWriteBit", {}},
    {"ReadOnlyMount",
     {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
      "mount --bind tenvarix.ini tenvarix.ini && mount -o remount,bind,ro tenvarix.ini && exec \"$0\""}},
};

INSTANTIATE_TEST_SUITE_P(Forms, ReadOnlyIniTest, ::testing::ValuesIn(kReadOnlyForms),
                         [](const ::testing::TestParamInfo<ReadOnlyForm>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// An INI with garbage: lines that are neither sections nor keys, values far
// longer than any buffer, NUL bytes. The program starts on it; each value
// reads by the store's rules (a text cut to its buffer, an integer read from
// its leading digits and held at the 32-bit limit, a text ending at a NUL),
// is written back so, and the garbage lines stay where they were. A second
// run on the file as the first left it changes nothing: the write-back is
// sane.

struct KeyValue {
  const char* section;
  const char* key;
  std::string value;
};

struct GarbageIni {
  const char* name;
  std::string text;  // sections the site's INI does not have
  std::vector<KeyValue> written_back;
  std::vector<std::string> kept;  // lines that must still stand in the file
};

using namespace std::string_literals;  // "\0"s: texts that hold NUL bytes

const std::string kLong(10000, 'x');
const std::string kLongDigits(10000, '9');

// [AllBusy] CustomStatus is read only with StandardStatus 9999; a cut value
// that still begins "486 " stays a valid custom answer.
const GarbageIni kGarbage[] = {
    {"GarbageLines",
     "this line is no key\r\n=a value without a key\r\n[unclosed section\r\n\x01\x02\xfe\xff\r\n   \r\n"
     "[AllBusy]\r\n;StandardStatus=486\r\nStandardStatus=9999 and words\r\nCustomStatus=  486 Busy Here  \r\n"
     "[Replace]\r\nTrying=yes\r\n",
     {{"AllBusy", "StandardStatus", "9999"}, {"AllBusy", "CustomStatus", "486 Busy Here"}, {"Replace", "Trying", "0"}},
     {"this line is no key", "=a value without a key", "[unclosed section", "\x01\x02\xfe\xff", ";StandardStatus=486"}},
    {"LongValues",
     "[AllBusy]\r\nStandardStatus=9999\r\nCustomStatus=486 " + kLong + "\r\n[SmsNotify]\r\nSmsBegin=" + kLong +
         "\r\n[Replace]\r\nTrying=" + kLongDigits + "\r\n" + kLong + "\r\n[" + kLong + "]\r\n" + kLong + "=1\r\n",
     {{"AllBusy", "CustomStatus", "486 " + std::string(122, 'x')},
      {"SmsNotify", "SmsBegin", std::string(255, 'x')},  // the relay's texts: 255 characters
      {"Replace", "Trying", "2147483647"}},
     {kLong, "[" + kLong + "]", kLong + "=1"}},
    {"NulBytes",
     "[SmsNotify]\r\nSmsBegin=Bu\0sy\r\nSmsEnd=\0\r\n[Replace]\r\nTrying=1\0"s + "0\r\n\0\0\0\r\n"s,
     {{"SmsNotify", "SmsBegin", "Bu"}, {"SmsNotify", "SmsEnd", ""}, {"Replace", "Trying", "1"}},
     {"\0\0\0"s}},
};

void PrintTo(const GarbageIni& g, std::ostream* os) { *os << g.name; }

class GarbageIniTest : public SmallSite, public ::testing::WithParamInterface<GarbageIni> {};

TEST_P(GarbageIniTest, StartsReadsByTheStoresRulesAndWritesBackSanely) {
  const GarbageIni& c = GetParam();
  ASSERT_TRUE(site_.prepare(dir_, {1, 2, c.text}));
  launch_with_farm();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(first_call_goes_through(pbx_));
  // The SMS relay starts last; it reads Charset (which no case names), then
  // SmsBegin and SmsEnd at once.
  ASSERT_TRUE(e2e::wait_for_file_text(dir_.file("tenvarix.ini"), "Charset=", 5000));
  usleep(500 * 1000);
  ASSERT_EQ(site_.stop_program(), 0) << site_.program().output();

  const std::string first = e2e::read_text_file(dir_.file("tenvarix.ini"));
  for (const KeyValue& kv : c.written_back) {
    SCOPED_TRACE(std::string(kv.section) + "/" + kv.key);
    std::string_view value;
    ASSERT_TRUE(common::ini_find_value(first, kv.section, kv.key, value));
    // Sizes and the first characters: a 10 000-character value is no
    // message to read.
    EXPECT_EQ(value.size(), kv.value.size());
    EXPECT_TRUE(value == kv.value) << std::string(value.substr(0, 40));
  }
  for (size_t i = 0; i < c.kept.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(first.find("\n" + c.kept[i] + "\r\n"), std::string::npos);
  }

  ASSERT_TRUE(site_.launch(dir_, "stdout-2.txt")) << e2e::read_text_file(dir_.file("stdout-2.txt"));
  ASSERT_TRUE(first_call_goes_through(pbx_));
  usleep(1000 * 1000);  // the SMS relay's reads, 0.6 s after the start
  ASSERT_EQ(site_.stop_program(), 0);
  EXPECT_TRUE(e2e::read_text_file(dir_.file("tenvarix.ini")) == first) << "the second run rewrote the INI";
}

INSTANTIATE_TEST_SUITE_P(Inis, GarbageIniTest, ::testing::ValuesIn(kGarbage),
                         [](const ::testing::TestParamInfo<GarbageIni>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tenvarix::soak
