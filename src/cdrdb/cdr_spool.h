// The spool of CDR lines that earlier versions kept on their way to the
// database: "cdrdb.spool" beside the executable, one entry per CDR line, and
// "cdrdb.spool.sent", the offset up to which the database has committed the
// entries. The export now reads the hourly files themselves; what an earlier
// version left in its spool is sent once, at the first start, and the spool
// is then removed.
//
// A crash between a database commit and the offset's replacement leaves
// entries that are sent again; the inserts skip rows they already hold, so
// nothing is doubled. The offset is set to 0 before the spool is cut, so a
// crash between the two sends old entries again rather than skipping any.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/app_paths.h"
#include "common/file_appender.h"

namespace tenvarix::cdrdb {

constexpr char kSpoolName[] = "cdrdb.spool";
constexpr char kSentName[] = "cdrdb.spool.sent";
// One entry: "seq TAB written_ms TAB instance_ip TAB line LF". The line is
// the CDR line as written to the hourly file; seq is the record's sequence
// number, which the line does not carry.
struct SpoolEntry {
  int32_t seq = 0;
  int64_t written_ms = 0;  // wall clock of the file write, ms since 1970 UTC
  std::string_view instance_ip;
  std::string_view line;
};

// Reads an entry without its LF; views into text. False when malformed.
[[nodiscard]] bool parse_spool_entry(std::string_view text, SpoolEntry& entry);

struct Spool {
  char dir[common::kPathMax] = {};
  char path[common::kPathMax] = {};
  char sent_path[common::kPathMax] = {};
  // The lock of every change of the spool's length.
  common::FileAppender appender;
};

// The spool beside the executable.
void spool_bind(Spool& spool, const char* exe_dir);
// At the sender's start: cuts an entry that a crash left without its LF and
// returns the committed offset; an offset the spool does not bear out (past
// its end, or not after an LF) counts as 0, so entries are sent again
// rather than skipped.
int64_t spool_recover(Spool& spool);
// Entries waiting from offset on.
int64_t spool_count_entries(const Spool& spool, int64_t offset);

struct SpoolBatch {
  std::string text;                       // whole entries, LF included
  std::vector<std::string_view> entries;  // into text, without their LF
  int64_t end = 0;                        // the offset after the last entry
};
// Reads at most max_entries whole entries from offset on. False when the
// spool cannot be read; an empty batch when nothing waits.
[[nodiscard]] bool spool_read(const Spool& spool, int64_t offset, size_t max_entries, SpoolBatch& batch);

// Replaces the committed offset; false when it could not be made durable.
[[nodiscard]] bool spool_commit(const Spool& spool, int64_t offset);
// When nothing was appended after offset: offset 0 committed, spool cut to
// nothing, true. Otherwise false and offset unchanged.
[[nodiscard]] bool spool_cut_if_sent(Spool& spool, int64_t& offset);
// Once it is cut: the spool and its offset file removed, true when both are
// gone.
bool spool_remove(const Spool& spool);

}  // namespace tenvarix::cdrdb
