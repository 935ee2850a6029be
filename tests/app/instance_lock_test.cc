/*
 * Exercises the lock that keeps a second instance of the same executable path from starting. The
 * path is flattened into a name, the name is fitted to the length a file name may have, and the
 * lock file is made in the first directory of a list that can take it. The fixture's two
 * directories do not exist until a test creates them, which is how a test chooses where the lock
 * can land. Holding the lock means holding its descriptor open.
 */
#include "app/instance_lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/test_support.h"

namespace tenvarix::app {
namespace {

using common::testing::TempDir;

TEST(InstanceLockName, EverySlashAndBackslashBecomesABar) {
  static const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"/usr/local/bin/tenvarix", "|usr|local|bin|tenvarix"},
      {"C:\\Tenvarix/bin\\tenvarix.exe", "C:|Tenvarix|bin|tenvarix.exe"},
      {"tenvarix", "tenvarix"},
      {"", ""},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(i);
    char name[kLockNameSize];
    EXPECT_STREQ(instance_lock_name(cases[i].path, name, sizeof name), cases[i].name);
  }
}

TEST(InstanceLockName, CutsAtTheBuffer) {
  // Six bytes hold five characters and the terminator, so "|a|b|c|d" ends after its third bar.
  char name[6];
  EXPECT_STREQ(instance_lock_name("/a/b/c/d", name, sizeof name), "|a|b|");
}

TEST(InstanceLockFileName, ALongNameKeepsItsHeadAndDiffersByItsHash) {
  const std::string short_name(kLockFileNameMax, 'a');
  char file[kLockFileNameMax + 1];
  EXPECT_EQ(std::string(instance_lock_file_name(short_name.c_str(), file, sizeof file)), short_name);

  // Both names have 258 characters and differ in the last alone, so a plain cut would give two
  // programs one lock file.
  const std::string long_a = "|" + std::string(257, 'x');
  const std::string long_b = "|" + std::string(256, 'x') + "y";
  char file_a[kLockFileNameMax + 1];
  char file_b[kLockFileNameMax + 1];
  instance_lock_file_name(long_a.c_str(), file_a, sizeof file_a);
  instance_lock_file_name(long_b.c_str(), file_b, sizeof file_b);
  EXPECT_EQ(strlen(file_a), kLockFileNameMax);
  EXPECT_EQ(std::string(file_a).substr(0, 200), long_a.substr(0, 200));
  EXPECT_STRNE(file_a, file_b);
  // The same path must give the same file name again, or a second instance would lock a different
  // file.
  char again[kLockFileNameMax + 1];
  EXPECT_STREQ(instance_lock_file_name(long_a.c_str(), again, sizeof again), file_a);
}

class InstanceLockTest : public ::testing::Test {
 protected:
  InstanceLock acquire(const char* exe_path) {
    const char* dirs[] = {primary_.c_str(), fallback_.c_str()};
    return instance_lock_acquire(exe_path, dirs, 2);
  }
  static void release(InstanceLock& lock) {
    if (lock.fd >= 0) close(lock.fd);
    lock.fd = -1;
  }

  // Must stay ahead of the two paths: members are initialised in declaration order, and their
  // initialisers call it.
  TempDir temp_;
  std::string primary_ = temp_.file("lock");
  std::string fallback_ = temp_.file("tmp");
};

TEST_F(InstanceLockTest, SecondLockOfTheSamePathIsRefusedUntilTheFirstEnds) {
  mkdir(primary_.c_str(), 0755);
  InstanceLock first = acquire("/opt/a/tenvarix");
  ASSERT_EQ(first.status, InstanceLockStatus::kAcquired);
  EXPECT_EQ(access((primary_ + "/|opt|a|tenvarix").c_str(), F_OK), 0);

  // Both attempts come from this one process, so the lock has to conflict between two separate
  // opens; an fcntl record lock, owned by the process, would be granted here.
  InstanceLock second = acquire("/opt/a/tenvarix");
  EXPECT_EQ(second.status, InstanceLockStatus::kAlreadyRunning);
  EXPECT_EQ(second.fd, -1);

  InstanceLock elsewhere = acquire("/opt/b/tenvarix");
  EXPECT_EQ(elsewhere.status, InstanceLockStatus::kAcquired);

  // The kernel's release of a closed file is what a crash leaves behind.
  release(first);
  InstanceLock after = acquire("/opt/a/tenvarix");
  EXPECT_EQ(after.status, InstanceLockStatus::kAcquired);
  release(after);
  release(elsewhere);
}

TEST_F(InstanceLockTest, FallsBackWhenTheFirstDirectoryIsMissing) {
  mkdir(fallback_.c_str(), 0755);
  InstanceLock lock = acquire("/opt/a/tenvarix");
  ASSERT_EQ(lock.status, InstanceLockStatus::kAcquired);
  EXPECT_EQ(access((fallback_ + "/|opt|a|tenvarix").c_str(), F_OK), 0);
  release(lock);
}

TEST_F(InstanceLockTest, FailsWhenNoDirectoryCanHoldTheFile) {
  // Neither directory has been created, so both candidates fail.
  InstanceLock lock = acquire("/opt/a/tenvarix");
  EXPECT_EQ(lock.status, InstanceLockStatus::kCreateFailed);
  EXPECT_EQ(lock.fd, -1);
}

TEST_F(InstanceLockTest, APlantedLinkIsNotFollowed) {
  mkdir(primary_.c_str(), 0755);
  mkdir(fallback_.c_str(), 0755);
  const std::string victim = temp_.file("victim");
  // The link sits at the very name the lock would use and its target does not exist, so an open
  // that followed it would create the target.
  ASSERT_EQ(symlink(victim.c_str(), (primary_ + "/|opt|a|tenvarix").c_str()), 0);
  InstanceLock lock = acquire("/opt/a/tenvarix");
  EXPECT_EQ(lock.status, InstanceLockStatus::kAcquired);
  EXPECT_NE(access(victim.c_str(), F_OK), 0);  // nothing created through the link
  EXPECT_EQ(access((fallback_ + "/|opt|a|tenvarix").c_str(), F_OK), 0);
  release(lock);
}

}  // namespace
}  // namespace tenvarix::app
