// The HEP3 packet of one captured datagram against the chunk layout written
// out byte by byte, and the strict reader the other HEP tests rely on.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hep/hep_packet.h"
#include "hep_decoder.h"
#include "hep_test_addr.h"

namespace tenvarix::hep::test {
namespace {

const std::string kPayload = "OPTIONS sip:t SIP/2.0\r\n\r\n";  // 25 bytes
constexpr int64_t kTimeUs = 1797634036LL * 1000000 + 893878;

// 127.0.2.1:5070 -> 127.0.0.1:5060 at 1797634036.893878, capture id 2001.
Bytes layout(bool with_key) {
  // The total is 6 bytes of head, 87 for the ten fixed chunks and 31 for the payload chunk, so
  // 124; the key chunk adds 6 + 6 and gives 136. Both fit in the low byte of the length, so the
  // high byte stays 0.
  Bytes b = {'H',  'E',  'P',  '3',  0x00, static_cast<uint8_t>(with_key ? 136 : 124),
             0,    0,    0,    0x01, 0,    7,
             2,  // IP family: AF_INET
             0,    0,    0,    0x02, 0,    7,
             17,  // IP protocol: UDP
             0,    0,    0,    0x03, 0,    10,
             127,  0,    2,    1,  // IPv4 source
             0,    0,    0,    0x04, 0,    10,
             127,  0,    0,    1,  // IPv4 destination
             0,    0,    0,    0x07, 0,    8,
             0x13, 0xce,  // source port 5070
             0,    0,    0,    0x08, 0,    8,
             0x13, 0xc4,  // destination port 5060
             0,    0,    0,    0x09, 0,    10,
             0x6b, 0x25, 0xb7, 0xf4,  // seconds
             0,    0,    0,    0x0a, 0,    10,
             0x00, 0x0d, 0xa3, 0xb6,  // microseconds
             0,    0,    0,    0x0b, 0,    7,
             1,  // payload type: SIP
             0,    0,    0,    0x0c, 0,    10,
             0x00, 0x00, 0x07, 0xd1};  // capture id 2001
  if (with_key) b.insert(b.end(), {0, 0, 0, 0x0e, 0, 12, 's', '3', 'c', 'r', 'e', 't'});
  // 31 is the chunk's 6-byte head plus the 25 bytes of kPayload, so changing that text means
  // changing this byte and both totals.
  b.insert(b.end(), {0, 0, 0, 0x0f, 0, 31});
  b.insert(b.end(), kPayload.begin(), kPayload.end());
  return b;
}

Bytes encode(const std::string& password, const std::string& payload = kPayload) {
  const HepCapture capture{sock_addr("127.0.2.1", 5070), sock_addr("127.0.0.1", 5060), kTimeUs,
                           reinterpret_cast<const uint8_t*>(payload.data()), payload.size()};
  uint8_t out[kHepPacketMax];
  // Only as many bytes as hep_encode reports are copied out, so comparing the result also catches
  // a wrong returned size.
  const size_t size = hep_encode(capture, 2001, password, out);
  return Bytes(out, out + size);
}

TEST(HepPacket, MatchesTheChunkLayoutWithAndWithoutAuthKey) {
  EXPECT_EQ(encode(""), layout(false));
  EXPECT_EQ(encode("s3cret"), layout(true));
}

// Feeds the reader the handwritten bytes, not the encoder's output, so it is proved independently
// of the encoder it is used to judge.
TEST(HepPacket, StrictReaderTakesTheLayoutApart) {
  HepPacket p;
  ASSERT_EQ(hep_decode_strict(layout(true), p), "");
  EXPECT_EQ(p.family, 2);
  EXPECT_EQ(p.protocol, 17);
  EXPECT_EQ(p.source_ip, 0x7f000201u);
  EXPECT_EQ(p.destination_ip, 0x7f000001u);
  EXPECT_EQ(p.source_port, 5070);
  EXPECT_EQ(p.destination_port, 5060);
  EXPECT_EQ(p.seconds, 1797634036u);
  EXPECT_EQ(p.micros, 893878u);
  EXPECT_EQ(p.payload_type, 1);
  EXPECT_EQ(p.capture_id, 2001u);
  EXPECT_TRUE(p.has_auth_key);
  EXPECT_EQ(p.auth_key, "s3cret");
  EXPECT_EQ(p.payload, kPayload);
  EXPECT_EQ(p.chunk_order, (std::vector<uint16_t>{1, 2, 3, 4, 7, 8, 9, 10, 11, 12, 14, 15}));
}

// Input over the limits is cut, not refused: a password 20 characters too long comes back as its
// first kHepPasswordMax characters, and a payload one byte over as kHepPayloadMax bytes. That the
// strict reader accepts both packets shows that their length fields match the cut values.
TEST(HepPacket, WholeSipDatagramsAndLongPasswordsFit) {
  const std::string datagram(2048, 'x');
  const std::string password(kHepPasswordMax + 20, 'p');
  HepPacket p;
  ASSERT_EQ(hep_decode_strict(encode(password, datagram), p), "");
  EXPECT_EQ(p.payload, datagram);
  EXPECT_EQ(p.auth_key, password.substr(0, kHepPasswordMax));
  ASSERT_EQ(hep_decode_strict(encode("", std::string(kHepPayloadMax + 1, 'y')), p), "");
  EXPECT_EQ(p.payload.size(), kHepPayloadMax);
}

// The name becomes the suffix of the generated test's name, so it must be unique and made of
// letters and digits.
struct FaultCase {
  const char* name;
  Bytes packet;
  const char* fault;
};

class HepStrictReader : public ::testing::TestWithParam<FaultCase> {};

TEST_P(HepStrictReader, RefusesWhatBreaksTheLayout) {
  HepPacket p;
  EXPECT_EQ(hep_decode_strict(GetParam().packet, p), GetParam().fault);
}

// The packet is taken by value and returned, so calls can be nested to change several bytes.
Bytes patched(size_t at, uint8_t value, Bytes b = layout(false)) {
  b[at] = value;
  return b;
}

// Rewrites the total length after the cut; otherwise the reader would stop at that check and never
// notice the missing chunk.
Bytes without_last(size_t count) {
  Bytes b = layout(false);
  b.resize(b.size() - count);
  b[5] = static_cast<uint8_t>(b.size());
  return b;
}

// Inserts right after the 6-byte head, so the extra chunk is read first: an extra type 1 is
// accepted and the layout's own one is then reported as the duplicate.
Bytes with_extra_chunk(const Bytes& chunk) {
  Bytes b = layout(false);
  b.insert(b.begin() + 6, chunk.begin(), chunk.end());
  b[5] = static_cast<uint8_t>(b.size());
  return b;
}

// Offsets count from the start of the packet: 7 is the low byte of the first chunk's vendor and 11
// that of its length. The microseconds value fills 72 to 75, and 00 0f 42 40 is 1000000, the
// smallest value refused.
INSTANTIATE_TEST_SUITE_P(
    Layout, HepStrictReader,
    ::testing::Values(FaultCase{"Magic", patched(3, '2'), "no HEP3 magic"},
                      FaultCase{"TotalLength", patched(5, 123), "total length is not the datagram's"},
                      FaultCase{"Vendor", patched(7, 1), "vendor 1"},
                      FaultCase{"ChunkLength", patched(11, 5), "chunk 1 length 5"},
                      FaultCase{"KeepAliveChunk", with_extra_chunk({0, 0, 0, 0x0d, 0, 8, 0, 5}), "chunk type 13"},
                      FaultCase{"TwoFamilies", with_extra_chunk({0, 0, 0, 0x01, 0, 7, 2}), "chunk 1 twice"},
                      FaultCase{"PortOfThreeBytes", with_extra_chunk({0, 0, 0, 0x07, 0, 9, 0, 0, 1}), "chunk 7 of 3"},
                      FaultCase{"NoPayload", without_last(31), "no chunk 15"},
                      FaultCase{"MicrosOfASecond", patched(73, 0x0f, patched(74, 0x42, patched(75, 0x40))),
                                "microseconds 1000000"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tenvarix::hep::test
