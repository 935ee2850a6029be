#include "simcare/call_dialog.h"

#include <charconv>
#include <string_view>

#include "sipmsg/header_lines.h"
#include "sipmsg/sip_uri.h"
#include "sipmsg/text_writer.h"

namespace tenvarix::simcare {
namespace {

using std::string_view;

void copy_cut(char* out, size_t size, string_view value) {
  sipmsg::TextWriter writer(out, size);
  writer.append(value);
}

uint32_t cseq_number(const char* text) {
  const string_view value = sipmsg::header_line_value(text, "CSeq", {});
  uint32_t number = 0;
  (void)std::from_chars(value.data(), value.data() + value.size(), number);
  return number;
}

bool is_invite(const char* request) { return string_view(request).starts_with("INVITE "); }

// The Request-URI of a request line ("INVITE uri SIP/2.0").
string_view request_uri(const char* request) {
  const string_view text(request);
  const string_view line = text.substr(0, text.find("\r\n"));
  const size_t first = line.find(' ');
  const size_t last = line.rfind(' ');
  return first == string_view::npos || last <= first ? string_view{} : line.substr(first + 1, last - first - 1);
}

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
    const string_view entry = sipmsg::trim_blanks(value.substr(begin, i - begin));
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

void capture_dialog_invite(CallDialog& dialog, const char* invite) {
  dialog = CallDialog{};
  copy_cut(dialog.call_id, kDialogTextSize, sipmsg::header_line_value(invite, "Call-ID", "i"));
  copy_cut(dialog.from, kDialogTextSize, sipmsg::header_line_value(invite, "From", "f"));
  copy_cut(dialog.pbx_target, kDialogTextSize, sipmsg::value_uri(sipmsg::header_line_value(invite, "Contact", "m")));
  // Until the device gives a Contact, the dialog reaches it where the
  // INVITE went: its Request-URI, which the relay passes on unchanged.
  copy_cut(dialog.device_target, kDialogTextSize, request_uri(invite));
  dialog.pbx_cseq = cseq_number(invite);
}

void capture_dialog_answer(CallDialog& dialog, const char* answer, string_view own_host) {
  copy_cut(dialog.to, kDialogTextSize, sipmsg::header_line_value(answer, "To", "t"));
  // A 2xx without a Contact (RFC 3261 12.1.1 wants one) leaves the INVITE's
  // target in force: the device must still get the BYE that ends its call.
  const string_view contact = sipmsg::value_uri(sipmsg::header_line_value(answer, "Contact", "m"));
  if (!contact.empty()) copy_cut(dialog.device_target, kDialogTextSize, contact);
  dialog.route_count = 0;
  dialog.own_route = -1;
  sipmsg::HeaderLines lines(answer);
  string_view value;
  while (lines.next("Record-Route", {}, value)) add_routes(dialog, value, own_host);
}

void note_dialog_request(CallDialog& dialog, bool from_device, const char* request) {
  uint32_t& highest = from_device ? dialog.device_cseq : dialog.pbx_cseq;
  const uint32_t cseq = cseq_number(request);
  if (cseq > highest) highest = cseq;
  if (!is_invite(request)) return;
  const string_view target = sipmsg::value_uri(sipmsg::header_line_value(request, "Contact", "m"));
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
