/*
 * Checks how the program's file layout is derived from the path of its executable, and how
 * path_join puts two parts together. app_paths_init fills one shared AppPaths and creates the cdr,
 * sip and log folders, so each test calls it before reading app_paths(), and scratch folders keep
 * the created directories out of the real tree.
 */
#include "common/app_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.h"

namespace tenvarix::common {
namespace {

using testing::TempDir;

TEST(AppPaths, LayoutBesideTheExecutable) {
  TempDir dir;
  const std::string exe = dir.file("a.b/tenvarix.bin");
  app_paths_init(exe.c_str());
  const AppPaths& paths = app_paths();
  EXPECT_EQ(std::string(paths.exe_path), exe);
  EXPECT_EQ(std::string(paths.exe_dir), dir.file("a.b/"));
  EXPECT_EQ(std::string(paths.ini_path), dir.file("a.b/tenvarix.ini"));
  EXPECT_EQ(std::string(paths.cdr_dir), dir.file("a.b/cdr"));
  EXPECT_EQ(std::string(paths.sip_dir), dir.file("a.b/sip"));
  EXPECT_EQ(std::string(paths.log_dir), dir.file("a.b/log"));
  for (const char* sub : {"cdr", "sip", "log"}) {
    EXPECT_TRUE(std::filesystem::is_directory(dir.file(std::string("a.b/") + sub))) << sub;
  }
}

// The extension starts at the last dot behind the last slash. In /opt/v3.43/tenvarix the dot
// belongs to the folder, so .ini is appended; in a.tar.gz just .gz is replaced.
TEST(AppPaths, IniPathReplacesOnlyTheFileNamesExtension) {
  const struct {
    const char* exe;
    const char* ini;
  } cases[] = {
      {"/opt/tenvarix.exe", "/opt/tenvarix.ini"},
      {"/opt/tenvarix", "/opt/tenvarix.ini"},
      {"/opt/v3.43/tenvarix", "/opt/v3.43/tenvarix.ini"},
      {"/opt/a.tar.gz", "/opt/a.tar.ini"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe);
    // The directories are created under the scratch directory only.
    const std::string exe = dir.path() + c.exe;
    app_paths_init(exe.c_str());
    EXPECT_EQ(std::string(app_paths().ini_path), dir.path() + c.ini);
  }
}

TEST(AppPaths, SelfIsTheRunningExecutable) {
  app_paths_init_from_self();
  EXPECT_EQ(std::filesystem::path(app_paths().exe_path), std::filesystem::canonical("/proc/self/exe"));
  EXPECT_EQ(std::string(app_paths().exe_dir).back(), '/');
}

// Either slash counts as a separator. One already ending the folder is kept and the name's leading
// one dropped; if the folder has none, '/' is put in. An empty folder leaves the name untouched.
TEST(PathJoin, SeparatorsAndEdges) {
  const struct {
    const char* dir;
    const char* name;
    const char* joined;
  } cases[] = {
      {"X:\\app", "\\log", "X:\\app/log"},
      {"X:\\app\\", "log", "X:\\app\\log"},
      {"X:\\app\\", "\\log", "X:\\app\\log"},
      {"", "\\log", "\\log"},
      {"/srv/app", "log", "/srv/app/log"},
      {"/srv/app/", "/log", "/srv/app/log"},
      {"", "log", "log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dir) + " + " + c.name);
    char out[kPathMax];
    EXPECT_STREQ(path_join(out, sizeof out, c.dir, c.name), c.joined);
  }
}

TEST(PathJoin, CutsAtTheDestinationSize) {
  // Eight bytes hold seven characters and the terminator, so "/ab/cdefgh" ends as "/ab/cde".
  char out[8];
  EXPECT_STREQ(path_join(out, sizeof out, "/abcdef", "ghij"), "/abcdef");
  EXPECT_STREQ(path_join(out, sizeof out, "/ab", "cdefgh"), "/ab/cde");
}

}  // namespace
}  // namespace tenvarix::common
