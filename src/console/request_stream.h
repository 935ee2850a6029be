// The stream the HTTP library parses one request from and writes its answer
// to. Its reads see only the request's own bytes, framed whole beforehand
// (request_framing.h), and never wait on the network: a request that claims
// more than it brought ends where its bytes end. How the answer is written is
// the derived class's.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tenvarix::console {

struct StreamEnds {
  std::string remote_ip;
  int remote_port = 0;
  std::string local_ip;
  int local_port = 0;
};

class RequestStream : public httplib::Stream {
 public:
  // `request` must outlive the stream.
  RequestStream(std::string_view request, const StreamEnds& ends) : request_(request), ends_(ends) {}

  bool is_readable() const override { return consumed_ < request_.size(); }
  ssize_t read(char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  // Bytes of the request the library has read; the rest belongs to the next.
  size_t consumed() const { return consumed_; }

 private:
  std::string_view request_;
  StreamEnds ends_;
  size_t consumed_ = 0;
};

// Writes to a connected socket; each write must go out whole within
// `write_timeout_ms`, so a reader that stops reading frees its thread then.
class SocketRequestStream final : public RequestStream {
 public:
  SocketRequestStream(std::string_view request, const StreamEnds& ends, int fd, int write_timeout_ms)
      : RequestStream(request, ends), fd_(fd), write_timeout_ms_(write_timeout_ms) {}

  bool is_writable() const override;
  // `size` when all was sent, -1 on time-out or a closed connection.
  ssize_t write(const char* ptr, size_t size) override;
  socket_t socket() const override { return fd_; }

 private:
  int fd_;
  int write_timeout_ms_;
};

}  // namespace tenvarix::console
