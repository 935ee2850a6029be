// The product's names and the main window's title.
#pragma once

#include <cstddef>

#include "common/version.h"

namespace tenvarix::app {

constexpr const char* kProductName = "Tenvarix";  // also the window class name
constexpr const char* kVersionText = common::kProgramVersion;
constexpr size_t kTitleSize = 100;  // the title holds at most 99 characters

// "Tenvarix v<version> - (<build date>, <build time>)", cut to kTitleSize - 1.
// The text lives as long as the process.
const char* window_title();

// Title of the given build date and time into dest of kTitleSize bytes.
char* format_window_title(char* dest, const char* build_date, const char* build_time);

}  // namespace tenvarix::app
