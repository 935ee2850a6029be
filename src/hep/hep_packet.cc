/*
 * Builds one HEP3 packet front to back in the caller's buffer. hep_encode leaves room for the
 * header and appends chunk after chunk through put_chunk, which moves the Writer's offset on; the
 * total length goes in last, when that offset is final. put_chunk does no bounds check of its own:
 * the packet fits because the header and fixed chunks take 93 bytes of the 128 allowed for them,
 * and hep_encode cuts the auth key and the payload to their limits.
 */
#include "hep/hep_packet.h"

#include <cstring>

namespace tenvarix::hep {
namespace {

constexpr uint8_t kHepMagic[4] = {'H', 'E', 'P', '3'};
constexpr size_t kHepHeaderSize = 6;  // the magic and the total length
constexpr int64_t kMicrosPerSecond = 1000000;

struct Writer {
  uint8_t* out;
  size_t used;
};

// Shifts give network order on any host: 9060 (0x2364) is stored as 0x23, 0x64.
void put_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void put_u32(uint8_t* p, uint32_t v) {
  put_u16(p, static_cast<uint16_t>(v >> 16));
  put_u16(p + 2, static_cast<uint16_t>(v));
}

void put_chunk(Writer& w, HepChunkType type, const void* value, size_t size) {
  put_u16(w.out + w.used, 0);  // vendor 0: the generic chunks
  put_u16(w.out + w.used + 2, type);
  put_u16(w.out + w.used + 4, static_cast<uint16_t>(kHepChunkHeadSize + size));
  memcpy(w.out + w.used + kHepChunkHeadSize, value, size);
  w.used += kHepChunkHeadSize + size;
}

void put_u8_chunk(Writer& w, HepChunkType type, uint8_t v) { put_chunk(w, type, &v, 1); }

void put_u32_chunk(Writer& w, HepChunkType type, uint32_t v) {
  uint8_t bytes[4];
  put_u32(bytes, v);
  put_chunk(w, type, bytes, sizeof bytes);
}

}  // namespace

size_t hep_encode(const HepCapture& capture, uint32_t capture_id, std::string_view password,
                  uint8_t (&out)[kHepPacketMax]) {
  Writer w{out, kHepHeaderSize};
  memcpy(out, kHepMagic, sizeof kHepMagic);
  put_u8_chunk(w, kChunkIpFamily, kHepFamilyIpv4);
  put_u8_chunk(w, kChunkIpProtocol, kHepProtocolUdp);
  // SockAddr holds address and port in network order already.
  put_chunk(w, kChunkIpv4Source, &capture.source.sin_addr.s_addr, 4);
  put_chunk(w, kChunkIpv4Destination, &capture.destination.sin_addr.s_addr, 4);
  put_chunk(w, kChunkSourcePort, &capture.source.sin_port, 2);
  put_chunk(w, kChunkDestinationPort, &capture.destination.sin_port, 2);
  // The collector gets the time as two numbers: 1700000000250000 becomes 1700000000 seconds and
  // 250000 microseconds.
  put_u32_chunk(w, kChunkTimeSeconds, static_cast<uint32_t>(capture.time_us / kMicrosPerSecond));
  put_u32_chunk(w, kChunkTimeMicros, static_cast<uint32_t>(capture.time_us % kMicrosPerSecond));
  put_u8_chunk(w, kChunkPayloadType, kHepPayloadSip);
  put_u32_chunk(w, kChunkCaptureId, capture_id);
  if (!password.empty()) {
    put_chunk(w, kChunkAuthKey, password.data(), password.size() < kHepPasswordMax ? password.size() : kHepPasswordMax);
  }
  put_chunk(w, kChunkPayload, capture.payload, capture.size < kHepPayloadMax ? capture.size : kHepPayloadMax);
  // The offset started at kHepHeaderSize, so the total counts the header too: 500 bytes of payload
  // without a password give 93 + 6 + 500 = 599.
  put_u16(out + 4, static_cast<uint16_t>(w.used));
  return w.used;
}

}  // namespace tenvarix::hep
