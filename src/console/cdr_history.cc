#include "console/cdr_history.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <string_view>

#include "common/app_paths.h"

namespace tenvarix::console {
namespace {

constexpr int64_t kHourMs = 3600 * 1000;

bool chars_in(const std::string& text, size_t max, bool (*allowed)(char)) {
  return !text.empty() && text.size() <= max && std::all_of(text.begin(), text.end(), allowed);
}
bool number_char(char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '*' || c == '#'; }
bool device_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == ':';
}

template <typename Int>
bool whole_number(const std::string& text, Int& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// "name" (from its end) or "name:offset" (from the offset down).
struct Cursor {
  std::string file;
  std::optional<int64_t> end;
};

bool parse_cursor(const std::string& text, Cursor& out) {
  const size_t colon = text.find(':');
  out.file = text.substr(0, colon);
  if (!hourly_cdr_name(out.file, nullptr)) return false;
  if (colon == std::string::npos) return true;
  int64_t end = 0;
  if (!whole_number(text.substr(colon + 1), end) || end < 0) return false;
  out.end = end;
  return true;
}

// The folder's hourly CDR files, newest first (the names sort by their hour).
std::vector<std::string> hourly_files(const std::string& dir) {
  std::vector<std::string> names;
  DIR* folder = opendir(dir.c_str());
  if (folder == nullptr) return names;
  while (const dirent* entry = readdir(folder)) {
    if (hourly_cdr_name(entry->d_name, nullptr)) names.emplace_back(entry->d_name);
  }
  closedir(folder);
  std::sort(names.rbegin(), names.rend());
  return names;
}

bool contains(const std::string& text, const std::string& part) {
  return part.empty() || text.find(part) != std::string::npos;
}

bool line_matches(std::string_view line, const HistoryQuery& q, CdrLineFields& fields) {
  // The raw line first: most lines fail here without being taken apart.
  for (const std::string* part : {&q.number, &q.called, &q.calling}) {
    if (!part->empty() && line.find(*part) == std::string_view::npos) return false;
  }
  if (!q.device.empty() && line.substr(0, 3 + q.device.size() + 2) != "id=" + q.device + "; ") return false;
  if (!parse_cdr_line(line, fields)) return false;
  if (q.channel && fields.ch != *q.channel) return false;
  const std::string called = fields.called();
  const std::string calling = fields.calling();
  if (!q.number.empty() && !contains(called, q.number) && !contains(calling, q.number)) return false;
  return contains(called, q.called) && contains(calling, q.calling);
}

struct FileScan {
  int64_t bytes = 0;
  bool done = false;       // the file is read down to its start
  int64_t resume_end = 0;  // else: where the next request goes on
};

bool read_region(int fd, int64_t start, int64_t end, std::string& out) {
  out.resize(static_cast<size_t>(end - start));
  size_t have = 0;
  while (have < out.size()) {
    const ssize_t n = pread(fd, out.data() + have, out.size() - have, start + static_cast<int64_t>(have));
    if (n <= 0) return false;
    have += static_cast<size_t>(n);
  }
  return true;
}

// The lines of [max(0, end - budget), end) of one file, last to first. A
// line cut by the region's start is left for the next request; a last line
// without its line end is still being written and is not read yet.
FileScan scan_file(const std::string& dir, const std::string& name, std::optional<int64_t> end_at, int64_t budget,
                   const HistoryQuery& q, HistoryPage& page) {
  FileScan scan;
  char path[common::kPathMax];
  common::path_join(path, sizeof path, dir.c_str(), name.c_str());
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) close(fd);
    scan.done = true;
    return scan;
  }
  const int64_t end = std::min<int64_t>(end_at.value_or(st.st_size), st.st_size);
  const int64_t start = std::max<int64_t>(0, end - budget);
  std::string region;
  const bool read_whole = read_region(fd, start, end, region);
  close(fd);
  scan.bytes = end - start;
  if (!read_whole) {
    scan.done = true;
    return scan;
  }
  const std::string_view buf(region);
  size_t lo = 0;
  if (start > 0) {
    const size_t first_end = buf.find('\n');
    // A "line" longer than the whole budget is no line of ours: passed over.
    if (first_end == std::string_view::npos) {
      scan.resume_end = start;
      return scan;
    }
    lo = first_end + 1;
  }
  size_t e = buf.size();
  if (!end_at && e > lo && buf[e - 1] != '\n') {
    const size_t last = buf.rfind('\n');
    e = last == std::string_view::npos || last < lo ? lo : last + 1;
  }
  while (e > lo) {
    const size_t nl = e >= 2 ? buf.rfind('\n', e - 2) : std::string_view::npos;
    const size_t b = nl == std::string_view::npos ? lo : std::max(lo, nl + 1);
    std::string_view line = buf.substr(b, e - b);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    CdrLineFields fields;
    if (line_matches(line, q, fields)) {
      page.rows.push_back({name, start + static_cast<int64_t>(b), std::string(line), std::move(fields)});
      if (static_cast<int>(page.rows.size()) >= q.limit) {
        scan.resume_end = start + static_cast<int64_t>(b);
        scan.done = scan.resume_end == 0;
        return scan;
      }
    }
    e = b;
  }
  scan.resume_end = start + static_cast<int64_t>(lo);
  scan.done = scan.resume_end == 0;
  return scan;
}

