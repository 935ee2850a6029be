#include "common/config_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "common/app_paths.h"
#include "common/ini_index.h"
#include "common/ini_temp_file.h"
#include "common/ini_text.h"

namespace tenvarix::common {
namespace {

// Integers as "%i" text: sign, ten digits and the NUL.
constexpr size_t kIntTextSize = 12;

// The profile functions serialise every file operation; so does this lock,
// which covers a whole read-with-write-back, in this and every other thread.
std::mutex g_file_lock;
char g_path[kPathMax];  // set by config_bind before any worker thread exists

enum class ReadResult { kRead, kMissing, kFailed };

// The bound file while a ConfigHold lives; guarded by g_file_lock.
struct HeldFile {
  int holders = 0;
  ReadResult read = ReadResult::kMissing;
  bool changed = false;
  std::string text;
  IniIndex index;
};
HeldFile g_held;

bool held_path(const char* path) { return g_held.holders > 0 && path != nullptr && strcmp(path, g_path) == 0; }

ReadResult read_file(const char* path, std::string& out) {
  out.clear();
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kFailed;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  return n == 0 ? ReadResult::kRead : ReadResult::kFailed;
}

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The file the INI path names in the end: a symbolic link is followed so that
// the rename replaces its target, not the link. A missing file is created
// under the path as given.
void resolve_target(const char* path, char* target) {
  char resolved[PATH_MAX];
  const char* chosen = path;
  if (realpath(path, resolved) != nullptr && strlen(resolved) < kPathMax) chosen = resolved;
  const size_t n = strnlen(chosen, kPathMax - 1);
  memcpy(target, chosen, n);
  target[n] = '\0';
}

// A file the program may not write keeps its contents. As root access(W_OK)
// always succeeds, so a file without any write permission bit counts as
// read-only too.
bool may_replace(const char* target, mode_t& mode) {
  struct stat st {};
  if (stat(target, &st) != 0) {
    mode = 0644;
    return errno == ENOENT;
  }
  mode = st.st_mode & 07777;
  return access(target, W_OK) == 0 && (st.st_mode & 0222) != 0;
}

// The rename itself reaches the disk only with the directory's entry.
void sync_directory_of(const char* target) {
  char dir[kPathMax];
  snprintf(dir, sizeof dir, "%s", target);
  char* slash = strrchr(dir, '/');
  if (slash == nullptr) {
    snprintf(dir, sizeof dir, ".");
  } else {
    slash[slash == dir ? 1 : 0] = '\0';
  }
  const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Writes a temporary file beside the target, flushes it to disk and renames
// it over the target, so that the INI is either the old or the new text.
bool replace_file(const char* path, const std::string& text) {
  char target[kPathMax];
  resolve_target(path, target);
  mode_t mode = 0644;
  if (!may_replace(target, mode)) return false;
  char temp[kPathMax + 16];
  const int fd = ini_temp_create(target, temp, sizeof temp);
  if (fd < 0) return false;
  bool ok = fchmod(fd, mode) == 0 && write_all(fd, text) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(temp, target) == 0;
  if (!ok) {
    unlink(temp);
    return false;
  }
  sync_directory_of(target);
  return true;
}

// Sets one key of the file at `path`; skips the rewrite when the file already
// holds exactly that value. Failures are ignored by every caller.
void write_value_locked(const char* path, const char* section, const char* key, std::string_view value) {
  if (path == nullptr || path[0] == '\0') return;
  if (held_path(path)) {
    if (g_held.read == ReadResult::kFailed) return;
    std::string_view old;
    if (g_held.index.find(section, key, old) && old == value) return;
    ini_set_value(g_held.text, section, key, value);
    g_held.index.set(section, key, value);
    g_held.changed = true;
    return;
  }
  std::string ini;
  // A file that exists but cannot be read must not be replaced by one key.
  if (read_file(path, ini) == ReadResult::kFailed) return;
  std::string_view old;
  if (ini_find_value(ini, section, key, old) && old == value) return;
  ini_set_value(ini, section, key, value);
  replace_file(path, ini);
}

// Decimal from the first character: optional minus, digits. A value that
// does not begin that way, the empty value included, reads as 0, as with the
// platform's profile integer reader. Beyond the 32-bit range it saturates.
int32_t parse_int(std::string_view text) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) i = 1;
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

bool find_locked(const char* section, const char* key, std::string& ini, std::string_view& value) {
  if (g_path[0] == '\0') return false;
  if (held_path(g_path)) return g_held.read == ReadResult::kRead && g_held.index.find(section, key, value);
  if (read_file(g_path, ini) != ReadResult::kRead) return false;
  return ini_find_value(ini, section, key, value);
}

// The one reader behind the integer variants: value in force, written back.
int32_t read_int_locked(const char* section, const char* key, int32_t fallback) {
  std::string ini;
  std::string_view text;
  const int32_t value = find_locked(section, key, ini, text) ? parse_int(text) : fallback;
  char number[kIntTextSize];
  snprintf(number, sizeof number, "%i", value);
  write_value_locked(g_path, section, key, number);
  return value;
}

// Value texts stop at a line break: a new line would become a key of its own.
std::string_view single_line(const char* value) {
  std::string_view v(value != nullptr ? value : "");
  return v.substr(0, v.find_first_of("\r\n"));
}

}  // namespace

ConfigHold::ConfigHold() {
  std::lock_guard<std::mutex> hold(g_file_lock);
  if (g_held.holders++ > 0) return;
  g_held.changed = false;
  g_held.read = g_path[0] == '\0' ? ReadResult::kMissing : read_file(g_path, g_held.text);
  if (g_held.read != ReadResult::kRead) g_held.text.clear();
  g_held.index.build(g_held.text);
}

ConfigHold::~ConfigHold() {
  std::lock_guard<std::mutex> hold(g_file_lock);
  if (--g_held.holders > 0) return;
  if (g_held.changed && g_path[0] != '\0') replace_file(g_path, g_held.text);
  g_held.text.clear();
  g_held.text.shrink_to_fit();
  g_held.index.clear();
}

void config_bind(const char* ini_path) {
  std::lock_guard<std::mutex> hold(g_file_lock);
  snprintf(g_path, sizeof g_path, "%s", ini_path != nullptr ? ini_path : "");
}

const char* config_path() { return g_path; }

void config_remove_stale_temps(const char* ini_path) {
  char target[kPathMax];
  resolve_target(ini_path, target);
  std::lock_guard<std::mutex> hold(g_file_lock);
  ini_temp_remove_stale(target);
}

int32_t config_read_int(const char* section, const char* key, int32_t& value) {
  std::lock_guard<std::mutex> hold(g_file_lock);
  value = read_int_locked(section, key, value);
  return value;
}

int32_t config_read_u16(const char* section, const char* key, uint16_t& value) {
  std::lock_guard<std::mutex> hold(g_file_lock);
  const int32_t full = read_int_locked(section, key, value);
  value = static_cast<uint16_t>(static_cast<uint32_t>(full) & 0xFFFFu);
  return full;
}

void config_read_text(const char* section, const char* key, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  if (size > kConfigTextMax) size = kConfigTextMax;
  std::lock_guard<std::mutex> hold(g_file_lock);
  char work[kConfigTextMax];
  std::string ini;
  std::string_view text;
  if (find_locked(section, key, ini, text)) {
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    // An empty value ("key=") is a view without storage: no copy from null.
    if (n > 0) memcpy(work, text.data(), n);
    work[n] = '\0';
  } else {
    snprintf(work, size, "%s", buffer);
  }
  memcpy(buffer, work, strlen(work) + 1);
  write_value_locked(g_path, section, key, single_line(buffer));
}

void config_write_int(const char* section, const char* key, int32_t value, const char* path) {
  char number[kIntTextSize];
  snprintf(number, sizeof number, "%i", value);
  std::lock_guard<std::mutex> hold(g_file_lock);
  write_value_locked(path, section, key, number);
}

void config_write_text(const char* section, const char* key, const char* value) {
  std::lock_guard<std::mutex> hold(g_file_lock);
  write_value_locked(g_path, section, key, single_line(value));
}

bool ini_file_read(const char* path, std::string& out) {
  return path != nullptr && read_file(path, out) == ReadResult::kRead;
}

bool ini_file_replace(const char* path, const std::string& text) {
  return path != nullptr && path[0] != '\0' && replace_file(path, text);
}

int32_t config_peek_int(const char* section, const char* key, int32_t fallback) {
  std::lock_guard<std::mutex> hold(g_file_lock);
  std::string ini;
  std::string_view text;
  return find_locked(section, key, ini, text) ? parse_int(text) : fallback;
}

void load_window_placement(WindowPlacement& window) {
  WindowPlacement stored;
  stored.x = config_peek_int("Window", "Xpos", 100);
  stored.y = config_peek_int("Window", "Ypos", 100);
  stored.width = config_peek_int("Window", "Width", 480);
  stored.height = config_peek_int("Window", "Height", 360);
  if (stored.x <= 0 || stored.y <= 0 || stored.width < 120 || stored.height < 90) {
    save_window_placement(window);
    return;
  }
  window = stored;
}

void save_window_placement(const WindowPlacement& window) {
  if (window.x <= 0 || window.y <= 0) return;
  const char* path = config_path();
  config_write_int("Window", "Xpos", window.x, path);
  config_write_int("Window", "Ypos", window.y, path);
  config_write_int("Window", "Width", window.width, path);
  config_write_int("Window", "Height", window.height, path);
}

}  // namespace tenvarix::common
