// linphonec 5.1: an rc file, commands as lines on its standard input (a FIFO
// the driver holds open), its own HOME for the databases it opens before it
// listens.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "e2e/real_stacks/sip_phone.h"

namespace tenvarix::interop {

namespace {

class LinphonePhone : public SipPhone {
 public:
  ~LinphonePhone() override {
    if (fifo_ >= 0) {
      (void)line("quit");
      close(fifo_);
    }
  }

  bool start(const e2e::TempDir& dir, const PhoneSetup& setup) override {
    setup_ = setup;
    const std::string folder = dir.file("linphonec-" + setup.user);
    std::filesystem::create_directories(folder + "/home/.local/share/linphone");
    // auto_net_state_mon: without it the core never opens its SIP port in a
    // namespace whose only interface is loopback.
    e2e::write_text_file(folder + "/rc",
                         "[sip]\nsip_port=" + std::to_string(setup.sip_port) +
                             "\nsip_tcp_port=0\nsip_tls_port=0\nbind_address=" + setup.host +
                             "\nuse_rport=1\nguess_hostname=0\nauto_net_state_mon=1\ncontact=sip:" + setup.user + "@" +
                             setup.host + "\n[net]\nfirewall_policy=0\n[rtp]\naudio_rtp_port=" +
                             std::to_string(setup.media_port) + "-" + std::to_string(setup.media_port + 99) +
                             "\n[video]\nenabled=0\ncapture=0\ndisplay=0\n[sound]\nechocancellation=0\n");
    const std::string fifo = folder + "/commands";
    if (mkfifo(fifo.c_str(), 0600) != 0) return false;
    const std::string shell = "HOME=" + folder + "/home exec /usr/bin/linphonec -c " + folder + "/rc -d 6 -l " +
                              folder + "/linphonec.log" + (setup.auto_answer ? " -a" : "") + " < " + fifo;
    if (!process_.start({"/bin/sh", "-c", shell}, dir.path(), folder + "/out.txt")) return false;
    fifo_ = ::open(fifo.c_str(), O_WRONLY);  // returns once the shell opened its end
    log_path_ = folder + "/linphonec.log";
    return fifo_ >= 0 && line("soundcard use files") &&
           e2e::wait_for_file_text(log_path_, "Creating listening point", 10000);
  }

  bool dial(const std::string& uri) override { return line("call " + uri); }
  bool hang_up() override { return line("terminate"); }
  bool hold() override { return line("pause"); }
  bool resume() override { return line("resume"); }
  std::string log() const override { return process_.output(); }

 private:
  bool line(const std::string& text) {
    const std::string l = text + "\n";
    return fifo_ >= 0 && write(fifo_, l.data(), l.size()) == static_cast<ssize_t>(l.size());
  }

  e2e::Process process_;
  int fifo_ = -1;
  std::string log_path_;
};

}  // namespace

std::unique_ptr<SipPhone> make_linphone_phone() { return std::make_unique<LinphonePhone>(); }

}  // namespace tenvarix::interop
