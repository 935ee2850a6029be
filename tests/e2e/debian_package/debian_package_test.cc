// The Debian package as an operator's machine would get it: built by cpack
// from this build tree, read with dpkg-deb, its maintainer scripts run
// against a scratch root (the account and service tools stand in as
// recorders, deb-systemd-helper works for real below that root), and the
// packaged program started on the INI the package ships. Nothing is
// installed on this machine.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "e2e/program/app_process.h"

namespace tenvarix::packaging::test {
namespace {

namespace fs = std::filesystem;
using common::testing::read_bytes;
using common::testing::TempDir;
using common::testing::write_bytes;

constexpr int kStartWaitMs = 10000;
constexpr int kShutdownLimitMs = 6000;

struct CommandResult {
  int code = -1;
  std::string output;  // standard output and standard error
};

CommandResult run(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[512];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) result.output.append(chunk, n);
  const int status = pclose(pipe);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool on_path(const char* tool) { return run(std::string("command -v ") + tool).code == 0; }

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// One cpack run for the whole suite, into a scratch directory, so that the
// package in the build tree (if any) is neither used nor replaced.
class DebianPackageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (access(TENVARIX_CPACK, X_OK) != 0 || !on_path("dpkg-deb") || !on_path("dpkg")) {
      skip_reason_ = "cpack or dpkg-deb not installed";
      return;
    }
    out_ = new TempDir;
    arch_ = trimmed(run("dpkg --print-architecture").output);
    const CommandResult built = run(std::string(TENVARIX_CPACK) + " -G DEB -B " + out_->path() + " --config " +
                                    TENVARIX_BUILD_DIR + "/CPackConfig.cmake");
    build_log_ = built.output;
    deb_ = out_->file(std::string("tenvarix_") + TENVARIX_VERSION + "_" + arch_ + ".deb");
  }
  static void TearDownTestSuite() {
    delete out_;
    out_ = nullptr;
  }
  void SetUp() override {
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    ASSERT_TRUE(fs::exists(deb_)) << deb_ << "\n" << build_log_;
  }

  // The package's files below `root`, as dpkg would unpack them.
  static void unpack(const std::string& root) { ASSERT_EQ(run("dpkg-deb -x " + deb_ + " " + root).code, 0); }

  static inline std::string skip_reason_;
  static inline TempDir* out_ = nullptr;
  static inline std::string arch_;
  static inline std::string build_log_;
  static inline std::string deb_;
};

TEST_F(DebianPackageTest, FieldsNameTheProgramItsVersionAndWhatItNeeds) {
  const struct {
    const char* field;
    std::string value;
  } exact[] = {
      {"Package", "tenvarix"}, {"Version", TENVARIX_VERSION}, {"Architecture", arch_},
      {"Section", "net"},      {"Priority", "optional"},
  };
  for (const auto& c : exact) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(trimmed(run("dpkg-deb -f " + deb_ + " " + c.field).output), c.value);
  }
  EXPECT_NE(trimmed(run("dpkg-deb -f " + deb_ + " Maintainer").output), "");
  // The tools its scripts call, and the libraries the executable links.
  const std::string depends = run("dpkg-deb -f " + deb_ + " Depends").output;
  for (const char* needed : {"adduser", "init-system-helpers", "libc6", "libstdc++6", "libssl3", "libpq5"}) {
    EXPECT_NE(depends.find(needed), std::string::npos) << needed << " in " << depends;
  }
}

TEST_F(DebianPackageTest, FilesAreTheProgramItsExampleIniAndTheUnitOwnedByRoot) {
  const CommandResult listing = run("dpkg-deb -c " + deb_);
  ASSERT_EQ(listing.code, 0) << listing.output;
  // "-rwxr-xr-x root/root 370304 2026-12-18 22:28 ./opt/tenvarix/tenvarix"
  const std::regex entry(R"(^(\S+) (\S+)\s+\d+ \S+ \S+ (\S+)$)");
  std::set<std::string> files;
  std::istringstream lines(listing.output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, entry)) << line;
    if (m[1].str()[0] == 'd') {
      EXPECT_EQ(m[1].str() + " " + m[2].str(), "drwxr-xr-x root/root") << line;
    } else {
      files.insert(m[1].str() + " " + m[2].str() + " " + m[3].str());
    }
  }
  // No tenvarix.ini: postinst makes it from the example, so that an upgrade
  // never replaces the operator's settings.
  EXPECT_EQ(files, (std::set<std::string>{
                       "-rwxr-xr-x root/root ./opt/tenvarix/tenvarix",
                       "-rw-r--r-- root/root ./opt/tenvarix/tenvarix.ini.example",
                       "-rw-r--r-- root/root ./lib/systemd/system/tenvarix.service",
                   }));
}

