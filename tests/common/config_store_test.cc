/*
 * Exercises the INI store through the file it leaves behind: a read takes the caller's default,
 * returns the value in force and writes that value back when the file lacks it or spells it
 * differently. Most tests write exact bytes, read some keys and compare the whole file afterwards,
 * since the operator's comments, spacing and letter case must survive. A ConfigHold gathers such
 * write-backs in memory until the outermost hold ends. The bound path is shared by the whole
 * process, so the fixture binds it before each test and unbinds it after.
 */
#include "common/config_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace tenvarix::common {
namespace {

using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

class ConfigStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { config_bind(ini_.c_str()); }
  // Unbinding keeps a later test from writing into a folder that has been removed.
  void TearDown() override { config_bind(""); }

  // Declared before ini_, whose initialiser calls dir_.file(); members are built in order of
  // declaration.
  TempDir dir_;
  std::string ini_ = dir_.file("tenvarix.ini");
};

struct IntCase {
  const char* before;  // nullptr: no file
  const char* section;
  const char* key;
  int32_t fallback;
  int32_t expected;
  const char* after;
};

// Parsing takes an optional minus and leading digits, drops what follows and clamps to 32 bits;
// "+5" has no leading digit and gives 0. The line is rewritten when its trimmed text differs from
// the number: " 5070 " stays, "5070x" becomes 5070. A new key goes behind the last key of its
// section, ahead of the blank line, and a missing final line break is added before a new section.
const IntCase kIntCases[] = {
    {nullptr, "LogFile", "event", 0, 0, "[LogFile]\r\nevent=0\r\n"},
    {"[logfile]\r\nEVENT=1\r\n", "LogFile", "event", 0, 1, "[logfile]\r\nEVENT=1\r\n"},
    // a file that already holds the value in force is left as the operator wrote it
    {"; note\r\n[My]\r\nPort= 5070 \r\nIP=x\r\n", "My", "Port", 5060, 5070,
     "; note\r\n[My]\r\nPort= 5070 \r\nIP=x\r\n"},
    {"; note\r\n[My]\r\nPort= 5070x \r\nIP=x\r\n", "My", "Port", 5060, 5070, "; note\r\n[My]\r\nPort=5070\r\nIP=x\r\n"},
    {"[My]\r\nIP=x\r\n\r\n[Stun]\r\n", "My", "Port", 5060, 5060, "[My]\r\nIP=x\r\nPort=5060\r\n\r\n[Stun]\r\n"},
    {"[My]\r\nIP=x", "SNTP", "Active", 0, 0, "[My]\r\nIP=x\r\n[SNTP]\r\nActive=0\r\n"},
    {"[A]\r\nk=abc\r\n", "A", "k", 7, 0, "[A]\r\nk=0\r\n"},
    {"[A]\r\nk=\r\n", "A", "k", 7, 0, "[A]\r\nk=0\r\n"},  // present but empty reads as 0
    {"[A]\r\nk=-15\r\n", "A", "k", 7, -15, "[A]\r\nk=-15\r\n"},
    {"[A]\r\nk=42abc\r\n", "A", "k", 7, 42, "[A]\r\nk=42\r\n"},
    {"[A]\r\nk=+5\r\n", "A", "k", 7, 0, "[A]\r\nk=0\r\n"},
    {"[A]\r\nk=99999999999\r\n", "A", "k", 7, 2147483647, "[A]\r\nk=2147483647\r\n"},
    {"[A]\r\nk=-99999999999\r\n", "A", "k", 7, -2147483648, "[A]\r\nk=-2147483648\r\n"},
};

TEST_F(ConfigStoreTest, ReadIntWritesTheValueInForceBack) {
  for (size_t i = 0; i < std::size(kIntCases); ++i) {
    const IntCase& c = kIntCases[i];
    SCOPED_TRACE(i);
    // Removed first, so that a case without a file does not see the one the previous case wrote.
    std::filesystem::remove(ini_);
    if (c.before != nullptr) write_bytes(ini_, c.before);
    // Passed in as the default and overwritten with the value in force.
    int32_t value = c.fallback;
    EXPECT_EQ(config_read_int(c.section, c.key, value), c.expected);
    EXPECT_EQ(value, c.expected);
    EXPECT_EQ(read_bytes(ini_), c.after);
  }
}

