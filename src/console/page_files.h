// The console page's files (index.html, console.js, console.css), built into
// the program; the views point into static storage.
#pragma once

#include <string_view>

namespace tenvarix::console {

// The file's content, or empty when there is no page file of that name.
std::string_view page_file(std::string_view name);

}  // namespace tenvarix::console
