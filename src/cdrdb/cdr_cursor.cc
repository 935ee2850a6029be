/*
 * Keeps the export's position in the hourly CDR files and reads lines from that position. A cursor
 * comes from cursor_load or cursor_at_ends, cursor_align fits it to the folder, read_file_lines
 * hands out lines with the offset where the next read begins, and cursor_store writes the moved
 * position back. The functions keep nothing between calls, so the caller's CdrCursor is the whole
 * state. Names are compared as text throughout, which works because their fixed width makes text
 * order time order.
 */
#include "cdrdb/cdr_cursor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "cdrdb/line_file.h"
#include "common/app_paths.h"
#include "common/config_store.h"

namespace tenvarix::cdrdb {
namespace {

constexpr size_t kReadChunk = 64 * 1024;  // what one batch reads at most
constexpr std::string_view kDoneWord = "done";
constexpr std::string_view kFileWord = "file";

std::string path_in(const char* dir, const std::string& name) {
  char path[common::kPathMax];
  common::path_join(path, sizeof path, dir, name.c_str());
  return path;
}

// A missing path, a folder and an empty file all give 0; exists is true only for the empty file.
int64_t file_size(const std::string& path, bool& exists) {
  struct stat st {};
  exists = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  return exists ? static_cast<int64_t>(st.st_size) : 0;
}

bool digits_only(std::string_view text, size_t from, size_t count) {
  return std::all_of(text.begin() + static_cast<ptrdiff_t>(from), text.begin() + static_cast<ptrdiff_t>(from + count),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Empty parts are kept, so n separators give n + 1 parts: "a\n" splits into "a" and "", which is
// why cursor_parse skips empty lines.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t at = 0;;) {
    const size_t next = text.find(separator, at);
    parts.push_back(text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) return parts;
    at = next + 1;
  }
}

}  // namespace

// The length is tested first because the later tests index without bounds checks. Digits are not
// checked for range, so a month of 99 passes.
bool is_cdr_file_name(std::string_view name) {
  // 2027_0103_0900.cdr
  return name.size() == 18 && digits_only(name, 0, 4) && name[4] == '_' && digits_only(name, 5, 4) && name[9] == '_' &&
         digits_only(name, 10, 2) && name.substr(12) == "00.cdr";
}

std::vector<std::string> cdr_file_names(const char* cdr_dir) {
  std::vector<std::string> names;
  DIR* dir = opendir(cdr_dir);
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    if (is_cdr_file_name(entry->d_name)) names.emplace_back(entry->d_name);
  }
  closedir(dir);
  // readdir promises no order, and cursor_fold needs the oldest file first.
  std::sort(names.begin(), names.end());
  return names;
}

std::string cursor_text(const CdrCursor& cursor) {
  std::string text;
  // An empty name is left out because cursor_parse would refuse the whole text for it.
  if (!cursor.done.empty()) text.append(kDoneWord).append("\t").append(cursor.done).append("\n");
  for (const CursorFile& f : cursor.files) {
    text.append(kFileWord).append("\t").append(f.name).append("\t").append(std::to_string(f.offset)).append("\n");
  }
  return text;
}

bool cursor_parse(std::string_view text, CdrCursor& cursor) {
  cursor = CdrCursor{};
  // A text cut short could still end in digits and pass with a smaller offset, such as 12 for
  // 1234; the missing LF gives it away. An empty text is a valid, empty cursor.
  if (!text.empty() && text.back() != '\n') return false;
  for (std::string_view line : split(text, '\n')) {
    if (line.empty()) continue;
    const std::vector<std::string_view> parts = split(line, '\t');
    if (parts.size() == 2 && parts[0] == kDoneWord && is_cdr_file_name(parts[1])) {
      cursor.done = std::string(parts[1]);
      continue;
    }
    // Stays -1 when from_chars finds no digits or a number too large for int64, so the test for a
    // negative offset refuses both. Trailing characters, as in "12x", are caught by the pointer
    // comparison.
    int64_t offset = -1;
    if (parts.size() != 3 || parts[0] != kFileWord || !is_cdr_file_name(parts[1]) ||
        std::from_chars(parts[2].data(), parts[2].data() + parts[2].size(), offset).ptr !=
            parts[2].data() + parts[2].size() ||
        offset < 0) {
      cursor = CdrCursor{};
      return false;
    }
    cursor.files.push_back({std::string(parts[1]), offset});
  }
  std::sort(cursor.files.begin(), cursor.files.end(),
            [](const CursorFile& a, const CursorFile& b) { return a.name < b.name; });
  return true;
}

CursorLoad cursor_load(const char* path, CdrCursor& cursor) {
  cursor = CdrCursor{};
  std::string text;
  if (!common::ini_file_read(path, text)) {
    // errno is read only after access has failed, so it belongs to that call. A file that exists
    // but cannot be read counts as damaged, not as missing.
    return access(path, F_OK) != 0 && errno == ENOENT ? CursorLoad::kMissing : CursorLoad::kDamaged;
  }
  return cursor_parse(text, cursor) ? CursorLoad::kRead : CursorLoad::kDamaged;
}

