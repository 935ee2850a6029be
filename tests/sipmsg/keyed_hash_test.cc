#include "sipmsg/keyed_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace tenvarix::sipmsg {
namespace {

// The reference vectors of SipHash-2-4: key 00 01 .. 0f, message 00 01 ..
// (n - 1) for a message of n bytes.
TEST(KeyedHash, ReferenceVectors) {
  const HashKey key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  const struct {
    size_t length;
    uint64_t hash;
  } cases[] = {{0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL},  {7, 0xab0200f58b01d137ULL},
               {8, 0x93f5f5799a932462ULL}, {15, 0xa129ca6149be45e5ULL}, {16, 0x3f2acc7f57c29bdbULL},
               {63, 0x958a324ceb064572ULL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    std::string message;
    for (size_t i = 0; i < c.length; ++i) message.push_back(static_cast<char>(i));
    EXPECT_EQ(keyed_hash(key, message), c.hash);
    // Fed in pieces of every length, the hash is the same.
    for (size_t piece = 1; piece <= 9; ++piece) {
      KeyedHash h(key);
      for (size_t at = 0; at < message.size(); at += piece) h.add(std::string_view(message).substr(at, piece));
      EXPECT_EQ(h.finish(), c.hash) << "pieces of " << piece;
    }
  }
}

TEST(KeyedHash, AnotherKeyGivesAnotherHash) {
  EXPECT_NE(keyed_hash({1, 2}, "z9hG4bK-pbx1"), keyed_hash({1, 3}, "z9hG4bK-pbx1"));
}

}  // namespace
}  // namespace tenvarix::sipmsg
