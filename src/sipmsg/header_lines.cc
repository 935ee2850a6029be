#include "sipmsg/header_lines.h"

namespace tenvarix::sipmsg {
namespace {

using std::string_view;

constexpr string_view kBlanks = " \t";

bool same_name(string_view a, string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

}  // namespace

string_view trim_blanks(string_view s) {
  const size_t first = s.find_first_not_of(kBlanks);
  if (first == string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

HeaderLines::HeaderLines(const char* text) : rest_(text != nullptr ? text : "") {
  const size_t end = rest_.find("\r\n\r\n");
  if (end != string_view::npos) rest_ = rest_.substr(0, end + 2);
  const size_t first = rest_.find("\r\n");
  rest_ = first == string_view::npos ? string_view{} : rest_.substr(first + 2);
}

bool HeaderLines::next(string_view name, string_view compact, string_view& value) {
  while (!rest_.empty()) {
    const size_t eol = rest_.find("\r\n");
    const string_view line = rest_.substr(0, eol);
    rest_ = eol == string_view::npos ? string_view{} : rest_.substr(eol + 2);
    const size_t colon = line.find(':');
    if (colon == string_view::npos) continue;
    const string_view line_name = trim_blanks(line.substr(0, colon));
    if (same_name(line_name, name) || (!compact.empty() && same_name(line_name, compact))) {
      value = trim_blanks(line.substr(colon + 1));
      return true;
    }
  }
  return false;
}

string_view header_line_value(const char* text, string_view name, string_view compact) {
  HeaderLines lines(text);
  string_view value;
  return lines.next(name, compact, value) ? value : string_view{};
}

string_view message_call_id(const char* text) { return header_line_value(text, "Call-ID", "i"); }

string_view message_cseq_method(const char* text) {
  const string_view value = header_line_value(text, "CSeq", {});
  const size_t blank = value.find_first_of(kBlanks);
  return blank == string_view::npos ? string_view{} : trim_blanks(value.substr(blank));
}

}  // namespace tenvarix::sipmsg
