#include "common/held_files.h"

#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstring>

#include "common/bounded_copy.h"

namespace tenvarix::common {
namespace {

// File systems without a flush at close: a failed write shows in the
// write's own result (or only at fsync, which a close does not do either).
constexpr long kExt234Magic = 0xEF53;
constexpr long kXfsMagic = 0x58465342;
constexpr long kBtrfsMagic = 0x9123683E;
constexpr long kTmpfsMagic = 0x01021994;

bool failures_show_at_write(int fd) {
  struct statfs fs {};
  if (fstatfs(fd, &fs) != 0) return false;
  const long type = static_cast<long>(fs.f_type);
  return type == kExt234Magic || type == kXfsMagic || type == kBtrfsMagic || type == kTmpfsMagic;
}

void close_held(HeldFile& f) {
  // Only files whose failures showed at the write are held: the close has
  // nothing left to report.
  if (f.fd >= 0) close(f.fd);
  f.fd = -1;
  f.path[0] = '\0';
}

// The folder part of path: up to its last slash, or empty.
size_t folder_length(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash == nullptr ? 0 : static_cast<size_t>(slash - path);
}

// Two paths of one folder and one extension: the same hourly file, or that
// of another hour.
bool same_kind(const char* a, const char* b) {
  const size_t folder = folder_length(a);
  if (folder != folder_length(b) || strncmp(a, b, folder) != 0) return false;
  const char* ext_a = strrchr(a + folder, '.');
  const char* ext_b = strrchr(b + folder, '.');
  if (ext_a == nullptr || ext_b == nullptr) return ext_a == ext_b;
  return strcmp(ext_a, ext_b) == 0;
}

bool folder_safe(HeldFiles& held, const char* path, int fd) {
  const size_t n = folder_length(path);
  if (n >= sizeof held.checked_dir) return failures_show_at_write(fd);
  if (held.checked_dir[0] != '\0' && strlen(held.checked_dir) == n && strncmp(held.checked_dir, path, n) == 0) {
    return held.checked_safe;
  }
  held.checked_safe = failures_show_at_write(fd);
  memcpy(held.checked_dir, path, n);
  held.checked_dir[n] = '\0';
  return held.checked_safe;
}

}  // namespace

bool held_by_this_thread(const HeldFiles& held) { return held.owner == std::this_thread::get_id(); }

int held_fd(HeldFiles& held, const char* path) {
  if (!held_by_this_thread(held)) return -1;
  for (HeldFile& f : held.files) {
    if (f.fd < 0 || strcmp(f.path, path) != 0) continue;
    struct stat st {};
    if (fstat(f.fd, &st) == 0 && st.st_nlink > 0) return f.fd;
    close_held(f);
    return -1;
  }
  return -1;
}

bool hold_if_safe(HeldFiles& held, const char* path, int fd) {
  if (!held_by_this_thread(held)) return false;
  if (strlen(path) >= kPathMax) return false;  // a cut path names another file
  if (!folder_safe(held, path, fd)) return false;
  HeldFile* slot = nullptr;
  for (HeldFile& f : held.files) {
    // The file of an hour past gives way to its successor: the descriptors
    // held stay as many at any hour.
    if (f.fd >= 0 && same_kind(f.path, path)) close_held(f);
    if (f.fd < 0 && slot == nullptr) slot = &f;
  }
  if (slot == nullptr) {
    slot = &held.files[held.next_evicted];
    held.next_evicted = (held.next_evicted + 1) % kHeldFilesMax;
    close_held(*slot);
  }
  str_copy(slot->path, path);
  slot->fd = fd;
  return true;
}

void release_held(HeldFiles& held) {
  for (HeldFile& f : held.files) close_held(f);
  held.next_evicted = 0;
  held.checked_dir[0] = '\0';
  held.owner = std::thread::id();
}

}  // namespace tenvarix::common
