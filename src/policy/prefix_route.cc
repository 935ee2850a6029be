#include "policy/prefix_route.h"

#include <cstring>

namespace tenvarix::policy {
namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool has_blank(std::string_view text) {
  return text.find(' ') != std::string_view::npos || text.find('\t') != std::string_view::npos;
}

// A name of 1..size - 1 characters into out.
bool take_name(std::string_view text, char* out, size_t size) {
  // Trimming comes before the checks, so " gsm1 " is taken as "gsm1" while "gsm 1" fails on its
  // inner blank. A text of exactly size characters fails too, as the zero needs the last byte.
  text = trimmed(text);
  if (text.empty() || text.size() >= size || has_blank(text)) return false;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return true;
}

bool is_any(const PrefixRoute& route) { return std::strcmp(route.prefix, "*") == 0; }

}  // namespace

bool parse_prefix_route(std::string_view text, PrefixRoute& out) {
  out = PrefixRoute{};
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos) return false;
  if (!take_name(text.substr(0, equals), out.prefix, sizeof out.prefix)) return false;
  std::string_view groups = text.substr(equals + 1);
  // A missing comma ends the loop, not an empty rest, so "07=A," goes round once more with an
  // empty name and is refused.
  for (;;) {
    const size_t comma = groups.find(',');
    // Tested before the write, so a ninth name never lands behind the last slot.
    if (out.group_count == kGroupsPerRoute) return false;
    if (!take_name(groups.substr(0, comma), out.groups[out.group_count], kGroupNameSize)) return false;
    ++out.group_count;
    if (comma == std::string_view::npos) return true;
    groups.remove_prefix(comma + 1);
  }
}

int longest_prefix_route(const PrefixRoute* routes, int count, std::string_view number) {
  int best = -1;
  size_t best_length = 0;
  for (int i = 0; i < count; ++i) {
    const PrefixRoute& route = routes[i];
    if (is_any(route)) {
      // best_length stays 0 here, so a one-digit prefix further on still replaces "*"; a "*" after
      // a real match changes nothing.
      if (best < 0) best = i;
      continue;
    }
    const size_t length = std::strlen(route.prefix);
    // Requiring a strictly greater length keeps the first of equal prefixes. A number shorter than
    // the prefix gives a shorter substr and so compares unequal. For "0791" with routes "07",
    // "079" and "08", the second wins.
    if (length <= best_length || number.substr(0, length) != route.prefix) continue;
    best = i;
    best_length = length;
  }
  return best;
}

}  // namespace tenvarix::policy
