#include "simcare/call_dialog.h"

#include <charconv>
#include <string_view>

#include "sipmsg/sip_uri.h"
#include "sipmsg/text_writer.h"

namespace tenvarix::simcare {
namespace {

using std::string_view;

constexpr string_view kBlanks = " \t";

string_view trim(string_view s) {
  const size_t first = s.find_first_not_of(kBlanks);
  if (first == string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

bool same_name(string_view a, string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

// Walks the header lines of a message (after its first line, up to the
// blank line); header names match without regard to case, and the compact
// form counts too (RFC 3261 7.3.3).
class HeaderLines {
 public:
  explicit HeaderLines(const char* text) : rest_(text != nullptr ? text : "") {
    const size_t end = rest_.find("\r\n\r\n");
    if (end != string_view::npos) rest_ = rest_.substr(0, end + 2);
    const size_t first = rest_.find("\r\n");
    rest_ = first == string_view::npos ? string_view{} : rest_.substr(first + 2);
  }
  // The value of the next line named `name` or `compact`; false at the end.
  bool next(string_view name, string_view compact, string_view& value) {
    while (!rest_.empty()) {
      const size_t eol = rest_.find("\r\n");
      const string_view line = rest_.substr(0, eol);
      rest_ = eol == string_view::npos ? string_view{} : rest_.substr(eol + 2);
      const size_t colon = line.find(':');
      if (colon == string_view::npos) continue;
      const string_view line_name = trim(line.substr(0, colon));
      if (same_name(line_name, name) || (!compact.empty() && same_name(line_name, compact))) {
        value = trim(line.substr(colon + 1));
        return true;
      }
    }
    return false;
  }

 private:
  string_view rest_;
};

string_view first_value(const char* text, string_view name, string_view compact) {
  HeaderLines lines(text);
  string_view value;
  return lines.next(name, compact, value) ? value : string_view{};
}

void copy_cut(char* out, size_t size, string_view value) {
  sipmsg::TextWriter writer(out, size);
  writer.append(value);
}

uint32_t cseq_number(const char* text) {
  const string_view value = first_value(text, "CSeq", {});
  uint32_t number = 0;
  (void)std::from_chars(value.data(), value.data() + value.size(), number);
  return number;
}

bool is_invite(const char* request) { return string_view(request).starts_with("INVITE "); }

// Each entry of a Record-Route value list: split at commas outside <> and
// quotes, since a URI may carry commas inside its brackets.
void add_routes(CallDialog& dialog, string_view value, string_view own_host) {
  bool in_uri = false;
  bool in_quote = false;
  size_t begin = 0;
  for (size_t i = 0; i <= value.size(); ++i) {
    const char c = i < value.size() ? value[i] : ',';
    if (c == '"' && !in_uri) in_quote = !in_quote;
    if (c == '<' && !in_quote) in_uri = true;
    if (c == '>' && !in_quote) in_uri = false;
    if (c != ',' || in_uri || in_quote) continue;
    const string_view entry = trim(value.substr(begin, i - begin));
    begin = i + 1;
    if (entry.empty() || dialog.route_count >= kMaxDialogRoutes) continue;
    if (dialog.own_route < 0 && sipmsg::uri_names_host(sipmsg::value_uri(entry), own_host)) {
      dialog.own_route = dialog.route_count;
    }
    copy_cut(dialog.routes[dialog.route_count++], kDialogRouteSize, entry);
  }
}

void append_header(sipmsg::TextWriter& writer, string_view name, string_view value) {
  writer.append(name);
  writer.append(": ");
  writer.append(value);
  writer.append("\r\n");
}

}  // namespace

string_view message_call_id(const char* text) { return first_value(text, "Call-ID", "i"); }

string_view message_cseq_method(const char* text) {
  const string_view value = first_value(text, "CSeq", {});
  const size_t blank = value.find_first_of(kBlanks);
  return blank == string_view::npos ? string_view{} : trim(value.substr(blank));
}

void capture_dialog_invite(CallDialog& dialog, const char* invite) {
  dialog = CallDialog{};
  copy_cut(dialog.call_id, kDialogTextSize, first_value(invite, "Call-ID", "i"));
  copy_cut(dialog.from, kDialogTextSize, first_value(invite, "From", "f"));
  copy_cut(dialog.pbx_target, kDialogTextSize, sipmsg::value_uri(first_value(invite, "Contact", "m")));
  dialog.pbx_cseq = cseq_number(invite);
}

void capture_dialog_answer(CallDialog& dialog, const char* answer, string_view own_host) {
  copy_cut(dialog.to, kDialogTextSize, first_value(answer, "To", "t"));
  copy_cut(dialog.device_target, kDialogTextSize, sipmsg::value_uri(first_value(answer, "Contact", "m")));
  dialog.route_count = 0;
  dialog.own_route = -1;
  HeaderLines lines(answer);
  string_view value;
  while (lines.next("Record-Route", {}, value)) add_routes(dialog, value, own_host);
}

void note_dialog_request(CallDialog& dialog, bool from_device, const char* request) {
  uint32_t& highest = from_device ? dialog.device_cseq : dialog.pbx_cseq;
  const uint32_t cseq = cseq_number(request);
  if (cseq > highest) highest = cseq;
  if (!is_invite(request)) return;
  const string_view target = sipmsg::value_uri(first_value(request, "Contact", "m"));
  if (!target.empty()) copy_cut(from_device ? dialog.device_target : dialog.pbx_target, kDialogTextSize, target);
}

size_t build_dialog_bye(char* out, size_t size, const CallDialog& dialog, ByeSide side, const char* sent_by,
                        const char* branch) {
  const bool to_pbx = side == ByeSide::kToPbx;
  const char* target = to_pbx ? dialog.pbx_target : dialog.device_target;
  sipmsg::TextWriter writer(out, size);
  if (target[0] == '\0' || dialog.to[0] == '\0') return 0;
  writer.append("BYE ");
  writer.append(target);
  writer.append(" SIP/2.0\r\nVia: SIP/2.0/UDP ");
  writer.append(sent_by);
  writer.append(";branch=");
  writer.append(branch);
  writer.append(";rport\r\n");
  // The 200's order runs from the device's side to the PBX's: towards the
  // PBX the hops after the system's entry, towards the device those before
  // it, nearest first.
  if (to_pbx) {
    for (int i = dialog.own_route + 1; i < dialog.route_count; ++i) append_header(writer, "Route", dialog.routes[i]);
  } else {
    const int last = dialog.own_route >= 0 ? dialog.own_route - 1 : dialog.route_count - 1;
    for (int i = last; i >= 0; --i) append_header(writer, "Route", dialog.routes[i]);
  }
  writer.append("Max-Forwards: 70\r\n");
  append_header(writer, "From", to_pbx ? dialog.to : dialog.from);
  append_header(writer, "To", to_pbx ? dialog.from : dialog.to);
  append_header(writer, "Call-ID", dialog.call_id);
  char cseq[16];
  const uint32_t next = (to_pbx ? dialog.device_cseq : dialog.pbx_cseq) + 1;
  const auto [end, ec] = std::to_chars(cseq, cseq + sizeof cseq, next);
  (void)ec;
  writer.append("CSeq: ");
  writer.append(string_view(cseq, static_cast<size_t>(end - cseq)));
  writer.append(" BYE\r\n");
  writer.append("Content-Length: 0\r\n\r\n");
  if (writer.overflow()) {
    writer.clear();
    return 0;
  }
  return writer.length();
}

}  // namespace tenvarix::simcare
