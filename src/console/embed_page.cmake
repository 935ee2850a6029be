# Turns the page files into one C++ source of raw string literals, so that
# the program serves its page from its own binary.
#   cmake -DOUTPUT=<file.cc> -DFILES="<a.html;b.js;...>" -P embed_page.cmake
set(delimiter "tvxpage")
set(body "")
set(table "")
set(index 0)
foreach(file IN LISTS FILES)
  file(READ ${file} content)
  string(FIND "${content}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} contains the raw string delimiter )${delimiter}\"")
  endif()
  get_filename_component(name ${file} NAME)
  string(APPEND body "constexpr char kFile${index}[] = R\"${delimiter}(${content})${delimiter}\";\n")
  string(APPEND table "    {\"${name}\", {kFile${index}, sizeof kFile${index} - 1}},\n")
  math(EXPR index "${index} + 1")
endforeach()
set(source "// Generated from src/console/page by embed_page.cmake; do not edit.
#include \"console/page_files.h\"

namespace tenvarix::console {
namespace {

${body}
struct PageFile {
  const char* name;
  std::string_view content;
};
constexpr PageFile kPageFiles[] = {
${table}};

}  // namespace

std::string_view page_file(std::string_view name) {
  for (const PageFile& file : kPageFiles) {
    if (name == file.name) return file.content;
  }
  return {};
}

}  // namespace tenvarix::console
")
# Rewritten only when different, so that a build without page changes
# compiles nothing again.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
  if(old STREQUAL source)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${source}")
