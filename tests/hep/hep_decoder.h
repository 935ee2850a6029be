// A strict reader of HEP3 packets for the tests, written from the chunk
// layout alone (it shares nothing with the encoder): it refuses anything a
// collector could stumble over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tenvarix::hep::test {

using Bytes = std::vector<uint8_t>;

struct HepPacket {
  uint8_t family = 0;
  uint8_t protocol = 0;
  uint32_t source_ip = 0;  // host order
  uint32_t destination_ip = 0;
  uint16_t source_port = 0;
  uint16_t destination_port = 0;
  uint32_t seconds = 0;
  uint32_t micros = 0;
  uint8_t payload_type = 0;
  uint32_t capture_id = 0;
  bool has_auth_key = false;
  std::string auth_key;
  std::string payload;
  std::vector<uint16_t> chunk_order;
};

// Empty when `data` is one well-formed HEP3 packet of IPv4/UDP: "HEP3", a
// total length equal to the datagram's, chunks of vendor 0 back to back up
// to the end, each of the types 1-4 and 7-12 and the payload (15) exactly
// once with a value of its size, microseconds below 10^6, at most one auth
// key (14), nothing else. Otherwise the first fault found.
std::string hep_decode_strict(const uint8_t* data, size_t size, HepPacket& out);
inline std::string hep_decode_strict(const Bytes& data, HepPacket& out) {
  return hep_decode_strict(data.data(), data.size(), out);
}

}  // namespace tenvarix::hep::test
