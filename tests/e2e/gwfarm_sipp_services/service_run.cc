/*
 * Runs the program and the simulated farm as child processes for one test and reads back what they
 * write. ServiceRun::start must come before FarmRun::start on the same directory, because it
 * writes the tenvarix.ini that the farm is launched with. After both are up, wait_channels_idle
 * polls the event log until every channel is ready for calls. The logs and the CDR files go
 * through the same line reader, and the field helpers then take single lines apart.
 */
#include "e2e/gwfarm_sipp_services/service_run.h"

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace tenvarix::services_e2e {

namespace {

namespace fs = std::filesystem;

const std::string kGwfarm = std::string(TENVARIX_BIN_DIR) + "/gwfarm";

// The key number ties the sections together: a channel has the same number in all four, counted
// from 1, so a first channel on port 5060 gives "1=5060" under [SipPort].
std::string channel_sections(const std::vector<SiteChannel>& channels) {
  std::string info = "[Info]\nTotal=" + std::to_string(channels.size()) + "\nvPeerVer=0\n";
  std::string voip = "[VoipIP]\n", sip = "[SipPort]\n", num = "[MobileNum]\n", mode = "[MobileMode]\n";
  for (size_t i = 0; i < channels.size(); ++i) {
    const std::string key = std::to_string(i + 1) + "=";
    voip += key + channels[i].host + "\n";
    sip += key + std::to_string(channels[i].sip_port) + "\n";
    num += key + channels[i].number + "\n";
    mode += key + std::to_string(channels[i].mode) + "\n";
  }
  return info + voip + sip + num + mode;
}

// The file names of `dir` that end in `suffix`, sorted.
std::vector<std::string> names_ending(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // The size test comes first so that the subtraction cannot wrap; being strict, it also leaves
    // out a file named just ".raw".
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      names.push_back(name);
    }
  }
  closedir(d);
  // readdir promises no order. The hourly names are zero-padded from year down to hour, so sorting
  // them puts the oldest file first.
  std::sort(names.begin(), names.end());
  return names;
}

// The event log line of a channel: the time, then " <n>  <mode>  <number>
// <host>  <port>  ...", so its host and port stand side by side.
bool is_channel_line(const std::string& line, const SiteChannel& ch) {
  // The spaces after the port keep 506 from matching a line with 5060.
  return line.find("  " + ch.host + "  " + std::to_string(ch.sip_port) + "  ") != std::string::npos;
}

}  // namespace

// The text must not hold "Charset=" itself: ServiceRun::start takes that key's appearance in the
// file as the sign that the program is ready.
std::string site_ini_text(const SiteIni& site, uint16_t sip_port, uint16_t cdr_port) {
  const auto port = [](uint16_t p) { return std::to_string(p); };
  std::string pbx = "[SmsPbx]\nTotal=" + std::to_string(site.sms_pbx.size()) + "\n";
  for (size_t i = 0; i < site.sms_pbx.size(); ++i) pbx += std::to_string(i + 1) + "=" + site.sms_pbx[i] + "\n";
  return "[My]\nIP=127.0.0.1\nPort=" + port(sip_port) + "\n" + channel_sections(site.channels) +
         "[CdrFile]\nIP=127.0.0.1\nPort=" + port(cdr_port) + "\n[Stun]\nPort1=" + port(e2e::free_udp_port()) +
         "\nPort2=" + port(e2e::free_udp_port()) +
         "\n[SNTP]\nActive=0\nIP=127.0.0.1\nPort=" + port(e2e::free_udp_port()) +
         "\n[NotifyTo]\nActive=0\nURL=127.0.0.1\nPort=" + port(e2e::free_udp_port()) + "\n" + pbx +
         "[SIP302]\nMaxForwards=70\nContactURI=127.0.3.1:5060\n[SmsNotify]\nSmsBegin=" + site.sms_begin +
         "\nSmsEnd=" + site.sms_end + "\n[LogFile]\nevent=1\n";
}

