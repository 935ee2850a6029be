// scripts/setup.sh run from a copy of the checkout, with stand-ins for the
// package and service tools in front of PATH that only record how they were
// called (and, for apt-get download and dpkg -x, leave what the real ones
// would). The set-up must leave the machine's services alone: chrony is never
// installed (it would replace the time service), nor coturn (it would bring a
// TURN server), nor kamailio, prometheus or postgresql (daemons; PostgreSQL's
// package also creates a cluster and starts it), no service is stopped or
// started, and the tests' chronyd, turnutils_stunclient, kamailio, promtool
// and PostgreSQL's server programs come unpacked into the checkout.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"

namespace tenvarix::e2e {
namespace {

constexpr int kSetupLimitMs = 30000;

struct StandIn {
  const char* name;
  const char* body;  // after the line that records the call
};

// Nothing counts as installed, so the set-up asks for every package it wants.
const StandIn kStandIns[] = {
    {"dpkg-query", "exit 1"},
    {"apt-get", "if [ \"$1\" = download ]; then for p; do last=$p; done; : > \"${last}_1.0_amd64.deb\"; fi"},
    {"dpkg",
     "if [ \"$1\" = -x ]; then mkdir -p \"$3/usr/sbin\" \"$3/usr/bin\" \"$3/usr/lib/postgresql/15/bin\"; "
     "for f in usr/sbin/chronyd usr/bin/chronyc usr/bin/turnutils_stunclient usr/sbin/kamailio usr/bin/promtool "
     "usr/lib/postgresql/15/bin/postgres usr/lib/postgresql/15/bin/initdb usr/lib/postgresql/15/bin/pg_ctl; do "
     "printf '#!/bin/sh\\n' > \"$3/$f\"; chmod +x \"$3/$f\"; done; fi"},
    {"sudo", "exec \"$@\""},
    {"npm", ""},
    {"systemctl", ""},
    {"service", ""},
    {"invoke-rc.d", ""},
    {"update-rc.d", ""},
};

// Commands that act on the machine's services; the set-up calls none.
const char* const kServiceTools[] = {"systemctl", "service", "invoke-rc.d", "update-rc.d"};

class SetupScript : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.file("checkout/scripts"));
    std::filesystem::copy_file(std::string(TENVARIX_SOURCE_DIR) + "/scripts/setup.sh", setup_path());
    std::filesystem::create_directories(dir_.file("bin"));
    for (const StandIn& tool : kStandIns) {
      const std::string path = dir_.file("bin/") + tool.name;
      write_text_file(path, std::string("#!/bin/sh\necho \"") + tool.name + " $*\" >> " + calls_path() + "\n" +
                                tool.body + "\nexit 0\n");
      chmod(path.c_str(), 0755);
    }
  }

  std::string setup_path() const { return dir_.file("checkout/scripts/setup.sh"); }
  std::string calls_path() const { return dir_.file("calls"); }

  void run_setup() {
    Process setup;
    ASSERT_TRUE(setup.start({"/usr/bin/env", "PATH=" + dir_.file("bin") + ":/usr/bin:/bin", "TENVARIX_BROWSER_TESTS=0",
                             "/bin/bash", setup_path()},
                            dir_.path(), dir_.file("setup.out")));
    int code = -1;
    ASSERT_TRUE(setup.wait_exit(kSetupLimitMs, &code)) << setup.output();
    ASSERT_EQ(code, 0) << setup.output();
  }

  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::istringstream in(read_text_file(calls_path()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  TempDir dir_;
};

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// The packages the set-up unpacks instead of installing, and what of each
// the tests run.
const struct {
  const char* package;
  std::vector<const char*> programs;
} kUnpacked[] = {
    {"chrony", {"usr/sbin/chronyd", "usr/bin/chronyc"}},
    {"coturn", {"usr/bin/turnutils_stunclient"}},
    {"kamailio", {"usr/sbin/kamailio"}},
    {"prometheus", {"usr/bin/promtool"}},
    {"postgresql",
     {"usr/lib/postgresql/15/bin/postgres", "usr/lib/postgresql/15/bin/initdb", "usr/lib/postgresql/15/bin/pg_ctl"}}};

TEST_F(SetupScript, UnpacksChronyCoturnKamailioPrometheusAndPostgresqlIntoTheCheckoutAndTouchesNoServiceOfTheMachine) {
  ASSERT_NO_FATAL_FAILURE(run_setup());
  const std::vector<std::string> first = calls();
  SCOPED_TRACE(::testing::PrintToString(first));
  int installs = 0;
  std::vector<std::string> downloads;
  for (const std::string& line : first) {
    const std::vector<std::string> call = words(line);
    for (const char* tool : kServiceTools) EXPECT_NE(call.front(), tool) << line;
    if (call.size() > 1 && call[0] == "apt-get" && call[1] == "install") {
      ++installs;
      for (const std::string& package : call) {
        for (const auto& u : kUnpacked) EXPECT_NE(package, u.package) << line;
        EXPECT_EQ(package.rfind("postgresql-1", 0), std::string::npos) << line;
      }
      EXPECT_NE(std::find(call.begin(), call.end(), "libedit2"), call.end()) << "chronyc's library";
      EXPECT_NE(std::find(call.begin(), call.end(), "libevent-core-2.1-7"), call.end())
          << "turnutils_stunclient's library";
      EXPECT_NE(std::find(call.begin(), call.end(), "libicu72"), call.end()) << "postgres's library";
      EXPECT_NE(std::find(call.begin(), call.end(), "libpq-dev"), call.end()) << "the export's client library";
    }
    if (call.size() > 1 && call[0] == "apt-get" && call[1] == "download") downloads.push_back(call.back());
  }
  EXPECT_EQ(installs, 1);
  EXPECT_EQ(downloads, (std::vector<std::string>{"chrony", "coturn", "kamailio", "prometheus", "postgresql-15"}));
  for (const auto& u : kUnpacked) {
    for (const char* program : u.programs) {
      const std::string path = dir_.file("checkout/.cache/") + u.package + "/" + program;
      EXPECT_EQ(access(path.c_str(), X_OK), 0) << path;
    }
  }

  // A second run finds the unpacked copy and downloads nothing.
  ASSERT_NO_FATAL_FAILURE(run_setup());
  const std::vector<std::string> second = calls();
  for (size_t i = first.size(); i < second.size(); ++i)
    EXPECT_EQ(second[i].rfind("apt-get download", 0), std::string::npos) << second[i];
}

}  // namespace
}  // namespace tenvarix::e2e
