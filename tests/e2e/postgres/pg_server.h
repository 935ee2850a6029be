// A PostgreSQL server unpacked from its Debian package, as a black box: a fresh
// cluster in a temporary folder, owned by an unprivileged user (root drops
// to "nobody"), listening only on 127.0.0.1, with a password login.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tenvarix::cdrdb::test {

class PgServer {
 public:
  PgServer() = default;
  ~PgServer();
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;

  // Where initdb, pg_ctl and postgres live; empty when not unpacked.
  static std::string bin_dir();

  // initdb, then start. False (with the reason in why()) on any failure.
  bool create();
  // Starts the cluster again (after stop_immediate); waits until it answers.
  bool start();
  // "pg_ctl stop -m immediate": every server process ends at once, with no
  // shutdown checkpoint, as after a crash.
  bool stop_immediate();

  std::string conninfo() const;
  const std::string& password() const { return password_; }
  const std::string& why() const { return why_; }
  // The first column of every row of a query, "" for null; empty on error.
  std::vector<std::string> column(const std::string& sql) const;

 private:
  bool run_as_owner(const std::vector<std::string>& args, const std::string& log_name, int timeout_ms);

  std::string dir_;
  std::string bin_;
  std::string password_ = "Cdr-Db-9pass";
  uint16_t port_ = 0;
  unsigned uid_ = 0;
  unsigned gid_ = 0;
  bool running_ = false;
  std::string why_;
};

}  // namespace tenvarix::cdrdb::test
