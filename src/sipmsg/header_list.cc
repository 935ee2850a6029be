#include "sipmsg/header_list.h"

#include "sipmsg/text_writer.h"

namespace tenvarix::sipmsg {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

size_t header_name_length(std::string_view line, std::string_view name) {
  if (name.empty() || line.size() <= name.size()) return 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if (lower(line[i]) != lower(name[i])) return 0;
  }
  size_t colon = name.size();
  while (colon < line.size() && is_blank(line[colon])) ++colon;
  return colon < line.size() && line[colon] == ':' ? colon + 1 : 0;
}

size_t first_header_line(std::string_view message, std::string_view name) {
  // Line by line, and only through the header section: a body is never read.
  for (size_t pos = message.find("\r\n"); pos != std::string_view::npos;) {
    const size_t start = pos + 2;
    const size_t line_end = message.find("\r\n", start);
    if (line_end == start) return std::string_view::npos;
    if (header_name_length(message.substr(start, line_end - start), name) != 0) return pos;
    pos = line_end;
  }
  return std::string_view::npos;
}

std::string_view first_header_value(std::string_view message, std::string_view name) {
  const size_t pos = first_header_line(message, name);
  if (pos == std::string_view::npos) return {};
  std::string_view line = message.substr(pos + 2);
  line = line.substr(0, line.find("\r\n"));
  line.remove_prefix(header_name_length(line, name));
  // A comma inside "<...>" or a quoted display name belongs to the value.
  bool in_uri = false;
  bool in_quote = false;
  size_t end = 0;
  for (; end < line.size(); ++end) {
    const char c = line[end];
    if (c == '"' && !in_uri) in_quote = !in_quote;
    if (c == '<' && !in_quote) in_uri = true;
    if (c == '>' && !in_quote) in_uri = false;
    if (c == ',' && !in_uri && !in_quote) break;
  }
  return trim(line.substr(0, end));
}

int remove_header_value(char* out, size_t size, const char* message, std::string_view value) {
  TextWriter writer(out, size);
  if (message == nullptr || value.empty()) return 0;
  const std::string_view text(message);
  if (value.data() < message || value.data() + value.size() > message + text.size()) return 0;
  const size_t at = static_cast<size_t>(value.data() - message);
  const size_t line = text.rfind("\r\n", at);
  const size_t line_end = text.find("\r\n", at);
  const size_t comma = text.find(',', at + value.size());
  if (line == std::string_view::npos) return 0;
  if (comma != std::string_view::npos && comma < line_end) {
    // "Name: ours, theirs": the line stays with the values after ours.
    writer.append(text.substr(0, at));
    size_t rest = comma + 1;
    while (rest < text.size() && is_blank(text[rest])) ++rest;
    writer.append(text.substr(rest));
  } else {
    writer.append(text.substr(0, line));
    if (line_end != std::string_view::npos) writer.append(text.substr(line_end));
  }
  if (!writer.overflow()) return 1;
  writer.clear();
  return 0;
}

bool has_to_tag(std::string_view message) {
  std::string_view to = first_header_value(message, "To");
  if (to.empty()) to = first_header_value(message, "t");
  return to.find(";tag=") != std::string_view::npos;
}

}  // namespace tenvarix::sipmsg
