/*
 * Answers the console's HTTP requests: the page and its files, the event stream, JSON reads,
 * metrics, call history and commands. add_console_routes binds paths to handlers. A handler first
 * has admit judge the request for its RequestKind; on a refusal the answer is already written and
 * the handler just returns. Otherwise it reads its input, calls the function behind it and writes
 * the result, or a bare 204 for most commands. The handlers share one ConsoleState with the
 * configuration, sessions, token checks, login throttle and placement lock. Login and bearer
 * tokens pass through the same checks and throttle.
 */
#include "console/console_routes.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "common/app_paths.h"
#include "common/clock.h"
#include "common/file_appender.h"
#include "common/views.h"
#include "console/channel_care.h"
#include "console/channel_overview.h"
#include "console/charts_json.h"
#include "console/console_token.h"
#include "console/event_stream.h"
#include "console/history_json.h"
#include "console/live_calls_json.h"
#include "console/metrics_text.h"
#include "console/page_files.h"
#include "console/problems_json.h"
#include "console/view_json.h"

namespace tenvarix::console {
namespace {

// Index into the status bar's parts, counted from 0, so this is the third part; metrics_text reads
// its figures from that text.
constexpr int kSummaryPart = 2;
constexpr char kJsonType[] = "application/json";

// The headers the access check reads, copied out of the request.
struct RequestHeaders {
  std::string host, origin, cookie, authorization, anti_forgery;
  explicit RequestHeaders(const httplib::Request& request)
      : host(request.get_header_value("Host")),
        origin(request.get_header_value("Origin")),
        cookie(request.get_header_value("Cookie")),
        authorization(request.get_header_value("Authorization")),
        anti_forgery(request.get_header_value(kAntiForgeryHeader)) {}
  // The time is taken once per call, so that both passes of admit judge the request by the same
  // moment. Callers keep the RequestHeaders in a local for as long as they use the facts.
  RequestFacts facts() const { return {host, origin, cookie, authorization, anti_forgery, Clock::now()}; }
};

// A browser does not send a Secure cookie back over plain HTTP, so the flag is set only when a
// public https origin is configured. Login and logout both ask here, so that the cookie is set and
// cleared with the same flag.
bool secure_cookie(const ConsoleState& state) { return !state.config.policy.public_origin.empty(); }

// Refused without looking at the token, so that a throttled guesser learns
// nothing; Retry-After in whole seconds, rounded up.
void too_many_tries(httplib::Response& response, std::chrono::milliseconds wait) {
  response.status = 429;
  // 1 ms and 1000 ms both give "1", 1001 ms gives "2". Rounded down, a wait of 400 ms would become
  // "0" and invite a retry that is refused again.
  response.set_header("Retry-After", std::to_string((wait.count() + 999) / 1000));
  response.set_content("Too Many Requests\n", "text/plain");
}

// Unlike too_many_tries, this says nothing about the client's earlier tries: no turn for a check
// came free, so there is no wait to work out and a fixed second is named.
void busy(httplib::Response& response) {
  response.status = 503;
  response.set_header("Retry-After", "1");
  response.set_content("Service Unavailable\n", "text/plain");
}

// Checks the request's bearer token once, under its address's throttle and
// the bound on checks at once, into facts.bearer_right. False, with the
// refusal in `response`, when the address must wait or no turn came.
bool check_bearer(ConsoleState& state, const httplib::Request& request, RequestFacts& facts,
                  httplib::Response& response) {
  const std::string_view token = bearer_token(facts.authorization);
  // Without a token there is nothing to check and nothing to charge to the address. True means
  // "carry on", not "authorised".
  if (token.empty()) return true;
  const TokenCheck check =
      state.token_checks.check(state.config.policy.token_hash, token, request.remote_addr, state.login_throttle);
  if (check.outcome == TokenOutcome::kThrottled) {
    too_many_tries(response, check.wait);
    return false;
  }
  if (check.outcome == TokenOutcome::kBusy) {
    busy(response);
    return false;
  }
  // A wrong token also returns true, with bearer_right false. The caller must therefore judge the
  // facts again instead of taking the return value as the verdict.
  facts.bearer_right = check.outcome == TokenOutcome::kRight;
  return true;
}

// The verdict on the request; a bearer token is checked only when nothing
// else (host, origin, session) decides, so that no key is derived for a
// request that needs none.
bool admit(ConsoleState& state, const httplib::Request& request, httplib::Response& response, RequestKind kind,
           RequestFacts& facts) {
  // Cleared so that the first check_request decides without the bearer token; only check_bearer
  // may set it.
  facts.bearer_right = false;
  Verdict verdict = check_request(state.config.policy, state.sessions, kind, facts);
  // Example: a request without a session but with a right token is kUnauthorised at first,
  // check_bearer sets bearer_right, and the second check_request sees it. With a wrong token the
  // facts stay as they were and the refusal stands. Any other refusal, such as one for the host,
  // skips the token check and its cost.
  if (verdict == Verdict::kUnauthorised && !bearer_token(facts.authorization).empty()) {
    if (!check_bearer(state, request, facts, response)) return false;
    verdict = check_request(state.config.policy, state.sessions, kind, facts);
  }
  if (verdict == Verdict::kAllow) return true;
  response.status = verdict_status(verdict);
  response.set_content(response.status == 401 ? "Unauthorized\n" : "Forbidden\n", "text/plain");
  return false;
}

// For handlers that need only the yes or no. serve_page uses the longer form because it goes on
// working with the facts afterwards.
bool admit(ConsoleState& state, const httplib::Request& request, httplib::Response& response, RequestKind kind) {
  const RequestHeaders headers(request);
  RequestFacts facts = headers.facts();
  return admit(state, request, response, kind, facts);
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
  // again and the loop ends. `from` must not be empty, since an empty string is found at every
  // position.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Works through the input once and writes to a second string, so the "&" of an entity just written
// is not escaped again: "<A&B>" becomes "&lt;A&amp;B&gt;".
std::string html_escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The page's start values as JSON inside a non-executed script element:
// "<" is escaped so that no text can close the element.
std::string boot_json(ConsoleState& state, bool authorised) {
  common::WindowPlacement placement;
  if (state.config.commands.placement != nullptr) {
    // The `placement` handler writes under the same lock, so the copy is never half old and half
    // new. It is held for the copy only, not while the JSON is built. Without a placement pointer
    // the defaults of WindowPlacement are sent.
    std::lock_guard<std::mutex> hold(state.placement_lock);
    placement = *state.config.commands.placement;
  }
  // An unauthorised visitor still gets the page, but with "login" true and an empty "antiForgery",
  // so the value that commands need is not given away before the login. "logout" is offered only
  // where a token is required, as otherwise login creates no session to end.
  const nlohmann::json boot = {
      {"title", state.config.title},
      {"version", state.config.version},
      {"run", state.run},
      {"login", !authorised},
      {"antiForgery", authorised ? state.config.policy.anti_forgery : std::string()},
      {"antiForgeryHeader", kAntiForgeryHeader},
      {"logout", authorised && state.config.policy.token_required},
      {"columnWidth", {{"min", kMinColumnWidth}, {"max", kMaxColumnWidth}}},
      {"placement",
       {{"x", placement.x}, {"y", placement.y}, {"width", placement.width}, {"height", placement.height}}}};
  std::string text = json_text(boot);
  replace_all(text, "<", "\\u003c");
  return text;
}

void serve_page(ConsoleState& state, const httplib::Request& request, httplib::Response& response) {
  const RequestHeaders headers(request);
  RequestFacts facts = headers.facts();
  if (!admit(state, request, response, RequestKind::kPage, facts)) return;
  // A command-line client fetches the page with its bearer token for the
  // run's anti-forgery value.
  bool authorised = request_authorised(state.config.policy, state.sessions, facts);
  // admit looks at a bearer token only when the request would otherwise be refused, so a page
  // request it allowed outright may carry one that is still unchecked. A wrong token here does not
  // refuse the page: it is served with the login. A throttled address or a busy check does end the
  // request.
  if (!authorised && state.config.policy.token_required) {
    if (!check_bearer(state, request, facts, response)) return;
    authorised = request_authorised(state.config.policy, state.sessions, facts);
  }
  std::string page(page_file("index.html"));
  // The title goes in twice under different rules: as HTML entities in the markup here, and as
  // JSON text inside the start values.
  replace_all(page, "@TITLE@", html_escaped(state.config.title));
  replace_all(page, "@BOOT@", boot_json(state, authorised));
  // Everything is denied first and then opened for the console's own origin. Inline scripts and
  // styles do not run under this policy, so page code has to stay in the served files, and
  // form-action 'none' means that the login must be sent by script, not by a plain form submit.
  response.set_header("Content-Security-Policy",
                      "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                      "connect-src 'self'; frame-ancestors 'none'; form-action 'none'; base-uri 'none'");
  response.set_content(page, "text/html; charset=utf-8");
}

void serve_asset(ConsoleState& state, const httplib::Request& request, httplib::Response& response,
                 const std::string& name, const char* type) {
  // Judged as kPage like the page itself, so a visitor who is still to log in can load the
  // scripts, style and icon the login needs.
  if (!admit(state, request, response, RequestKind::kPage)) return;
  const std::string_view content = page_file(name);
  // An empty view stands for an unknown name, so a page file without content would be answered
  // with 404 too.
  if (content.empty()) {
    response.status = 404;
    response.set_content("Not Found\n", "text/plain");
    return;
  }
  response.set_content(content.data(), content.size(), type);
}

// A request body that is a JSON object, or null.
nlohmann::json body_object(const httplib::Request& request) {
  // With exceptions off, a syntax error gives a discarded value, which is no object. Broken JSON,
  // an empty body, an array and a bare number thus all come back as null, and callers have one
  // case to test.
  nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  return body.is_object() ? body : nlohmann::json();
}

// Leaves `out` untouched when it returns false. The type must be an integer in the JSON: 5 is
// taken, while 5.0 and "5" are refused.
bool json_int(const nlohmann::json& object, const char* key, int32_t& out) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return false;
  const int64_t value = found->get<int64_t>();
  // 2147483648 fits the 64-bit value but not the result; without this test the cast would turn it
  // into a negative number.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return false;
  out = static_cast<int32_t>(value);
  return true;
}

void bad_request(httplib::Response& response) {
  response.status = 400;
  response.set_content("Bad Request\n", "text/plain");
}

// A "since" parameter: absent gives 0. False for anything but digits.
bool since_param(const httplib::Request& request, uint64_t& since) {
  since = 0;
  if (!request.has_param("since")) return true;
  const std::string text = request.get_param_value("since");
  // from_chars stops at the first character it cannot use, hence the test on `end`: "12a" stops
  // after 12 and is refused. An empty value, "-1" and a number beyond 64 bits are refused as well.
  // `since` may already hold a part result then, so callers must not use it after false.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), since);
  return error == std::errc() && end == text.data() + text.size();
}

void login(ConsoleState& state, const httplib::Request& request, httplib::Response& response) {
  if (!admit(state, request, response, RequestKind::kLogin)) return;
  const nlohmann::json body = body_object(request);
  const auto token = body.is_object() ? body.find("token") : body.end();
  // The form of the body is tested before the policy, so a malformed login gets 400 even on a
  // console that needs no token.
  if (!body.is_object() || token == body.end() || !token->is_string()) return bad_request(response);
  // Nothing to prove here, so the login succeeds without a session or a cookie.
  if (!state.config.policy.token_required) {
    response.status = 204;
    return;
  }
  // Uses the same checks and the same throttle as check_bearer, so an address cannot get extra
  // tries by switching between login and bearer header.
  const TokenCheck check = state.token_checks.check(state.config.policy.token_hash, token->get<std::string>(),
                                                    request.remote_addr, state.login_throttle);
  if (check.outcome == TokenOutcome::kThrottled) return too_many_tries(response, check.wait);
  if (check.outcome == TokenOutcome::kBusy) return busy(response);
  if (check.outcome == TokenOutcome::kWrong) {
    response.status = 401;
    response.set_content("Unauthorized\n", "text/plain");
    return;
  }
  const std::string session = state.sessions.create(Clock::now());
  // An empty name means that no session was created. No cookie may go out then, or the page would
  // take itself for logged in.
  if (session.empty()) {
    response.status = 503;
    return;
  }
  response.set_header("Set-Cookie", session_cookie(session, secure_cookie(state)));
  response.status = 204;
}

void logout(ConsoleState& state, const httplib::Request& request, httplib::Response& response) {
  if (!admit(state, request, response, RequestKind::kCommand)) return;
  // Removing the session here ends it even if the browser keeps its cookie; clearing the cookie
  // only tidies up the browser's side.
  state.sessions.remove(cookie_value(RequestHeaders(request).cookie, kSessionCookie));
  response.set_header("Set-Cookie", session_cookie_cleared(secure_cookie(state)));
  response.status = 204;
}

void exit_command(ConsoleState& state, const httplib::Request& request, httplib::Response& response) {
  if (!admit(state, request, response, RequestKind::kCommand)) return;
  // The callback runs inside the request, before the answer is written, so it has to return for
  // the client to see the 204. Without a callback the answer is 204 all the same.
  if (state.config.commands.exit_command != nullptr) state.config.commands.exit_command();
  response.status = 204;
}

void reload_command(ConsoleState& state, const httplib::Request& request, httplib::Response& response) {
  if (!admit(state, request, response, RequestKind::kCommand)) return;
  // Called under the same terms as the exit callback: in the request, and with 204 also when none
  // is set.
  if (state.config.commands.reload_command != nullptr) state.config.commands.reload_command();
  response.status = 204;
}

std::string test_entry_file() {
  char path[common::kPathMax];
  common::cdr_hourly_path(path, sizeof path, ".cdr");
  return path;
}

// What the test key would write now, so that the page can name the file in
// its question before anything is written.
void test_entry_preview(ConsoleState& state, const httplib::Request& request, httplib::Response& response) {
  if (!admit(state, request, response, RequestKind::kRead)) return;
  // The inner list holds plain strings, not name and value pairs, so it becomes a JSON array.
  // test_entry works the file name out again, so its answer can differ from this preview when the
  // hour has turned in between.
  const nlohmann::json preview = {{"file", test_entry_file()}, {"lines", {common::app_paths().cdr_dir, "123456"}}};
  response.set_content(json_text(preview), kJsonType);
}

// The entry goes between the billing lines of the hour's CDR file, so only
// an answered question ({"confirm":true}) writes it: a stray key does not.
void test_entry(ConsoleState& state, const httplib::Request& request, httplib::Response& response) {
  if (!admit(state, request, response, RequestKind::kCommand)) return;
  const nlohmann::json body = body_object(request);
  const auto confirm = body.is_object() ? body.find("confirm") : body.end();
  // The comparison is with the JSON value true: 1 and "true" do not count as a confirmation.
  if (!body.is_object() || confirm == body.end() || *confirm != true) return bad_request(response);
  const std::string file = test_entry_file();
  // "written" is whatever the callback returns, or 0 when there is none.
  const int written = state.config.commands.test_entry != nullptr ? state.config.commands.test_entry() : 0;
  response.set_content(json_text({{"written", written}, {"file", file}}), kJsonType);
}

void column_width(ConsoleState& state, const httplib::Request& request, httplib::Response& response) {
  if (!admit(state, request, response, RequestKind::kCommand)) return;
  const nlohmann::json body = body_object(request);
  int32_t view = 0, column = 0, width = 0;
  // The order matters: the three numbers are read first, so the range tests see values from the
  // body and not the zeros set above. The view must be in range before it is cast to ViewId. The
  // width limits are the ones boot_json gives the page.
  if (body.is_null() || !json_int(body, "view", view) || !json_int(body, "column", column) ||
      !json_int(body, "width", width) || view < 0 || view >= common::kViewCount || width < kMinColumnWidth ||
      width > kMaxColumnWidth) {
    return bad_request(response);
  }
  common::view_set_column_width(static_cast<common::ViewId>(view), column, width);
  response.status = 204;
}

void reset_columns(ConsoleState& state, const httplib::Request& request, httplib::Response& response) {
  if (!admit(state, request, response, RequestKind::kCommand)) return;
  const nlohmann::json body = body_object(request);
  int32_t view = 0;
  // A body without "view" is refused instead of falling back to the 0 set above, which would reset
  // the columns of the first view.
  if (body.is_null() || !json_int(body, "view", view) || view < 0 || view >= common::kViewCount) {
    return bad_request(response);
  }
  common::view_reset_columns(static_cast<common::ViewId>(view));
  response.status = 204;
}

void placement(ConsoleState& state, const httplib::Request& request, httplib::Response& response) {
  if (!admit(state, request, response, RequestKind::kCommand)) return;
  const nlohmann::json body = body_object(request);
  // Filled as a local first: when one of the four numbers is missing or no integer, the shared
  // placement keeps its old values as a whole.
  common::WindowPlacement reported;
  if (body.is_null() || !json_int(body, "x", reported.x) || !json_int(body, "y", reported.y) ||
      !json_int(body, "width", reported.width) || !json_int(body, "height", reported.height)) {
    return bad_request(response);
  }
  if (state.config.commands.placement != nullptr) {
    // Pairs with the lock in boot_json, which copies the placement for a page that may be loading
    // at the same time.
    std::lock_guard<std::mutex> hold(state.placement_lock);
    *state.config.commands.placement = reported;
  }
  response.status = 204;
}

void all_views(ConsoleState& state, const httplib::Request& request, httplib::Response& response) {
  if (!admit(state, request, response, RequestKind::kRead)) return;
  // A new cursor for each request, so nothing is remembered between polls and clients do not
  // affect one another.
  StreamCursor cursor;
  response.set_content(json_text(next_delta(cursor)), kJsonType);
}

void one_view(ConsoleState& state, const httplib::Request& request, httplib::Response& response) {
  if (!admit(state, request, response, RequestKind::kRead)) return;
  const int view = request.matches[1].str()[0] - '0';  // one digit, by the route
  uint64_t since = 0;
  // One digit gives 0 to 9, never a negative number, so only the upper bound needs a test before
  // the cast.
  if (!since_param(request, since) || view >= common::kViewCount) return bad_request(response);
  response.set_content(json_text(view_changes_json(static_cast<common::ViewId>(view), since)), kJsonType);
}

// Channels in the state the router gives one it has just taken for a call,
// read from the Status view's state cells.
int64_t channels_just_taken() {
  int64_t count = 0;
  const int rows = common::view_row_count(common::ViewId::kStatus);
  for (int row = 0; row < rows; ++row) {
    // The comparison adds 1 or 0. It needs the exact cell text: if the Status view ever words this
    // state differently, the count drops to 0 without an error. Rows are read one by one, so with
    // calls coming and going the sum is not a snapshot of one moment.
    count += common::status_cell(row, common::StatusColumn::kState) == "INVITE/2";
  }
  return count;
}

void metrics(ConsoleState& state, const httplib::Request& request, httplib::Response& response) {
  if (!admit(state, request, response, RequestKind::kRead)) return;
  const common::StatusBarSnapshot bar = common::status_bar_snapshot();
  std::string text = metrics_text(bar.parts[kSummaryPart], channels_just_taken(), state.config.version);
  append_channel_care_metrics(text);
  // 0.0.4 is the version of the Prometheus text format, not of the console.
  response.set_content(text, "text/plain; version=0.0.4; charset=utf-8");
}

void charts(ConsoleState& state, const httplib::Request& request, httplib::Response& response) {
  if (!admit(state, request, response, RequestKind::kRead)) return;
  response.set_content(json_text(charts_json(common::utc_now_ms())), kJsonType);
}

// The answer with its fingerprint as "version"; only {"version"} when the
// page's `since` is that fingerprint, so that a page polling an unchanged
// list gets a few bytes back.
void versioned_json(const httplib::Request& request, httplib::Response& response, nlohmann::json answer) {
  uint64_t since = 0;
  if (!since_param(request, since)) return bad_request(response);
  // Taken before "version" is added, so the fingerprint depends on the content alone and equal
  // lists give equal values. The list is still built in full for every poll; only the transfer is
  // saved. `answer` must be a JSON object, as setting a named member on an array throws.
  const uint64_t version = json_fingerprint(json_text(answer));
  if (since == version) answer = nlohmann::json::object();
  answer["version"] = version;
  response.set_content(json_text(answer), kJsonType);
}

void problems(ConsoleState& state, const httplib::Request& request, httplib::Response& response) {
  if (!admit(state, request, response, RequestKind::kRead)) return;
  versioned_json(request, response, problems_json(gather_problem_facts(common::utc_now_ms())));
}

void channels_overview(ConsoleState& state, const httplib::Request& request, httplib::Response& response) {
  if (!admit(state, request, response, RequestKind::kRead)) return;
  versioned_json(request, response, channels_overview_json(channels_by_device()));
}

// The query's texts as the request gives them; absent ones stay null.
bool history_query(const httplib::Request& request, HistoryQuery& query) {
  std::string texts[9];
  // The order of these names must match the order in which HistoryParams takes its values: a swap
  // here would put one filter's text into another without a compile error.
  const char* names[] = {"number", "called", "calling", "device", "channel", "from", "to", "limit", "cursor"};
  const std::string* given[9] = {};
  for (int i = 0; i < 9; ++i) {
    if (!request.has_param(names[i])) continue;
    texts[i] = request.get_param_value(names[i]);
    // Points into `texts`, which lives until history_query_from has returned. "number=" gives a
    // pointer to an empty string, a missing "number" a null pointer, so the two can be told apart.
    given[i] = &texts[i];
  }
  const HistoryParams params{given[0], given[1], given[2], given[3], given[4], given[5], given[6], given[7], given[8]};
  return history_query_from(params, query);
}

void history(ConsoleState& state, const httplib::Request& request, httplib::Response& response) {
  if (!admit(state, request, response, RequestKind::kRead)) return;
  HistoryQuery query;
  HistoryPage page;
  // The search runs only with a query that was understood; a failure of either step is answered as
  // a bad request.
  if (!history_query(request, query) ||
      !search_history(common::app_paths().cdr_dir, query, kHistoryBytesPerRequest, page)) {
    return bad_request(response);
  }
  response.set_content(json_text(history_page_json(page)), kJsonType);
}

void history_csv_download(ConsoleState& state, const httplib::Request& request, httplib::Response& response) {
  if (!admit(state, request, response, RequestKind::kRead)) return;
  HistoryQuery query;
  if (!history_query(request, query)) return bad_request(response);
  // Set only once the query is accepted, so that a 400 is not offered to the user as a file to
  // save.
  response.set_header("Content-Disposition", "attachment; filename=\"call-history.csv\"");
  response.set_content(history_csv(common::app_paths().cdr_dir, query), "text/csv; charset=utf-8");
}

void live_calls(ConsoleState& state, const httplib::Request& request, httplib::Response& response) {
  if (!admit(state, request, response, RequestKind::kRead)) return;
  response.set_content(json_text(live_calls_json(common::utc_now_ms())), kJsonType);
}

void not_found(httplib::Response& response) {
  response.status = 404;
  response.set_content("Not Found\n", "text/plain");
}

// The route's digits, or false when there are too many for the type.
template <typename Int>
bool route_number(const httplib::Request& request, int group, Int& out) {
  const std::string text = request.matches[group].str();
  // With the present routes the digits fit: a channel has up to four, and 9999999999999999999, the
  // largest 19-digit number, is below the limit of uint64_t, though not of int64_t. A longer
  // pattern or a narrower type would end in the callers' 404.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

void call_ladder(ConsoleState& state, const httplib::Request& request, httplib::Response& response) {
  if (!admit(state, request, response, RequestKind::kRead)) return;
  int channel = 0;
  if (!route_number(request, 1, channel)) return not_found(response);
  const nlohmann::json ladder = call_ladder_json(channel);
  // A null ladder means there is nothing to show for that channel, and the client gets the same
  // 404 as for a number that does not fit.
  if (ladder.is_null()) return not_found(response);
  response.set_content(json_text(ladder), kJsonType);
}

void call_message(ConsoleState& state, const httplib::Request& request, httplib::Response& response) {
  if (!admit(state, request, response, RequestKind::kRead)) return;
  int channel = 0;
  uint64_t seq = 0;
  // Group 1 is the channel and group 2 the message's sequence number, in the order of the route's
  // brackets.
  if (!route_number(request, 1, channel) || !route_number(request, 2, seq)) return not_found(response);
  const nlohmann::json message = call_message_json(channel, seq);
  if (message.is_null()) return not_found(response);
  response.set_content(json_text(message), kJsonType);
}

void channel_care(ConsoleState& state, const httplib::Request& request, httplib::Response& response) {
  if (!admit(state, request, response, RequestKind::kRead)) return;
  response.set_content(json_text(channels_care_json()), kJsonType);
}

// 204 when the quarantine ended, 409 when the channel was not in one.
void end_quarantine(ConsoleState& state, const httplib::Request& request, httplib::Response& response) {
  if (!admit(state, request, response, RequestKind::kCommand)) return;
  const nlohmann::json body = body_object(request);
  int32_t channel = 0;
  if (body.is_null() || !json_int(body, "channel", channel)) return bad_request(response);
  // The result of the call itself decides, with no look at the state beforehand, so the channel
  // cannot change between a test and the act.
  if (!end_channel_quarantine(channel)) {
    response.status = 409;
    response.set_content("Not in quarantine\n", "text/plain");
    return;
  }
  response.status = 204;
}

}  // namespace

// Handlers keep a reference to `state`, so it must outlive `server`. Registering a route adds no
// access check: a new handler has to call admit itself, before anything else. Reads are GET with
// kRead, and routes that change something are POST with kCommand, apart from login, which has its
// own kind.
void add_console_routes(httplib::Server& server, ConsoleState& state) {
  using Request = const httplib::Request&;
  using Response = httplib::Response&;
  server.Get("/", [&state](Request q, Response r) { serve_page(state, q, r); });
  // The page's script modules (console.js imports the others).
  server.Get(R"(/([a-z_]+\.js))", [&state](Request q, Response r) {
    // The group leaves out the slash, so "/console.js" asks for "console.js". The pattern must
    // match the whole path and allows lower-case letters and underscores before ".js", so no
    // further slash or dot reaches page_file.
    serve_asset(state, q, r, q.matches[1].str(), "text/javascript; charset=utf-8");
  });
  server.Get("/console.css",
             [&state](Request q, Response r) { serve_asset(state, q, r, "console.css", "text/css; charset=utf-8"); });
  server.Get("/icon.svg", [&state](Request q, Response r) { serve_asset(state, q, r, "icon.svg", "image/svg+xml"); });
  server.Get("/events", [&state](Request q, Response r) {
    // Access is judged once, before the stream begins; after a refusal the stream is not started
    // and admit's answer stands.
    if (admit(state, q, r, RequestKind::kRead)) serve_event_stream(r, state);
  });
  server.Get("/api/views", [&state](Request q, Response r) { all_views(state, q, r); });
  server.Get(R"(/api/view/(\d))", [&state](Request q, Response r) { one_view(state, q, r); });
  server.Get("/metrics", [&state](Request q, Response r) { metrics(state, q, r); });
  server.Get("/api/charts", [&state](Request q, Response r) { charts(state, q, r); });
  server.Post("/api/login", [&state](Request q, Response r) { login(state, q, r); });
  server.Post("/api/logout", [&state](Request q, Response r) { logout(state, q, r); });
  server.Post("/api/exit", [&state](Request q, Response r) { exit_command(state, q, r); });
  server.Post("/api/reload", [&state](Request q, Response r) { reload_command(state, q, r); });
  server.Get("/api/test-entry", [&state](Request q, Response r) { test_entry_preview(state, q, r); });
  server.Post("/api/test-entry", [&state](Request q, Response r) { test_entry(state, q, r); });
  server.Post("/api/column", [&state](Request q, Response r) { column_width(state, q, r); });
  server.Post("/api/columns/reset", [&state](Request q, Response r) { reset_columns(state, q, r); });
  server.Post("/api/placement", [&state](Request q, Response r) { placement(state, q, r); });
  server.Get("/api/history", [&state](Request q, Response r) { history(state, q, r); });
  server.Get("/api/history.csv", [&state](Request q, Response r) { history_csv_download(state, q, r); });
  server.Get("/api/calls", [&state](Request q, Response r) { live_calls(state, q, r); });
  server.Get(R"(/api/calls/(\d{1,4})/ladder)", [&state](Request q, Response r) { call_ladder(state, q, r); });
  server.Get(R"(/api/calls/(\d{1,4})/message/(\d{1,19}))",
             [&state](Request q, Response r) { call_message(state, q, r); });
  server.Get("/api/problems", [&state](Request q, Response r) { problems(state, q, r); });
  server.Get("/api/channels/overview", [&state](Request q, Response r) { channels_overview(state, q, r); });
  server.Get("/api/channels/care", [&state](Request q, Response r) { channel_care(state, q, r); });
  server.Post("/api/channels/end-quarantine", [&state](Request q, Response r) { end_quarantine(state, q, r); });
}

}  // namespace tenvarix::console
