// A plain TCP client for the console tests: it connects from a chosen
// loopback address, sends exactly the bytes it is given, when it is told to,
// and reads what comes back, so that slow, silent or malformed clients can be
// played byte by byte.
#pragma once

#include <cstdint>
#include <string>

namespace tenvarix::console::testing {

class TcpClient {
 public:
  TcpClient() = default;
  ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  // Connects from `from_host` (any port) to 127.0.0.1:`port`.
  bool connect_from(const std::string& from_host, uint16_t port);
  bool send_text(const std::string& text);
  // Reads until the server closes or `timeout_ms` pass; what came.
  std::string read_until_close(int timeout_ms);
  // Reads until `needle` has come, the server closes or `timeout_ms` pass.
  std::string read_until(const std::string& needle, int timeout_ms);
  // True once the server has closed the connection (a read gives 0 or an
  // error); waits at most `timeout_ms`. Bytes that come first are dropped.
  bool closed_by_server(int timeout_ms);
  void close_now();
  bool open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  bool server_closed_ = false;
};

// One whole GET from `from_host` on a connection of its own, with a Host
// header of 127.0.0.1; the answer's status, or -1 when none came within
// `timeout_ms`. `body` receives the body; `header_lines` ("Name: value\r\n"
// each) go after the Host header.
int http_get(const std::string& from_host, uint16_t port, const std::string& path, int timeout_ms,
             std::string* body = nullptr, const std::string& header_lines = "");

}  // namespace tenvarix::console::testing
