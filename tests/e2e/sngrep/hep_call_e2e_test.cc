// A call through the running program with [Hep] on: the SIP of the whole
// call reaches a real collector (sngrep listening for HEP, its capture
// written to a pcap file) and our own strict reader, each datagram with the
// addresses and ports it had on the wire.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/udp_socket.h"
#include "e2e/e2e_fixture.h"
#include "e2e/sip_texts.h"
#include "gwfarm/sip_text.h"
#include "hep_decoder.h"

namespace tenvarix::hep::test {
namespace {

using e2e::Process;
using e2e::TempDir;
using e2e::UdpPeer;

constexpr int kWaitMs = 3000;
constexpr char kPassword[] = "hep-e2e-pw";
constexpr char kSngrep[] = "/usr/bin/sngrep";

// One datagram as a collector shows it.
struct Seen {
  std::string from;  // "ip:port"
  std::string to;
  std::string payload;
  int64_t time_us;
};

std::string endpoint(uint32_t ip, uint16_t port) {
  in_addr a{htonl(ip)};
  return std::string(inet_ntoa(a)) + ":" + std::to_string(port);
}

uint32_t le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) | static_cast<uint8_t>(b[at + 1]) << 8 |
         static_cast<uint8_t>(b[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

uint32_t be(const std::string& b, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}

// The frames of a little-endian pcap file of Ethernet frames (sngrep writes
// one IPv4/UDP frame per HEP packet it accepted).
std::vector<Seen> pcap_frames(const std::string& file) {
  std::vector<Seen> seen;
  if (file.size() < 24 || le32(file, 0) != 0xa1b2c3d4 || le32(file, 20) != 1) return seen;
  for (size_t at = 24; at + 16 <= file.size();) {
    const size_t length = le32(file, at + 8);
    const std::string frame = file.substr(at + 16, length);
    const int64_t time_us = int64_t{le32(file, at)} * 1000000 + le32(file, at + 4);
    at += 16 + length;
    if (frame.size() < 14 + 20 + 8 || be(frame, 12, 2) != 0x0800) continue;
    const size_t ip = 14, udp = ip + (static_cast<uint8_t>(frame[ip]) & 0x0f) * 4;
    if (static_cast<uint8_t>(frame[ip + 9]) != 17) continue;
    seen.push_back({endpoint(be(frame, ip + 12, 4), static_cast<uint16_t>(be(frame, udp, 2))),
                    endpoint(be(frame, ip + 16, 4), static_cast<uint16_t>(be(frame, udp + 2, 2))),
                    frame.substr(udp + 8), time_us});
  }
  return seen;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find("\r\n")); }

// A collector that runs beside the program: sngrep or our own reader.
class Collector {
 public:
  virtual ~Collector() = default;
  virtual bool start(const TempDir& dir, uint16_t port, const std::string& password) = 0;
  // Everything it took in, once the program has stopped.
  virtual std::vector<Seen> finish() = 0;
};

class SngrepCollector : public Collector {
 public:
  bool start(const TempDir& dir, uint16_t port, const std::string& password) override {
    pcap_ = dir.file("hep.pcap");
    e2e::write_text_file(dir.file("sngreprc"), "set eep.listen.pass " + password + "\n");
    if (!process_.start({kSngrep, "-F", "-f", dir.file("sngreprc"), "-L", "udp:127.0.0.1:" + std::to_string(port), "-N",
                         "-q", "-O", pcap_},
                        dir.path(), dir.file("sngrep.txt"))) {
      return false;
    }
    // Listening once the port cannot be had any more.
    for (int i = 0; i < 100; ++i) {
      common::UdpSocket probe;
      if (!probe.open()) return false;
      if (!probe.bind("127.0.0.1", port)) return true;
      probe.close();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::vector<Seen> finish() override {
    process_.stop();  // SIGTERM: sngrep closes the pcap file
    return pcap_frames(e2e::read_text_file(pcap_));
  }

 private:
  Process process_;
  std::string pcap_;
};

class StrictCollector : public Collector {
 public:
  bool start(const TempDir&, uint16_t port, const std::string& password) override {
    password_ = password;
    if (!socket_.open() || !socket_.bind("127.0.0.1", port)) return false;
    (void)socket_.set_receive_buffer(common::kServiceReceiveBuffer);
    return true;
  }
  std::vector<Seen> finish() override {
    std::vector<Seen> seen;
    const common::UdpSocket* sockets[1] = {&socket_};
    while (common::wait_readable(sockets, 1, 300) == 0) {
      uint8_t buffer[8192];
      const int n = socket_.receive(buffer, sizeof buffer, nullptr);
      if (n <= 0) break;
      HepPacket p;
      EXPECT_EQ(hep_decode_strict(buffer, static_cast<size_t>(n), p), "");
      EXPECT_EQ(p.capture_id, 4242u);
      EXPECT_EQ(p.auth_key, password_);
      EXPECT_EQ(p.family, 2);
      EXPECT_EQ(p.protocol, 17);
      EXPECT_EQ(p.payload_type, 1);
      seen.push_back({endpoint(p.source_ip, p.source_port), endpoint(p.destination_ip, p.destination_port), p.payload,
                      int64_t{p.seconds} * 1000000 + p.micros});
    }
    return seen;
  }

 private:
  common::UdpSocket socket_;
  std::string password_;
};

struct CollectorCase {
  const char* name;
  bool sngrep;
  const char* collector_password;  // what the collector expects
  bool hep_section = true;         // false: the INI has no [Hep]; the collector waits on 9060
};

class HepCallE2e : public ::testing::TestWithParam<CollectorCase> {
 protected:
  void SetUp() override {
    if (!e2e::tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
    if (GetParam().sngrep && access(kSngrep, X_OK) != 0) GTEST_SKIP() << "sngrep is not installed";
    prefix_ = e2e::unique_loopback_prefix();
    ASSERT_TRUE(pbx_.open(prefix_ + "9", 0));
    ASSERT_TRUE(channel_.open(prefix_ + "1", 5060));
    ASSERT_TRUE(report_.open(prefix_ + "1", 0));
  }

  std::string self() const { return "127.0.0.1:" + std::to_string(tenvarix_.sip_port()); }

  void device_answer(const std::string& request, int code, const char* reason) {
    gwfarm::Datagram out;
    gwfarm::ResponseExtras extras;
    extras.to_tag = "devtag";
    const std::string contact = "sip:13900001001@" + channel_.host() + ":5060";
    if (code == 200) extras.contact_uri = contact.c_str();
    gwfarm::build_response(out, request, code, reason, extras);
    ASSERT_TRUE(channel_.send(std::string(out.text, out.len), "127.0.0.1", tenvarix_.sip_port()));
  }

  std::string receive(const UdpPeer& peer, const std::string& needle) {
    std::string text;
    EXPECT_TRUE(peer.receive_containing(needle, text, nullptr, kWaitMs)) << "waiting for " << needle;
    return text;
  }

  // The call of the PBX on channel 1, from the first poll to the 200 for BYE.
  void run_call(const std::string& call_id) {
    receive(channel_, "ASK-STATE,ID=10000");
    ASSERT_TRUE(report_.send("###KXVOIP-REPORT:ID=10000;CH=1;SQ=20;RN=idle;SMS=0;FE=1;\r\n", "127.0.0.1",
                             tenvarix_.sip_port()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    e2e::PbxCall call;
    call.call_id = call_id;
    call.pbx_host = pbx_.host();
    call.pbx_port = pbx_.port();
    call.target = self();
    ASSERT_TRUE(pbx_.send(e2e::invite_text(call), "127.0.0.1", tenvarix_.sip_port()));
    const std::string invite = receive(channel_, "INVITE sip:");
    device_answer(invite, 100, "Trying");
    device_answer(invite, 180, "Ringing");
    device_answer(invite, 200, "OK");
    receive(pbx_, "SIP/2.0 200 OK");
    ASSERT_TRUE(pbx_.send(e2e::ack_text(call, "devtag"), "127.0.0.1", tenvarix_.sip_port()));
    receive(channel_, "ACK sip:");
    ASSERT_TRUE(pbx_.send(e2e::bye_text(call, "devtag"), "127.0.0.1", tenvarix_.sip_port()));
    const std::string bye = receive(channel_, "BYE sip:");
    device_answer(bye, 200, "OK");
    receive(pbx_, "SIP/2.0 200 OK");
  }

  TempDir dir_;
  std::string prefix_;
  UdpPeer pbx_;
  UdpPeer channel_;
  UdpPeer report_;
  e2e::TenvarixRun tenvarix_;
};

TEST_P(HepCallE2e, TheCallsSipReachesTheCollectorAsOnTheWire) {
  const CollectorCase& c = GetParam();
  // Without the section the collector listens where the defaults point.
  const uint16_t hep_port = c.hep_section ? e2e::free_udp_port() : 9060;
  std::unique_ptr<Collector> collector;
  if (c.sngrep) {
    collector = std::make_unique<SngrepCollector>();
  } else {
    collector = std::make_unique<StrictCollector>();
  }
  ASSERT_TRUE(collector->start(dir_, hep_port, c.collector_password));
  const std::string hep_ini = !c.hep_section ? ""
                                             : "[Hep]\nActive=1\nIP=127.0.0.1\nPort=" + std::to_string(hep_port) +
                                                   "\nCaptureId=4242\nPassword=" + kPassword + "\n";
  ASSERT_TRUE(tenvarix_.start(dir_, e2e::channel_ini({channel_.host()}, {5060}), hep_ini)) << tenvarix_.log();
  const int64_t begin_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::string call_id = "hep-call-" + std::to_string(getpid()) + "@" + pbx_.host();
  run_call(call_id);
  tenvarix_.process().stop();  // the capture sends what it still holds before the program ends
  const std::vector<Seen> seen = collector->finish();
  EXPECT_EQ(tenvarix_.log().find(kPassword), std::string::npos);

  if (!c.hep_section) {
    EXPECT_TRUE(seen.empty()) << "a packet without [Hep]";
    EXPECT_EQ(tenvarix_.log().find("HEP"), std::string::npos) << tenvarix_.log();
    return;
  }
  if (std::strcmp(c.collector_password, kPassword) != 0) {
    EXPECT_TRUE(seen.empty()) << "the collector took packets with another password";
    return;
  }
  const std::string pbx = pbx_.host() + ":" + std::to_string(pbx_.port());
  const std::string device = channel_.host() + ":5060";
  const std::vector<std::vector<std::string>> expected = {
      {pbx, self(), "INVITE sip:5551234@" + self() + " SIP/2.0"},
      {self(), device, "INVITE sip:5551234@" + self() + " SIP/2.0"},
      {device, self(), "SIP/2.0 100 Trying"},
      {self(), pbx, "SIP/2.0 100 Trying"},
      {device, self(), "SIP/2.0 180 Ringing"},
      {self(), pbx, "SIP/2.0 180 Ringing"},
      {device, self(), "SIP/2.0 200 OK"},
      {self(), pbx, "SIP/2.0 200 OK"},
      {pbx, self(), "ACK sip:"},
      {self(), device, "ACK sip:"},
      {pbx, self(), "BYE sip:"},
      {self(), device, "BYE sip:"},
      {device, self(), "SIP/2.0 200 OK"},
      {self(), pbx, "SIP/2.0 200 OK"},
  };
  std::vector<std::vector<std::string>> call;
  int64_t last_us = begin_us - 1000000;
  for (const Seen& s : seen) {
    EXPECT_GE(s.time_us, last_us) << "time stamps go back";
    last_us = s.time_us;
    if (s.payload.find("Call-ID: " + call_id) == std::string::npos) continue;
    call.push_back({s.from, s.to, first_line(s.payload)});
  }
  std::string listed;
  for (const auto& line : call) listed += line[0] + " -> " + line[1] + " " + line[2] + "\n";
  ASSERT_EQ(call.size(), expected.size()) << listed;
  // The SIP loop takes every datagram waiting in one turn and sends the
  // turn's relays together at its end: answers that arrive together are
  // captured as received, received, then sent, sent, as they are on the
  // wire. What holds is the order of each flow (one sender to one
  // receiver) and that every relayed copy comes after what it relays.
  auto position = [&call](size_t i, const std::vector<std::vector<std::string>>& lines) {
    size_t nth = 0;
    for (size_t k = 0; k < i; ++k) nth += lines[k][0] == lines[i][0] && lines[k][1] == lines[i][1];
    for (size_t k = 0; k < call.size(); ++k) {
      if (call[k][0] != lines[i][0] || call[k][1] != lines[i][1]) continue;
      if (nth-- == 0) return k;
    }
    return call.size();
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const size_t at = position(i, expected);
    ASSERT_LT(at, call.size()) << listed;
    EXPECT_EQ(call[at][2].rfind(expected[i][2], 0), 0u) << listed;
    if (i % 2 == 1) {
      EXPECT_GT(at, position(i - 1, expected)) << listed;  // the relay after its original
    }
  }
  if (c.sngrep) return;  // sngrep keeps only what parses as SIP
  // The rest of the port's traffic: the poller's question and the report.
  bool poll = false, report = false;
  const std::string reporter = report_.host() + ":" + std::to_string(report_.port());
  for (const Seen& s : seen) {
    poll = poll || (s.from == self() && s.to == device && s.payload.find("ASK-STATE,ID=10000") != std::string::npos);
    report = report || (s.from == reporter && s.to == self() && s.payload.rfind("###KXVOIP-REPORT:", 0) == 0);
  }
  EXPECT_TRUE(poll);
  EXPECT_TRUE(report);
}

INSTANTIATE_TEST_SUITE_P(Collectors, HepCallE2e,
                         ::testing::Values(CollectorCase{"Sngrep", true, kPassword},
                                           CollectorCase{"SngrepWithAnotherPassword", true, "not-the-password"},
                                           CollectorCase{"StrictReader", false, kPassword},
                                           CollectorCase{"StrictReaderWithoutTheSection", false, "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tenvarix::hep::test
