/*
 * Reads SIP messages as plain text and writes responses and in-dialog requests into a Datagram.
 * Header lookups go through for_each_header, which walks the lines and hands trimmed names and
 * values to a callback; sip_header stops at the first match, while build_response and route_set_of
 * walk to the end. No state is kept between calls: a lookup scans the message again and hands back
 * a view into it or a number. Both builders clear their output and then fill it while still
 * reading their input, so the views passed in must not point into that same output Datagram.
 */
#include "sip_text.h"

#include <strings.h>

#include <cstdlib>
#include <string>

namespace gwfarm {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Keeps the CRLF of the last header line (end + 2) but drops the blank line and the body, so body
// text such as "a=x:y" is never taken for a header. Without a blank line the whole message counts
// as headers.
std::string_view header_part(std::string_view msg) {
  size_t end = msg.find("\r\n\r\n");
  return end == std::string_view::npos ? msg : msg.substr(0, end + 2);
}

// Calls fn(name, value, whole line) for each header line after the start line.
template <typename Fn>
void for_each_header(std::string_view msg, Fn fn) {
  // The search begins at the first CRLF, which ends the start line. The pos + 2 test stops the
  // loop once nothing follows the last CRLF. A line without a colon is skipped, and fn returns
  // false to end the walk early.
  std::string_view head = header_part(msg);
  size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    size_t start = pos + 2;
    size_t end = head.find("\r\n", start);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(start, end - start);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      if (!fn(trim(line.substr(0, colon)), trim(line.substr(colon + 1)), line)) return;
    }
    pos = end;
  }
}

bool same_name(std::string_view a, std::string_view b) {
  // Views carry no terminator, so equal sizes are checked first and then bound strncasecmp.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool is_header(std::string_view got, std::string_view name, char compact) {
  // OR with 0x20 turns an ASCII capital into its small letter ('V' 0x56 becomes 'v' 0x76), so
  // `compact` must be passed in lower case.
  return same_name(got, name) || (compact != 0 && got.size() == 1 && (got[0] | 0x20) == compact);
}

}  // namespace

std::string_view sip_header(std::string_view msg, std::string_view name, char compact) {
  std::string_view found;
  for_each_header(msg, [&](std::string_view n, std::string_view v, std::string_view) {
    if (!is_header(n, name, compact)) return true;
    found = v;
    return false;
  });
  return found;
}

std::string_view sip_method(std::string_view msg) {
  if (msg.starts_with("SIP/2.0")) return {};
  size_t sp = msg.find(' ');
  return sp == std::string_view::npos ? std::string_view{} : msg.substr(0, sp);
}

int sip_status(std::string_view msg) {
  // "SIP/2.0 " takes 8 characters and the code the next three, hence the minimum of 11. For
  // "SIP/2.0 200 OK" the loop builds 2, 20, 200.
  if (!msg.starts_with("SIP/2.0 ") || msg.size() < 11) return 0;
  int code = 0;
  for (size_t i = 8; i < 11; ++i) {
    if (msg[i] < '0' || msg[i] > '9') return 0;
    code = code * 10 + (msg[i] - '0');
  }
  return code;
}

std::string_view sip_cseq_method(std::string_view msg) {
  std::string_view cseq = sip_header(msg, "CSeq", 0);
  size_t sp = cseq.find(' ');
  return sp == std::string_view::npos ? std::string_view{} : trim(cseq.substr(sp + 1));
}

std::string_view sip_body(std::string_view msg) {
  size_t end = msg.find("\r\n\r\n");
  return end == std::string_view::npos ? std::string_view{} : msg.substr(end + 4);
}

std::string_view header_uri(std::string_view value) {
  size_t lt = value.find('<');
  // Parameters inside the brackets stay with the URI and those after them are dropped:
  // "<sip:a@h;x=1>;tag=t" gives "sip:a@h;x=1".
  if (lt != std::string_view::npos) {
    size_t gt = value.find('>', lt);
    if (gt != std::string_view::npos) return value.substr(lt + 1, gt - lt - 1);
  }
  return trim(value.substr(0, value.find(';')));
}

