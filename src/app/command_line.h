// The only words the command line takes: settings come from the INI file
// beside the executable alone, never from arguments or the environment.
#pragma once

namespace tenvarix::app {

enum class CommandLine { kRun, kHelp, kVersion, kUsageError };

constexpr int kUsageExitCode = 2;

CommandLine parse_command_line(int argc, const char* const* argv);
// "Tenvarix <version>"
const char* version_line();
// The usage text, ending in a line break.
const char* usage_text();

}  // namespace tenvarix::app