std::string cursor_text(const std::string& file, int64_t end) { return file + ":" + std::to_string(end); }

}  // namespace

bool hourly_cdr_name(const std::string& name, int64_t* hour_start_ms) {
  // "%04d_%02d%02d_%02d00.cdr"
  constexpr std::string_view kShape = "####_####_##00.cdr";  // # a digit
  if (name.size() != kShape.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(name[i])) != 0;
    if (kShape[i] == '#' ? !digit : name[i] != kShape[i]) return false;
  }
  if (hour_start_ms == nullptr) return true;
  tm local{};
  local.tm_year = std::stoi(name.substr(0, 4)) - 1900;
  local.tm_mon = std::stoi(name.substr(5, 2)) - 1;
  local.tm_mday = std::stoi(name.substr(7, 2));
  local.tm_hour = std::stoi(name.substr(10, 2));
  local.tm_isdst = -1;
  *hour_start_ms = static_cast<int64_t>(mktime(&local)) * 1000;
  return true;
}

bool history_query_from(const HistoryParams& p, HistoryQuery& q) {
  q = HistoryQuery{};
  const auto given = [](const std::string* text) { return text != nullptr && !text->empty(); };
  for (auto [text, field] : {std::pair{p.number, &q.number}, {p.called, &q.called}, {p.calling, &q.calling}}) {
    if (!given(text)) continue;
    if (!chars_in(*text, kHistoryNumberMax, number_char)) return false;
    *field = *text;
  }
  if (given(p.device)) {
    if (!chars_in(*p.device, kHistoryNumberMax, device_char)) return false;
    q.device = *p.device;
  }
  if (given(p.channel)) {
    int32_t channel = 0;
    if (!whole_number(*p.channel, channel)) return false;
    q.channel = channel;
  }
  for (auto [text, field] : {std::pair{p.from, &q.from_ms}, {p.to, &q.to_ms}}) {
    if (!given(text)) continue;
    int64_t ms = 0;
    if (!whole_number(*text, ms)) return false;
    *field = ms;
  }
  if (given(p.limit) && (!whole_number(*p.limit, q.limit) || q.limit < 1 || q.limit > kHistoryPageMax)) return false;
  if (given(p.cursor)) {
    Cursor cursor;
    if (!parse_cursor(*p.cursor, cursor)) return false;
    q.cursor = *p.cursor;
  }
  return true;
}

bool search_history(const std::string& cdr_dir, const HistoryQuery& query, int64_t byte_budget, HistoryPage& page) {
  page = HistoryPage{};
  const std::vector<std::string> files = hourly_files(cdr_dir);
  size_t i = 0;
  std::optional<int64_t> end;
  if (!query.cursor.empty()) {
    Cursor cursor;
    if (!parse_cursor(query.cursor, cursor)) return false;
    const auto found = std::find(files.begin(), files.end(), cursor.file);
    if (found == files.end()) return false;
    i = static_cast<size_t>(found - files.begin());
    end = cursor.end;
  }
  int64_t left = std::max(byte_budget, kHistoryLineMax);
  for (; i < files.size(); ++i, end.reset()) {
    int64_t hour_start = 0;
    (void)hourly_cdr_name(files[i], &hour_start);
    if (query.from_ms && hour_start + kHourMs <= *query.from_ms) break;  // this and every older hour
    if (query.to_ms && hour_start > *query.to_ms) continue;
    if (left <= 0) {
      page.next = end ? cursor_text(files[i], *end) : files[i];
      return true;
    }
    const FileScan scan = scan_file(cdr_dir, files[i], end, left, query, page);
    left -= scan.bytes;
    page.scanned_bytes += scan.bytes;
    if (!scan.done) {
      page.next = cursor_text(files[i], scan.resume_end);
      return true;
    }
    if (static_cast<int>(page.rows.size()) >= query.limit) {
      page.next = i + 1 < files.size() ? files[i + 1] : "";
      return true;
    }
  }
  page.next.clear();
  return true;
}

}  // namespace tenvarix::console
