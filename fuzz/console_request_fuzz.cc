// One connection's bytes to the console: a policy byte, then requests one
// after another as a client would send them on a kept-alive connection. Each
// request is framed as the connection gate frames it and, when whole, parsed
// and answered by the console's routes: the page and its files, the views,
// the event stream, /metrics, the token login and the commands with their
// JSON bodies, cookies, bearer tokens, query strings and the host, origin
// and anti-forgery checks.
//
// What must hold: every answer is a well-formed status line and never 500
// (a handler that threw); a command reaches the program only from a request
// that carried the run's anti-forgery value and, where a token is needed,
// the token; a session cookie is handed out only for the token; the token
// itself never appears in an answer, nor the anti-forgery value in one to a
// client that is not authorised.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/metrics.h"
#include "common/views.h"
#include "console/console_http.h"
#include "console/request_framing.h"
#include "console/request_stream.h"
#include "fuzz_env.h"

namespace {

using namespace tenvarix;
using namespace tenvarix::console;

constexpr char kToken[] = "fuzz-token";
constexpr char kAntiForgery[] = "af0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcd";
constexpr int kMaxRequests = 8;

int g_commands = 0;
void count_exit() { ++g_commands; }
int count_test_entry() {
  ++g_commands;
  return 1;
}
constexpr common::WindowPlacement kUnmoved{-1, -2, -3, -4};
common::WindowPlacement g_placement;  // the placement command writes it

bool placement_moved() {
  return g_placement.x != kUnmoved.x || g_placement.y != kUnmoved.y || g_placement.width != kUnmoved.width ||
         g_placement.height != kUnmoved.height;
}

// The token's stored form with one PBKDF2 round: the check is the same code
// as with the INI's form, at a speed that lets the search try logins.
std::string one_round_token_hash() {
  const unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  unsigned char key[32];
  if (PKCS5_PBKDF2_HMAC(kToken, sizeof kToken - 1, salt, sizeof salt, 1, EVP_sha256(), sizeof key, key) != 1) {
    std::abort();
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = "pbkdf2-sha256:1:";
  for (const unsigned char b : salt) text += {kDigits[b >> 4], kDigits[b & 15]};
  text += ':';
  for (const unsigned char b : key) text += {kDigits[b >> 4], kDigits[b & 15]};
  return text;
}

// The console of a loopback bind (host checked, no token) or of a LAN bind
// (token needed), each with its own routes.
struct FuzzConsole {
  ConsoleState state;
  std::unique_ptr<ConsoleHttp> http;
  explicit FuzzConsole(bool token) {
    state.config.policy = {token, !token, token ? one_round_token_hash() : "", kAntiForgery};
    state.config.title = "Tenvarix v3.43 - (fuzz)";
    state.config.version = "3.43";
    state.config.commands = {count_exit, count_test_entry, &g_placement};
    state.run = "0123456789abcdef";
    // An event stream then says "stopped" and ends at once instead of
    // waiting for changes.
    state.stopping = true;
    http = std::make_unique<ConsoleHttp>(state);
    http->set_open(true);
  }
};

class RecordingStream final : public RequestStream {
 public:
  RecordingStream(std::string_view request, const StreamEnds& ends, std::string& out)
      : RequestStream(request, ends), out_(out) {}
  bool is_writable() const override { return true; }
  ssize_t write(const char* ptr, size_t size) override {
    out_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  socket_t socket() const override { return INVALID_SOCKET; }

 private:
  std::string& out_;
};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

void check_answer(std::string_view answer, std::string_view request, bool token) {
  if (answer.substr(0, 9) != "HTTP/1.1 " || answer.size() < 13 || answer[12] != ' ') std::abort();
  const int status = (answer[9] - '0') * 100 + (answer[10] - '0') * 10 + (answer[11] - '0');
  if (status < 100 || status > 599 || status == 500) std::abort();
  if (contains(answer, kToken)) std::abort();
  if (!token) return;
  const bool has_token = contains(request, kToken);
  if (contains(answer, "Set-Cookie") && !has_token) std::abort();
  if (contains(answer, kAntiForgery) && !has_token) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tenvarix::fuzz::fuzz_env_init();
  if (size == 0) return 0;
  static FuzzConsole loopback(false);
  static FuzzConsole lan(true);
  const bool token = (data[0] & 1) != 0;
  FuzzConsole& console = token ? lan : loopback;
  common::views_reset_for_test();
  common::metrics_reset_for_test();
  common::view_put_row(common::ViewId::kStatus, 0, {" 1", "0", "100", "127.0.2.1", "5060", "-", "idle/1", "-r-"});
  common::status_bar_text(2, "total:1,idle:1,busy:0,dial:0,ring:0,listen:0,end:0,OFF:0,unk:0");
  g_commands = 0;
  g_placement = kUnmoved;

  const StreamEnds ends{"127.0.0.5", 40000, "127.0.0.1", 8080};
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string_view rest = input;
  for (int i = 0; i < kMaxRequests && !rest.empty(); ++i) {
    const RequestFrame frame = frame_request(rest, kMaxRequestHead, kMaxRequestBody);
    if (frame.state != FrameState::kComplete) break;
    if (frame.length == 0 || frame.length > rest.size()) std::abort();
    std::string answer;
    RecordingStream stream(rest.substr(0, frame.length), ends, answer);
    bool closed = false;
    const bool written = console.http->serve(stream, i + 1 == kMaxRequests, closed);
    if (written) check_answer(answer, input, token);
    if (stream.consumed() == 0 || !written || closed) break;
    rest.remove_prefix(stream.consumed());
  }
  const bool allowed = contains(input, kAntiForgery) && (!token || contains(input, kToken));
  if ((g_commands > 0 || placement_moved()) && !allowed) std::abort();
  return 0;
}
