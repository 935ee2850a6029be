#include "common/ini_temp_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/app_paths.h"

namespace tenvarix::common {
namespace {

constexpr char kTempMark[] = ".tmp-";
constexpr size_t kTempMarkLength = sizeof kTempMark - 1;
constexpr size_t kRandomLength = 6;  // mkstemp's "XXXXXX"

bool is_mkstemp_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// "<target_name>.tmp-" and exactly six of mkstemp's letters and digits.
bool is_temp_name_of(std::string_view target_name, std::string_view name) {
  // The exact length comes first, so the substr calls below stay in range: for "a.ini" only names
  // of 5 + 5 + 6 = 16 characters go on.
  if (name.size() != target_name.size() + kTempMarkLength + kRandomLength) return false;
  if (name.substr(0, target_name.size()) != target_name) return false;
  if (name.substr(target_name.size(), kTempMarkLength) != kTempMark) return false;
  for (char c : name.substr(target_name.size() + kTempMarkLength)) {
    if (!is_mkstemp_letter(c)) return false;
  }
  return true;
}

}  // namespace

int ini_temp_create(const char* target, char* name, size_t size) {
  const int n = snprintf(name, size, "%s%sXXXXXX", target, kTempMark);
  // snprintf returns the length it needed, so a cut-off name is caught before mkostemp sees it.
  if (n < 0 || static_cast<size_t>(n) >= size) return -1;
  return mkostemp(name, O_CLOEXEC);
}

void ini_temp_remove_stale(const char* target) {
  char dir[kPathMax];
  snprintf(dir, sizeof dir, "%s", target);
  char* slash = strrchr(dir, '/');
  const char* target_name = target;
  if (slash == nullptr) {
    snprintf(dir, sizeof dir, ".");
  } else {
    target_name = target + (slash - dir) + 1;
    slash[slash == dir ? 1 : 0] = '\0';
  }
  DIR* folder = opendir(dir);
  if (folder == nullptr) return;
  while (const dirent* entry = readdir(folder)) {
    if (!is_temp_name_of(target_name, entry->d_name)) continue;
    struct stat st {};
    if (fstatat(dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    unlinkat(dirfd(folder), entry->d_name, 0);
  }
  closedir(folder);
}

}  // namespace tenvarix::common
