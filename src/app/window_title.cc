/*
 * Formats the window title from product name, version and build stamp, and keeps one copy.
 */
#include "app/window_title.h"

#include <cstdio>

namespace tenvarix::app {

char* format_window_title(char* dest, const char* build_date, const char* build_time) {
  // snprintf cuts at kTitleSize - 1 and always terminates.
  snprintf(dest, kTitleSize, "%s v%s - (%s, %s)", kProductName, kVersionText, build_date, build_time);
  return dest;
}

const char* window_title() {
  static char title[kTitleSize];
  // An empty first character means not built yet; later calls reuse the text.
  if (title[0] == '\0') format_window_title(title, __DATE__, __TIME__);
  return title;
}

}  // namespace tenvarix::app
