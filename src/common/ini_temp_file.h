// The settings write-back's temporary file, made beside the INI file it
// replaces and renamed over it. Its name, "<INI file>.tmp-" and mkstemp's six
// letters or digits, is one that no operator's copy of the file is likely to
// bear, so that a file left behind by a kill between the creation and the
// rename can be told apart from everything else in the folder and removed.
#pragma once

#include <cstddef>

namespace tenvarix::common {

// Creates the temporary file for `target` with mode 0600 and opens it for
// writing; `name` (of `size` bytes) receives its path. Returns the descriptor,
// or -1 when the name does not fit or the file cannot be created.
[[nodiscard]] int ini_temp_create(const char* target, char* name, size_t size);

// Removes the regular files beside `target` that ini_temp_create names for
// it; anything else, links and folders of that name included, stays. Call it
// only while no write-back to `target` can be under way.
void ini_temp_remove_stale(const char* target);

}  // namespace tenvarix::common
