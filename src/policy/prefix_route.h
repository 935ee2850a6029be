// Routes by called number ([PrefixRoute]): "PREFIX=GROUP[,GROUP...]", the
// prefix "*" matching every number. The longest matching prefix wins.
#pragma once

#include <cstddef>
#include <string_view>

namespace tenvarix::policy {

constexpr size_t kPrefixSize = 32;     // 31 characters of a called number's start
constexpr size_t kGroupNameSize = 16;  // [ChannelGroup] names: 15 characters
constexpr int kGroupsPerRoute = 8;

struct PrefixRoute {
  char prefix[kPrefixSize] = {};  // "*" for every number
  char groups[kGroupsPerRoute][kGroupNameSize] = {};
  int group_count = 0;
};

// Parses one route. Blanks around the prefix and each group name are not
// part of them. False for a text without "=", an empty or over-long prefix,
// a prefix holding a blank, an empty or over-long group name, or more than
// kGroupsPerRoute groups; out is then unspecified.
[[nodiscard]] bool parse_prefix_route(std::string_view text, PrefixRoute& out);

// The index among routes[0..count) whose prefix is the longest that begins
// `number` ("*" counting as the shortest, so any other match wins over it);
// the first of equal ones. -1 when none matches.
[[nodiscard]] int longest_prefix_route(const PrefixRoute* routes, int count, std::string_view number);

}  // namespace tenvarix::policy