TEST_F(DebianPackageTest, UnitRunsTheProgramFromOptAsItsAccount) {
  TempDir root;
  unpack(root.path());
  const std::string unit = read_bytes(root.file("lib/systemd/system/tenvarix.service"));
  for (const char* line : {"Type=notify", "ExecStart=/opt/tenvarix/tenvarix", "WorkingDirectory=/opt/tenvarix",
                           "User=tenvarix", "Group=tenvarix", "AmbientCapabilities=CAP_NET_BIND_SERVICE",
                           "RestartPreventExitStatus=183", "WantedBy=multi-user.target"}) {
    EXPECT_NE(unit.find(std::string("\n") + line + "\n"), std::string::npos) << line << "\n" << unit;
  }
  // The executable is the stripped build of this tree's program.
  const CommandResult version = run(root.file("opt/tenvarix/tenvarix") + " --version");
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(trimmed(version.output), std::string("Tenvarix ") + TENVARIX_VERSION);
}

TEST_F(DebianPackageTest, ControlScriptsAreExecutablePortableShell) {
  TempDir control;
  ASSERT_EQ(run("dpkg-deb -e " + deb_ + " " + control.path()).code, 0);
  EXPECT_FALSE(fs::exists(control.file("preinst")));
  EXPECT_FALSE(fs::exists(control.file("conffiles")));
  const bool shellcheck = on_path("shellcheck");
  for (const char* script : {"postinst", "prerm", "postrm"}) {
    SCOPED_TRACE(script);
    struct stat st {};
    ASSERT_EQ(stat(control.file(script).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(read_bytes(control.file(script)).rfind("#!/bin/sh\n", 0), 0u);
    EXPECT_EQ(run("sh -n " + control.file(script)).code, 0);
    if (shellcheck) {
      const CommandResult lint = run("shellcheck -s sh " + control.file(script));
      EXPECT_EQ(lint.code, 0) << lint.output;
    }
  }
}

// The real deb-systemd-helper works below DPKG_ROOT when dpkg's variables
// name the script that calls it; it never touches this machine's units then.
constexpr const char* kSystemdHelper = "/usr/bin/deb-systemd-helper";

// The maintainer scripts against a scratch root (DPKG_ROOT) with every tool
// that would change the machine replaced by one recorder: it logs its name
// and arguments, and dpkg-statoverride remembers whether an override is set.
// deb-systemd-helper is recorded and then run for real below the root, so
// that the unit's enablement is seen in the root's /etc.
class MaintainerScripts {
 public:
  explicit MaintainerScripts(const std::string& deb) {
    EXPECT_EQ(run("dpkg-deb -e " + deb + " " + control_.path()).code, 0);
    fs::create_directories(tools_.file("bin"));
    write_bytes(
        tools_.file("recorder"),
        "#!/bin/sh\n"
        "name=$(basename \"$0\")\n"
        "echo \"$name $*\" >> \"$RECORD\"\n"
        "case \"$name $1\" in\n"
        "'dpkg-statoverride --list') [ -e \"$RECORD.override\" ]; exit $? ;;\n"
        "'dpkg-statoverride --update') touch \"$RECORD.override\" ;;\n"
        "'dpkg-statoverride --remove') rm -f \"$RECORD.override\" ;;\n"
        "esac\n"
        "if [ \"$name\" = deb-systemd-helper ] && [ -n \"$REAL_HELPER\" ]; then exec \"$REAL_HELPER\" \"$@\"; fi\n"
        "exit 0\n");
    chmod(tools_.file("recorder").c_str(), 0755);
    for (const char* tool : {"adduser", "deluser", "delgroup", "dpkg-statoverride", "deb-systemd-helper",
                             "deb-systemd-invoke", "systemctl", "invoke-rc.d", "service", "chown"}) {
      fs::create_symlink(tools_.file("recorder"), tools_.file(std::string("bin/") + tool));
    }
  }
  static bool real_helper() { return access(kSystemdHelper, X_OK) == 0; }
  const std::string& root() const { return root_.path(); }
  std::string file(const std::string& name) const { return root_.file(name); }

  // Runs one script; the calls it made, one per line.
  CommandResult call(const std::string& script, const std::string& args, std::string* calls) const {
    const std::string record = tools_.file("calls");
    fs::remove(record);
    const std::string helper = real_helper() ? kSystemdHelper : "";
    const CommandResult result =
        run("env DPKG_ROOT=" + root() + " DPKG_MAINTSCRIPT_PACKAGE=tenvarix DPKG_MAINTSCRIPT_NAME=" + script +
            " RECORD=" + record + " REAL_HELPER=" + helper + " PATH=" + tools_.file("bin") + ":/usr/bin:/bin " +
            control_.file(script) + " " + args);
    *calls = fs::exists(record) ? read_bytes(record) : "";
    return result;
  }

 private:
  TempDir control_;
  TempDir tools_;
  TempDir root_;
};

void set_systemd_running(const std::string& root, bool running) {
  if (running) {
    fs::create_directories(root + "/run/systemd/system");
  } else {
    fs::remove_all(root + "/run");
  }
}

// What dpkg itself does around the scripts of a removal: the package's own
// files go before postrm runs.
void remove_package_files(const std::string& root) {
  for (const char* f :
       {"opt/tenvarix/tenvarix", "opt/tenvarix/tenvarix.ini.example", "lib/systemd/system/tenvarix.service"}) {
    fs::remove(root + "/" + f);
  }
}

bool starts_the_service(const std::string& calls) {
  static const std::regex start(
      R"((deb-systemd-invoke|systemctl|invoke-rc\.d|service)\b.*\b(start|restart|try-restart|reload-or-restart|condrestart)\b)");
  return std::regex_search(calls, start);
}

constexpr const char* kWantsLink = "etc/systemd/system/multi-user.target.wants/tenvarix.service";

// Every file or link below root/<dir> whose name holds "tenvarix".
std::vector<std::string> unit_traces(const std::string& root) {
  std::vector<std::string> found;
  for (const char* dir : {"etc/systemd", "var/lib/systemd"}) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(root + "/" + dir, error), end; !error && it != end; it.increment(error)) {
      if (it->path().filename().string().find("tenvarix") != std::string::npos) found.push_back(it->path().string());
    }
  }
  return found;
}

