// A bounded writer that appends pieces of text into a caller's buffer.
//
// The buffer always stays NUL-terminated. A piece that does not fit is cut at
// the last byte before the NUL and the writer remembers the overflow, so that
// callers that must not emit a cut message can refuse the whole result.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace tenvarix::sipmsg {

class TextWriter {
 public:
  // out may be nullptr or size 0: then nothing is ever written and any
  // non-empty append counts as an overflow.
  TextWriter(char* out, size_t size) : out_(out), size_(out != nullptr ? size : 0) {
    if (size_ > 0) out_[0] = '\0';
  }

  void append(std::string_view text) {
    if (text.empty()) return;
    const size_t room = size_ > len_ ? size_ - 1 - len_ : 0;
    size_t n = text.size();
    if (n > room) {
      n = room;
      overflow_ = true;
    }
    if (n > 0) {
      std::memcpy(out_ + len_, text.data(), n);
      len_ += n;
      out_[len_] = '\0';
    }
  }
  void append(char c) { append(std::string_view(&c, 1)); }

  // Empties the buffer; the overflow flag stays.
  void clear() {
    len_ = 0;
    if (size_ > 0) out_[0] = '\0';
  }

  bool overflow() const { return overflow_; }
  size_t length() const { return len_; }
  // Position of the NUL (out itself for a zero-size writer).
  char* end() const { return out_ + len_; }

 private:
  char* out_;
  size_t size_;
  size_t len_ = 0;
  bool overflow_ = false;
};

// Writes `text` with `span` (a view into it) replaced by `with` into out
// (capacity size). A cut message would be malformed: 0 with out emptied when
// span does not lie in text or the result does not fit; else the length.
inline size_t replace_span(char* out, size_t size, std::string_view text, std::string_view span,
                           std::string_view with) {
  TextWriter writer(out, size);
  if (span.data() < text.data() || span.data() + span.size() > text.data() + text.size()) return 0;
  const size_t at = static_cast<size_t>(span.data() - text.data());
  writer.append(text.substr(0, at));
  writer.append(with);
  writer.append(text.substr(at + span.size()));
  if (writer.overflow()) {
    writer.clear();
    return 0;
  }
  return writer.length();
}

// The text from begin up to, not including, end.
inline std::string_view text_between(const char* begin, const char* end) {
  return std::string_view(begin, static_cast<size_t>(end - begin));
}

}  // namespace tenvarix::sipmsg
