// Datagram faults on every UDP port the program opens (SIP, CDR, both STUN
// ports, SNTP): datagrams at the 2048-byte limit and one byte over it, a
// seeded flood of random datagrams, and a port that another process holds
// before the start. After each, the services that should run must answer and
// a normal call must go through.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "e2e/gwfarm_hostile_peers/robust_run.h"
#include "e2e/sip_texts.h"

namespace tenvarix::robustness {
namespace {

constexpr int kChannels = 4;
constexpr size_t kLimit = 2048;  // the largest datagram any service reads
constexpr int kAnswerWaitMs = 3000;

std::string service_param_name(const ::testing::TestParamInfo<Service>& info) { return service_name(info.param); }

bool is_stun(Service service) { return service == Service::kStun1 || service == Service::kStun2; }

// A request the service would answer, padded to exactly `length` bytes so
// that its last bytes decide the answer where the service reads them.
std::string padded_request(Service service, size_t length) {
  const std::string number = std::to_string(length);
  std::string head;
  std::string tail;
  switch (service) {
    case Service::kSip:
      // Unknown headers stay out of the answer, and a last line without its
      // CR LF would be left out too: "whole-<n>" comes back only when the
      // datagram was read to its end.
      head =
          "REGISTER sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.9:5060;branch=z9hG4bK-big\r\n"
          "From: <sip:big@127.0.0.9>;tag=b\r\nTo: <sip:big@127.0.0.9>\r\nCSeq: 1 REGISTER\r\nX-Pad: ";
      tail = "\r\nCall-ID: whole-" + number + "\r\n";
      break;
    case Service::kCdr:
      // The sequence number is the datagram's last field: cut short, it
      // would read differently.
      head = "[CDR]: id=big; ch=2; tsec=1; pad=";
      tail = "; seq=" + number;
      break;
    case Service::kStun1:
    case Service::kStun2:
      head = std::string("\x00\x01\x00\x00", 4) + "0123456789abcdef";  // a Binding Request
      break;
    case Service::kSntp:
      head = std::string(1, '\x0B') + std::string(47, '\0');  // a version 1 client request
      break;
  }
  return head + std::string(length - head.size() - tail.size(), 'a') + tail;
}

// What the padded request must get back, or nullptr for nothing.
const char* expected_answer(Service service, size_t length) {
  if (length > kLimit) return nullptr;  // dropped whole by every service
  switch (service) {
    case Service::kSip:
      return "Call-ID: whole-2048\r\n";
    case Service::kCdr:
      return "; seq=2048; status=ACK";
    case Service::kStun1:
    case Service::kStun2:
      return nullptr;  // STUN drops 2047 bytes and more (its own, lower limit)
    case Service::kSntp:
      return "\x0C";
  }
  return nullptr;
}

// The service's own request answered, through the probe socket.
bool serves(RobustRun& run, Service service, int seq) {
  switch (service) {
    case Service::kSip:
      return run.sip_probe();
    case Service::kCdr:
      return run.cdr_acknowledges(seq);
    case Service::kStun1:
    case Service::kStun2:
      return run.stun_answers(service);
    case Service::kSntp:
      return run.sntp_answers();
  }
  return false;
}

// The services that run without the one whose port was taken (both STUN
// ports are one service); all of them when none was.
std::vector<Service> running_services(const Service* taken) {
  std::vector<Service> running;
  for (Service s : kAllServices) {
    if (taken == nullptr || (s != *taken && !(is_stun(s) && is_stun(*taken)))) running.push_back(s);
  }
  return running;
}

void expect_serving(RobustRun& run, const std::vector<Service>& services, int seq) {
  for (Service s : services) {
    SCOPED_TRACE(service_name(s));
    EXPECT_TRUE(serves(run, s, seq));
  }
}

// A call through the program once the faults' leftovers are read away.
void expect_call(RobustRun& run, const std::string& call_id) {
  (void)run.drain();
  EXPECT_TRUE(run.normal_call(call_id)) << run.log();
}

class DatagramFaultsTest : public ::testing::TestWithParam<Service> {
 protected:
  void SetUp() override {
    if (!e2e::tenvarix_built()) GTEST_SKIP() << "tenvarix is not built";
  }

