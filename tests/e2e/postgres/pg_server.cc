/*
 * Runs a throwaway PostgreSQL cluster through the server's own command line programs and queries
 * it with libpq. Creating it picks a folder, a user and a port, runs initdb and goes on to the
 * normal start. initdb and pg_ctl are run through one helper, which changes user when the caller
 * is root and keeps a failed program's output as the reason. Folder, port and password stay the
 * same across a stop and a start, so a connection string handed out earlier remains valid. The
 * destructor stops a running server before it removes the folder.
 */
#include "e2e/postgres/pg_server.h"

#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "e2e/e2e_fixture.h"

namespace tenvarix::cdrdb::test {
namespace {

namespace fs = std::filesystem;

constexpr int kInitdbMs = 60000;
// Matches the -t 30 that start() gives to pg_ctl.
constexpr int kPgCtlMs = 30000;

// A TCP port on 127.0.0.1 that was free a moment ago.
uint16_t free_tcp_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets the kernel choose; getsockname then tells which port it was. The result stays 0 if
  // either call fails.
  sockaddr_in addr = e2e::loopback_addr("127.0.0.1", 0);
  socklen_t len = sizeof addr;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

}  // namespace

// scripts/setup.sh unpacks the server into the checkout: installing its
// package would create and start a cluster of the machine's own. The
// programs find their share and lib folders relative to their own place.
std::string PgServer::bin_dir() {
  std::vector<std::string> found;
  std::error_code ec;
  const fs::path versions = fs::path(TENVARIX_SOURCE_DIR) / ".cache/postgresql/usr/lib/postgresql";
  // With the error code nothing is thrown: a missing folder sets ec, the loop does not run and the
  // result is empty.
  for (fs::directory_iterator it(versions, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path bin = it->path() / "bin";
    if (fs::exists(bin / "initdb") && fs::exists(bin / "pg_ctl") && fs::exists(bin / "postgres")) {
      found.push_back(bin.string());
    }
  }
  // The last in text order wins, so 16 is taken before 15.
  std::sort(found.begin(), found.end());
  return found.empty() ? "" : found.back();
}

PgServer::~PgServer() {
  if (running_) stop_immediate();
  if (!dir_.empty()) {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
}

bool PgServer::run_as_owner(const std::vector<std::string>& args, const std::string& log_name, int timeout_ms) {
  std::vector<std::string> argv;
  // The PostgreSQL server and initdb refuse to run as root. Any other user runs the command
  // directly, since the cluster then belongs to that user.
  if (geteuid() == 0) {
    argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_), "--clear-groups",
            "--"};
  }
  argv.insert(argv.end(), args.begin(), args.end());
  e2e::Process proc;
  int code = -1;
  if (!proc.start(argv, dir_, dir_ + "/" + log_name) || !proc.wait_exit(timeout_ms, &code) || code != 0) {
    // Names args[0], the real program, and not the setpriv wrapped around it.
    why_ = args[0] + " failed: " + e2e::read_text_file(dir_ + "/" + log_name);
    return false;
  }
  return true;
}

bool PgServer::create() {
  bin_ = bin_dir();
  if (bin_.empty()) {
    why_ = "no PostgreSQL server unpacked into .cache/postgresql (scripts/setup.sh)";
    return false;
  }
  char pattern[] = "/tmp/tenvarix_pg_XXXXXX";
  // On failure dir_ stays empty, which tells the destructor that there is nothing to remove.
  if (mkdtemp(pattern) == nullptr) return false;
  dir_ = pattern;
  if (geteuid() == 0) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) {
      why_ = "no user nobody to run the server as";
      return false;
    }
    uid_ = nobody->pw_uid;
    gid_ = nobody->pw_gid;
  } else {
    uid_ = geteuid();
    gid_ = getegid();
  }
  e2e::write_text_file(dir_ + "/pw", password_ + "\n");
  // mkdtemp makes the folder with mode 0700, so until it changes hands the server's user can
  // neither enter it nor read the password file.
  if (chown(dir_.c_str(), uid_, gid_) != 0 || chown((dir_ + "/pw").c_str(), uid_, gid_) != 0) {
    why_ = "cannot hand the folder to the server's user";
    return false;
  }
  port_ = free_tcp_port();
  if (!run_as_owner({bin_ + "/initdb", "-D", dir_ + "/data", "-U", "tenvarix", "--pwfile=" + dir_ + "/pw",
                     "--auth=scram-sha-256", "-E", "UTF8", "--locale=C", "--no-sync"},
                    "initdb.txt", kInitdbMs)) {
    return false;
  }
  return start();
}

bool PgServer::start() {
  // The Unix socket goes into the cluster's own folder, which the server's user can surely write
  // to. Turning fsync off still allows the immediate stop: the server's processes die, but the
  // kernel keeps what they have written.
  const std::string options = "-c listen_addresses=127.0.0.1 -p " + std::to_string(port_) + " -k " + dir_ +
                              " -c fsync=off -c jit=off -c log_min_messages=fatal";
  running_ = run_as_owner(
      {bin_ + "/pg_ctl", "-D", dir_ + "/data", "-l", dir_ + "/server.log", "-w", "-t", "30", "-o", options, "start"},
      "pg_ctl_start.txt", kPgCtlMs);
  return running_;
}

bool PgServer::stop_immediate() {
  const bool stopped = run_as_owner({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-m", "immediate", "-w", "stop"},
                                    "pg_ctl_stop.txt", kPgCtlMs);
  // After a failed stop running_ stays true, so the destructor tries once more.
  if (stopped) running_ = false;
  return stopped;
}

std::string PgServer::conninfo() const {
  return "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=postgres user=tenvarix password=" + password_;
}

// Opens a new connection for each call, so nothing stale is left after a server restart. A
// statement without a result set, such as CREATE TABLE, takes effect but returns an empty vector,
// just as an error does.
std::vector<std::string> PgServer::column(const std::string& sql) const {
  std::vector<std::string> out;
  PGconn* conn = PQconnectdb(conninfo().c_str());
  if (PQstatus(conn) == CONNECTION_OK) {
    PGresult* res = PQexec(conn, sql.c_str());
    if (PQresultStatus(res) == PGRES_TUPLES_OK) {
      for (int row = 0; row < PQntuples(res); ++row) out.emplace_back(PQgetvalue(res, row, 0));
    }
    PQclear(res);
  }
  // Needed after a failed connection too, because libpq still hands out an object to free.
  PQfinish(conn);
  return out;
}

}  // namespace tenvarix::cdrdb::test