std::string_view uri_user(std::string_view uri) {
  size_t colon = uri.find(':');
  size_t at = uri.find('@');
  // An "@" before the first colon means there is no "scheme:user@" form. For "sip:100@host" the
  // colon is at 3 and the "@" at 7, which gives "100".
  if (colon == std::string_view::npos || at == std::string_view::npos || at < colon) return {};
  return uri.substr(colon + 1, at - colon - 1);
}

std::string_view display_name(std::string_view value) {
  size_t lt = value.find('<');
  if (lt == std::string_view::npos) return {};
  std::string_view name = trim(value.substr(0, lt));
  // The size test keeps a single quote character from counting as both the opening and the closing
  // quote.
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  return name;
}

std::string_view header_tag(std::string_view value) {
  size_t gt = value.find('>');
  // Searching from the ">" skips a ";tag=" that is part of the URI itself.
  size_t from = gt == std::string_view::npos ? 0 : gt;
  size_t tag = value.find(";tag=", from);
  if (tag == std::string_view::npos) return {};
  std::string_view rest = value.substr(tag + 5);
  return rest.substr(0, rest.find(';'));
}

void build_response(Datagram& out, std::string_view request, int code, const char* reason,
                    const ResponseExtras& extras) {
  datagram_clear(out);
  datagram_appendf(out, "SIP/2.0 %d %s\r\n", code, reason);
  const bool compact = extras.compact_names;
  // Copying during the walk keeps the Via lines in the request's order, which the response needs
  // to find its way back hop by hop. Without compact_names the line goes out as received,
  // including a short "v:" name.
  for_each_header(request, [&](std::string_view n, std::string_view v, std::string_view line) {
    if (compact && is_header(n, "Via", 'v')) {
      datagram_append(out, "v: ");
      datagram_append(out, v);
      datagram_append(out, "\r\n");
    } else if (is_header(n, "Via", 'v') || (extras.copy_record_route && same_name(n, "Record-Route"))) {
      datagram_append(out, line);
      datagram_append(out, "\r\n");
    }
    return true;
  });
  std::string_view to = sip_header(request, "To", 't');
  datagram_append(out, compact ? "f: " : "From: ");
  datagram_append(out, sip_header(request, "From", 'f'));
  datagram_append(out, compact ? "\r\nt: " : "\r\nTo: ");
  datagram_append(out, to);
  // A request within a dialog already carries the tag in To; adding a second one would break the
  // dialog match.
  if (extras.to_tag != nullptr && header_tag(to).empty()) datagram_appendf(out, ";tag=%s", extras.to_tag);
  datagram_append(out, compact ? "\r\ni: " : "\r\nCall-ID: ");
  datagram_append(out, sip_header(request, "Call-ID", 'i'));
  datagram_append(out, "\r\nCSeq: ");
  datagram_append(out, sip_header(request, "CSeq", 0));
  datagram_append(out, "\r\n");
  if (extras.contact_uri != nullptr) datagram_appendf(out, "Contact: <%s>\r\n", extras.contact_uri);
  if (!extras.body.empty()) {
    datagram_append(out, "Content-Type: ");
    datagram_append(out, extras.body_type);
    datagram_append(out, "\r\n");
  }
  datagram_appendf(out, "Content-Length: %zu\r\n\r\n", extras.body.size());
  datagram_append(out, extras.body);
}

void build_dialog_request(Datagram& out, const UasDialog& dialog, std::string_view route_set,
                          const DialogRequest& request) {
  datagram_clear(out);
  datagram_append(out, request.method);
  datagram_append(out, " ");
  datagram_append(out, dialog.remote_target);
  datagram_append(out, " SIP/2.0\r\n");
  datagram_appendf(out, "Via: SIP/2.0/UDP %s:%u;branch=%s;rport\r\n", request.via_host, request.via_port,
                   request.branch);
  datagram_append(out, "Max-Forwards: 70\r\n");
  while (!route_set.empty()) {
    size_t comma = route_set.find(',');
    datagram_append(out, "Route: ");
    datagram_append(out, route_set.substr(0, comma));
    datagram_append(out, "\r\n");
    // Without a comma the whole rest has just been written, so the view is emptied to end the
    // loop.
    route_set = comma == std::string_view::npos ? std::string_view() : route_set.substr(comma + 1);
  }
  datagram_append(out, "From: ");
  datagram_append(out, dialog.local_from);
  // The tag is appended here, so local_from must come without one, while remote_to is written as
  // it stands and must already include its tag.
  datagram_appendf(out, ";tag=%s\r\nTo: ", dialog.local_tag);
  datagram_append(out, dialog.remote_to);
  datagram_append(out, "\r\nCall-ID: ");
  datagram_append(out, dialog.call_id);
  datagram_appendf(out, "\r\nCSeq: %u ", request.cseq);
  datagram_append(out, request.method);
  datagram_append(out, "\r\n");
  if (!request.body.empty()) datagram_append(out, "Content-Type: application/sdp\r\n");
  datagram_appendf(out, "Content-Length: %zu\r\n\r\n", request.body.size());
  datagram_append(out, request.body);
}

