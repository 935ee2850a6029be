/*
 * Tests the console's access decisions as plain calls, without a server or a socket. check_request
 * weighs a policy, the session table, the kind of request and its header values, and returns one
 * verdict. The policy holds the token only as the hash from token_hash_make, and a session id from
 * SessionTable::create reaches the check inside a cookie header. Session expiry and login waits
 * take the time as an argument, so hours pass here without sleeping.
 */
#include "console/console_access.h"

#include <gtest/gtest.h>

#include "console/console_settings.h"
#include "console/console_token.h"
#include "console/login_throttle.h"

namespace tenvarix::console {
namespace {

constexpr char kAntiForgery[] = "0123456789abcdef0123456789abcdef";

// Page and read cases turn on the Host, command and login cases on the Origin. An origin must
// equal the request's own Host, so localhost is refused against a numeric loopback host even
// though both are loopback. A command without an Origin passes on the anti-forgery value alone,
// and a value wrong in its last character counts as missing.
TEST(ConsoleAccess, LoopbackRulesForEachKindOfRequest) {
  const AccessPolicy policy{false, true, "", kAntiForgery};
  const SessionTable sessions;
  struct Case {
    RequestKind kind;
    const char* host;
    const char* origin;
    const char* anti_forgery;
    Verdict verdict;
  } cases[] = {
      {RequestKind::kPage, "127.0.0.1:8080", "", "", Verdict::kAllow},
      {RequestKind::kPage, "localhost:8080", "", "", Verdict::kAllow},
      {RequestKind::kPage, "[::1]:8080", "", "", Verdict::kAllow},
      {RequestKind::kRead, "127.0.2.1:8080", "", "", Verdict::kAllow},
      // A rebound name reaches the loopback console with its own Host.
      {RequestKind::kPage, "evil.example:8080", "", "", Verdict::kForbiddenHost},
      {RequestKind::kRead, "", "", "", Verdict::kForbiddenHost},
      {RequestKind::kCommand, "127.0.0.1:8080", "http://127.0.0.1:8080", kAntiForgery, Verdict::kAllow},
      {RequestKind::kCommand, "127.0.0.1:8080", "", kAntiForgery, Verdict::kAllow},
      {RequestKind::kCommand, "127.0.0.1:8080", "http://evil.example", kAntiForgery, Verdict::kForbiddenOrigin},
      {RequestKind::kCommand, "127.0.0.1:8080", "http://localhost:8080", kAntiForgery, Verdict::kForbiddenOrigin},
      {RequestKind::kCommand, "127.0.0.1:8080", "null", kAntiForgery, Verdict::kForbiddenOrigin},
      {RequestKind::kCommand, "127.0.0.1:8080", "http://127.0.0.1:8080", "", Verdict::kMissingAntiForgery},
      {RequestKind::kCommand, "127.0.0.1:8080", "", "0123456789abcdef0123456789abcdee", Verdict::kMissingAntiForgery},
      {RequestKind::kLogin, "127.0.0.1:8080", "http://evil.example", "", Verdict::kForbiddenOrigin},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    EXPECT_EQ(check_request(policy, sessions, c.kind, {c.host, c.origin, "", "", c.anti_forgery}), c.verdict);
  }
}

// Pages and logins need no credentials, or nobody could reach the login form. Each request carries
// the right anti-forgery value, so an unauthorised verdict comes from the session or bearer token
// alone.
TEST(ConsoleAccess, TokenRulesNeedASessionOrTheBearerToken) {
  const AccessPolicy policy{true, false, token_hash_make("s3cret"), kAntiForgery};
  SessionTable sessions;
  const std::string session = sessions.create();
  ASSERT_EQ(session.size(), 64u);
  // The other cookie in front makes sure the session is found by name and not by position.
  const std::string cookie = "theme=dark; " + std::string(kSessionCookie) + "=" + session;
  // Has the length of a real id but was never issued, so only a lookup in the table can refuse it.
  const std::string stale = std::string(kSessionCookie) + "=" + std::string(64, 'a');
  struct Case {
    RequestKind kind;
    std::string cookie;
    const char* authorization;
    Verdict verdict;
  } cases[] = {
      {RequestKind::kPage, "", "", Verdict::kAllow},
      {RequestKind::kLogin, "", "", Verdict::kAllow},
      {RequestKind::kRead, "", "", Verdict::kUnauthorised},
      {RequestKind::kRead, stale, "", Verdict::kUnauthorised},
      {RequestKind::kRead, cookie, "", Verdict::kAllow},
      {RequestKind::kRead, "", "Bearer s3cret", Verdict::kAllow},
      {RequestKind::kRead, "", "Bearer s3cre", Verdict::kUnauthorised},
      {RequestKind::kCommand, "", "", Verdict::kUnauthorised},
      {RequestKind::kCommand, cookie, "", Verdict::kAllow},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    // Any host: a non-loopback console is named by whatever the site calls it.
    EXPECT_EQ(
        check_request(policy, sessions, c.kind, {"console.site:8080", "", c.cookie, c.authorization, kAntiForgery}),
        c.verdict);
  }
}

// Behind a TLS-terminating proxy the browser's origin is the proxy's https
// one; that origin is accepted and no other, the plain http one included.
TEST(ConsoleAccess, PublicUrlNamesTheOnlyOriginAccepted) {
  // With a public URL the Origin is compared with that URL and no longer with the Host: the second
  // case passes although its Host is the loopback address. Letter case in the host does not
  // matter, a missing port in the origin does.
  AccessPolicy policy{true, true, token_hash_make("s3cret"), kAntiForgery, "https://console.site:8443"};
  SessionTable sessions;
  const std::string cookie = std::string(kSessionCookie) + "=" + sessions.create();
  struct Case {
    RequestKind kind;
    const char* host;
    const char* origin;
    Verdict verdict;
  } cases[] = {
      {RequestKind::kLogin, "console.site:8443", "https://console.site:8443", Verdict::kAllow},
      {RequestKind::kLogin, "127.0.0.1:8080", "https://console.site:8443", Verdict::kAllow},
      {RequestKind::kLogin, "console.site:8443", "https://CONSOLE.site:8443", Verdict::kAllow},
      {RequestKind::kCommand, "console.site:8443", "https://console.site:8443", Verdict::kAllow},
      {RequestKind::kCommand, "console.site:8443", "", Verdict::kAllow},
      {RequestKind::kLogin, "127.0.0.1:8080", "http://127.0.0.1:8080", Verdict::kForbiddenOrigin},
      {RequestKind::kLogin, "console.site:8443", "http://console.site:8443", Verdict::kForbiddenOrigin},
      {RequestKind::kLogin, "console.site:8443", "https://console.site", Verdict::kForbiddenOrigin},
      {RequestKind::kCommand, "console.site:8443", "https://evil.example", Verdict::kForbiddenOrigin},
      {RequestKind::kPage, "console.site", "", Verdict::kAllow},
      {RequestKind::kPage, "evil.example:8443", "", Verdict::kForbiddenHost},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    // The session and the anti-forgery value are valid in every case, which leaves host and origin
    // to decide.
    EXPECT_EQ(check_request(policy, sessions, c.kind, {c.host, c.origin, cookie, "", kAntiForgery}), c.verdict);
  }
}

// The origin is scheme, host and port in lower case, with path and query cut off. An empty result
// means refusal: another scheme, no host, user information, or a line break that could split a
// header.
TEST(ConsoleAccess, PublicOriginOfAUrl) {
  struct Case {
    const char* url;
    const char* origin;
  } cases[] = {
      {"https://console.site", "https://console.site"},
      {"https://console.site/", "https://console.site"},
      {"HTTPS://Console.Site:8443/tenvarix/?x", "https://console.site:8443"},
      {"https://[::1]:8443", "https://[::1]:8443"},
      {"http://console.site", ""},
      {"console.site", ""},
      {"https://", ""},
      {"https:///path", ""},
      {"https://:8443", ""},
      {"https://user@console.site", ""},
      {"https://console.site\r\nX: y", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(public_origin_of(c.url), c.origin);
  }
}

TEST(ConsoleAccess, SessionsEndAfterTheirLifetimeOrALogout) {
  const auto start = Clock::now();
  AccessPolicy policy{true, false, token_hash_make("s3cret"), kAntiForgery};
  // Two hours are 120 minutes and the end is exclusive: the first session is good at 119 and over
  // at 120. The second, created at minute 60, lasts through 179.
  policy.session_lifetime = std::chrono::hours(2);
  SessionTable sessions;
  const std::string early = sessions.create(start);
  const std::string later = sessions.create(start + std::chrono::hours(1));
  const auto read_at = [&](const std::string& id, std::chrono::minutes after) {
    const std::string cookie = std::string(kSessionCookie) + "=" + id;
    return check_request(policy, sessions, RequestKind::kRead, {"console.site", "", cookie, "", "", start + after});
  };
  EXPECT_EQ(read_at(early, std::chrono::minutes(119)), Verdict::kAllow);
  EXPECT_EQ(read_at(early, std::chrono::minutes(120)), Verdict::kUnauthorised);
  EXPECT_EQ(read_at(later, std::chrono::minutes(179)), Verdict::kAllow);
  EXPECT_EQ(read_at(later, std::chrono::minutes(180)), Verdict::kUnauthorised);
  sessions.remove(later);
  // Minute 61 lies within both lifetimes, so the refusal is due to the removal. The first session
  // is allowed again after its refusal at 120, which shows that a check compares times and does
  // not delete an expired entry.
  EXPECT_EQ(read_at(later, std::chrono::minutes(61)), Verdict::kUnauthorised);
  EXPECT_EQ(read_at(early, std::chrono::minutes(61)), Verdict::kAllow);
}

TEST(ConsoleAccess, SessionTableKeepsTheNewestSessions) {
  SessionTable sessions;
  const std::string first = sessions.create();
  // Together with the first session this fills the table exactly, and the first must still be
  // there. One more session then pushes it out.
  for (size_t i = 0; i < SessionTable::kMaxSessions - 1; ++i) sessions.create();
  EXPECT_TRUE(sessions.contains(first, kDefaultSessionLifetime));
  const std::string newest = sessions.create();
  EXPECT_FALSE(sessions.contains(first, kDefaultSessionLifetime));
  EXPECT_TRUE(sessions.contains(newest, kDefaultSessionLifetime));
  EXPECT_FALSE(sessions.contains("", kDefaultSessionLifetime));
}

// A malformed or missing part gives an empty string, as with a bracket that is never closed.
// Cookie names must match whole, so a name that merely ends in the wanted one is not taken, and
// blanks around a value are trimmed.
TEST(ConsoleAccess, HeaderParts) {
  EXPECT_EQ(host_name_part("127.0.0.1:8080"), "127.0.0.1");
  EXPECT_EQ(host_name_part("[::1]:8080"), "::1");
  EXPECT_EQ(host_name_part("localhost"), "localhost");
  EXPECT_EQ(host_name_part("[::1"), "");
  EXPECT_EQ(cookie_value("a=1; tenvarix_session=abc ; b=2", "tenvarix_session"), "abc");
  EXPECT_EQ(cookie_value("xtenvarix_session=abc", "tenvarix_session"), "");
  EXPECT_EQ(cookie_value("", "tenvarix_session"), "");
  EXPECT_EQ(session_cookie("abc", false), "tenvarix_session=abc; HttpOnly; SameSite=Strict; Path=/");
  EXPECT_EQ(session_cookie("abc", true), "tenvarix_session=abc; HttpOnly; SameSite=Strict; Path=/; Secure");
  EXPECT_EQ(session_cookie_cleared(true), "tenvarix_session=; Max-Age=0; HttpOnly; SameSite=Strict; Path=/; Secure");
}

// The whole 127 block counts, not just its first address. The name localhost does not, because
// this function judges numeric addresses; a Host header of that name is accepted elsewhere.
TEST(ConsoleAccess, LoopbackAddresses) {
  struct Case {
    const char* ip;
    bool loopback;
  } cases[] = {{"127.0.0.1", true}, {"127.0.2.1", true},  {"127.255.255.254", true}, {"::1", true}, {"0.0.0.0", false},
               {"10.0.0.1", false}, {"128.0.0.1", false}, {"localhost", false},      {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip);
    EXPECT_EQ(is_loopback_ip(c.ip), c.loopback);
  }
}

TEST(LoginThrottle, EachWrongTokenDoublesTheWaitOfItsAddressOnly) {
  using std::chrono::milliseconds;
  LoginThrottle throttle;
  const auto start = Clock::now();
  EXPECT_EQ(throttle.wait_left("10.0.0.1", start), milliseconds(0));
  // Each failure comes at the very moment the previous wait ends: 500 + 1000 = 1500, then 1500 +
  // 2000 = 3500. A wait must therefore read zero at its exact end.
  struct Step {
    int at_ms;          // a wrong token at start + at_ms
    int wait_after_ms;  // the wait that leaves for the same address
  } steps[] = {{0, 500}, {500, 1000}, {1500, 2000}, {3500, 4000}, {7500, 8000}};
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    const auto at = start + milliseconds(steps[i].at_ms);
    EXPECT_EQ(throttle.wait_left("10.0.0.1", at), milliseconds(0));
    throttle.record_failure("10.0.0.1", at);
    EXPECT_EQ(throttle.wait_left("10.0.0.1", at), milliseconds(steps[i].wait_after_ms));
    EXPECT_EQ(throttle.wait_left("10.0.0.2", at), milliseconds(0));
  }
  // The wait stops growing at its cap, and a right token clears it.
  auto at = start + milliseconds(15500);
  for (int i = 0; i < 20; ++i, at += LoginThrottle::kLongestDelay) throttle.record_failure("10.0.0.1", at);
  // The loop moves the time on once more after the last failure; this steps back to that failure,
  // where the full wait is still left.
  at -= LoginThrottle::kLongestDelay;
  EXPECT_EQ(throttle.wait_left("10.0.0.1", at), LoginThrottle::kLongestDelay);
  throttle.record_success("10.0.0.1");
  EXPECT_EQ(throttle.wait_left("10.0.0.1", at), milliseconds(0));
  // After an hour of quiet an address starts again from the first delay.
  throttle.record_failure("10.0.0.3", at);
  throttle.record_failure("10.0.0.3", at + milliseconds(500));
  // Exactly kForgetAfter past the second failure, which came at +500 ms. Had the count been kept,
  // a third failure would wait 2000 ms and not the first delay.
  const auto much_later = at + LoginThrottle::kForgetAfter + milliseconds(500);
  throttle.record_failure("10.0.0.3", much_later);
  EXPECT_EQ(throttle.wait_left("10.0.0.3", much_later), LoginThrottle::kFirstDelay);
}

TEST(LoginThrottle, ManyAddressesReuseTheQuietestPlace) {
  LoginThrottle throttle;
  const auto start = Clock::now();
  // Fills each place with one failure, 1 ms apart, so the first address is the quietest. The
  // checks below need kAddresses under 500: the first delay is 500 ms, and a longer fill would let
  // the waits run out by themselves.
  for (size_t i = 0; i < LoginThrottle::kAddresses; ++i) {
    throttle.record_failure("10.1." + std::to_string(i), start + std::chrono::milliseconds(i));
  }
  const auto now = start + std::chrono::milliseconds(LoginThrottle::kAddresses);
  throttle.record_failure("10.2.0.1", now);
  EXPECT_GT(throttle.wait_left("10.2.0.1", now).count(), 0);
  EXPECT_EQ(throttle.wait_left("10.1.0", now).count(), 0);  // the oldest failure gave its place up
  EXPECT_GT(throttle.wait_left("10.1.1", now).count(), 0);
}

TEST(ConsoleToken, StoredFormMatchesOnlyItsToken) {
  const std::string stored = token_hash_make("correct horse");
  ASSERT_TRUE(token_is_hash(stored));
  EXPECT_EQ(stored.find("correct horse"), std::string::npos);
  EXPECT_TRUE(token_matches(stored, "correct horse"));
  EXPECT_FALSE(token_matches(stored, "correct hors"));
  EXPECT_FALSE(token_matches(stored, ""));
  EXPECT_NE(token_hash_make("correct horse"), stored);  // a fresh salt each time

  std::string tampered = stored;
  // Swaps the last hex digit for another, which keeps the form valid and changes only the hash.
  tampered.back() = tampered.back() == '0' ? '1' : '0';
  EXPECT_FALSE(token_matches(tampered, "correct horse"));
  // A stored value that is not a well-formed hash matches nothing, not even a token equal to it:
  // the plain text in the first entry fails against the same text.
  for (const char* bad : {"correct horse", "pbkdf2-sha256:", "pbkdf2-sha256:x:00:00", "pbkdf2-sha256:1:zz:00",
                          "pbkdf2-sha256:1:00:0011"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(token_is_hash(bad));
    EXPECT_FALSE(token_matches(bad, "correct horse"));
  }
}

}  // namespace
}  // namespace tenvarix::console
