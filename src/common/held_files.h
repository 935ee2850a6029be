// The files an appender keeps open while the thread that holds it runs (the
// CDR collector holds its hourly files from its start to its stop), so that
// a line into the hour's file costs a write, not an open and a close.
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
  int next_evicted = 0;  // the slot that gives way when all are taken
  // The folder whose file system was last asked, and its answer: the hourly
  // files all lie in one folder, which is asked once, not at every open.
  char checked_dir[kPathMax] = {};
  bool checked_safe = false;
};

// Whether the calling thread holds `held`.
bool held_by_this_thread(const HeldFiles& held);
// The descriptor held for path, or -1. A held file that has been removed
// from its folder meanwhile is closed and -1 returned, so that the next line
// creates the file again instead of going to one nobody can read.
int held_fd(HeldFiles& held, const char* path);
// Keeps fd open for path when the calling thread holds `held` and the file's
// system reports failed writes at the write. A held file of the same folder
// and extension (the file of an hour past) is closed for it; when every slot
// is taken all the same, the longest held file is. True when kept: the caller must then
// not close fd.
bool hold_if_safe(HeldFiles& held, const char* path, int fd);
// Closes every held file and ends the hold.
void release_held(HeldFiles& held);

}  // namespace tenvarix::common
