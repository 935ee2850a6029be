/*
 * Turns the device's text datagrams into numbers and short strings, and builds such datagrams from
 * them. The parsers search for literal keys and leave what follows to two local helpers, while the
 * builders clear the caller's datagram before formatting into it. Nothing is kept between calls.
 * Values for a CDR report have to pass through copy_field_value first, because build_cdr_report
 * prints them as they are.
 */
#include "device_text.h"

#include <cstdlib>
#include <cstring>

namespace gwfarm {

namespace {

// Decimal number right after `key` in text; -1 when the key is missing.
int number_after(std::string_view text, std::string_view key) {
  size_t at = text.find(key);
  if (at == std::string_view::npos) return -1;
  int v = 0;
  // Reading stops at the first character that is no digit, so a key with no digits after it gives
  // 0, not -1.
  for (size_t i = at + key.size(); i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Tested before the multiplication, so v never exceeds 1000000009 and fits an int; 2000000000
    // is refused at its tenth digit.
    if (v > 100000000) return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

std::string_view line_after(std::string_view text, std::string_view key) {
  size_t at = text.find(key);
  if (at == std::string_view::npos) return {};
  std::string_view rest = text.substr(at + key.size());
  return rest.substr(0, rest.find("\r\n"));
}

}  // namespace

void build_report(Datagram& out, int device_id, int device_channel, int sq, const char* motion, int free_flag,
                  bool sms_busy) {
  datagram_clear(out);
  datagram_appendf(out, "###KXVOIP-REPORT:ID=%d;CH=%d;SQ=%d;RN=%s;SMS=%d;FE=%d;\r\n", device_id, device_channel, sq,
                   motion, sms_busy ? 1 : 0, free_flag);
}

int poll_question_id(std::string_view text) {
  if (text.find("$$$KXHOST-CMD:ASK-STATE,") == std::string_view::npos &&
      text.find("$$$KXHOST-CMD2:ASK-STATE,") == std::string_view::npos) {
    return -1;
  }
  return number_after(text.substr(text.find("ASK-STATE,")), "ID=");
}

bool parse_sms_job(std::string_view text, SmsJob& out) {
  if (!text.starts_with("[KX-SMS]\r\n")) return false;
  size_t to = text.find("\r\nto: ");
  if (to == std::string_view::npos) return false;
  // A missing seq or ch leaves -1 in its field and does not refuse the job; a missing or empty
  // number does.
  out.seq = number_after(text, "\r\nseq: ");
  out.ch = number_after(text, "\r\nch: ");
  copy_cut(out.to, sizeof out.to, line_after(text, "\r\nto: "));
  return out.to[0] != '\0';
}

void build_sms_ack(Datagram& out, const char* number) {
  datagram_clear(out);
  // Tenvarix skips the first eight characters unread; the job's own tag
  // fills them.
  datagram_appendf(out, "[KX-SMS]ack:%s", number);
}

void copy_field_value(char* dest, size_t size, std::string_view value) {
  size_t end = value.find_first_of(";\r\n");
  copy_cut(dest, size, value.substr(0, end));
}

void build_cdr_report(Datagram& out, const char* device_id, int ch, const char* cimi, const CdrStep& step) {
  datagram_clear(out);
  datagram_appendf(out, "[CDR]: id=%s; ch=%d; seq=%d; tsec=%x; try=%d; state=%s; cimi=%s", device_id, ch, step.seq,
                   step.tsec, step.tries + 1, step.state, cimi);
  if (step.omob[0] != '\0') datagram_appendf(out, "; omob=%s", step.omob);
  if (step.iname[0] != '\0') datagram_appendf(out, "; iname=%s", step.iname);
  if (step.iurl[0] != '\0') datagram_appendf(out, "; iurl=%s", step.iurl);
  datagram_append(out, "\r\n");
}

bool parse_cdr_ack(std::string_view text, int& ch, int& seq) {
  if (!text.starts_with("[CDR]: ") || text.find("status=ACK") == std::string_view::npos) return false;
  // The leading space keeps a key from matching the tail of a longer word.
  ch = number_after(text, " ch=");
  seq = number_after(text, " seq=");
  return ch >= 0 && seq >= 0;
}

}  // namespace gwfarm
