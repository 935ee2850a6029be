// The files an appender keeps open through one turn of the thread that
// holds it, so that a burst of lines into the same hourly file costs one
// open and one close instead of one of each per line.
//
// A file is held only where the file system reports every failed write at
// the write itself (a local disk, tmpfs): there a close can report nothing
// that the write did not, so a line's fate is known as early as when each
// line closes its file. On a network file system a write may fail only at
// the close, so there each line still opens and closes its file.
#pragma once

#include <thread>

#include "common/app_paths.h"

namespace tenvarix::common {

constexpr int kHeldFilesMax = 4;  // the .cdr and .raw files, and both again across an hour's turn

struct HeldFile {
  char path[kPathMax] = {};
  int fd = -1;
};

// Under the lock of the appender that owns it.
struct HeldFiles {
  std::thread::id owner;  // the thread holding; the default id: none holds
  HeldFile files[kHeldFilesMax];
};

// Whether the calling thread holds `held`.
bool held_by_this_thread(const HeldFiles& held);
// The descriptor held for path, or -1.
int held_fd(const HeldFiles& held, const char* path);
// Keeps fd open for path when the calling thread holds `held`, a slot is
// free and the file's system reports failed writes at the write. True when
// kept: the caller must then not close fd.
bool hold_if_safe(HeldFiles& held, const char* path, int fd);
// Closes every held file and ends the hold.
void release_held(HeldFiles& held);

}  // namespace tenvarix::common
