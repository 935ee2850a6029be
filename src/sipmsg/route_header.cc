#include "sipmsg/route_header.h"

#include "sipmsg/header_list.h"
#include "sipmsg/text_writer.h"

namespace tenvarix::sipmsg {

bool has_record_route(std::string_view message) {
  return first_header_line(message, "Record-Route") != std::string_view::npos;
}

size_t add_record_route(char* out, size_t size, const char* message, std::string_view host) {
  TextWriter writer(out, size);
  if (message == nullptr || host.empty()) return 0;
  const std::string_view text(message);
  const size_t line = first_header_line(text, "Record-Route");
  if (line == std::string_view::npos) return 0;
  writer.append(text.substr(0, line));
  writer.append("\r\nRecord-Route: <sip:");
  writer.append(host);
  writer.append(";lr>");
  writer.append(text.substr(line));
  if (writer.overflow()) {
    writer.clear();
    return 0;
  }
  return writer.length();
}

std::string_view top_route(std::string_view message) { return first_header_value(message, "Route"); }

}  // namespace tenvarix::sipmsg