TEST_F(DebianPackageTest, ScriptsEnableButNeverStartAndPurgeTakesWhatTheyMade) {
  MaintainerScripts scripts(deb_);
  unpack(scripts.root());
  const std::string dir = scripts.file("opt/tenvarix");
  const std::string example = read_bytes(dir + "/tenvarix.ini.example");
  ASSERT_FALSE(example.empty());
  const bool host_had_it = !unit_traces("").empty();
  enum Wants { kUnchecked, kDisabled, kEnabled };
  const struct {
    const char* name;
    const char* script;
    const char* args;
    bool systemd_running;
    void (*before)(const std::string& root);
    std::vector<std::string> calls;      // each must be among the calls made
    std::vector<std::string> not_calls;  // none of these may be
    std::vector<std::string> present;    // below the root, afterwards
    std::vector<std::string> absent;
    Wants wants;  // the unit's link into multi-user.target, afterwards
  } steps[] = {
      {"first configure, in a build root without systemd",
       "postinst",
       "configure",
       false,
       nullptr,
       {"adduser --system --group --quiet --home /opt/tenvarix --no-create-home --gecos Tenvarix SIP server tenvarix",
        "dpkg-statoverride --update --add tenvarix tenvarix 0750 /opt/tenvarix",
        "chown tenvarix:tenvarix " + dir + "/tenvarix.ini", "deb-systemd-helper enable tenvarix.service"},
       {"systemctl"},
       {"opt/tenvarix/tenvarix.ini"},
       {},
       kEnabled},
      {"the program ran and the operator edited the INI; upgrade",
       "postinst",
       "configure 3.42",
       true,
       [](const std::string& root) {
         write_bytes(root + "/opt/tenvarix/tenvarix.ini", "[My]\r\nIP=127.0.0.9\r\n");
         write_bytes(root + "/opt/tenvarix/tenvarix.ini.tmp-Ab12Cd", "half a write-back");
         write_bytes(root + "/opt/tenvarix/tenvarix.ini.mine", "the operator's own copy");
         for (const char* d : {"cdr", "log", "sip"}) fs::create_directories(root + "/opt/tenvarix/" + d);
         write_bytes(root + "/opt/tenvarix/cdr/20261218-22.cdr", "a billed call\r\n");
         write_bytes(root + "/opt/tenvarix/log/20261218-22.log", "a channel line\r\n");
       },
       {"systemctl --system daemon-reload", "deb-systemd-helper enable tenvarix.service"},
       {"dpkg-statoverride --update", "chown"},
       {"opt/tenvarix/tenvarix.ini"},
       {},
       kEnabled},
      {"the operator disabled it; upgrade",
       "postinst",
       "configure 3.43",
       true,
       [](const std::string& root) { fs::remove(root + "/" + kWantsLink); },
       {"deb-systemd-helper update-state tenvarix.service"},
       {"deb-systemd-helper enable"},
       {},
       {},
       kDisabled},
      {"prerm of an upgrade leaves it running",
       "prerm",
       "upgrade 3.44",
       true,
       nullptr,
       {},
       {"stop"},
       {},
       {},
       kUnchecked},
      {"prerm of a removal stops it",
       "prerm",
       "remove",
       true,
       nullptr,
       {"deb-systemd-invoke stop tenvarix.service"},
       {},
       {},
       {},
       kUnchecked},
      {"removal keeps settings, logs and records",
       "postrm",
       "remove",
       true,
       remove_package_files,
       {"deb-systemd-helper mask tenvarix.service"},
       {"deluser", "dpkg-statoverride --remove"},
       {"opt/tenvarix/tenvarix.ini", "opt/tenvarix/log/20261218-22.log", "opt/tenvarix/cdr/20261218-22.cdr"},
       {},
       kUnchecked},
      {"purge",
       "postrm",
       "purge",
       true,
       nullptr,
       {"deb-systemd-helper purge tenvarix.service", "dpkg-statoverride --remove /opt/tenvarix",
        "deluser --system --quiet tenvarix"},
       {},
       {"opt/tenvarix/cdr/20261218-22.cdr", "opt/tenvarix/tenvarix.ini.mine"},
       {"opt/tenvarix/tenvarix.ini", "opt/tenvarix/tenvarix.ini.tmp-Ab12Cd", "opt/tenvarix/log", "opt/tenvarix/sip"},
       kDisabled},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // Without the real helper the recorder answers "was enabled" to every
    // question, so only the steps that do not hang on its state are run.
    if (!MaintainerScripts::real_helper() && step.wants == kDisabled) continue;
    set_systemd_running(scripts.root(), step.systemd_running);
    if (step.before != nullptr) step.before(scripts.root());
    std::string calls;
    const CommandResult result = scripts.call(step.script, step.args, &calls);
    SCOPED_TRACE("calls:\n" + calls + "output:\n" + result.output);
    EXPECT_EQ(result.code, 0);
    EXPECT_FALSE(starts_the_service(calls));
    for (const auto& c : step.calls) EXPECT_NE(calls.find(c + "\n"), std::string::npos) << c;
    for (const auto& c : step.not_calls) EXPECT_EQ(calls.find(c), std::string::npos) << c;
    for (const auto& p : step.present) EXPECT_TRUE(fs::exists(scripts.file(p))) << p;
    for (const auto& p : step.absent) EXPECT_FALSE(fs::exists(scripts.file(p))) << p;
    if (MaintainerScripts::real_helper() && step.wants != kUnchecked) {
      const fs::path link = scripts.file(kWantsLink);
      EXPECT_EQ(fs::is_symlink(link), step.wants == kEnabled);
      if (step.wants == kEnabled && fs::is_symlink(link)) {
        EXPECT_EQ(fs::read_symlink(link), "/lib/systemd/system/tenvarix.service");
      }
    }
    if (std::string(step.args) == "configure") {
      EXPECT_EQ(read_bytes(dir + "/tenvarix.ini"), example);
      EXPECT_EQ(fs::status(dir + "/tenvarix.ini").permissions(), fs::perms(0640));
    }
    if (std::string(step.args) == "configure 3.42") {
      EXPECT_EQ(read_bytes(dir + "/tenvarix.ini"), "[My]\r\nIP=127.0.0.9\r\n");
    }
    if (std::string(step.args) == "purge") {
      EXPECT_NE(result.output.find("/opt/tenvarix/cdr keeps the call records"), std::string::npos);
      if (MaintainerScripts::real_helper()) {
        EXPECT_EQ(unit_traces(scripts.root()), std::vector<std::string>{});
      }
    }
  }
  // Everything happened below the scratch root.
  if (!host_had_it) {
    EXPECT_EQ(unit_traces(""), std::vector<std::string>{});
  }
}

