#include "cdrdb/cdrdb_export.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "cdrdb/cdr_spool.h"
#include "cdrdb/cdrdb_session.h"
#include "cdrdb/cdrdb_settings.h"
#include "channels/site_config.h"
#include "channels/sip_socket.h"
#include "common/app_paths.h"
#include "common/clock.h"
#include "common/event_log.h"
#include "common/metrics.h"
#include "common/worker_thread.h"

namespace tenvarix::cdrdb {
namespace {

// How long the sender waits before it tries an unreachable database again.
constexpr int kRetryMs = 1000;
// Entries per transaction: a backlog goes out in few commits, and a batch
// stays small enough that a refused row costs little to resend one by one.
constexpr size_t kBatchEntries = 200;

enum class Link { kUnknown, kUp, kDown };

struct Export {
  std::atomic<bool> active{false};
  CdrDbSettings settings;  // written before active is set, read-only after
  Spool spool;
  common::WorkerThread sender{.name = "cdrdb"};
  std::atomic<int> line_fd{-1};  // counts appended entries for the sender's wake
  std::atomic<int64_t> waiting{0};
  std::atomic<bool> spool_failing{false};
  int64_t start_offset = 0;  // the committed offset found at the start
};
Export g_export;

void publish_waiting(int64_t delta) {
  const int64_t now = g_export.waiting.fetch_add(delta) + delta;
  common::metrics_set(common::Gauge::kCdrDbSpoolLines, now);
}

// Sleeps until a stop, a new entry or the time-out (-1: none).
void wait_for_work(const common::WorkerThread& self, int timeout_ms) {
  pollfd fds[2] = {{self.wake_fd.load(), POLLIN, 0}, {g_export.line_fd.load(), POLLIN, 0}};
  if (fds[0].fd < 0 && (timeout_ms < 0 || timeout_ms > common::kWorkerTurnMs)) timeout_ms = common::kWorkerTurnMs;
  if (poll(fds, 2, timeout_ms) > 0 && (fds[1].revents & POLLIN) != 0) {
    uint64_t count = 0;
    (void)!read(fds[1].fd, &count, sizeof count);
  }
}

void note_link(Link& link, Link now, const std::string& error) {
  if (link == now) return;
  link = now;
  common::metrics_set(common::Gauge::kCdrDbConnected, now == Link::kDown ? 0 : 1);
  if (now == Link::kDown) {
    common::log_event("CdrDb: database unreachable (%s), CDR lines wait in the spool !!!", error.c_str());
  } else {
    common::log_event("CdrDb: database connected, %lld CDR lines in the spool",
                      static_cast<long long>(g_export.waiting.load()));
  }
}

// One step of the sender: connect if needed, send one batch. Returns the
// time to wait before the next step (-1: until new work arrives).
int send_step(DbSession& session, Link& link, int64_t& offset) {
  const CdrDbSettings& settings = g_export.settings;
  std::string error;
  if (session.conn == nullptr) {
    if (!session_open(session, settings.conninfo, settings.table, error)) {
      note_link(link, Link::kDown, error);
      return kRetryMs;
    }
    note_link(link, Link::kUp, error);
  }
  SpoolBatch batch;
  if (!spool_read(g_export.spool, offset, kBatchEntries, batch)) return kRetryMs;
  if (batch.entries.empty()) {
    (void)spool_cut_if_sent(g_export.spool, offset);
    return -1;
  }
  std::vector<RefusedRow> refused;
  if (session_insert(session, settings.table, batch.entries, refused, error) == InsertOutcome::kDown) {
    note_link(link, Link::kDown, error);
    return kRetryMs;
  }
  for (const RefusedRow& row : refused) {
    common::log_event("CdrDb: row refused (SQLSTATE %s): %s", row.sqlstate.c_str(), row.line.c_str());
  }
  // An offset that could not be stored is stored with the next batch; until
  // then a restart sends these entries again, which the key makes harmless.
  (void)spool_commit(g_export.spool, batch.end);
  offset = batch.end;
  publish_waiting(-static_cast<int64_t>(batch.entries.size()));
  return 0;
}

void sender_run(common::WorkerThread& self) {
  int64_t offset = g_export.start_offset;
  const bool can_send = g_export.settings.table[0] != '\0' && g_export.settings.conninfo_valid;
  DbSession session;
  Link link = Link::kUnknown;
  while (common::worker_running(self)) {
    const int wait_ms = can_send ? send_step(session, link, offset) : -1;
    if (wait_ms != 0) wait_for_work(self, wait_ms);
  }
  session_close(session);
}

// The SIP server sets the own address before its state leaves "starting".
const char* instance_ip() {
  return channels::server_state().load() != channels::kServerStarting ? channels::site_config().own_ip : "";
}

}  // namespace

void cdrdb_export_start() {
  Export& e = g_export;
  e.settings = read_cdrdb_settings();
  if (!e.settings.active) return;
  spool_bind(e.spool, common::app_paths().exe_dir);
  if (e.line_fd.load() < 0) e.line_fd.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // Before the first new entry: the count then holds exactly what waits.
  e.start_offset = spool_recover(e.spool);
  e.waiting.store(0);
  publish_waiting(spool_count_entries(e.spool, e.start_offset));
  e.active.store(true);
  common::log_event("Start CDR DB export (table %s)", e.settings.table[0] != '\0' ? e.settings.table : "-");
  if (!common::worker_start(e.sender, sender_run)) {
    common::log_event("CdrDb: create thread fail !!!");
  }
}

void cdrdb_export_stop() {
  Export& e = g_export;
  if (!e.active.exchange(false)) return;
  common::worker_stop(e.sender);
}

void cdrdb_export_line(int32_t seq, const char* line) {
  Export& e = g_export;
  if (!e.active.load()) return;
  char entry[kSpoolEntrySize];
  format_spool_entry(entry, seq, common::utc_now_ms(), instance_ip(), line);
  if (!spool_append(e.spool, entry)) {
    if (!e.spool_failing.exchange(true)) {
      common::log_event("CdrDb: spool not writable, CDR lines are not exported !!!");
    }
    return;
  }
  e.spool_failing.store(false);
  publish_waiting(1);
  const uint64_t one = 1;
  (void)!write(e.line_fd.load(), &one, sizeof one);
}

}  // namespace tenvarix::cdrdb
