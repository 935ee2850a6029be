/*
 * Walks one datagram from front to back and copies each chunk's value into the HepPacket,
 * returning the text of the first fault, or an empty string once every check has held. Later reads
 * lean on earlier checks: the 6-byte packet head is measured before it is read, and a chunk's
 * length is compared with the bytes left before its value is touched. The output is reset first
 * and filled as chunks are accepted, so after a fault it holds what came before that fault.
 */
#include "hep_decoder.h"

#include <set>

namespace tenvarix::hep::test {
namespace {

uint32_t be(const uint8_t* p, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// The value size of each fixed chunk; 0 for the variable ones.
int fixed_size(uint16_t type) {
  switch (type) {
    case 1:
    case 2:
    case 11:
      return 1;
    case 7:
    case 8:
      return 2;
    case 3:
    case 4:
    case 9:
    case 10:
    case 12:
      return 4;
    case 14:
    case 15:
      return 0;
    default:
      // Marks a type the reader refuses, kept apart from 0, which accepts a value of any length.
      return -1;
  }
}

}  // namespace

std::string hep_decode_strict(const uint8_t* data, size_t size, HepPacket& out) {
  out = HepPacket{};
  if (size < 6 || std::string(reinterpret_cast<const char*>(data), 4) != "HEP3") return "no HEP3 magic";
  if (be(data + 4, 2) != size) return "total length is not the datagram's";
  std::set<uint16_t> seen;
  for (size_t at = 6; at < size;) {
    if (size - at < 6) return "chunk head past the end";
    const uint16_t vendor = static_cast<uint16_t>(be(data + at, 2));
    const uint16_t type = static_cast<uint16_t>(be(data + at + 2, 2));
    const size_t length = be(data + at + 4, 2);
    if (vendor != 0) return "vendor " + std::to_string(vendor);
    // The length counts the 6-byte head: anything smaller would wrap the subtraction for n, and 0
    // would also keep the loop from advancing.
    if (length < 6 || length > size - at) return "chunk " + std::to_string(type) + " length " + std::to_string(length);
    const int want = fixed_size(type);
    if (want < 0) return "chunk type " + std::to_string(type);
    if (!seen.insert(type).second) return "chunk " + std::to_string(type) + " twice";
    const uint8_t* v = data + at + 6;
    const size_t n = length - 6;
    if (want > 0 && n != static_cast<size_t>(want)) return "chunk " + std::to_string(type) + " of " + std::to_string(n);
    switch (type) {
      case 1:
        out.family = v[0];
        break;
      case 2:
        out.protocol = v[0];
        break;
      case 3:
        out.source_ip = be(v, 4);
        break;
      case 4:
        out.destination_ip = be(v, 4);
        break;
      case 7:
        out.source_port = static_cast<uint16_t>(be(v, 2));
        break;
      case 8:
        out.destination_port = static_cast<uint16_t>(be(v, 2));
        break;
      case 9:
        out.seconds = be(v, 4);
        break;
      case 10:
        out.micros = be(v, 4);
        break;
      case 11:
        out.payload_type = v[0];
        break;
      case 12:
        out.capture_id = be(v, 4);
        break;
      case 14:
        out.has_auth_key = true;
        out.auth_key.assign(reinterpret_cast<const char*>(v), n);
        break;
      case 15:
        out.payload.assign(reinterpret_cast<const char*>(v), n);
        break;
    }
    out.chunk_order.push_back(type);
    at += length;
  }
  // Type 14 is left out because the key is optional. The order of the chunks is recorded but not
  // checked.
  for (const uint16_t type : {1, 2, 3, 4, 7, 8, 9, 10, 11, 12, 15}) {
    if (seen.count(type) == 0) return "no chunk " + std::to_string(type);
  }
  if (out.micros >= 1000000) return "microseconds " + std::to_string(out.micros);
  return "";
}

}  // namespace tenvarix::hep::test
