// Real peers: Debian's jstun client runs its RFC 3489 discovery against our
// server on loopback; and the built-in ports, which only a private network
// namespace can be sure to have free.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "common/test_support.h"
#include "common/views.h"
#include "stun/stun_bytes.h"
#include "stun/stun_test_env.h"

namespace tenvarix::stun::test {
namespace {

constexpr char kJstunJar[] = "/usr/share/java/libjstun-java.jar";
constexpr int kClientTimeoutS = 60;  // jstun waits up to ~10 s per unanswered test

using common::testing::run_command;

bool have(const char* path) { return access(path, X_OK) == 0 || access(path, R_OK) == 0; }

// The driver class: compiled with javac when there is one, else launched
// from source (Java 11 and later run a single source file directly).
std::string java_command(const common::testing::TempDir& dir, uint16_t port) {
  const std::string source = std::string(TENVARIX_SOURCE_DIR) + "/tests/e2e/stun_clients/JstunDiscovery.java";
  std::string target = source;
  std::string class_path = kJstunJar;
  if (have("/usr/bin/javac")) {
    run_command("timeout 60 javac -cp " + std::string(kJstunJar) + " -d " + dir.path() + " " + source + " 2>&1");
    class_path += ":" + dir.path();
    target = "JstunDiscovery";
  }
  return "timeout " + std::to_string(kClientTimeoutS) + " java -cp " + class_path + " " + target + " 127.0.0.1 " +
         std::to_string(port) + " 2>&1";
}

TEST(StunRealClient, JstunDiscoveryFindsTheMappedAddressAndOneAddressServer) {
  if (!have(kJstunJar) || !have("/usr/bin/java")) GTEST_SKIP() << "jstun or java not installed";
  common::views_reset_for_test();
  const uint16_t port1 = next_port_pair();
  StunServerRunner server(port1, static_cast<uint16_t>(port1 + 1));
  ASSERT_TRUE(server.wait_started());
  common::testing::TempDir dir;
  const std::string output = run_command(java_command(dir, port1));
  SCOPED_TRACE(output);
  EXPECT_NE(output.find("MAPPED 127.0.0.1"), std::string::npos);
  // Not natted (the mapped address is its own); the change-IP-and-port test
  // is answered from the one address and port it sent to, which a client
  // filtering on the changed address takes for a symmetric firewall.
  EXPECT_NE(output.find("RESULT error=false openAccess=false symmetricUdpFirewall=true blockedUdp=false"),
            std::string::npos);
}

TEST(StunBuiltInPorts, ZeroAndZeroServeOn3478And3479) {
  common::views_reset_for_test();
  StunServerRunner server(0, 0);
  if (!server.wait_started()) GTEST_SKIP() << "3478/3479 taken on this host (run inside netjail)";
  EXPECT_TRUE(log_contains("Start STUN server (port 3478, 3479)"));
  Peer client("127.0.0.5");
  client.send(message(kBindingRequest, {attr(kAttrChangeRequest, u32_value(kChangePortFlag))}),
              loopback("127.0.0.1", 3478));
  Bytes reply;
  common::SockAddr from{};
  ASSERT_TRUE(client.receive(reply, from));
  EXPECT_EQ(ntohs(from.sin_port), 3479);
}

}  // namespace
}  // namespace tenvarix::stun::test