  void start_all() {
    // The probes ask STUN after every 40 datagrams, a few hundred times a
    // second from one address: the per-source bound would answer only 50 of
    // them. What these tests look for is whether the server still answers.
    run_.add_stun_lines("PerSourcePerSecond=0\n");
    ASSERT_TRUE(run_.start({Service::kSip, Service::kCdr, Service::kStun1, Service::kSntp})) << run_.log();
    ASSERT_TRUE(run_.make_channels_idle()) << run_.log();
  }

  RobustRun run_{kChannels};
};

TEST_P(DatagramFaultsTest, AtTheLimitHandledWholeOneByteOverDroppedWhole) {
  start_all();
  const Service service = GetParam();
  for (size_t length : {kLimit, kLimit + 1}) {
    SCOPED_TRACE(length);
    const std::string request = padded_request(service, length);
    ASSERT_EQ(request.size(), length);
    // CDR reports count only from a device host: the first channel's socket
    // sends that one.
    const int sender = service == Service::kCdr ? 1 : RobustRun::kPbxSocket;
    e2e::UdpPeer& from = sender == RobustRun::kPbxSocket ? run_.pbx() : run_.channel(sender - 1);
    ASSERT_TRUE(from.send(request, "127.0.0.1", run_.port_of(service)));
    // The service's own probe is answered after the datagram was dealt with.
    ASSERT_TRUE(serves(run_, service, static_cast<int>(length) + 1)) << run_.log();
    std::vector<std::string> answers;
    for (const Arrival& a : run_.drain()) {
      if (a.socket == sender) answers.push_back(a.text);
    }
    const char* expected = expected_answer(service, length);
    if (expected == nullptr) {
      EXPECT_TRUE(answers.empty()) << answers.size() << " answers";
    } else {
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_NE(answers[0].find(expected), std::string::npos) << answers[0];
    }
  }
  expect_serving(run_, running_services(nullptr), 1);
  expect_call(run_, "after-limit");
  EXPECT_TRUE(run_.alive());
}

// Datagrams that begin like the port's own traffic reach deeper into its
// parser than bytes alone; the rest is random.
std::vector<std::string> prefixes_for(Service service) {
  switch (service) {
    case Service::kSip:
      return {"",
              "INVITE sip:1@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.9\r\nCall-ID: ",
              "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1\r\nCall-ID: ",
              "REGISTER sip:1@127.0.0.1 SIP/2.0\r\nTo: <sip:",
              "MESSAGE sip:1@127.0.0.1 SIP/2.0\r\nCall-ID: ",
              "BYE sip:1@127.0.0.1 SIP/2.0\r\nCall-ID: ",
              "###KXVOIP-REPORT:ID=10001;CH=",
              "12345678ack:"};
    case Service::kCdr:
      return {"", "[CDR]: ", "[CDR]: id=fz; ch=1; seq=", "[CDR]: id=fz; ch=2; seq=3; tsec=5f; state="};
    case Service::kStun1:
    case Service::kStun2:
      return {"", std::string("\x00\x01", 2), std::string("\x00\x01\x00\x08", 4), std::string("\x00\x02\x00\x00", 4)};
    case Service::kSntp:
      return {"", std::string(1, '\x0B'), std::string(1, '\x1B')};
  }
  return {""};
}

constexpr int kRandomDatagrams = 10000;
// A batch this small fits the program's socket buffer (about 200 KiB on
// Linux by default, some 2 KiB of it per datagram), so that neither a
// datagram of the flood nor the probe after it is lost before it is read.
constexpr int kProbeEvery = 40;
constexpr size_t kRandomLengthMax = 2100;

TEST_P(DatagramFaultsTest, TenThousandRandomDatagramsThenEveryServiceAndACall) {
  start_all();
  const Service service = GetParam();
  // Each service has its own requests answered before the flood, so that the
  // CDR probe's record exists before random reports can fill the table.
  expect_serving(run_, running_services(nullptr), 1);
  std::mt19937 random(20261218u + static_cast<unsigned>(service));
  std::uniform_int_distribution<size_t> length_of(0, kRandomLengthMax);
  std::uniform_int_distribution<int> byte(0, 255);
  const std::vector<std::string> prefixes = prefixes_for(service);
  std::uniform_int_distribution<size_t> prefix_of(0, prefixes.size() - 1);
  for (int n = 0; n < kRandomDatagrams; ++n) {
    const size_t length = length_of(random);
    std::string datagram = prefixes[prefix_of(random)];
    if (datagram.size() > length) datagram.resize(length);
    while (datagram.size() < length) datagram.push_back(static_cast<char>(byte(random)));
    // Half of them come from the device host, whose reports count.
    e2e::UdpPeer& sender = n % 2 == 0 ? run_.pbx() : run_.channel(n % kChannels);
    (void)sender.send(datagram, "127.0.0.1", run_.port_of(service));
    if ((n + 1) % kProbeEvery == 0) {
      ASSERT_TRUE(serves(run_, service, n))
          << "after " << n + 1 << " datagrams, the program " << (run_.alive() ? "runs" : "has ended") << "\n"
          << run_.log();
      (void)run_.drain();
    }
  }
  EXPECT_TRUE(run_.alive());
  // Not the flood's own port alone: every service, then a call.
  expect_serving(run_, running_services(nullptr), kRandomDatagrams + 1);
  expect_call(run_, "after-random");
}

// The log lines that say the service could not have its port.
std::vector<std::string> bind_failure_lines(Service service, const RunPorts& ports) {
  switch (service) {
    case Service::kSip:
      return {"SIP: bind (port " + std::to_string(ports.sip) + ") fail !!!"};
    case Service::kCdr:
      return {"CDR: bind (port " + std::to_string(ports.cdr) + ") fail !!!"};
    case Service::kStun1:
      return {"Port " + std::to_string(ports.stun1) + " for receiving UDP is in use",
              "STUN: Can't open 127.0.0.1:" + std::to_string(ports.stun1)};
    case Service::kStun2:
      return {"Port " + std::to_string(ports.stun2) + " for receiving UDP is in use",
              "STUN: Can't open 127.0.0.1:" + std::to_string(ports.stun2)};
    case Service::kSntp:
      return {"SNTP Server: bind (port " + std::to_string(ports.sntp) + ") fail !!!"};
  }
  return {};
}

TEST_P(DatagramFaultsTest, APortTakenByAnotherProcessStopsOnlyItsService) {
  const Service taken = GetParam();
  e2e::UdpPeer holder;  // this test's process holds the port before the program starts
  ASSERT_TRUE(holder.open("127.0.0.1", run_.port_of(taken)));
  const std::vector<Service> others = running_services(&taken);
  ASSERT_TRUE(run_.start(others)) << run_.log();
  for (const std::string& line : bind_failure_lines(taken, run_.ports())) {
    EXPECT_TRUE(e2e::wait_for_file_text(run_.dir().file("stdout.txt"), line, kAnswerWaitMs)) << line << "\n"
                                                                                             << run_.log();
  }
  expect_serving(run_, others, 1);
  if (taken != Service::kSip) {
    ASSERT_TRUE(run_.make_channels_idle()) << run_.log();
    expect_call(run_, "port-taken");
  }
  EXPECT_TRUE(run_.alive());
  // The service whose port was taken never claims to have started.
  EXPECT_EQ(run_.log().find(start_line(taken, run_.ports())), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(EveryPort, DatagramFaultsTest, ::testing::ValuesIn(kAllServices), service_param_name);

}  // namespace
}  // namespace tenvarix::robustness
