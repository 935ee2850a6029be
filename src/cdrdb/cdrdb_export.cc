#include "cdrdb/cdrdb_export.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cdrdb/cdr_cursor.h"
#include "cdrdb/cdr_spool.h"
#include "cdrdb/cdrdb_session.h"
#include "cdrdb/cdrdb_settings.h"
#include "channels/sip_socket.h"
#include "channels/site_config.h"
#include "common/app_paths.h"
#include "common/bounded_copy.h"
#include "common/clock.h"
#include "common/event_log.h"
#include "common/ini_temp_file.h"
#include "common/metrics.h"
#include "common/worker_thread.h"

namespace tenvarix::cdrdb {
namespace {

// How long the sender waits before it tries an unreachable database again.
constexpr int kRetryMs = 1000;
// The folder is looked at at least this often, so that the lag's age moves
// and lines that came without a wake are found.
constexpr int kScanMs = 1000;
// Lines per transaction: a backlog goes out in few commits, and a batch
// stays small enough that a refused row costs little to resend one by one.
constexpr size_t kBatchLines = 200;

enum class Link { kUnknown, kUp, kDown };

// What the sender knows of one file beyond its cursor: how far it has
// counted the lines, and how many of them wait.
struct FileProgress {
  int64_t counted_to = 0;
  int64_t waiting = 0;
};

struct Export {
  std::atomic<bool> active{false};
  CdrDbSettings settings;  // written before active is set, read-only after
  char cdr_dir[common::kPathMax] = {};
  char cursor_path[common::kPathMax] = {};
  common::WorkerThread sender{.name = "cdrdb"};
  std::atomic<int> line_fd{-1};  // counts written lines for the sender's wake
  // The sender's own from its start on.
  CdrCursor cursor;
  std::map<std::string, FileProgress> progress;
  Spool spool;
  bool spool_left = false;  // an earlier version's spool still holds entries
  int64_t spool_offset = 0;
  int64_t spool_waiting = 0;
  bool cursor_failing = false;
  int64_t behind_since_ms = 0;  // wall clock when the lag last rose from 0
};
Export g_export;

std::string file_path(const std::string& name) {
  char path[common::kPathMax];
  common::path_join(path, sizeof path, g_export.cdr_dir, name.c_str());
  return path;
}

int64_t modified_ms(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return common::utc_now_ms();
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

int64_t size_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

int64_t lines_waiting() {
  int64_t n = g_export.spool_waiting;
  for (const auto& [name, p] : g_export.progress) n += p.waiting;
  return n;
}

// The lag in lines and in seconds: how long ago the export last had
// nothing left to send.
void publish_lag() {
  const int64_t lines = lines_waiting();
  const int64_t now = common::utc_now_ms();
  if (lines == 0) g_export.behind_since_ms = 0;
  if (lines > 0 && g_export.behind_since_ms == 0) g_export.behind_since_ms = now;
  common::metrics_set(common::Gauge::kCdrDbLagLines, lines);
  common::metrics_set(common::Gauge::kCdrDbLagSeconds, lines == 0 ? 0 : (now - g_export.behind_since_ms) / 1000);
}

// Takes in what the files gained since the last look: new files, new whole
// lines; files that are gone leave the cursor.
void scan_files() {
  Export& e = g_export;
  (void)cursor_align(e.cursor, e.cdr_dir);
  std::map<std::string, FileProgress> seen;
  std::vector<int64_t> whole_ends;
  for (const CursorFile& f : e.cursor.files) {
    FileProgress p = e.progress.count(f.name) != 0 ? e.progress[f.name] : FileProgress{f.offset, 0};
    if (p.counted_to < f.offset) p = {f.offset, 0};
    const std::string path = file_path(f.name);
    const int64_t end = whole_end(path.c_str(), size_of(path));
    if (end > p.counted_to) {
      p.waiting += count_lines(path.c_str(), p.counted_to, end);
      p.counted_to = end;
    }
    whole_ends.push_back(p.counted_to);
    seen[f.name] = p;
  }
  e.progress = std::move(seen);
  const std::string done_before = e.cursor.done;
  cursor_fold(e.cursor, whole_ends);
  if (e.cursor.done != done_before) {
    for (auto it = e.progress.begin(); it != e.progress.end();) {
      it = it->first <= e.cursor.done ? e.progress.erase(it) : std::next(it);
    }
  }
}

void store_cursor() {
  Export& e = g_export;
  if (cursor_store(e.cursor_path, e.cursor)) {
    e.cursor_failing = false;
    return;
  }
  // The lines are in the database; only a restart before the next store
  // sends them again, which their key makes harmless.
  if (!e.cursor_failing) {
    common::log_event("CdrDb: %s not writable (%s), lines may be sent again after a restart", kCursorName,
                      std::strerror(errno));
  }
  e.cursor_failing = true;
}

// Sleeps until a stop, a written line or the time-out.
void wait_for_work(const common::WorkerThread& self, int timeout_ms) {
  pollfd fds[2] = {{self.wake_fd.load(), POLLIN, 0}, {g_export.line_fd.load(), POLLIN, 0}};
  if (fds[0].fd < 0 && timeout_ms > common::kWorkerTurnMs) timeout_ms = common::kWorkerTurnMs;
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
    common::log_event("CdrDb: database unreachable (%s), CDR lines wait in their files !!!", error.c_str());
  } else {
    common::log_event("CdrDb: database connected, %lld CDR lines to send", static_cast<long long>(lines_waiting()));
  }
}

void log_refused(const std::vector<RefusedRow>& refused) {
  for (const RefusedRow& row : refused) {
    common::log_event("CdrDb: row refused (SQLSTATE %s): %s", row.sqlstate.c_str(), row.line.c_str());
  }
}

// One batch of an earlier version's spool; false once it is all sent.
bool send_spool_batch(DbSession& session, Link& link, int& wait_ms) {
  Export& e = g_export;
  SpoolBatch batch;
  wait_ms = 0;
  if (!spool_read(e.spool, e.spool_offset, kBatchLines, batch)) {
    wait_ms = kRetryMs;
    return true;
  }
  if (batch.entries.empty()) {
    if (spool_cut_if_sent(e.spool, e.spool_offset) && spool_remove(e.spool)) {
      common::log_event("CdrDb: %s of the earlier version sent and removed", kSpoolName);
    }
    e.spool_left = false;
    e.spool_waiting = 0;
    return false;
  }
  std::vector<RefusedRow> refused;
  std::string error;
  if (session_insert(session, e.settings.table, batch.entries, refused, error) == InsertOutcome::kDown) {
    note_link(link, Link::kDown, error);
    wait_ms = kRetryMs;
    return true;
  }
  log_refused(refused);
  (void)spool_commit(e.spool, batch.end);
  e.spool_offset = batch.end;
  e.spool_waiting -= static_cast<int64_t>(batch.entries.size());
  return true;
}

// The own address: the SIP server sets it before its state leaves
// "starting".
const char* instance_ip() {
  return channels::server_state().load() != channels::kServerStarting ? channels::site_config().own_ip : "";
}

// One batch of the first file with lines beyond its cursor; -1 when none
// waits.
int send_file_batch(DbSession& session, Link& link) {
  Export& e = g_export;
  for (CursorFile& f : e.cursor.files) {
    FileProgress& p = e.progress[f.name];
    if (f.offset >= p.counted_to) continue;
    const std::string path = file_path(f.name);
    FileLines read;
    if (!read_file_lines(path.c_str(), f.offset, kBatchLines, read)) return kRetryMs;
    const int64_t written_ms = modified_ms(path);
    std::vector<FileLine> lines;
    lines.reserve(read.lines.size());
    for (size_t i = 0; i < read.lines.size(); ++i) {
      lines.push_back({read.lines[i], path.c_str(), read.offsets[i], written_ms, instance_ip()});
    }
    std::vector<RefusedRow> refused;
    std::string error;
    if (session_insert_lines(session, e.settings.table, lines, refused, error) == InsertOutcome::kDown) {
      note_link(link, Link::kDown, error);
      return kRetryMs;
    }
    log_refused(refused);
    f.offset = read.end;
    p.waiting -= static_cast<int64_t>(read.lines.size());
    if (p.waiting < 0) p.waiting = 0;
    store_cursor();
    return 0;
  }
  return -1;
}

// One step of the sender: connect if needed, send one batch. Returns the
// time to wait before the next step (-1: until a line is written).
int send_step(DbSession& session, Link& link) {
  Export& e = g_export;
  if (session.conn == nullptr) {
    std::string error;
    if (!session_open(session, e.settings.conninfo, e.settings.table, error)) {
      note_link(link, Link::kDown, error);
      return kRetryMs;
    }
    note_link(link, Link::kUp, error);
  }
  int wait_ms = 0;
  if (e.spool_left && send_spool_batch(session, link, wait_ms)) return wait_ms;
  return send_file_batch(session, link);
}

void sender_run(common::WorkerThread& self) {
  const bool can_send = g_export.settings.table[0] != '\0' && g_export.settings.conninfo_valid;
  DbSession session;
  Link link = Link::kUnknown;
  while (common::worker_running(self)) {
    scan_files();
    publish_lag();
    int wait_ms = can_send ? send_step(session, link) : -1;
    while (wait_ms == 0 && common::worker_running(self)) {
      publish_lag();
      wait_ms = send_step(session, link);
    }
    publish_lag();
    wait_for_work(self, wait_ms < 0 || wait_ms > kScanMs ? kScanMs : wait_ms);
  }
  session_close(session);
}

// Where the export stands at its start: the stored cursor made to agree with
// the folder, or, on the first start, the ends of the files as they are.
void load_cursor() {
  Export& e = g_export;
  common::path_join(e.cursor_path, sizeof e.cursor_path, common::app_paths().exe_dir, kCursorName);
  // A kill during a store leaves its temporary file; the cursor itself is
  // the old one or the new one, whole.
  common::ini_temp_remove_stale(e.cursor_path);
  switch (cursor_load(e.cursor_path, e.cursor)) {
    case CursorLoad::kMissing:
      e.cursor = cursor_at_ends(e.cdr_dir);
      store_cursor();
      break;
    case CursorLoad::kDamaged:
      common::log_event("CdrDb: %s is no cursor, the CDR files are sent again from their start !!!", kCursorName);
      e.cursor = CdrCursor{};
      break;
    case CursorLoad::kRead:
      break;
  }
  if (cursor_align(e.cursor, e.cdr_dir) > 0) {
    common::log_event("CdrDb: %s does not match the CDR files, lines are sent again from a line's start", kCursorName);
  }
}

void load_spool() {
  Export& e = g_export;
  spool_bind(e.spool, common::app_paths().exe_dir);
  e.spool_offset = spool_recover(e.spool);
  e.spool_waiting = spool_count_entries(e.spool, e.spool_offset);
  e.spool_left = e.spool_waiting > 0 || access(e.spool.path, F_OK) == 0 || access(e.spool.sent_path, F_OK) == 0;
}

}  // namespace

void cdrdb_export_start() {
  Export& e = g_export;
  e.settings = read_cdrdb_settings();
  if (!e.settings.active) return;
  common::str_copy(e.cdr_dir, common::app_paths().cdr_dir);
  if (e.line_fd.load() < 0) e.line_fd.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  load_cursor();
  load_spool();
  e.progress.clear();
  e.behind_since_ms = 0;
  scan_files();
  publish_lag();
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

void cdrdb_export_wake() {
  Export& e = g_export;
  if (!e.active.load()) return;
  const uint64_t one = 1;
  (void)!write(e.line_fd.load(), &one, sizeof one);
}

}  // namespace tenvarix::cdrdb
