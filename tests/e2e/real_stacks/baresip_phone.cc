// baresip 1.0: a config folder (config, accounts, contacts), commands and
// answers as netstrings of JSON over ctrl_tcp.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "e2e/real_stacks/sip_phone.h"

namespace tenvarix::interop {

namespace {

class BaresipPhone : public SipPhone {
 public:
  bool start(const e2e::TempDir& dir, const PhoneSetup& setup) override {
    setup_ = setup;
    const std::string folder = dir.file("baresip-" + setup.user);
    std::filesystem::create_directories(folder);
    control_port_ = e2e::free_udp_port();
    const std::string media = std::to_string(setup.media_port) + "-" + std::to_string(setup.media_port + 99);
    // ausine only takes 48 kHz stereo; aubridge plays into nothing.
    e2e::write_text_file(folder + "/config",
                         "poll_method epoll\nsip_listen " + setup.host + ":" + std::to_string(setup.sip_port) +
                             "\nnet_interface " + setup.host +
                             "\naudio_player aubridge,nil\naudio_source ausine,440\n"
                             "ausrc_srate 48000\nausrc_channels 2\nrtp_ports " +
                             media +
                             "\nmodule_path /usr/lib/baresip/modules\nmodule g711.so\nmodule ausine.so\n"
                             "module aubridge.so\nmodule account.so\nmodule_app menu.so\nmodule ctrl_tcp.so\n"
                             "ctrl_tcp_listen 127.0.0.1:" +
                             std::to_string(control_port_) + "\n");
    // regint=0: no registration; the account only names the phone.
    e2e::write_text_file(folder + "/accounts", "<sip:" + setup.user + "@" + setup.host + ":" +
                                                   std::to_string(setup.sip_port) +
                                                   ">;regint=0;audio_codecs=PCMA,PCMU" +
                                                   (setup.auto_answer ? ";answermode=auto" : "") + "\n");
    e2e::write_text_file(folder + "/contacts", "");
    // -s: the SIP trace in the log, for a reader of a failed run.
    if (!process_.start({"/usr/bin/baresip", "-f", folder, "-s"}, dir.path(), folder + "/out.txt")) return false;
    for (int waited = 0; waited < 5000; waited += 50) {
      if (command("reginfo")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  bool dial(const std::string& uri) override { return command("dial", uri); }
  bool hang_up() override { return command("hangup"); }
  bool hold() override { return command("hold"); }
  bool resume() override { return command("resume"); }
  std::string log() const override { return process_.output(); }

 private:
  // One connection per command; true once baresip answers it with ok.
  bool command(const std::string& name, const std::string& params = "") {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    const sockaddr_in to = e2e::loopback_addr("127.0.0.1", control_port_);
    timeval wait{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    bool ok = false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
      const std::string json = "{\"command\":\"" + name + "\",\"params\":\"" + params + "\",\"token\":\"t\"}";
      const std::string netstring = std::to_string(json.size()) + ":" + json + ",";
      if (send(fd, netstring.data(), netstring.size(), 0) == static_cast<ssize_t>(netstring.size())) {
        std::string got;
        char buf[4096];
        while (got.find("\"response\":true") == std::string::npos) {
          const ssize_t n = recv(fd, buf, sizeof buf, 0);
          if (n <= 0) break;
          got.append(buf, static_cast<size_t>(n));
        }
        ok = got.find("\"response\":true,\"ok\":true") != std::string::npos;
      }
    }
    close(fd);
    return ok;
  }

  e2e::Process process_;
  uint16_t control_port_ = 0;
};

}  // namespace

std::unique_ptr<SipPhone> make_baresip_phone() { return std::make_unique<BaresipPhone>(); }

}  // namespace tenvarix::interop
