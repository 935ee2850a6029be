/*
 * Splits a CDR line at its separators and sorts the values into a row without copying them. The
 * first two parts must be the device id and the channel; later ones may come in any order or be
 * absent. A separate step makes a text fit for a UTF-8 database.
 */
#include "cdrdb/cdr_row.h"

#include <charconv>

namespace tenvarix::cdrdb {
namespace {

constexpr std::string_view kSeparator = "; ";

// The whole text must be the number: empty text, trailing characters or an overflow give false.
template <typename Int>
bool read_number(std::string_view text, Int& value, int base = 10) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value, base);
  return result.ec == std::errc() && result.ptr == end;
}

// "+%d" of the line: a plus sign, then a signed decimal ("+-5").
bool read_offset(std::string_view text, int32_t& value) {
  // The plus is taken off first because from_chars does not accept one: "+12" gives 12 and "+-5"
  // gives -5.
  return text.size() >= 2 && text[0] == '+' && read_number(text.substr(1), value);
}

// "%08x(date time)": the hexadecimal digits before the bracket.
bool read_start(std::string_view text, uint32_t& value) {
  return read_number(text.substr(0, text.find('(')), value, 16);
}

// An unknown key is ignored, and of a repeated key the last value stays.
void take_part(CdrRow& row, std::string_view key, std::string_view value) {
  if (key == "cimi") row.cimi = value;
  if (key == "dir") row.direction = value;
  if (key == "iname") row.iname = value;
  if (key == "iurl") row.iurl = value;
  if (key == "omob") row.omob = value;
  if (key == "ourl") row.ourl = value;
  if (key == "imob") row.imob = value;
  if (key == "state") row.state = value;
  if (key == "tStart") (void)read_start(value, row.start_tsec);
  if (key == "tAnswer") row.has_answer = read_offset(value, row.answer_after);
  if (key == "tEnd") row.has_end = read_offset(value, row.end_after);
}

bool valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t follow = 0;
    uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      follow = 1;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      follow = 2;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      follow = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    // A text that ends inside a character is refused here, before its missing bytes are read.
    if (i + follow >= text.size()) return false;
    for (size_t k = 1; k <= follow; ++k) {
      const unsigned char f = static_cast<unsigned char>(text[i + k]);
      if ((f & 0xC0) != 0x80) return false;
      code = (code << 6) | (f & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    // The bytes C3 A9 give 3 * 64 + 41 = E9, at least the 80 that two bytes need; C0 80 gives 0
    // and is refused.
    if (code < kLeast[follow] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
    i += follow + 1;
  }
  return true;
}

}  // namespace

bool cdr_row_from_line(std::string_view line, CdrRow& row) {
  row = CdrRow{};
  size_t at = 0;
  bool first = true;
  bool has_channel = false;
  // In "id=5; ch=3" the parts start at 0 and 6; the next start, 12, is past the length of 10 and
  // ends the loop. An empty line still makes one pass and fails on its key.
  while (at <= line.size()) {
    size_t end = line.find(kSeparator, at);
    if (end == std::string_view::npos) end = line.size();
    const std::string_view part = line.substr(at, end - at);
    const size_t equals = part.find('=');
    const std::string_view key = part.substr(0, equals);
    // Split at the first "=", so a value may hold more of them.
    const std::string_view value = equals == std::string_view::npos ? std::string_view{} : part.substr(equals + 1);
    if (first) {
      if (key != "id" || equals == std::string_view::npos) return false;
      row.device_id = value;
      first = false;
    } else if (!has_channel) {
      if (key != "ch" || !read_number(value, row.channel)) return false;
      has_channel = true;
    } else {
      take_part(row, key, value);
    }
    at = end + kSeparator.size();
  }
  return has_channel;
}

std::string database_text(std::string_view text) {
  if (valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() * 2);
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      // Latin-1 codes equal the Unicode ones, so E9 becomes C3 A9. No byte takes more than two,
      // which is what the reserve counts on.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace tenvarix::cdrdb
