/*
 * Decides from a request's headers whether it may go ahead. check_request runs the tests in a
 * fixed order, host, origin, then session or bearer token, then the anti-forgery value, and the
 * first failure becomes the verdict that verdict_status turns into an HTTP status. SessionTable is
 * the only state that changes here and has its own lock; the rest are functions of their
 * arguments. Many of the string_views returned point into the header text passed in, so that text
 * must outlive them.
 */
#include "console/console_access.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "console/console_token.h"

namespace tenvarix::console {
namespace {

constexpr size_t kSessionIdBytes = 32;
constexpr std::string_view kBearer = "Bearer ";
constexpr std::string_view kHttps = "https://";

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  // The size test must come first, since std::equal reads as many characters from `b` as `a` has.
  // tolower is undefined for negative values, hence the casts.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

bool has_session(const AccessPolicy& policy, const SessionTable& sessions, const RequestFacts& facts) {
  const std::string_view id = cookie_value(facts.cookie, kSessionCookie);
  return !id.empty() && sessions.contains(id, policy.session_lifetime, facts.now);
}

bool has_bearer_token(const AccessPolicy& policy, const RequestFacts& facts) {
  const std::string_view token = bearer_token(facts.authorization);
  if (token.empty()) return false;
  // A result the caller already has is final, whether true or false; the token is not checked a
  // second time.
  if (facts.bearer_right.has_value()) return *facts.bearer_right;
  return token_matches(policy.token_hash, token);
}

// A browser sends Origin on every POST; a command-line client sends none and
// is then held to the anti-forgery value alone. The origin must be this very
// host as the browser addressed it (the Host header was checked first), or,
// behind a proxy, the proxy's origin alone.
bool origin_allowed(const AccessPolicy& policy, std::string_view origin, std::string_view host) {
  if (origin.empty()) return true;
  if (!policy.public_origin.empty()) return equal_ignoring_case(origin, policy.public_origin);
  constexpr std::string_view kHttp = "http://";
  return origin.substr(0, kHttp.size()) == kHttp && origin.substr(kHttp.size()) == host && !host.empty();
}

// The name the operator gave the proxy is no rebound name.
bool host_allowed(const AccessPolicy& policy, std::string_view host_header) {
  const std::string_view name = host_name_part(host_header);
  if (is_loopback_host(name)) return true;
  if (policy.public_origin.empty()) return false;
  const std::string_view public_host = host_name_part(std::string_view(policy.public_origin).substr(kHttps.size()));
  return !name.empty() && equal_ignoring_case(name, public_host);
}

}  // namespace

std::string SessionTable::create(Clock::time_point now) {
  std::string id = random_hex(kSessionIdBytes);
  // No session is stored under an empty identifier, so the caller must treat an empty result as a
  // failed login.
  if (id.empty()) return id;
  std::lock_guard<std::mutex> hold(lock_);
  // The deque is in order of login, so the 33rd session pushes out the first, even if that one is
  // still in use.
  if (sessions_.size() >= kMaxSessions) sessions_.pop_front();
  sessions_.push_back({id, now});
  return id;
}

bool SessionTable::contains(std::string_view id, std::chrono::seconds lifetime, Clock::time_point now) const {
  std::lock_guard<std::mutex> hold(lock_);
  bool found = false;
  for (const Session& known : sessions_) {
    const bool current = now - known.begun < lifetime;
    // The comparison stands first and the loop has no early exit, so it runs for each session
    // whatever was found before; stopping at a hit would make the time depend on the session's
    // place. Age counts from the login, not from the last use, and a session exactly `lifetime`
    // old no longer passes.
    found = (texts_equal_ct(known.id, id) && current) || found;
  }
  return found;
}

void SessionTable::remove(std::string_view id) {
  std::lock_guard<std::mutex> hold(lock_);
  std::erase_if(sessions_, [id](const Session& known) { return texts_equal_ct(known.id, id); });
}

std::string_view host_name_part(std::string_view host_header) {
  if (!host_header.empty() && host_header.front() == '[') {
    const size_t close = host_header.find(']');
    // For "[::1]:80" the bracket closes at 4, and substr(1, 3) gives "::1". Without a closing
    // bracket the name is empty, which host_allowed refuses.
    return close == std::string_view::npos ? std::string_view{} : host_header.substr(1, close - 1);
  }
  return host_header.substr(0, host_header.find(':'));
}

bool is_loopback_host(std::string_view host_name) {
  if (host_name == "localhost" || host_name == "::1") return true;
  const std::string text(host_name);
  in_addr addr{};
  return inet_pton(AF_INET, text.c_str(), &addr) == 1 && (ntohl(addr.s_addr) >> 24) == 127;
}

std::string_view cookie_value(std::string_view cookie_header, std::string_view name) {
  while (!cookie_header.empty()) {
    const size_t end = cookie_header.find(';');
    const std::string_view pair = trim_spaces(cookie_header.substr(0, end));
    const size_t equals = pair.find('=');
    // Split at the first '=', so a value may itself contain one. When a name occurs twice, the
    // first wins.
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) return pair.substr(equals + 1);
    if (end == std::string_view::npos) break;
    cookie_header.remove_prefix(end + 1);
  }
  return {};
}

