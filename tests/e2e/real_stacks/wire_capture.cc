/*
 * Runs tcpdump into a file and turns that file back into packets. Each call of packets() reads and
 * parses the whole file again, which lets wait_for poll while tcpdump is still writing. start()
 * has to come first, as it sets the path the others read.
 */
#include "e2e/real_stacks/wire_capture.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

namespace tenvarix::interop {

namespace {

constexpr size_t kFileHeader = 24;
constexpr size_t kRecordHeader = 16;
constexpr size_t kEthernetHeader = 14;
constexpr uint16_t kIpv4 = 0x0800;
constexpr uint8_t kUdp = 17;

uint32_t le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  memcpy(&v, b.data() + at, 4);
  return v;  // tcpdump writes the host's order; this machine is little-endian
}

uint16_t be16(const std::string& b, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(b[at]) << 8) | static_cast<uint8_t>(b[at + 1]));
}

sockaddr_in address(const std::string& b, size_t ip_at, size_t port_at) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  memcpy(&a.sin_addr, b.data() + ip_at, 4);
  a.sin_port = htons(be16(b, port_at));
  return a;
}

}  // namespace

Packets read_pcap(const std::string& bytes) {
  Packets out;
  size_t at = kFileHeader;
  while (at + kRecordHeader <= bytes.size()) {
    const size_t captured = le32(bytes, at + 8);
    const size_t frame = at + kRecordHeader;
    if (frame + captured > bytes.size()) break;
    // Moves on before the filters below, so each `continue` lands on the next record; from here
    // `at` is also the end of this frame.
    at = frame + captured;
    if (captured < kEthernetHeader + 20 + 8 || be16(bytes, frame + 12) != kIpv4) continue;
    const size_t ip = frame + kEthernetHeader;
    // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes, and IP options make it
    // longer.
    const size_t ip_header = (static_cast<uint8_t>(bytes[ip]) & 0x0f) * 4u;
    if (static_cast<uint8_t>(bytes[ip + 9]) != kUdp) continue;
    const size_t udp = ip + ip_header;
    const size_t udp_length = be16(bytes, udp + 4);
    if (udp + udp_length > at || udp_length < 8) continue;
    WirePacket p;
    p.from = address(bytes, ip + 12, udp);
    p.to = address(bytes, ip + 16, udp + 2);
    p.text = bytes.substr(udp + 8, udp_length - 8);
    out.push_back(std::move(p));
  }
  return out;
}

bool WireCapture::start(const e2e::TempDir& dir, const std::string& skip_ports) {
  path_ = dir.file("wire.pcap");
  // -Z root: the capture file stays writable in the test's own folder; -U:
  // each packet reaches the file as it is captured.
  std::string filter = "udp";
  if (!skip_ports.empty()) filter += " and not portrange " + skip_ports;
  if (!tcpdump_.start({"/usr/bin/tcpdump", "-i", "lo", "-U", "-n", "-Z", "root", "-s", "0", "-w", path_, filter},
                      dir.path(), dir.file("tcpdump.txt"))) {
    return false;
  }
  // Datagrams sent before tcpdump reports this can be missing from the capture.
  return e2e::wait_for_file_text(dir.file("tcpdump.txt"), "listening on lo", 5000);
}

Packets WireCapture::packets() const { return read_pcap(e2e::read_text_file(path_)); }

bool WireCapture::wait_for(const std::function<bool(const Packets&)>& done, int timeout_ms) const {
  // Checks before it sleeps, so a timeout of 0 still gets one look. Only the sleeps are counted:
  // with 120 the checks come at 0, 50, 100 and 150.
  for (int waited = 0;; waited += 50) {
    if (done(packets())) return true;
    if (waited >= timeout_ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace tenvarix::interop
