/*
 * Runs one copy of the program against fake devices, a fake PBX and probe sockets on loopback, and
 * hands tests what came out. The constructor opens the sockets and picks the ports, start() writes
 * both into the ini and launches the program, and make_channels_idle() then makes the channels
 * ready for calls. A test sends from a peer, calls sip_probe() to learn that the SIP port has
 * answered a later message, and only then drain(), which does not wait for late datagrams. Console
 * use has to be switched on before start(), because the ini is written there.
 */
#include "e2e/gwfarm_hostile_peers/robust_run.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "e2e/sip_texts.h"
#include "gwfarm/sip_text.h"

namespace tenvarix::robustness {
namespace {

constexpr int kAnswerWaitMs = 3000;  // generous: a loaded CI machine, never a speed check
constexpr int kStartWaitMs = 10000;
constexpr int kFirstPollWaitMs = 5000;
// The poller asks each channel a few times, 10 ms apart, on its first pass;
// a report sent in the middle of that would be overwritten by "checking".
constexpr int kFirstPassSettleMs = 150;
constexpr size_t kStunHeaderSize = 20;  // RFC 3489 §11.1
constexpr size_t kSntpPacketSize = 48;  // RFC 4330 §4
// The first byte packs two leap bits, three version bits and three mode bits: 0x0B is 00 001 011,
// version 1 in client mode 3, and the reply 0x0C is 00 001 100, the same version in server mode 4.
constexpr char kSntpClientVersion1 = 0x0B;
constexpr char kSntpServerVersion1 = 0x0C;
constexpr time_t kConsoleWaitS = 3;

}  // namespace

const char* service_name(Service service) {
  switch (service) {
    case Service::kSip:
      return "Sip";
    case Service::kCdr:
      return "Cdr";
    case Service::kStun1:
      return "Stun1";
    case Service::kStun2:
      return "Stun2";
    case Service::kSntp:
      return "Sntp";
  }
  return "?";
}

// Must match the program's output letter for letter, since start() searches stdout for it. The two
// STUN services share one line that names both ports, so waiting for either one waits for the same
// text.
std::string start_line(Service service, const RunPorts& ports) {
  switch (service) {
    case Service::kSip:
      return "Start SIP Server (port " + std::to_string(ports.sip) + ")";
    case Service::kCdr:
      return "Start CDR Server (port " + std::to_string(ports.cdr) + ")";
    case Service::kStun1:
    case Service::kStun2:
      return "Start STUN server (port " + std::to_string(ports.stun1) + ", " + std::to_string(ports.stun2) + ")";
    case Service::kSntp:
      return "Start SNTP Server (port " + std::to_string(ports.sntp) + ")";
  }
  return {};
}

RobustRun::RobustRun(int channel_count) {
  prefix_ = e2e::unique_loopback_prefix();
  device_host_ = prefix_ + "1";
  ports_ = RunPorts{e2e::free_udp_port(), e2e::free_udp_port(), e2e::free_udp_port(), e2e::free_udp_port(),
                    e2e::free_udp_port()};
  // Port 0 lets the system choose; start() reads the real ports back for the ini. The devices
  // share one host and differ by port alone, while the PBX and the SIP probe have hosts of their
  // own.
  for (int i = 0; i < channel_count; ++i) channels_.emplace_back().open(device_host_, 0);
  pbx_.open(prefix_ + "9", 0);
  probe_.open(prefix_ + "7", 0);
  cdr_probe_.open(device_host_, 0);
}

uint16_t RobustRun::port_of(Service service) const {
  switch (service) {
    case Service::kSip:
      return ports_.sip;
    case Service::kCdr:
      return ports_.cdr;
    case Service::kStun1:
      return ports_.stun1;
    case Service::kStun2:
      return ports_.stun2;
    case Service::kSntp:
      return ports_.sntp;
  }
  return 0;
}

// Call before start(). While the port is still 0 the ini turns the console off and metric()
// returns -1.
void RobustRun::enable_console() { console_port_ = e2e::free_tcp_port(); }

bool RobustRun::start(const std::vector<Service>& expect_started) {
  std::vector<std::string> hosts;
  std::vector<uint16_t> ports;
  for (const e2e::UdpPeer& c : channels_) {
    hosts.push_back(c.host());
    ports.push_back(c.port());
  }
  // The copied binary, its ini and its captured output share this run's own directory, which is
  // also the working directory.
  const std::string exe = dir_.file("tenvarix");
  std::error_code error;
  std::filesystem::copy_file(TENVARIX_BINARY, exe, std::filesystem::copy_options::overwrite_existing, error);
  if (error) return false;
  // Every address the program could send to is on loopback; the built-in
  // defaults of the notify, SIP302 and SMS PBX keys are private-range hosts.
  const std::string ini =
      "[My]\nIP=127.0.0.1\nPort=" + std::to_string(ports_.sip) + "\n" + e2e::channel_ini(hosts, ports) +
      "[Replace]\nTrying=0\nContact=0\n[CdrFile]\nIP=127.0.0.1\nPort=" + std::to_string(ports_.cdr) +
      "\n[Stun]\nPort1=" + std::to_string(ports_.stun1) + "\nPort2=" + std::to_string(ports_.stun2) + "\n" +
      stun_lines_ + "[SNTP]\nActive=1\nIP=127.0.0.1\nPort=" + std::to_string(ports_.sntp) +
      "\n[NotifyTo]\nActive=0\nURL=127.0.0.1\nPort=" + std::to_string(e2e::free_udp_port()) +
      "\n[SmsPbx]\nTotal=0\n[SIP302]\nMaxForwards=70\nContactURI=127.0.3.1:5060\n[Console]\nActive=" +
      (console_port_ != 0 ? "1\nPort=" + std::to_string(console_port_) : std::string("0")) + "\nIP=127.0.0.1\n";
  e2e::write_text_file(dir_.file("tenvarix.ini"), ini);
  if (!process_.start({exe}, dir_.path(), dir_.file("stdout.txt"))) return false;
  for (Service service : expect_started) {
    // Each service gets the full wait, so the worst case grows with the length of the list.
    if (!e2e::wait_for_file_text(dir_.file("stdout.txt"), start_line(service, ports_), kStartWaitMs)) return false;
  }
  return true;
}

// Sends one report from each device's own socket and waits for nothing. IDs start at 10000 and
// channel numbers at 1, so index 0 reports ID=10000;CH=1.
void RobustRun::report_all_idle() {
  for (int i = 0; i < channel_count(); ++i) {
    channel(i).send("###KXVOIP-REPORT:ID=" + std::to_string(10000 + i) + ";CH=" + std::to_string(i + 1) +
                        ";SQ=20;RN=idle;SMS=0;FE=1;\r\n",
                    "127.0.0.1", ports_.sip);
  }
}

bool RobustRun::make_channels_idle() {
  std::string text;
  for (int i = 0; i < channel_count(); ++i) {
    // A poll seen on every device shows that the first pass has reached them all; reporting sooner
    // could be undone by the rest of that pass.
    if (!channel(i).receive_containing("ASK-STATE,ID=" + std::to_string(10000 + i), text, nullptr, kFirstPollWaitMs)) {
      return false;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(kFirstPassSettleMs));
  report_all_idle();
  // The probe leaves after the reports and goes to the same port, so its answer is the sign to go
  // on.
  return sip_probe();
}

bool RobustRun::sip_probe() {
  const std::string n = std::to_string(++probe_count_);
  const std::string host = probe_.host() + ":" + std::to_string(probe_.port());
  const std::string call_id = "Call-ID: probe-" + n;
  probe_.send("REGISTER sip:127.0.0.1:" + std::to_string(ports_.sip) + " SIP/2.0\r\nVia: SIP/2.0/UDP " + host +
                  ";branch=z9hG4bK-probe" + n + "\r\nFrom: <sip:probe@" + host + ">;tag=p" + n + "\r\nTo: <sip:probe@" +
                  host + ">\r\n" + call_id + "\r\nCSeq: 1 REGISTER\r\nContent-Length: 0\r\n\r\n",
              "127.0.0.1", ports_.sip);
  std::string answer;
  // The line end belongs to the match: without it, probe-1 would also be found in a late answer to
  // probe-12.
  return probe_.receive_containing(call_id + "\r\n", answer, nullptr, kAnswerWaitMs) &&
         e2e::status_line(answer) == "SIP/2.0 200 OK";
}

// Arrivals are grouped by socket, the PBX first and then the channels in order, so their sequence
// says nothing about time across sockets. Answers to probes go to other sockets and do not show up
// here.
std::vector<Arrival> RobustRun::drain() {
  std::vector<Arrival> arrivals;
  std::string text;
  while (pbx_.receive(text, nullptr, 0)) arrivals.push_back({kPbxSocket, text});
  for (int i = 0; i < channel_count(); ++i) {
    while (channel(i).receive(text, nullptr, 0)) {
      // Host commands are taken off the queue but not reported, so they do not count as relayed
      // messages.
      if (text.find("$$$KXHOST-CMD") == std::string::npos) arrivals.push_back({i + 1, text});
    }
  }
  return arrivals;
}

// Plays a whole call, INVITE to BYE, with this object as both PBX and device. Channels are
// reported idle first so that one can be taken; each step that fails records a test failure and
// returns false.
bool RobustRun::normal_call(const std::string& call_id) {
  report_all_idle();
  e2e::PbxCall call;
  call.call_id = call_id;
  call.pbx_host = pbx_.host();
  call.pbx_port = pbx_.port();
  call.target = "127.0.0.1:" + std::to_string(ports_.sip);
  const std::string own = "127.0.0.1:" + std::to_string(ports_.sip);
  pbx_.send(e2e::invite_text(call), "127.0.0.1", ports_.sip);
  if (!sip_probe()) {
    ADD_FAILURE() << "no answer to the probe after the INVITE";
    return false;
  }
  int taken = -1;
  std::string invite;
  for (const Arrival& a : drain()) {
    if (a.socket != kPbxSocket && a.text.rfind("INVITE sip:", 0) == 0) {
      // Socket numbers of channels are one above their index, so socket 1 is channel 0.
      taken = a.socket - 1;
      invite = a.text;
    }
  }
  if (taken < 0) {
    ADD_FAILURE() << "the INVITE reached no channel";
    return false;
  }
  e2e::UdpPeer& device = channel(taken);
  const std::string contact = "sip:13900001001@" + device.host() + ":" + std::to_string(device.port());
  // Answers as the device, from its own socket. The tag stays the same for each response so that
  // they belong to one dialog, and contact lives outside the lambda because extras keeps only a
  // pointer to its characters.
  auto answer = [&](const std::string& request, int code, const char* reason, bool with_contact) {
    gwfarm::Datagram out;
    gwfarm::ResponseExtras extras;
    extras.to_tag = "devtag";
    if (with_contact) extras.contact_uri = contact.c_str();
    gwfarm::build_response(out, request, code, reason, extras);
    device.send(std::string(out.text, out.len), "127.0.0.1", ports_.sip);
  };
  std::string text;
  answer(invite, 180, "Ringing", false);
  answer(invite, 200, "OK", true);
  if (!pbx_.receive_containing("SIP/2.0 180 Ringing", text, nullptr, kAnswerWaitMs) ||
      !pbx_.receive_containing("SIP/2.0 200 OK", text, nullptr, kAnswerWaitMs)) {
    ADD_FAILURE() << "the PBX did not get 180 and 200";
    return false;
  }
  // The second receive left the 200 in text, so the ACK and the BYE carry the tag as the PBX got
  // it through the program.
  const std::string tag = e2e::to_tag(text);
  pbx_.send(e2e::ack_text(call, tag), "127.0.0.1", ports_.sip);
  if (!device.receive_containing("ACK sip:", text, nullptr, kAnswerWaitMs)) {
    ADD_FAILURE() << "the device did not get the ACK";
    return false;
  }
  pbx_.send(e2e::bye_text(call, tag), "127.0.0.1", ports_.sip);
  if (!device.receive_containing("BYE sip:", text, nullptr, kAnswerWaitMs)) {
    ADD_FAILURE() << "the device did not get the BYE";
    return false;
  }
  // Here text holds the BYE as the device received it, and the response is built from that.
  answer(text, 200, "OK", false);
  // The CSeq tells this 200 from the INVITE's.
  if (!pbx_.receive_containing("CSeq: 2 BYE", text, nullptr, kAnswerWaitMs) ||
      e2e::status_line(text) != "SIP/2.0 200 OK") {
    ADD_FAILURE() << "the PBX did not get the BYE's 200";
    return false;
  }
  // Neither side saw the other's address in place of the program's Via.
  EXPECT_EQ(text.find("Via: SIP/2.0/UDP " + own), std::string::npos) << text;
  return true;
}

bool RobustRun::stun_answers(Service port) {
  // A Binding Request (RFC 3489 §11.1): type 0x0001, no attributes, a
  // 128-bit transaction ID that this probe alone uses.
  std::string request(kStunHeaderSize, '\0');
  request[1] = 0x01;
  const int n = ++probe_count_;
  // With n = 5, bytes 4 to 19 become 9 to 24; the next probe shifts them by one. The counter is
  // shared with sip_probe().
  for (size_t i = 4; i < kStunHeaderSize; ++i) request[i] = static_cast<char>(n + static_cast<int>(i));
  probe_.send(request, "127.0.0.1", port_of(port));
  std::string answer;
  // Up to four datagrams are read, so a late answer to an earlier probe is passed over; a single
  // timeout ends the attempt.
  for (int tries = 0; tries < 4; ++tries) {
    if (!probe_.receive(answer, nullptr, kAnswerWaitMs)) return false;
    // The size is checked first, so the type bytes and the ID are read only when a full header is
    // there. 0x0101 is a Binding Response.
    if (answer.size() >= kStunHeaderSize && answer[0] == 0x01 && answer[1] == 0x01 &&
        answer.compare(4, kStunHeaderSize - 4, request, 4, kStunHeaderSize - 4) == 0) {
      return true;
    }
  }
  return false;
}

// An answer is recognised by its size and first byte alone.
bool RobustRun::sntp_answers() {
  std::string request(kSntpPacketSize, '\0');
  request[0] = kSntpClientVersion1;
  probe_.send(request, "127.0.0.1", ports_.sntp);
  std::string answer;
  for (int tries = 0; tries < 4; ++tries) {
    if (!probe_.receive(answer, nullptr, kAnswerWaitMs)) return false;
    if (answer.size() == kSntpPacketSize && answer[0] == kSntpServerVersion1) return true;
  }
  return false;
}

bool RobustRun::cdr_acknowledges(int seq) {
  const std::string number = std::to_string(seq);
  cdr_probe_.send("[CDR]: id=probe; ch=1; seq=" + number + "; tsec=1\r\n", "127.0.0.1", ports_.cdr);
  std::string answer;
  // The semicolon after the number keeps seq=7 from matching seq=71.
  return cdr_probe_.receive_containing("seq=" + number + "; status=ACK", answer, nullptr, kAnswerWaitMs);
}

// Returns -1 when the console is off, the request fails or the series is absent, so 0 means the
// series was really reported as zero.
long RobustRun::metric(const std::string& series) const {
  if (console_port_ == 0) return -1;
  httplib::Client client("127.0.0.1", console_port_);
  client.set_connection_timeout(kConsoleWaitS);
  client.set_read_timeout(kConsoleWaitS);
  const auto answer = client.Get("/metrics");
  if (!answer || answer->status != 200) return -1;
  // The newline in front and the space behind make the match cover a whole series name; the
  // newline added to the body lets its first line match too.
  const std::string line_start = "\n" + series + " ";
  const std::string body = "\n" + answer->body;
  const size_t at = body.find(line_start);
  if (at == std::string::npos) return -1;
  return std::stol(body.substr(at + line_start.size()));
}

// Read from disk at each call, so it shows the file as it is now, not the text start() wrote.
std::string RobustRun::ini() const { return e2e::read_text_file(dir_.file("tenvarix.ini")); }

std::string RobustRun::log() const { return process_.output(); }

int RobustRun::log_count(const std::string& text) const { return e2e::count_occurrences(log(), text); }

bool RobustRun::alive() { return process_.running() && !process_.wait_exit(0, nullptr); }

}  // namespace tenvarix::robustness