// Held, the store answers every case as it does from the file, and the
// file is written once, when the hold ends.
TEST_F(ConfigStoreTest, HeldReadsGiveTheSameValuesAndFile) {
  for (size_t i = 0; i < std::size(kIntCases); ++i) {
    const IntCase& c = kIntCases[i];
    SCOPED_TRACE(i);
    std::filesystem::remove(ini_);
    if (c.before != nullptr) write_bytes(ini_, c.before);
    {
      // The inner braces end the hold before the last check; its destructor is what writes the
      // file.
      const ConfigHold hold;
      int32_t value = c.fallback;
      EXPECT_EQ(config_read_int(c.section, c.key, value), c.expected);
      int32_t again = c.fallback;
      EXPECT_EQ(config_read_int(c.section, c.key, again), c.expected);  // the written-back value
      // While held, the file must still be in its first state, or still be absent.
      EXPECT_EQ(std::filesystem::exists(ini_) ? read_bytes(ini_) : "", c.before != nullptr ? c.before : "");
    }
    EXPECT_EQ(read_bytes(ini_), c.after);
  }
}

TEST_F(ConfigStoreTest, HeldSiteReadOfManyChannelsWritesTheFileOnce) {
  // A site as the farm writes it, without [MobileMode]: each read of the 64
  // missing keys would rewrite and flush the file.
  std::string site = "[Info]\r\nTotal=64\r\n[VoipIP]\r\n";
  for (int i = 1; i <= 64; ++i) site += std::to_string(i) + "=127.0.1." + std::to_string((i - 1) / 8 + 1) + "\r\n";
  // Reads the way a site load does and joins the values into one text, so two runs can be compared
  // at once.
  const auto read_site = [] {
    std::string values;
    int32_t total = 4;
    config_read_int("Info", "Total", total);
    for (int i = 1; i <= total; ++i) {
      const std::string key = std::to_string(i);
      char host[64] = "";
      config_read_text("VoipIP", key.c_str(), host, sizeof host);
      int32_t mode = 0;
      config_read_int("MobileMode", key.c_str(), mode);
      values += std::string(host) + "/" + std::to_string(mode) + ";";
    }
    return values;
  };
  write_bytes(ini_, site);
  // The run without a hold is the reference for both the values and the final file.
  const std::string unheld_values = read_site();
  const std::string unheld_file = read_bytes(ini_);

  // The first run added the [MobileMode] keys, so the file is put back; otherwise the held run
  // would have nothing to write.
  write_bytes(ini_, site);
  struct stat before {};
  ASSERT_EQ(stat(ini_.c_str(), &before), 0);
  std::string held_values;
  {
    const ConfigHold hold;
    const ConfigHold nested;  // an inner hold writes nothing at its end
    held_values = read_site();
    struct stat during {};
    ASSERT_EQ(stat(ini_.c_str(), &during), 0);
    // Writing the store anew puts another file in place of the old one, which shows as a new inode
    // number. The same number means nothing was written yet.
    EXPECT_EQ(during.st_ino, before.st_ino);
  }
  EXPECT_EQ(held_values, unheld_values);
  EXPECT_EQ(read_bytes(ini_), unheld_file);
}