bool cursor_store(const char* path, const CdrCursor& cursor) {
  return common::ini_file_replace(path, cursor_text(cursor));
}

int64_t whole_end(const char* path, int64_t size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const int64_t end = last_line_end(fd, size);
  close(fd);
  return end;
}

// The range is half open, so counting [0, 100) and then [100, 180) takes no LF twice. A failed or
// short file ends the count early with what was found so far.
int64_t count_lines(const char* path, int64_t from, int64_t to) {
  if (to <= from) return 0;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char chunk[4096];
  int64_t count = 0;
  for (int64_t at = from; at < to;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(sizeof chunk, to - at));
    const ssize_t n = pread_all(fd, chunk, want, at);
    if (n <= 0) break;
    count += std::count(chunk, chunk + n, '\n');
    at += n;
  }
  close(fd);
  return count;
}

int cursor_align(CdrCursor& cursor, const char* cdr_dir) {
  int moved = 0;
  std::vector<CursorFile> kept;
  for (const std::string& name : cdr_file_names(cdr_dir)) {
    // Without this, a folded file still in the folder would return as unknown and start again at
    // 0.
    if (!cursor.done.empty() && name <= cursor.done) continue;
    const auto known =
        std::find_if(cursor.files.begin(), cursor.files.end(), [&](const CursorFile& f) { return f.name == name; });
    CursorFile f{name, known != cursor.files.end() ? known->offset : 0};
    const std::string path = path_in(cdr_dir, name);
    bool exists = false;
    const int64_t size = file_size(path, exists);
    if (f.offset > size) {
      f.offset = 0;
      ++moved;
    } else if (f.offset > 0 && whole_end(path.c_str(), f.offset) != f.offset) {
      // whole_end looks only at the bytes before the offset. With lines ending at 100 and 180, an
      // offset of 150 moves back to 100, while 180 stays.
      f.offset = whole_end(path.c_str(), f.offset);
      ++moved;
    }
    kept.push_back(f);
  }
  cursor.files = std::move(kept);
  return moved;
}

CdrCursor cursor_at_ends(const char* cdr_dir) {
  CdrCursor cursor;
  for (const std::string& name : cdr_file_names(cdr_dir)) {
    const std::string path = path_in(cdr_dir, name);
    bool exists = false;
    const int64_t size = file_size(path, exists);
    // The last LF counts, not the size: a file of 180 bytes whose last LF ends at 150 starts at
    // 150, so a line still being written is sent once it is whole.
    cursor.files.push_back({name, whole_end(path.c_str(), size)});
  }
  return cursor;
}

// Stops at the first file with unsent lines, since done vouches for every name up to it. With 50
// files all sent, two are folded and 48 stay. whole_ends must match cursor.files index by index on
// entry.
void cursor_fold(CdrCursor& cursor, const std::vector<int64_t>& whole_ends) {
  size_t fold = 0;
  while (fold < cursor.files.size() && cursor.files.size() - fold > kCursorKeepFiles && fold < whole_ends.size() &&
         cursor.files[fold].offset >= whole_ends[fold]) {
    ++fold;
  }
  if (fold == 0) return;
  cursor.done = cursor.files[fold - 1].name;
  cursor.files.erase(cursor.files.begin(), cursor.files.begin() + static_cast<ptrdiff_t>(fold));
}

bool read_file_lines(const char* path, int64_t offset, size_t max_lines, FileLines& out) {
  out = FileLines{};
  out.end = offset;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.text.resize(kReadChunk);
  const ssize_t n = pread_all(fd, out.text.data(), kReadChunk, offset);
  close(fd);
  if (n < 0) return false;
  // The text gets its final size before any view is taken, because resizing it later could leave
  // the views in lines dangling.
  out.text.resize(static_cast<size_t>(n));
  size_t at = 0;
  while (out.lines.size() < max_lines) {
    const size_t lf = out.text.find('\n', at);
    if (lf == std::string::npos) break;
    size_t end = lf;
    // The CR leaves the view but still counts in the offsets: "ab\r\ncd" read at 500 gives the
    // line "ab" at 500 and an end of 504, where "cd" waits for its LF.
    if (end > at && out.text[end - 1] == '\r') --end;
    out.lines.emplace_back(out.text.data() + at, end - at);
    out.offsets.push_back(offset + static_cast<int64_t>(at));
    at = lf + 1;
  }
  // A line longer than a whole chunk would stall the export: it is taken
  // cut at the chunk's end (no CDR line comes near: they are cut at 1024).
  if (out.lines.empty() && out.text.size() == kReadChunk) {
    out.lines.emplace_back(out.text.data(), out.text.size());
    out.offsets.push_back(offset);
    at = out.text.size();
  }
  out.end = offset + static_cast<int64_t>(at);
  return true;
}

}  // namespace tenvarix::cdrdb
