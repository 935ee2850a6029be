#include "common/held_files.h"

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

}  // namespace

bool held_by_this_thread(const HeldFiles& held) { return held.owner == std::this_thread::get_id(); }

int held_fd(const HeldFiles& held, const char* path) {
  if (!held_by_this_thread(held)) return -1;
  for (const HeldFile& f : held.files) {
    if (f.fd >= 0 && strcmp(f.path, path) == 0) return f.fd;
  }
  return -1;
}

bool hold_if_safe(HeldFiles& held, const char* path, int fd) {
  if (!held_by_this_thread(held)) return false;
  for (HeldFile& f : held.files) {
    if (f.fd >= 0) continue;
    if (!failures_show_at_write(fd)) return false;
    if (str_copy_len(f.path, sizeof f.path, path) != strlen(path)) return false;  // a cut path names another file
    f.fd = fd;
    return true;
  }
  return false;
}

void release_held(HeldFiles& held) {
  for (HeldFile& f : held.files) {
    // Only files whose failures showed at the write are held: the close has
    // nothing left to report.
    if (f.fd >= 0) close(f.fd);
    f.fd = -1;
    f.path[0] = '\0';
  }
  held.owner = std::thread::id();
}

}  // namespace tenvarix::common