std::string session_cookie(const std::string& id, bool secure) {
  return std::string(kSessionCookie) + "=" + id + "; HttpOnly; SameSite=Strict; Path=/" + (secure ? "; Secure" : "");
}

std::string session_cookie_cleared(bool secure) {
  // Name and Path must match those of session_cookie, or the browser would keep the old cookie
  // beside this one.
  return std::string(kSessionCookie) + "=; Max-Age=0; HttpOnly; SameSite=Strict; Path=/" + (secure ? "; Secure" : "");
}

std::string public_origin_of(std::string_view url) {
  if (!equal_ignoring_case(url.substr(0, kHttps.size()), kHttps)) return {};
  const std::string_view rest = url.substr(kHttps.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const bool plain = std::all_of(authority.begin(), authority.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
  });
  // User information such as "user@host" fails on the '@', and ":8080" fails because no host name
  // is left before the colon.
  if (authority.empty() || !plain || host_name_part(authority).empty()) return {};
  std::string origin(kHttps);
  for (const char c : authority) origin += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return origin;
}

std::string_view bearer_token(std::string_view authorization) {
  if (authorization.substr(0, kBearer.size()) != kBearer) return {};
  return trim_spaces(authorization.substr(kBearer.size()));
}

bool request_authorised(const AccessPolicy& policy, const SessionTable& sessions, const RequestFacts& facts) {
  // The session is looked up first, so token_matches runs only for a request without a valid one.
  return !policy.token_required || has_session(policy, sessions, facts) || has_bearer_token(policy, facts);
}

Verdict check_request(const AccessPolicy& policy, const SessionTable& sessions, RequestKind kind,
                      const RequestFacts& facts) {
  if (policy.check_host && !host_allowed(policy, facts.host)) return Verdict::kForbiddenHost;
  const bool post = kind == RequestKind::kLogin || kind == RequestKind::kCommand;
  if (post && !origin_allowed(policy, facts.origin, facts.host)) return Verdict::kForbiddenOrigin;
  // A login cannot require the session it is about to create, but as a POST it has passed the
  // origin test above.
  if (kind == RequestKind::kPage || kind == RequestKind::kLogin) return Verdict::kAllow;
  if (!request_authorised(policy, sessions, facts)) return Verdict::kUnauthorised;
  // Compared even when no token is required, so a console on loopback also refuses commands
  // without the run's value.
  if (kind == RequestKind::kCommand && !texts_equal_ct(facts.anti_forgery, policy.anti_forgery)) {
    return Verdict::kMissingAntiForgery;
  }
  return Verdict::kAllow;
}

int verdict_status(Verdict verdict) {
  switch (verdict) {
    case Verdict::kAllow:
      return 200;
    case Verdict::kUnauthorised:
      return 401;
    case Verdict::kForbiddenHost:
    case Verdict::kForbiddenOrigin:
    case Verdict::kMissingAntiForgery:
      return 403;
  }
  // Reached only by a value outside the enumeration, which then counts as a refusal.
  return 403;
}

}  // namespace tenvarix::console
