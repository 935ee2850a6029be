/*
 * Drains a spool file of tab-separated entries, with the sent part marked by a byte offset in a
 * second file. After spool_bind has set the paths, spool_recover gives the starting offset,
 * spool_read returns a batch with its end, and the caller passes that end to spool_commit once the
 * database holds the entries. When nothing is left, spool_cut_if_sent empties the spool and
 * spool_remove deletes both files. The caller carries the offset between calls; the functions that
 * shorten the spool hold the appender's lock while they do.
 */
#include "cdrdb/cdr_spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <mutex>

#include "cdrdb/line_file.h"
#include "common/bounded_copy.h"

namespace tenvarix::cdrdb {
namespace {

// A batch reads up to this much of the spool at once.
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kOffsetTextSize = 24;  // an int64 in decimal and the LF

// The whole text must be the number: "", "12x" and values too large for Int are refused. value may
// be changed even then, as "12x" stores 12 before it returns false.
template <typename Int>
bool read_number(std::string_view text, Int& value) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

int64_t file_size(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

bool byte_before_is_lf(int fd, int64_t offset) {
  char c = 0;
  return offset == 0 || (pread_all(fd, &c, 1, offset - 1) == 1 && c == '\n');
}

// A file that is missing, empty or not a plain number gives 0, so doubt leads to sending again,
// not to skipping.
int64_t read_committed(const char* sent_path) {
  const int fd = open(sent_path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[kOffsetTextSize] = {};
  const ssize_t n = pread_all(fd, text, sizeof text - 1, 0);
  close(fd);
  if (n <= 0) return 0;
  std::string_view digits(text, static_cast<size_t>(n));
  while (!digits.empty() && (digits.back() == '\n' || digits.back() == '\r')) digits.remove_suffix(1);
  int64_t offset = 0;
  return read_number(digits, offset) && offset >= 0 ? offset : 0;
}

}  // namespace

// Only the first three tabs separate fields, so the line may hold tabs itself. The views are set
// before the numbers are checked, so entry is usable only when the result is true.
bool parse_spool_entry(std::string_view text, SpoolEntry& entry) {
  std::string_view fields[3];
  for (std::string_view& field : fields) {
    const size_t tab = text.find('\t');
    if (tab == std::string_view::npos) return false;
    field = text.substr(0, tab);
    text.remove_prefix(tab + 1);
  }
  entry.instance_ip = fields[2];
  entry.line = text;
  return read_number(fields[0], entry.seq) && read_number(fields[1], entry.written_ms);
}

void spool_bind(Spool& spool, const char* exe_dir) {
  common::str_copy(spool.dir, exe_dir);
  common::path_join(spool.path, sizeof spool.path, exe_dir, kSpoolName);
  common::path_join(spool.sent_path, sizeof spool.sent_path, exe_dir, kSentName);
}

int64_t spool_recover(Spool& spool) {
  std::lock_guard<std::mutex> hold(spool.appender.lock);
  const int fd = open(spool.path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return 0;
  const int64_t size = file_size(spool.path);
  const int64_t whole = last_line_end(fd, size);
  // Left in place, the cut entry would run together with whatever is appended next. With 300 bytes
  // and the last LF ending at 280, the file is cut to 280, and a committed offset of 290 then
  // counts as 0.
  if (whole < size && ftruncate(fd, whole) != 0) {
    close(fd);
    return 0;
  }
  int64_t offset = read_committed(spool.sent_path);
  if (offset > whole || !byte_before_is_lf(fd, offset)) offset = 0;
  close(fd);
  return offset;
}

int64_t spool_count_entries(const Spool& spool, int64_t offset) {
  const int fd = open(spool.path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char chunk[4096];
  int64_t count = 0;
  for (int64_t at = offset;;) {
    const ssize_t n = pread_all(fd, chunk, sizeof chunk, at);
    if (n <= 0) break;
    // Only LFs are counted, so an entry that spans two chunks still counts once.
    for (ssize_t i = 0; i < n; ++i) count += chunk[i] == '\n' ? 1 : 0;
    at += n;
  }
  close(fd);
  return count;
}

bool spool_read(const Spool& spool, int64_t offset, size_t max_entries, SpoolBatch& batch) {
  batch.text.clear();
  batch.entries.clear();
  batch.end = offset;
  const int fd = open(spool.path, O_RDONLY | O_CLOEXEC);
  // No spool file means nothing waits, which is success with an empty batch; other errors are
  // failures.
  if (fd < 0) return errno == ENOENT;
  batch.text.resize(kReadChunk);
  const ssize_t n = pread_all(fd, batch.text.data(), kReadChunk, offset);
  close(fd);
  if (n < 0) return false;
  batch.text.resize(static_cast<size_t>(n));
  size_t at = 0;
  while (batch.entries.size() < max_entries) {
    const size_t lf = batch.text.find('\n', at);
    if (lf == std::string::npos) break;
    batch.entries.emplace_back(batch.text.data() + at, lf - at);
    at = lf + 1;
  }
  // An entry without its LF in this chunk lies beyond end, so the next read begins with it.
  batch.end = offset + static_cast<int64_t>(at);
  return true;
}

bool spool_commit(const Spool& spool, int64_t offset) {
  // Beside the offset file, so that the rename stays within its folder.
  char temp[common::kPathMax + 8];
  snprintf(temp, sizeof temp, "%s.new", spool.sent_path);
  const int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  char text[kOffsetTextSize];
  const int n = snprintf(text, sizeof text, "%lld\n", static_cast<long long>(offset));
  // The content is flushed before the rename; otherwise a crash could leave the new name on an
  // empty file, which reads back as offset 0.
  const bool written = write(fd, text, static_cast<size_t>(n)) == n && fsync(fd) == 0;
  // close comes first in the test so that the descriptor is released after a failed write too.
  if (close(fd) != 0 || !written) return false;
  if (rename(temp, spool.sent_path) != 0) return false;
  // The rename itself must survive a crash before the spool is cut.
  const int dir = open(spool.dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

bool spool_cut_if_sent(Spool& spool, int64_t& offset) {
  // Held from the size check to the cut, so that an entry appended under the same lock cannot land
  // between them and be cut away unsent.
  std::lock_guard<std::mutex> hold(spool.appender.lock);
  if (offset == 0 || file_size(spool.path) != offset) return false;
  if (!spool_commit(spool, 0)) return false;
  // Set before the cut, to match the offset file: if truncate fails, the caller gets false with
  // offset 0.
  offset = 0;
  return truncate(spool.path, 0) == 0;
}

// A file already absent counts as gone, so a repeated call succeeds. The second unlink is tried
// even when the first fails.
bool spool_remove(const Spool& spool) {
  const bool spool_gone = unlink(spool.path) == 0 || errno == ENOENT;
  const bool offset_gone = unlink(spool.sent_path) == 0 || errno == ENOENT;
  return spool_gone && offset_gone;
}

}  // namespace tenvarix::cdrdb
