#include "cdr/cdr_report.h"

#include <cstring>

#include "sipmsg/header_values.h"

namespace tenvarix::cdr {
namespace {

// The wire keeps text values in a 255-character scratch area before they are
// cut to their member; cutting the prefix directly gives the same text.
template <size_t N>
bool read_text(char (&member)[N], const char* body, const char* key) {
  char value[N];
  if (sipmsg::key_value(value, N, body, key) == nullptr) return false;
  std::memcpy(member, value, N);
  return true;
}

}  // namespace

bool cdr_read_key_fields(const char* body, CdrReport& report) {
  report = CdrReport{};
  if (!read_text(report.id, body, "id=")) return false;
  const char* end = nullptr;
  report.ch = sipmsg::key_value_int(&end, body, "ch=");
  if (end == nullptr) return false;
  report.seq = sipmsg::key_value_int(&end, body, "seq=");
  if (end == nullptr) return false;
  report.tsec = sipmsg::key_value_hex(&end, body, "tsec=");
  return end != nullptr;
}

void cdr_read_detail_fields(const char* body, CdrReport& report) {
  const char* end = nullptr;
  const int32_t try_count = sipmsg::key_value_int(&end, body, "try=");
  if (end != nullptr) report.try_count = try_count;
  read_text(report.state, body, "state=");
  read_text(report.cimi, body, "cimi=");
  read_text(report.omob, body, "omob=");
  read_text(report.imob, body, "imob=");
  read_text(report.iname, body, "iname=");
  read_text(report.iurl, body, "iurl=");
  read_text(report.ourl, body, "ourl=");
}

}  // namespace tenvarix::cdr
