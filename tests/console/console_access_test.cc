#include "console/console_access.h"

#include <gtest/gtest.h>

#include "console/console_settings.h"
#include "console/console_token.h"

namespace tenvarix::console {
namespace {

constexpr char kAntiForgery[] = "0123456789abcdef0123456789abcdef";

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

TEST(ConsoleAccess, TokenRulesNeedASessionOrTheBearerToken) {
  const AccessPolicy policy{true, false, token_hash_make("s3cret"), kAntiForgery};
  SessionTable sessions;
  const std::string session = sessions.create();
  ASSERT_EQ(session.size(), 64u);
  const std::string cookie = "theme=dark; " + std::string(kSessionCookie) + "=" + session;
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
    EXPECT_EQ(check_request(policy, sessions, c.kind, {"console.site:8080", "", c.cookie, c.authorization, kAntiForgery}),
              c.verdict);
  }
}

TEST(ConsoleAccess, SessionTableKeepsTheNewestSessions) {
  SessionTable sessions;
  const std::string first = sessions.create();
  for (size_t i = 0; i < SessionTable::kMaxSessions - 1; ++i) sessions.create();
  EXPECT_TRUE(sessions.contains(first));
  const std::string newest = sessions.create();
  EXPECT_FALSE(sessions.contains(first));
  EXPECT_TRUE(sessions.contains(newest));
  EXPECT_FALSE(sessions.contains(""));
}

TEST(ConsoleAccess, HeaderParts) {
  EXPECT_EQ(host_name_part("127.0.0.1:8080"), "127.0.0.1");
  EXPECT_EQ(host_name_part("[::1]:8080"), "::1");
  EXPECT_EQ(host_name_part("localhost"), "localhost");
  EXPECT_EQ(host_name_part("[::1"), "");
  EXPECT_EQ(cookie_value("a=1; tenvarix_session=abc ; b=2", "tenvarix_session"), "abc");
  EXPECT_EQ(cookie_value("xtenvarix_session=abc", "tenvarix_session"), "");
  EXPECT_EQ(cookie_value("", "tenvarix_session"), "");
  const std::string cookie = session_cookie("abc");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
}

TEST(ConsoleAccess, LoopbackAddresses) {
  struct Case {
    const char* ip;
    bool loopback;
  } cases[] = {{"127.0.0.1", true}, {"127.0.2.1", true}, {"127.255.255.254", true}, {"::1", true},
               {"0.0.0.0", false},  {"10.0.0.1", false}, {"128.0.0.1", false},      {"localhost", false},
               {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip);
    EXPECT_EQ(is_loopback_ip(c.ip), c.loopback);
  }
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
  tampered.back() = tampered.back() == '0' ? '1' : '0';
  EXPECT_FALSE(token_matches(tampered, "correct horse"));
  for (const char* bad : {"correct horse", "pbkdf2-sha256:", "pbkdf2-sha256:x:00:00", "pbkdf2-sha256:1:zz:00",
                          "pbkdf2-sha256:1:00:0011"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(token_is_hash(bad));
    EXPECT_FALSE(token_matches(bad, "correct horse"));
  }
}

}  // namespace
}  // namespace tenvarix::console
