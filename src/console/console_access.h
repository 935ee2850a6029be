// Who may use the console. The console can stop the program and shows the
// site's settings, so:
// - bound to loopback it needs no token, but the Host header must name a
//   loopback host, or a page from elsewhere could reach it by DNS rebinding;
// - bound to any other address every request but the page itself needs a
//   session (after a login with the [Console] Token) or the token as bearer;
// - every command is a POST from the console's own origin that carries the
//   run's anti-forgery value in kAntiForgeryHeader;
// - behind a TLS-terminating proxy ([Console] PublicUrl) the browser's origin
//   is the proxy's "https://..." one: then that origin and no other is
//   accepted, the proxy's host name passes the Host check and the session
//   cookie is Secure.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tenvarix::console {

constexpr char kAntiForgeryHeader[] = "X-Tenvarix-Anti-Forgery";
constexpr char kSessionCookie[] = "tenvarix_session";

using Clock = std::chrono::steady_clock;
constexpr std::chrono::hours kDefaultSessionLifetime{12};

struct AccessPolicy {
  bool token_required = false;
  bool check_host = true;    // loopback binds
  std::string token_hash;    // stored form; empty when token_required is false
  std::string anti_forgery;  // random, one per run, embedded in the page
  // "https://host[:port]" of [Console] PublicUrl; empty: the console's own
  // "http://" + Host, as the browser addresses it directly.
  std::string public_origin = {};
  std::chrono::seconds session_lifetime = kDefaultSessionLifetime;
};

// The sessions handed out by logins of this run, each with its start. Oldest
// dropped beyond kMaxSessions, so a login loop cannot grow it.
class SessionTable {
 public:
  static constexpr size_t kMaxSessions = 32;
  // A new identifier (random hex), or empty when the random source fails.
  std::string create(Clock::time_point now = Clock::now());
  // True for a session begun less than `lifetime` before `now`.
  bool contains(std::string_view id, std::chrono::seconds lifetime, Clock::time_point now = Clock::now()) const;
  // Ends a session (logout); unknown identifiers are ignored.
  void remove(std::string_view id);

 private:
  struct Session {
    std::string id;
    Clock::time_point begun;
  };
  mutable std::mutex lock_;
  std::deque<Session> sessions_;  // guarded by lock_
};

enum class RequestKind {
  kPage,     // the page and its script and style: shown to anyone allowed by host
  kLogin,    // POST of the token
  kRead,     // views, events, metrics
  kCommand,  // POST: Exit, test entry, widths, placement
};

// What the check looks at, taken from the request's headers.
struct RequestFacts {
  std::string_view host;                 // Host
  std::string_view origin;               // Origin, empty when absent
  std::string_view cookie;               // Cookie
  std::string_view authorization;        // Authorization
  std::string_view anti_forgery;         // kAntiForgeryHeader
  Clock::time_point now = Clock::now();  // against which a session's age is taken
  // The bearer token's check, when the caller made it (under the address's
  // throttle, TokenChecks); unset, the check below derives the key itself.
  std::optional<bool> bearer_right = std::nullopt;
};

enum class Verdict { kAllow, kForbiddenHost, kForbiddenOrigin, kUnauthorised, kMissingAntiForgery };

[[nodiscard]] Verdict check_request(const AccessPolicy& policy, const SessionTable& sessions, RequestKind kind,
                                    const RequestFacts& facts);
// True when the request may read the console's data (session or bearer, or
// no token needed). The page uses it to decide whether to embed the run's
// anti-forgery value or ask for the token.
[[nodiscard]] bool request_authorised(const AccessPolicy& policy, const SessionTable& sessions,
                                      const RequestFacts& facts);
// The token of an "Authorization: Bearer <token>" header, blanks around it
// cut; empty for any other header.
std::string_view bearer_token(std::string_view authorization);
// HTTP status of a refusal: 403 or 401; 200 for kAllow.
int verdict_status(Verdict verdict);

// Host part of a Host header ("127.0.0.1:8080" -> "127.0.0.1", "[::1]:80" -> "::1").
std::string_view host_name_part(std::string_view host_header);
// True for "localhost", a dotted 127.0.0.0/8 address and "::1".
[[nodiscard]] bool is_loopback_host(std::string_view host_name);
// The value of cookie `name` in a Cookie header; empty when absent.
std::string_view cookie_value(std::string_view cookie_header, std::string_view name);
// The Set-Cookie value of a new session: HttpOnly, SameSite=Strict, Path=/,
// and Secure when the console is reached through https (PublicUrl).
std::string session_cookie(const std::string& id, bool secure);
// The Set-Cookie value that makes the browser forget its session (logout).
std::string session_cookie_cleared(bool secure);
// The origin ("https://host[:port]", scheme in lower case) of a PublicUrl
// such as "https://console.site/"; empty when the text is not an https URL
// with a host.
std::string public_origin_of(std::string_view url);

}  // namespace tenvarix::console
