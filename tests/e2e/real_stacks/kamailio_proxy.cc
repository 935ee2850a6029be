#include "e2e/real_stacks/kamailio_proxy.h"

#include <unistd.h>

#include <filesystem>

namespace tenvarix::interop {

KamailioFiles kamailio_files() {
  const std::string unpacked = std::string(TENVARIX_SOURCE_DIR) + "/.cache/kamailio";
  const std::string lib = "/usr/lib/x86_64-linux-gnu/kamailio";
  if (access((unpacked + "/usr/sbin/kamailio").c_str(), X_OK) == 0) {
    return {unpacked + "/usr/sbin/kamailio", unpacked + lib + "/modules/", unpacked + lib};
  }
  return {"/usr/sbin/kamailio", lib + "/modules/", lib};
}

bool kamailio_installed() { return access(kamailio_files().program.c_str(), X_OK) == 0; }

bool KamailioProxy::start(const e2e::TempDir& dir, const std::string& host, uint16_t port,
                          const std::string& next_hop) {
  const std::string folder = dir.file("kamailio");
  std::filesystem::create_directories(folder);
  const std::string listen = host + ":" + std::to_string(port);
  const KamailioFiles files = kamailio_files();
  // Transaction-stateful (tm), record-routing, loopback only, no DNS.
  e2e::write_text_file(
      folder + "/kamailio.cfg",
      "#!KAMAILIO\n"
      "debug=2\nlog_stderror=yes\nchildren=1\ndisable_tcp=yes\nauto_aliases=no\n"
      "dns=no\nrev_dns=no\ndns_try_ipv6=no\nuse_dns_cache=off\n"
      "listen=udp:" +
          listen + "\nalias=\"" + listen +
          "\"\n"
          "loadpath \"" +
          files.modules +
          "\"\n"
          "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"rr.so\"\n"
          "loadmodule \"maxfwd.so\"\nloadmodule \"siputils.so\"\nloadmodule \"pv.so\"\nloadmodule \"textops.so\"\n"
          "request_route {\n"
          "  if (!mf_process_maxfwd_header(\"10\")) { sl_send_reply(\"483\", \"Too Many Hops\"); exit; }\n"
          "  if (has_totag()) {\n"
          "    if (loose_route()) { t_relay(); exit; }\n"
          "    if (is_method(\"ACK\")) { if (t_check_trans()) { t_relay(); } exit; }\n"
          "    sl_send_reply(\"404\", \"Not here\"); exit;\n"
          "  }\n"
          "  if (is_method(\"CANCEL\")) { if (t_check_trans()) { t_relay(); } exit; }\n"
          "  record_route();\n"
          "  $du = \"sip:" +
          next_hop +
          "\";\n"
          "  t_relay();\n"
          "}\n");
  if (!process_.start({files.program, "-DD", "-E", "-f", folder + "/kamailio.cfg", "-P", folder + "/kamailio.pid", "-Y",
                       folder, "-w", folder, "-m", "32", "-M", "8"},
                      dir.path(), folder + "/out.txt")) {
    return false;
  }
  return e2e::wait_for_file_text(folder + "/out.txt", "INFO: <core> [core/udp_server.c", 5000) ||
         e2e::wait_for_file_text(folder + "/out.txt", "listening on", 1000);
}

}  // namespace tenvarix::interop
