#include "common/app_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tenvarix::common {
namespace {

// The executable's path holds at most 258 characters, so that the ".ini"
// beside it and the subdirectories still fit kPathMax.
constexpr size_t kExePathMax = 258;

AppPaths g_paths{};

// Copies at most size - 1 characters and terminates; returns the length.
size_t copy_cut(char* dest, size_t size, const char* src) {
  size_t n = strnlen(src, size - 1);
  memcpy(dest, src, n);
  dest[n] = '\0';
  return n;
}

void append_cut(char* dest, size_t size, const char* src) {
  const size_t used = strnlen(dest, size - 1);
  copy_cut(dest + used, size - used, src);
}

// mkdir -p; each component may already exist.
void make_directories(const char* path) {
  char partial[kPathMax];
  copy_cut(partial, sizeof partial, path);
  for (char* p = partial + 1; *p != '\0'; ++p) {
    if (*p != '/') continue;
    *p = '\0';
    mkdir(partial, 0755);
    *p = '/';
  }
  mkdir(partial, 0755);
}

// Only the file name's extension counts: "/opt/a.b/tenvarix" has none. A name
// that begins with its only dot (".tenvarix") has none either.
void make_ini_path(const char* exe_path, char* ini_path) {
  copy_cut(ini_path, kPathMax, exe_path);
  const char* slash = strrchr(ini_path, '/');
  char* name = slash != nullptr ? ini_path + (slash - ini_path) + 1 : ini_path;
  char* dot = strrchr(name, '.');
  if (dot != nullptr && dot != name) *dot = '\0';
  append_cut(ini_path, kPathMax, ".ini");
}

void make_exe_dir(const char* exe_path, char* exe_dir) {
  const char* slash = strrchr(exe_path, '/');
  if (slash == nullptr) {
    copy_cut(exe_dir, kPathMax, "./");
    return;
  }
  const size_t n = static_cast<size_t>(slash - exe_path) + 1;
  copy_cut(exe_dir, n + 1 < kPathMax ? n + 1 : kPathMax, exe_path);
}

void make_subdirectory(const char* exe_dir, const char* name, char* dest) {
  path_join(dest, kPathMax, exe_dir, name);
  make_directories(dest);
}

}  // namespace

void app_paths_init(const char* exe_path) {
  AppPaths paths{};
  copy_cut(paths.exe_path, kExePathMax + 1, exe_path != nullptr ? exe_path : "");
  make_ini_path(paths.exe_path, paths.ini_path);
  make_exe_dir(paths.exe_path, paths.exe_dir);
  make_subdirectory(paths.exe_dir, "cdr", paths.cdr_dir);
  make_subdirectory(paths.exe_dir, "sip", paths.sip_dir);
  make_subdirectory(paths.exe_dir, "log", paths.log_dir);
  g_paths = paths;
}

void app_paths_init_from_self() {
  char exe[kPathMax];
  const ssize_t n = readlink("/proc/self/exe", exe, kExePathMax);
  exe[n > 0 ? n : 0] = '\0';
  app_paths_init(exe);
}

const AppPaths& app_paths() { return g_paths; }

char* path_join(char* dest, size_t size, const char* dir, const char* name) {
  if (size == 0) return dest;
  const size_t n = copy_cut(dest, size, dir);
  if (n > 0 && dest[n - 1] != '/' && dest[n - 1] != '\\') append_cut(dest, size, "/");
  if (n > 0 && (name[0] == '/' || name[0] == '\\')) ++name;
  append_cut(dest, size, name);
  return dest;
}

}  // namespace tenvarix::common
