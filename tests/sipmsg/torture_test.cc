// The RFC 4475 torture messages, fed to every text function from both sides:
// nothing may crash or write past its buffer, whatever the message holds.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "sipmsg/header_values.h"
#include "sipmsg/relay_request.h"
#include "sipmsg/sip_message.h"

namespace tenvarix::sipmsg {
namespace {

// The PBX a relayed request came from.
const tenvarix::common::SockAddr kRelaySource{AF_INET, htons(5060), {htonl(0x7f000209u)}, {}};

const std::filesystem::path kTortureDir = TENVARIX_TORTURE_DIR;

// An output buffer with a guard area behind its capacity.
class Guarded {
 public:
  // Every byte, usable area included, starts as the fill, which is not NUL, so a NUL found later
  // inside the capacity was written after construction.
  explicit Guarded(size_t capacity) : bytes_(capacity + kGuard, kFill), capacity_(capacity) {}
  char* data() { return bytes_.data(); }
  size_t capacity() const { return capacity_; }
  // Fails in two cases: a guard byte no longer holds the fill, or no terminator lies within the
  // capacity. A function that leaves the buffer untouched therefore fails too, unless the caller
  // put a NUL there first.
  bool intact() const {
    for (size_t i = capacity_; i < bytes_.size(); ++i) {
      if (bytes_[i] != kFill) return false;
    }
    return std::memchr(bytes_.data(), '\0', capacity_) != nullptr;
  }

 private:
  static constexpr size_t kGuard = 64;
  static constexpr char kFill = '\x5a';
  std::vector<char> bytes_;
  size_t capacity_;
};

// One datagram as the SIP loop holds it: at most 2048 bytes, then a NUL.
std::string datagram_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  std::string text = content.str();
  // The cut comes before the NUL cut below, so a message longer than 2048 bytes is tested with its
  // end missing, perhaps in the middle of a header.
  if (text.size() > 2048) text.resize(2048);
  return std::string(text.c_str());  // a NUL inside ends the text, as in the loop
}

// Each function gets a buffer of its own, or one checked between two calls. Contents are compared
// only where a call reports success; the buffer must be terminated and its guard unchanged either
// way.
void exercise(const char* text) {
  Guarded response(kResponseSize);
  SipMessage message;
  message.set_contact_host("127.0.0.1:5060");
  if (message.build_response(response.data(), response.capacity(), 486, text) == 1) {
    const std::string built = response.data();
    EXPECT_EQ(built.rfind("SIP/2.0 486 Busy Here\r\n", 0), 0u);
    EXPECT_TRUE(built.ends_with("\r\n\r\n"));
  }
  EXPECT_TRUE(response.intact());

  Guarded via(kViaMessageSize);
  if (add_via(via.data(), via.capacity(), text, "127.0.0.1:5060", "z9hG4bK-0123456789abcdef", kRelaySource)) {
    EXPECT_NE(std::strstr(via.data(), "\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-0123456789abcdef\r\n"),
              nullptr);
  }
  EXPECT_TRUE(via.intact());

  Guarded removed(kRemovedMax + 1);
  // The result of the next call is ignored, so the buffer must count as terminated even if that
  // call writes nothing; without this NUL, intact() would find only fill.
  removed.data()[0] = '\0';
  (void)remove_line_with(removed.data(), removed.capacity(), text, "branch=");
  EXPECT_TRUE(removed.intact());

  Guarded contact(kViaMessageSize);
  replace_contact_host(contact.data(), contact.capacity(), text, "127.0.1.1:5062");
  EXPECT_TRUE(contact.intact());

  // One byte more than the limit passed below, which leaves room for a NUL behind a value of
  // kHeaderValueMax characters.
  Guarded value(kHeaderValueMax + 1);
  call_id_value(value.data(), kHeaderValueMax, text);
  EXPECT_TRUE(value.intact());
  contact_value(value.data(), kHeaderValueMax, text);
  EXPECT_TRUE(value.intact());

  Guarded user(kUserSize);
  invite_user(user.data(), user.capacity(), text);
  EXPECT_TRUE(user.intact());
  to_user(user.data(), user.capacity(), text);
  EXPECT_TRUE(user.intact());

  // Room for 15 characters and a NUL, so that a longer branch value meets the limit.
  Guarded key(16);
  key_value(key.data(), key.capacity(), text, "branch=");
  EXPECT_TRUE(key.intact());
  (void)key_value_int(nullptr, text, "CSeq: ");
  (void)key_value_hex(nullptr, text, "tag=");
}

TEST(TortureMessages, NoCrashNoOverrun) {
  // A missing directory skips the test, but a directory without a single .dat file fails it
  // through the count at the end.
  if (!std::filesystem::is_directory(kTortureDir)) {
    GTEST_SKIP() << "torture messages not found at " << kTortureDir;
  }
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kTortureDir)) {
    if (entry.path().extension() != ".dat") continue;
    // Names the message file in any failure reported from exercise(), which sees only the text.
    SCOPED_TRACE(entry.path().filename().string());
    const std::string text = datagram_of(entry.path());
    exercise(text.c_str());
    ++count;
  }
  EXPECT_GT(count, 0);
}

}  // namespace
}  // namespace tenvarix::sipmsg