// The ports are picked first because both the INI and the awaited start lines carry them. The
// three waits run in order, each with its own limit, so a failing start can take up to 20 s.
bool ServiceRun::start(const e2e::TempDir& dir, const SiteIni& site) {
  sip_port_ = e2e::free_udp_port();
  cdr_port_ = e2e::free_udp_port();
  const std::string exe = dir.file("tenvarix");
  std::error_code ec;
  fs::copy_file(TENVARIX_BINARY, exe, fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  e2e::write_text_file(dir.file("tenvarix.ini"), site_ini_text(site, sip_port_, cdr_port_));
  if (!process_.start({exe}, dir.path(), dir.file("stdout.txt"))) return false;
  // The SMS relay starts last and logs no start line; it empties its job
  // table first and then writes its [SmsNotify] Charset back into the INI.
  // Only after that does a queued job survive.
  return e2e::wait_for_file_text(dir.file("stdout.txt"), "Start SIP Server (port " + std::to_string(sip_port_) + ")",
                                 10000) &&
         e2e::wait_for_file_text(dir.file("stdout.txt"), "Start CDR Server (port " + std::to_string(cdr_port_) + ")",
                                 5000) &&
         e2e::wait_for_file_text(dir.file("tenvarix.ini"), "Charset=", 5000);
}

bool FarmRun::start(const e2e::TempDir& dir, const std::vector<std::string>& extra_args) {
  if (!control_.open("127.0.0.1", 0)) return false;
  control_port_ = e2e::free_udp_port();
  std::vector<std::string> argv = {
      kGwfarm,         "--ini", dir.file("tenvarix.ini"), "--control", std::to_string(control_port_), "--verbose",
      "--max-seconds", "90"};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  if (!process_.start(argv, dir.path(), dir.file("gwfarm.txt"))) return false;
  return e2e::wait_for_file_text(dir.file("gwfarm.txt"), " channels, reporting to ", 5000);
}

// An empty result means either that the send failed or that no reply came within 3 s.
std::string FarmRun::command(const std::string& text) {
  std::string reply;
  if (!control_.send(text, "127.0.0.1", control_port_)) return {};
  if (!control_.receive(reply, nullptr, 3000)) return {};
  return reply;
}

std::vector<std::string> event_log_lines(const std::string& dir) {
  std::vector<std::string> lines;
  (void)read_lines_of(dir + "/log", ".txt", lines);
  return lines;
}

// A channel counts as idle when some line of it shows "checking" and its latest line shows
// "idle/1". Only the sleeps count towards the timeout, so 8000 ms means up to 161 passes plus the
// time spent reading.
bool wait_channels_idle(const std::string& dir, const std::vector<SiteChannel>& channels, int timeout_ms) {
  constexpr int kStepMs = 50;
  for (int waited = 0; waited <= timeout_ms; waited += kStepMs) {
    const std::vector<std::string> lines = event_log_lines(dir);
    bool all_idle = true;
    for (const SiteChannel& ch : channels) {
      bool checked = false;
      std::string last;
      for (const std::string& line : lines) {
        if (!is_channel_line(line, ch)) continue;
        checked = checked || line.find("  checking  ") != std::string::npos;
        last = line;
      }
      all_idle = all_idle && checked && last.find("  idle/1  ") != std::string::npos;
    }
    if (all_idle) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
  }
  return false;
}

// Appends to both vectors without clearing them, so calls can be chained. "a\r\nb" adds "a" and
// "b" but returns false, since "b" lacks its CR LF. With no matching file the result is true, so
// callers must check the line count too.
bool read_lines_of(const std::string& dir, const std::string& suffix, std::vector<std::string>& lines,
                   std::vector<std::string>* names) {
  bool all_crlf = true;
  for (const std::string& name : names_ending(dir, suffix)) {
    if (names) names->push_back(name);
    const std::string text = e2e::read_text_file(dir + "/" + name);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) {
        all_crlf = false;
        end = text.size();
      }
      std::string line = text.substr(start, end - start);
      if (line.empty() || line.back() != '\r') {
        all_crlf = false;
      } else {
        line.pop_back();
      }
      lines.push_back(line);
      start = end + 1;
    }
  }
  return all_crlf;
}

// An empty line still gives one empty field.
std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at = line.find("; "); at != std::string::npos; at = line.find("; ", start)) {
    out.push_back(line.substr(start, at - start));
    start = at + 2;
  }
  out.push_back(line.substr(start));
  return out;
}

// The first match wins, and a missing field looks the same as an empty one.
std::string field_value(const std::string& line, const std::string& name) {
  for (const std::string& f : split_fields(line)) {
    if (f.rfind(name + "=", 0) == 0) return f.substr(name.size() + 1);
  }
  return {};
}

}  // namespace tenvarix::services_e2e
