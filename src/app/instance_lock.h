// One instance per executable path. The lock is a file named after the path
// (every "/" and "\" turned into "|") in /run/lock, or /tmp when that cannot
// be used, held with flock for the life of the process: the kernel releases it
// when the process dies, so a crash never leaves a stale lock, and a file
// lock holds across network namespaces.
#pragma once

#include <cstddef>

namespace tenvarix::app {

// Room for the name of an executable path of at most 258 characters.
constexpr size_t kLockNameSize = 260;
// A file name holds at most 255 bytes (NAME_MAX); a longer lock name keeps
// its head and ends in "~" and 16 hex digits of a hash of the whole name.
constexpr size_t kLockFileNameMax = 255;
constexpr int kAlreadyRunningExitCode = 183;

enum class InstanceLockStatus { kAcquired, kAlreadyRunning, kCreateFailed };

struct InstanceLock {
  InstanceLockStatus status = InstanceLockStatus::kCreateFailed;
  int fd = -1;  // open while the lock is held; never closed by the program
};

// The lock name of an executable path, cut to size - 1.
char* instance_lock_name(const char* exe_path, char* dest, size_t size);
// The file name of a lock name: the name itself, or its cut form above.
char* instance_lock_file_name(const char* lock_name, char* dest, size_t size);

// Takes the lock in the first of `dirs` where its file can be opened.
// kCreateFailed when it can be opened in none of them.
[[nodiscard]] InstanceLock instance_lock_acquire(const char* exe_path, const char* const* dirs, int dir_count);
// The same in /run/lock, then /tmp.
[[nodiscard]] InstanceLock instance_lock_acquire(const char* exe_path);

}  // namespace tenvarix::app
