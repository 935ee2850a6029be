/*
 * Maps the argument vector to one of four outcomes and supplies the texts that main prints for
 * them; nothing here prints or exits.
 */
#include "app/command_line.h"

#include <cstdio>
#include <cstring>

#include "app/window_title.h"

namespace tenvarix::app {

CommandLine parse_command_line(int argc, const char* const* argv) {
  if (argc <= 1) return CommandLine::kRun;
  // A second word is refused whatever it says: "--help --version" gives argc 3.
  if (argc > 2 || argv[1] == nullptr) return CommandLine::kUsageError;
  if (strcmp(argv[1], "--help") == 0) return CommandLine::kHelp;
  if (strcmp(argv[1], "--version") == 0) return CommandLine::kVersion;
  return CommandLine::kUsageError;
}

const char* version_line() {
  static char line[32];  // "Tenvarix <version>" and room to spare
  // An empty first byte means not yet filled, so later calls reuse the text.
  if (line[0] == '\0') snprintf(line, sizeof line, "%s %s", kProductName, kVersionText);
  return line;
}

const char* usage_text() {
  return "Usage: tenvarix [--help | --version]\n"
         "Runs the SIP server. Settings are read from the INI file beside the\n"
         "executable (its path with the extension \".ini\"); the cdr, log and sip\n"
         "directories are created beside it.\n";
}

}  // namespace tenvarix::app
