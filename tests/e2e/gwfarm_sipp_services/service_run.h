// Tenvarix with the SMS PBX list and the channel modes of a test's choosing,
// next to the simulated farm (gwfarm) on loopback. The shared end-to-end
// fixture's own start fixes [SmsPbx] Total=0, and the first section of a name
// wins in the INI, so this run writes the whole file itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"

namespace tenvarix::services_e2e {

struct SiteChannel {
  std::string host;  // the device's loopback host
  uint16_t sip_port = 5060;
  std::string number;  // [MobileNum], may be empty
  int mode = 0;        // [MobileMode]: 1 for an SMS channel
};

struct SiteIni {
  std::vector<SiteChannel> channels;
  std::vector<std::string> sms_pbx;  // [SmsPbx] entries, each on loopback
  std::string sms_begin;
  std::string sms_end;
};

// Every port of the program on a free loopback port; every address the
// program could send to on loopback (the built-in defaults of [NotifyTo] URL,
// [SIP302] ContactURI and [SmsPbx] entries are private-range hosts); the event
// log file on, so that channel states can be watched.
class ServiceRun {
 public:
  // Copies the built binary into `dir`, writes the INI and starts the
  // program; true once its SIP and CDR servers and its SMS relay run.
  bool start(const e2e::TempDir& dir, const SiteIni& site);
  uint16_t sip_port() const { return sip_port_; }
  uint16_t cdr_port() const { return cdr_port_; }
  std::string log() const { return process_.output(); }
  e2e::Process& process() { return process_; }

 private:
  e2e::Process process_;
  uint16_t sip_port_ = 0;
  uint16_t cdr_port_ = 0;
};

std::string site_ini_text(const SiteIni& site, uint16_t sip_port, uint16_t cdr_port);

// gwfarm on the run's INI, with a control socket and one line per event in
// its output ("gwfarm.txt").
class FarmRun {
 public:
  bool start(const e2e::TempDir& dir, const std::vector<std::string>& extra_args);
  // The answer to a control command, empty after 3 s of silence.
  std::string command(const std::string& text);
  std::string output() const { return process_.output(); }
  e2e::Process& process() { return process_; }

 private:
  e2e::Process process_;
  e2e::UdpPeer control_;
  uint16_t control_port_ = 0;
};

// The program's event log lines (log/*.txt) in file-name order, CR LF cut.
std::vector<std::string> event_log_lines(const std::string& dir);
// Waits until the latest event log line of every given channel (by its
// device host and SIP port) shows "idle/1" after the poller's first pass
// ("checking"), so that the channel can be picked.
bool wait_channels_idle(const std::string& dir, const std::vector<SiteChannel>& channels, int timeout_ms);

// The lines of every file in `dir` whose name ends in `suffix`, files in
// name order; `names` gets the file names. False when a line lacks CR LF.
bool read_lines_of(const std::string& dir, const std::string& suffix, std::vector<std::string>& lines,
                   std::vector<std::string>* names = nullptr);

// The value of "name=" in a line of "; "-separated fields, or empty.
std::string field_value(const std::string& line, const std::string& name);
// Splits at "; ".
std::vector<std::string> split_fields(const std::string& line);

}  // namespace tenvarix::services_e2e