TEST_F(DebianPackageTest, PurgeWithoutRecordsLeavesNoFolder) {
  MaintainerScripts scripts(deb_);
  unpack(scripts.root());
  std::string calls;
  ASSERT_EQ(scripts.call("postinst", "configure", &calls).code, 0);
  for (const char* d : {"cdr", "log", "sip"}) fs::create_directories(scripts.file(std::string("opt/tenvarix/") + d));
  remove_package_files(scripts.root());
  ASSERT_EQ(scripts.call("postrm", "remove", &calls).code, 0);
  const CommandResult purge = scripts.call("postrm", "purge", &calls);
  EXPECT_EQ(purge.code, 0);
  EXPECT_EQ(purge.output, "");
  EXPECT_FALSE(fs::exists(scripts.file("opt/tenvarix")));
}

// Started on the INI that postinst puts in place, the packaged program binds
// and names loopback addresses only: every address it writes back, the keys
// it adds with their built-in defaults included, is a 127/8 one.
TEST_F(DebianPackageTest, ShippedIniKeepsTheProgramOnLoopback) {
  ASSERT_TRUE(app::testing::loopback_only_namespace()) << "runs only inside the loopback-only namespace";
  TempDir root;
  unpack(root.path());
  const std::string dir = root.file("opt/tenvarix");
  fs::copy_file(dir + "/tenvarix.ini.example", dir + "/tenvarix.ini");
  app::testing::AppProcess program;
  ASSERT_TRUE(program.start(dir + "/tenvarix", root.file("output.txt")));
  EXPECT_TRUE(program.wait_output("Start SIP Server (port 5060)", kStartWaitMs)) << program.output();
  EXPECT_TRUE(program.wait_output("Start CDR Server (port 5020)", kStartWaitMs)) << program.output();
  program.send_signal(SIGTERM);
  int code = -1;
  ASSERT_TRUE(program.wait_exit(kShutdownLimitMs, &code)) << program.output();
  EXPECT_EQ(code, 0) << program.output();

  const std::string ini = read_bytes(dir + "/tenvarix.ini");
  const std::regex address(R"(\b(\d{1,3})\.\d{1,3}\.\d{1,3}\.\d{1,3}\b)");
  int addresses = 0;
  for (std::sregex_iterator it(ini.begin(), ini.end(), address), end; it != end; ++it, ++addresses) {
    EXPECT_EQ((*it)[1].str(), "127") << it->str() << " in\n" << ini;
  }
  EXPECT_GE(addresses, 8);  // [My], four channels, SIP302, notify, CDR, SNTP, console
  const std::string output = program.output();
  EXPECT_EQ(output.find("192.168."), std::string::npos) << output;
}

}  // namespace
}  // namespace tenvarix::packaging::test
