// One captured datagram as a HEP version 3 packet (the Homer encapsulation):
// "HEP3", the packet's total length, then chunks of vendor 0, each a 16-bit
// vendor, a 16-bit type, a 16-bit length counting its own 6-byte head, and
// the value; every number in network order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/udp_socket.h"

namespace tenvarix::hep {

enum HepChunkType : uint16_t {
  kChunkIpFamily = 0x0001,
  kChunkIpProtocol = 0x0002,
  kChunkIpv4Source = 0x0003,
  kChunkIpv4Destination = 0x0004,
  kChunkSourcePort = 0x0007,
  kChunkDestinationPort = 0x0008,
  kChunkTimeSeconds = 0x0009,
  kChunkTimeMicros = 0x000a,
  kChunkPayloadType = 0x000b,
  kChunkCaptureId = 0x000c,
  kChunkAuthKey = 0x000e,
  kChunkPayload = 0x000f,
};

constexpr uint8_t kHepFamilyIpv4 = 2;  // the host's AF_INET, as HEP agents send it
constexpr uint8_t kHepProtocolUdp = 17;
constexpr uint8_t kHepPayloadSip = 1;
constexpr size_t kHepChunkHeadSize = 6;
// The largest payload captured: every datagram of the SIP port (2048 bytes
// received, the reply and relay buffers of 2048) fits twice over.
constexpr size_t kHepPayloadMax = 4096;
constexpr size_t kHepPasswordMax = 255;
// Header, the fixed chunks, an auth key and a whole payload.
constexpr size_t kHepPacketMax = 128 + kHepChunkHeadSize + kHepPasswordMax + kHepChunkHeadSize + kHepPayloadMax;

// A datagram as it went over the wire: addresses and ports in the network
// order of SockAddr, the time in microseconds since 1970.
struct HepCapture {
  common::SockAddr source;
  common::SockAddr destination;
  int64_t time_us;
  const uint8_t* payload;
  size_t size;  // at most kHepPayloadMax
};

// Writes the packet into `out` (kHepPacketMax bytes) and returns its length.
// The auth key chunk is there only when `password` is not empty; a password
// longer than kHepPasswordMax and a payload longer than kHepPayloadMax are
// cut to those sizes.
[[nodiscard]] size_t hep_encode(const HepCapture& capture, uint32_t capture_id, std::string_view password,
                                uint8_t (&out)[kHepPacketMax]);

}  // namespace tenvarix::hep
