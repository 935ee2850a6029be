// The program's directory layout: INI file, cdr/, log/ and sip/ beside the
// executable. The program itself always derives it from /proc/self/exe; tests
// pass the path of an executable inside a temporary directory.
#pragma once

#include <cstddef>

namespace tenvarix::common {

constexpr size_t kPathMax = 260;  // each path holds at most 259 characters

struct AppPaths {
  char exe_path[kPathMax];
  char exe_dir[kPathMax];   // ends in "/"
  char ini_path[kPathMax];  // exe_path with its extension replaced by ".ini"
  char cdr_dir[kPathMax];   // no trailing "/"
  char log_dir[kPathMax];
  char sip_dir[kPathMax];
};

// Computes the layout for the given executable path and creates cdr/, sip/ and
// log/ with their parents. Failures to create are not reported.
void app_paths_init(const char* exe_path);
// app_paths_init of the running executable.
void app_paths_init_from_self();
const AppPaths& app_paths();

// Joins dir and name with "/" unless dir ends in "/" or "\\"; a leading "/" or
// "\\" of name is left out; an empty dir gives name unchanged. Cuts at size-1.
char* path_join(char* dest, size_t size, const char* dir, const char* name);

}  // namespace tenvarix::common
