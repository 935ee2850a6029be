#include "console/cdr_line_fields.h"

#include <charconv>

namespace tenvarix::console {
namespace {

// The parts after "id=" in the order they are written; each is optional but
// "ch", and none comes twice.
// "dir" comes twice: before the LAN side's parts of an L2M call and before
// the mobile side's of an M2L call.
constexpr std::string_view kKeys[] = {"; ch=",   "; cimi=", "; dir=",    "; iname=",   "; iurl=", "; omob=", "; dir=",
                                      "; ourl=", "; imob=", "; tStart=", "; tAnswer=", "; tEnd=", "; state="};

std::string_view part_name(size_t part) { return kKeys[part].substr(2, kKeys[part].size() - 3); }

// Where the next written part starts: the first "; <name>=" of a part after
// `from_part`, searched from `at`. npos when none follows.
size_t next_part(std::string_view line, size_t at, size_t from_part, size_t& part) {
  size_t best = std::string_view::npos;
  for (size_t p = from_part; p < std::size(kKeys); ++p) {
    const size_t found = line.find(kKeys[p], at);
    if (found < best) {
      best = found;
      part = p;
    }
  }
  return best;
}

bool to_int(std::string_view text, int32_t& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// "+%d" of a difference (a negative one reads "+-5").
std::optional<int32_t> offset_value(std::string_view text) {
  int32_t value = 0;
  if (text.size() < 2 || text[0] != '+' || !to_int(text.substr(1), value)) return std::nullopt;
  return value;
}

// "%08x(%s)"
void read_start(std::string_view text, CdrLineFields& out) {
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + std::min<size_t>(8, text.size()), value, 16);
  if (error != std::errc() || end != text.data() + 8) return;
  out.t_start = value;
  if (text.size() > 10 && text[8] == '(' && text.back() == ')') out.t_start_text = text.substr(9, text.size() - 10);
}

bool store(CdrLineFields& out, std::string_view name, std::string_view value) {
  if (name == "ch") return to_int(value, out.ch);
  if (name == "cimi") out.cimi = value;
  if (name == "dir") out.dir = value;
  if (name == "iname") out.iname = value;
  if (name == "iurl") out.iurl = value;
  if (name == "omob") out.omob = value;
  if (name == "ourl") out.ourl = value;
  if (name == "imob") out.imob = value;
  if (name == "tStart") read_start(value, out);
  if (name == "tAnswer") out.t_answer = offset_value(value);
  if (name == "tEnd") out.t_end = offset_value(value);
  if (name == "state") out.state = value;
  return true;
}

std::string user_of(const std::string& url) {
  size_t begin = url.find("sip:");
  begin = begin == std::string::npos ? 0 : begin + 4;
  const size_t at = url.find('@', begin);
  return url.substr(begin, at == std::string::npos ? std::string::npos : at - begin);
}

}  // namespace

std::string CdrLineFields::called() const { return dir == "M2L" ? user_of(ourl) : omob; }

std::string CdrLineFields::calling() const {
  if (dir == "M2L") return imob;
  const std::string user = user_of(iurl);
  return user.empty() ? iname : user;
}

bool parse_cdr_line(std::string_view line, CdrLineFields& out) {
  out = CdrLineFields{};
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 3) != "id=") return false;
  size_t part = 0;
  size_t at = next_part(line, 3, 0, part);
  if (at == std::string_view::npos || part_name(part) != "ch") return false;
  out.id = line.substr(3, at - 3);
  while (at != std::string_view::npos) {
    const size_t value_at = at + kKeys[part].size();
    size_t next = 0;
    const size_t end = next_part(line, value_at, part + 1, next);
    const std::string_view value = line.substr(value_at, end == std::string_view::npos ? end : end - value_at);
    if (!store(out, part_name(part), value)) return false;
    at = end;
    part = next;
  }
  return true;
}

}  // namespace tenvarix::console