TEST_F(ConfigStoreTest, HeldUnchangedFileIsNotRewritten) {
  write_bytes(ini_, "[My]\r\nPort = 5070\r\n");
  struct stat before {};
  ASSERT_EQ(stat(ini_.c_str(), &before), 0);
  {
    const ConfigHold hold;
    int32_t port = 5060;
    // The spaces around '=' do not count as a difference, so the end of the hold finds nothing to
    // write.
    EXPECT_EQ(config_read_int("My", "Port", port), 5070);
  }
  struct stat after {};
  ASSERT_EQ(stat(ini_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(read_bytes(ini_), "[My]\r\nPort = 5070\r\n");
}

TEST_F(ConfigStoreTest, ReadU16KeepsTheFullValueInTheFile) {
  write_bytes(ini_, "[Stun]\r\nPort1=70000\r\n");
  uint16_t port = 3478;
  // The return value is the full number, while the 16-bit variable keeps the low bits: 70000 -
  // 65536 = 4464. Callers that check the range need the return value.
  EXPECT_EQ(config_read_u16("Stun", "Port1", port), 70000);
  EXPECT_EQ(port, 4464);
  uint16_t other = 3479;
  EXPECT_EQ(config_read_u16("Stun", "Port2", other), 3479);
  EXPECT_EQ(other, 3479);
  EXPECT_EQ(read_bytes(ini_), "[Stun]\r\nPort1=70000\r\nPort2=3479\r\n");
}

TEST_F(ConfigStoreTest, ReadTextCutsAndWritesTheCutTextBack) {
  write_bytes(ini_, "[My]\r\nIP=  127.0.0.1  \r\n");
  char ip[6] = "";
  // Six bytes hold five characters and the terminator, so the trimmed address is cut to "127.0".
  config_read_text("My", "IP", ip, sizeof ip);
  EXPECT_STREQ(ip, "127.0");
  char uri[8] = "default";
  // The size passed is 5, not the 8 of the array, so even the default is cut, to "defa", and
  // reaches the file in that form.
  config_read_text("My", "SipURIex", uri, 5);
  EXPECT_STREQ(uri, "defa");
  EXPECT_EQ(read_bytes(ini_), "[My]\r\nIP=127.0\r\nSipURIex=defa\r\n");
}

TEST_F(ConfigStoreTest, PresentEmptyTextWinsOverTheDefault) {
  // An empty [MobileNum] entry is an operator's "no number", not a missing key.
  write_bytes(ini_, "[MobileNum]\r\n1=\r\n");
  char number[32] = "default";
  config_read_text("MobileNum", "1", number, sizeof number);
  EXPECT_STREQ(number, "");
  EXPECT_EQ(read_bytes(ini_), "[MobileNum]\r\n1=\r\n");
}

TEST_F(ConfigStoreTest, WrittenTextNeverAddsALine) {
  // The value ends at its first line break. Written whole, the rest would be read back as a
  // section and a key of its own.
  config_write_text("A", "k", "one\r\n[Evil]\r\nx=1");
  EXPECT_EQ(read_bytes(ini_), "[A]\r\nk=one\r\n");
}

TEST_F(ConfigStoreTest, UnboundStoreReturnsDefaultsAndWritesNothing) {
  config_bind("");
  int32_t value = 9;
  EXPECT_EQ(config_read_int("A", "k", value), 9);
  EXPECT_FALSE(std::filesystem::exists(ini_));
}

TEST_F(ConfigStoreTest, ReadOnlyFileIsNeverReplaced) {
  const std::string before = "[A]\r\nk=abc\r\n";
  write_bytes(ini_, before);
  // The folder stays writable, so replacing the file by a rename would succeed in spite of this
  // mode. The store has to respect the mode of the file itself, and the inode check shows that it
  // does.
  chmod(ini_.c_str(), 0444);
  struct stat st_before {};
  stat(ini_.c_str(), &st_before);
  int32_t k = 5;
  EXPECT_EQ(config_read_int("A", "k", k), 0);  // the value read stays in force
  int32_t j = 3;
  EXPECT_EQ(config_read_int("A", "j", j), 3);
  config_write_int("A", "w", 1, ini_.c_str());
  struct stat st_after {};
  stat(ini_.c_str(), &st_after);
  EXPECT_EQ(st_after.st_ino, st_before.st_ino);
  EXPECT_EQ(read_bytes(ini_), before);
  // One entry means that no temporary file was left by the refused writes.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
}

TEST_F(ConfigStoreTest, SymlinkIsFollowedAndModeKept) {
  const std::string target = dir_.file("real.ini");
  write_bytes(target, "[A]\r\nk=1\r\n");
  chmod(target.c_str(), 0600);
  std::filesystem::create_symlink(target, ini_);
  int32_t j = 2;
  config_read_int("A", "j", j);
  // A rename onto the link would turn it into a plain file and leave the target stale.
  EXPECT_TRUE(std::filesystem::is_symlink(ini_));
  EXPECT_EQ(read_bytes(target), "[A]\r\nk=1\r\nj=2\r\n");
  struct stat st {};
  stat(target.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Only the link and its target remain: no temporary file is left beside.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 2);
}

// Six threads each add 15 missing keys to one file. Every write-back is a read, change and write
// of the whole file, so unless these are serialised one thread's keys would vanish under
// another's.
TEST_F(ConfigStoreTest, ConcurrentReadsAllReachTheFile) {
  constexpr int kThreads = 6;
  constexpr int kKeys = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([t] {
      for (int k = 0; k < kKeys; ++k) {
        int32_t value = t * 100 + k;
        config_read_int(("S" + std::to_string(t)).c_str(), std::to_string(k).c_str(), value);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeys; ++k) {
      // Each key has its own value, such as 307 for key 7 of section S3, and the default -1 would
      // reveal a lost one.
      EXPECT_EQ(config_peek_int(("S" + std::to_string(t)).c_str(), std::to_string(k).c_str(), -1), t * 100 + k);
    }
  }
}

TEST_F(ConfigStoreTest, UsableWindowPlacementIsLoadedWithoutWriteBack) {
  const std::string before = "[window]\r\nxpos=10\r\nYPOS=20\r\nWidth=300\r\nHeight=200\r\n";
  write_bytes(ini_, before);
  WindowPlacement window;
  load_window_placement(window);
  EXPECT_EQ(window.x, 10);
  // Section and key names match in any letter case, so YPOS is found as Ypos.
  EXPECT_EQ(window.y, 20);
  EXPECT_EQ(window.width, 300);
  EXPECT_EQ(window.height, 200);
  EXPECT_EQ(read_bytes(ini_), before);
}

TEST_F(ConfigStoreTest, UnusableWindowPlacementIsReplacedAtOnce) {
  // One unusable number is enough: a position of 0 or below, a width of 100 or a height of 89. All
  // four values of the caller's default then go to the file.
  const char* kUnusable[] = {"[Window]\r\nXpos=0\r\n", "[Window]\r\nWidth=100\r\n", "[Window]\r\nYpos=-3\r\n",
                             "[Window]\r\nHeight=89\r\n"};
  for (const char* before : kUnusable) {
    SCOPED_TRACE(before);
    write_bytes(ini_, before);
    WindowPlacement window{150, 160, 680, 480};
    load_window_placement(window);
    EXPECT_EQ(window.x, 150);
    EXPECT_EQ(window.width, 680);
    EXPECT_EQ(config_peek_int("Window", "Xpos", 0), 150);
    EXPECT_EQ(config_peek_int("Window", "Ypos", 0), 160);
    EXPECT_EQ(config_peek_int("Window", "Width", 0), 680);
    EXPECT_EQ(config_peek_int("Window", "Height", 0), 480);
  }
}

TEST_F(ConfigStoreTest, MinimisedWindowSavesNothing) {
  // An x of 0 marks the placement as not worth saving, so no file appears. The default placement
  // then gives the first write.
  save_window_placement(WindowPlacement{0, 100, 480, 360});
  EXPECT_FALSE(std::filesystem::exists(ini_));
  save_window_placement(WindowPlacement{});
  EXPECT_EQ(read_bytes(ini_), "[Window]\r\nXpos=100\r\nYpos=100\r\nWidth=480\r\nHeight=360\r\n");
}

}  // namespace
}  // namespace tenvarix::common
