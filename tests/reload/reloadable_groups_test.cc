// The groups that features register with the reload list: loaded, read and
// put in force after the list's own, in the order of registration, each for
// the channel count of the site being read, each install handed the value
// its own read made.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "channels/channel_table.h"
#include "policy/channel_groups.h"
#include "policy/pbx_allow.h"
#include "reload/reloadable_settings.h"
#include "routing/routing_test_env.h"

namespace tenvarix::routing::test {
namespace {

std::vector<std::string> g_calls;

std::string site_ini(int total) {
  std::string ini = "[Info]\r\nTotal=" + std::to_string(total) + "\r\n";
  std::string hosts = "[VoipIP]\r\n", ports = "[SipPort]\r\n";
  for (int n = 1; n <= total; ++n) {
    hosts += std::to_string(n) + "=127.0.2." + std::to_string(n) + "\r\n";
    ports += std::to_string(n) + "=5062\r\n";
  }
  return ini + hosts + ports + "[NotifyTo]\r\nURL=127.0.0.1\r\n";
}

// A group named by its template argument; its value is its name and the
// count it was read for, so that an install shows whose value it was given.
template <char Name>
constexpr reload::ReloadableGroup kFake{
    .name = "fake",
    .load =
        [](int count) {
          g_calls.push_back(std::string("load ") + Name + " " + std::to_string(count) + " of " +
                            std::to_string(channels::channel_count()));
        },
    .read = [](int count) -> std::shared_ptr<void> {
      g_calls.push_back(std::string("read ") + Name + " " + std::to_string(count));
      return std::make_shared<std::string>(std::string(1, Name) + std::to_string(count));
    },
    .install =
        [](const void* value, int count) {
          g_calls.push_back(std::string("install ") + Name + " " + *static_cast<const std::string*>(value) + " " +
                            std::to_string(count));
        },
};

class ReloadableGroupsTest : public RoutingTest {
 protected:
  void SetUp() override {
    RoutingTest::SetUp();
    reload::clear_reloadable_groups();
    g_calls.clear();
  }
  void TearDown() override {
    reload::clear_reloadable_groups();
    policy::pbx_allow_reset_for_test();
    policy::channel_groups_reset_for_test();
    RoutingTest::TearDown();
  }
};

TEST_F(ReloadableGroupsTest, RegisteredGroupsFollowTheSiteInTheOrderOfRegistration) {
  ASSERT_TRUE(reload::register_reloadable_group(kFake<'b'>));
  ASSERT_TRUE(reload::register_reloadable_group(kFake<'a'>));
  write_ini(site_ini(3));
  ASSERT_TRUE(reload::load_reloadable_settings());
  EXPECT_EQ(g_calls, (std::vector<std::string>{"load b 3 of 3", "load a 3 of 3"}));

  g_calls.clear();
  write_ini(site_ini(5));
  auto settings = std::make_unique<reload::ReloadableSettings>();
  reload::read_reloadable_settings(*settings);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"read b 5", "read a 5"}));
  g_calls.clear();
  reload::install_reloadable_settings(*settings);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"install b b5 5", "install a a5 5"}));
}

TEST_F(ReloadableGroupsTest, AStartWithoutChannelsLoadsNoRegisteredGroup) {
  ASSERT_TRUE(reload::register_reloadable_group(kFake<'a'>));
  write_ini(site_ini(0));
  EXPECT_FALSE(reload::load_reloadable_settings());
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(ReloadableGroupsTest, AnIncompleteGroupOrOneTooManyIsRefused) {
  reload::ReloadableGroup incomplete = kFake<'a'>;
  incomplete.read = nullptr;
  EXPECT_FALSE(reload::register_reloadable_group(incomplete));
  for (int i = 0; i < reload::kMaxReloadableGroups; ++i) {
    EXPECT_TRUE(reload::register_reloadable_group(kFake<'a'>)) << i;
  }
  EXPECT_FALSE(reload::register_reloadable_group(kFake<'b'>));
  write_ini(site_ini(1));
  ASSERT_TRUE(reload::load_reloadable_settings());
  EXPECT_EQ(g_calls.size(), static_cast<size_t>(reload::kMaxReloadableGroups));
}

}  // namespace
}  // namespace tenvarix::routing::test
