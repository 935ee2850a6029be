/*
 * Checks that route texts of the form prefix=group,group parse into a PrefixRoute or are refused,
 * and that a lookup over an array of parsed routes returns the index of the best match, or -1.
 * Parsing comes first, since the lookup test builds its routes from text.
 */
#include "policy/prefix_route.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tenvarix::policy {
namespace {

std::vector<std::string> groups_of(const PrefixRoute& route) {
  // Copies just the first group_count entries, so whatever lies in the array past them can't
  // affect a comparison.
  return std::vector<std::string>(route.groups, route.groups + route.group_count);
}

TEST(PrefixRoute, ParsesPrefixAndGroupsInOrder) {
  static const struct {
    const char* text;
    const char* prefix;
    std::vector<std::string> groups;
  } cases[] = {
      {"139=opA,opB", "139", {"opA", "opB"}},
      {"*=rest", "*", {"rest"}},
      {" 0049 = opA , opB ,opC", "0049", {"opA", "opB", "opC"}},
      {"+44=uk", "+44", {"uk"}},
      {"1=a,b,c,d,e,f,g,h", "1", {"a", "b", "c", "d", "e", "f", "g", "h"}},
      {"1=fifteen-chars-", "1", {"fifteen-chars-"}},
      {"1234567890123456789012345678901=x", "1234567890123456789012345678901", {"x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    PrefixRoute route;
    ASSERT_TRUE(parse_prefix_route(c.text, route));
    EXPECT_STREQ(route.prefix, c.prefix);
    EXPECT_EQ(groups_of(route), c.groups);
  }
}

// Next to the accepted cases these fix the limits: a prefix of 31 characters parses and one of 32
// doesn't, eight groups parse and nine don't.
TEST(PrefixRoute, RefusesMalformedRoutes) {
  static const char* const cases[] = {
      "",
      "139",
      "=opA",
      "139=",
      "139=opA,",
      "139=,opA",
      "139=opA,,opB",
      "1 39=opA",
      "139=op A",
      "1=a,b,c,d,e,f,g,h,i",
      "1=sixteen-chars-xx",
      "12345678901234567890123456789012=x",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    PrefixRoute route;
    EXPECT_FALSE(parse_prefix_route(text, route));
  }
}

TEST(PrefixRoute, LongestMatchingPrefixWins) {
  std::vector<PrefixRoute> routes(5);
  ASSERT_TRUE(parse_prefix_route("13=short", routes[0]));
  ASSERT_TRUE(parse_prefix_route("139=long", routes[1]));
  ASSERT_TRUE(parse_prefix_route("*=any", routes[2]));
  ASSERT_TRUE(parse_prefix_route("1391=longest", routes[3]));
  ASSERT_TRUE(parse_prefix_route("139=duplicate", routes[4]));
  // For "1390" routes 1 and 4 both match with "139", and the lower index wins; "1391" doesn't
  // match. "1" is shorter than every digit prefix, so just "*" takes it.
  static const struct {
    const char* number;
    int with_any;     // over all five routes
    int without_any;  // over routes 0 and 1 only
  } cases[] = {
      {"13912345678", 3, 1}, {"1391", 3, 1}, {"1390", 1, 1}, {"139", 1, 1},   {"138", 0, 0},
      {"13", 0, 0},          {"1", 2, -1},   {"", 2, -1},    {"2139", 2, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(longest_prefix_route(routes.data(), 5, c.number), c.with_any);
    EXPECT_EQ(longest_prefix_route(routes.data(), 2, c.number), c.without_any);
  }
  // A count of 0 gives -1 even though the array holds a "*" route.
  EXPECT_EQ(longest_prefix_route(routes.data(), 0, "139"), -1);
}

}  // namespace
}  // namespace tenvarix::policy
