/*
 * Turns an executable path into a lock file name, opens that file in the first directory that
 * allows it and takes an exclusive flock on it. The name is made in two steps: path to lock name,
 * then lock name to file name. The descriptor left open in the result is what holds the lock, so
 * closing it would let a second instance in.
 */
#include "app/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/app_paths.h"

namespace tenvarix::app {
namespace {

constexpr size_t kHashSuffixLength = 17;  // "~" and 16 hex digits

uint64_t fnv1a_64(const char* text) {
  uint64_t hash = 14695981039346656037ULL;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p) {
    hash ^= *p;
    hash *= 1099511628211ULL;
  }
  return hash;
}

// O_NOFOLLOW: /tmp and /run/lock are writable by everyone, so a planted link
// must not make us create or open some other file. Read-only is enough for
// flock, and a file created by someone else's instance can still be opened.
int open_lock_file(const char* dir, const char* file_name) {
  char path[common::kPathMax + kLockFileNameMax + 2];
  common::path_join(path, sizeof path, dir, file_name);
  int fd;
  do {
    // Without O_CLOEXEC a program executed from this process would inherit the descriptor and
    // could keep the lock after this process has ended.
    fd = open(path, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

char* instance_lock_name(const char* exe_path, char* dest, size_t size) {
  if (size == 0) return dest;
  size_t n = 0;
  for (; exe_path != nullptr && exe_path[n] != '\0' && n + 1 < size; ++n) {
    const char c = exe_path[n];
    dest[n] = (c == '/' || c == '\\') ? '|' : c;
  }
  dest[n] = '\0';
  return dest;
}

char* instance_lock_file_name(const char* lock_name, char* dest, size_t size) {
  if (size == 0) return dest;
  const size_t length = strlen(lock_name);
  if (length <= kLockFileNameMax) {
    snprintf(dest, size, "%s", lock_name);
    return dest;
  }
  // 255 - 17 = 238: a 259-character name keeps its first 238 characters, and "~" with 16 digits
  // brings it back to 255. Hashing the whole name keeps apart paths that differ only behind the
  // cut.
  const int head = static_cast<int>(kLockFileNameMax - kHashSuffixLength);
  snprintf(dest, size, "%.*s~%016" PRIx64, head, lock_name, fnv1a_64(lock_name));
  return dest;
}

InstanceLock instance_lock_acquire(const char* exe_path, const char* const* dirs, int dir_count) {
  char name[kLockNameSize];
  char file_name[kLockFileNameMax + 1];
  instance_lock_file_name(instance_lock_name(exe_path, name, sizeof name), file_name, sizeof file_name);
  InstanceLock lock;
  // Only a failed open moves on to the next directory. A lock that is already held does not, or a
  // second instance could run from the fallback.
  for (int i = 0; i < dir_count && lock.fd < 0; ++i) lock.fd = open_lock_file(dirs[i], file_name);
  if (lock.fd < 0) return lock;
  int rc;
  do {
    rc = flock(lock.fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    lock.status = InstanceLockStatus::kAcquired;
    return lock;
  }
  // errno is read before close, which may overwrite it.
  lock.status = errno == EWOULDBLOCK ? InstanceLockStatus::kAlreadyRunning : InstanceLockStatus::kCreateFailed;
  close(lock.fd);
  lock.fd = -1;
  return lock;
}

InstanceLock instance_lock_acquire(const char* exe_path) {
  static const char* const kDirs[] = {"/run/lock", "/tmp"};
  return instance_lock_acquire(exe_path, kDirs, 2);
}

}  // namespace tenvarix::app
