#include "console/console_access.h"

#include <arpa/inet.h>

#include "console/console_token.h"

namespace tenvarix::console {
namespace {

constexpr size_t kSessionIdBytes = 32;
constexpr std::string_view kBearer = "Bearer ";

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

bool has_session(const SessionTable& sessions, const RequestFacts& facts) {
  const std::string_view id = cookie_value(facts.cookie, kSessionCookie);
  return !id.empty() && sessions.contains(id);
}

bool has_bearer_token(const AccessPolicy& policy, const RequestFacts& facts) {
  if (facts.authorization.substr(0, kBearer.size()) != kBearer) return false;
  return token_matches(policy.token_hash, trim_spaces(facts.authorization.substr(kBearer.size())));
}

// A browser sends Origin on every POST; a command-line client sends none and
// is then held to the anti-forgery value alone. The origin must be this very
// host as the browser addressed it (the Host header was checked first).
bool origin_allowed(std::string_view origin, std::string_view host) {
  if (origin.empty()) return true;
  constexpr std::string_view kHttp = "http://";
  return origin.substr(0, kHttp.size()) == kHttp && origin.substr(kHttp.size()) == host && !host.empty();
}

}  // namespace

std::string SessionTable::create() {
  std::string id = random_hex(kSessionIdBytes);
  if (id.empty()) return id;
  std::lock_guard<std::mutex> hold(lock_);
  if (ids_.size() >= kMaxSessions) ids_.pop_front();
  ids_.push_back(id);
  return id;
}

bool SessionTable::contains(std::string_view id) const {
  std::lock_guard<std::mutex> hold(lock_);
  bool found = false;
  for (const std::string& known : ids_) found = texts_equal_ct(known, id) || found;
  return found;
}

std::string_view host_name_part(std::string_view host_header) {
  if (!host_header.empty() && host_header.front() == '[') {
    const size_t close = host_header.find(']');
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
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) return pair.substr(equals + 1);
    if (end == std::string_view::npos) break;
    cookie_header.remove_prefix(end + 1);
  }
  return {};
}

std::string session_cookie(const std::string& id) {
  return std::string(kSessionCookie) + "=" + id + "; HttpOnly; SameSite=Strict; Path=/";
}

bool request_authorised(const AccessPolicy& policy, const SessionTable& sessions, const RequestFacts& facts) {
  return !policy.token_required || has_session(sessions, facts) || has_bearer_token(policy, facts);
}

Verdict check_request(const AccessPolicy& policy, const SessionTable& sessions, RequestKind kind,
                      const RequestFacts& facts) {
  if (policy.check_host && !is_loopback_host(host_name_part(facts.host))) return Verdict::kForbiddenHost;
  const bool post = kind == RequestKind::kLogin || kind == RequestKind::kCommand;
  if (post && !origin_allowed(facts.origin, facts.host)) return Verdict::kForbiddenOrigin;
  if (kind == RequestKind::kPage || kind == RequestKind::kLogin) return Verdict::kAllow;
  if (!request_authorised(policy, sessions, facts)) return Verdict::kUnauthorised;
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
  return 403;
}

}  // namespace tenvarix::console
