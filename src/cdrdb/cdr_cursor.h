// Where the export stands in the hourly CDR files, the record of truth: for
// each file of the cdr folder, the offset after the last of its lines that
// the database has committed. It is kept in "cdrdb.cursor" beside the
// executable, replaced whole as the settings are (a temporary file flushed to
// disk and renamed over it), so that the file always holds one whole cursor.
//
// The order of the export is: insert a batch of lines, commit, then store the
// cursor. A crash between the commit and the store sends that batch again;
// every row carries its file and offset under a unique key, so the second
// insert of a line adds nothing. Nothing is ever skipped: a cursor the files
// do not bear out (an offset inside a line or past a file's end) moves back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tenvarix::cdrdb {

constexpr char kCursorName[] = "cdrdb.cursor";
// Files exported whole are folded into CdrCursor::done once this many newer
// files follow them, so that the cursor stays a few lines long for years.
constexpr size_t kCursorKeepFiles = 48;

struct CursorFile {
  std::string name;    // "2027_0103_0900.cdr", inside the cdr folder
  int64_t offset = 0;  // after the last committed line (0 or after an LF)
};

struct CdrCursor {
  // Every file whose name sorts at or before this one was exported whole;
  // "" when none was folded yet.
  std::string done;
  std::vector<CursorFile> files;  // sorted by name, each after `done`
};

// Whether a name is an hourly CDR file's: "%04d_%02d%02d_%02d00.cdr".
[[nodiscard]] bool is_cdr_file_name(std::string_view name);
// The hourly CDR files of the folder, sorted (which is their time order).
std::vector<std::string> cdr_file_names(const char* cdr_dir);

// The cursor's text: "done<TAB>name" and "file<TAB>name<TAB>offset" lines.
std::string cursor_text(const CdrCursor& cursor);
// False for a text that is not a cursor's (then `cursor` is empty).
[[nodiscard]] bool cursor_parse(std::string_view text, CdrCursor& cursor);

enum class CursorLoad { kRead, kMissing, kDamaged };
CursorLoad cursor_load(const char* path, CdrCursor& cursor);
// False when the cursor could not be made durable; the old one then stays.
[[nodiscard]] bool cursor_store(const char* path, const CdrCursor& cursor);

// The cursor made to agree with the folder: files that are gone are dropped,
// files it does not name yet start at 0 (new since the last look), and an
// offset the file does not bear out moves back to a line's start (past the
// end: 0). Returns how many offsets moved back.
int cursor_align(CdrCursor& cursor, const char* cdr_dir);
// The first cursor of an export with no cursor file: every file of the
// folder counts as exported up to its last whole line, so that the history
// from before the export is not sent.
CdrCursor cursor_at_ends(const char* cdr_dir);
// Folds files exported whole into `done` while kCursorKeepFiles newer files
// follow them. `sizes` are the files' whole-line ends, in the cursor's order.
void cursor_fold(CdrCursor& cursor, const std::vector<int64_t>& whole_ends);

// The offset after the last LF in the first `size` bytes of the file; 0 when
// it has none or cannot be read.
int64_t whole_end(const char* path, int64_t size);
// Counts the LFs of the file in [from, to).
int64_t count_lines(const char* path, int64_t from, int64_t to);

struct FileLines {
  std::string text;                     // whole lines, CR LF included
  std::vector<std::string_view> lines;  // into text, without CR LF
  std::vector<int64_t> offsets;         // each line's offset in the file
  int64_t end = 0;                      // after the last line read
};
// Reads at most max_lines whole lines of the file from offset on. False when
// the file cannot be read.
[[nodiscard]] bool read_file_lines(const char* path, int64_t offset, size_t max_lines, FileLines& out);

}  // namespace tenvarix::cdrdb