TopVia top_via(std::string_view msg) {
  TopVia via;
  std::string_view value = sip_header(msg, "Via", 'v');
  // Several values may share one Via line; the topmost is the first.
  value = value.substr(0, value.find(','));
  size_t blank = value.find(' ');
  // A missing Via leaves `value` empty and ends here too. "SIP/2.0/UDP h:5060;branch=b1;rport"
  // gives sent_by "h:5060" and branch "b1".
  if (blank == std::string_view::npos) return via;
  std::string_view rest = trim(value.substr(blank + 1));
  via.sent_by = trim(rest.substr(0, rest.find(';')));
  size_t branch = rest.find(";branch=");
  if (branch != std::string_view::npos) {
    std::string_view b = rest.substr(branch + 8);
    via.branch = trim(b.substr(0, b.find(';')));
  }
  return via;
}

void route_set_of(std::string_view request, char* out, size_t size) {
  Datagram set;
  datagram_clear(set);
  for_each_header(request, [&](std::string_view n, std::string_view v, std::string_view) {
    if (!same_name(n, "Record-Route")) return true;
    // A comma inside "<...>" belongs to the URI; only those outside separate values.
    size_t start = 0;
    bool in_uri = false;
    // i runs one past the last character so that the final entry, which has no comma after it, is
    // also written. "<sip:a;lr>, <sip:b;lr>" becomes "<sip:a;lr>,<sip:b;lr>".
    for (size_t i = 0; i <= v.size(); ++i) {
      if (i < v.size() && v[i] == '<') in_uri = true;
      if (i < v.size() && v[i] == '>') in_uri = false;
      if (i == v.size() || (v[i] == ',' && !in_uri)) {
        std::string_view entry = trim(v.substr(start, i - start));
        if (!entry.empty()) {
          // `set` outlives the single header line, so entries from several Record-Route lines are
          // joined in the same way.
          if (set.len > 0) datagram_append(set, ",");
          datagram_append(set, entry);
        }
        start = i + 1;
      }
    }
    return true;
  });
  copy_cut(out, size, datagram_view(set));
}

std::string_view first_route_uri(std::string_view route_set) {
  if (route_set.empty()) return {};
  return header_uri(route_set.substr(0, route_set.find(',')));
}

bool uri_host_port(std::string_view uri, char* host, size_t host_size, uint16_t& port) {
  size_t colon = uri.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view rest = uri.substr(colon + 1);
  // The user part goes first, since a colon in it would otherwise be taken for the start of the
  // port. "sip:u@host:5070;lr" shrinks to "host:5070;lr", then "host:5070".
  size_t at = rest.find('@');
  if (at != std::string_view::npos) rest = rest.substr(at + 1);
  rest = rest.substr(0, rest.find_first_of(";?>"));
  size_t port_at = rest.find(':');
  std::string_view name = rest.substr(0, port_at);
  if (name.empty()) return false;
  copy_cut(host, host_size, name);
  port = 5060;
  if (port_at != std::string_view::npos) {
    int value = atoi(std::string(rest.substr(port_at + 1)).c_str());
    // A port of 0, 70000 or plain text leaves the default of 5060 in place, and the function still
    // returns true.
    if (value > 0 && value < 65536) port = static_cast<uint16_t>(value);
  }
  return true;
}

uint32_t sip_cseq_number(std::string_view msg) {
  // strtoul needs a terminated string, hence the copy. It stops at the blank, so "314 INVITE"
  // gives 314, and a missing CSeq gives 0.
  return static_cast<uint32_t>(strtoul(std::string(sip_header(msg, "CSeq", 0)).c_str(), nullptr, 10));
}

}  // namespace gwfarm
