// The spool of CDR lines on their way to the database: "cdrdb.spool" beside
// the executable, one entry per CDR line, appended whole; and
// "cdrdb.spool.sent", the offset up to which the database has committed the
// entries, replaced atomically after each commit.
//
// A crash between a database commit and the offset's replacement leaves
// entries that are sent again; the inserts skip rows they already hold, so
// nothing is doubled. The spool is emptied only once every entry is
// committed, and the offset is set to 0 before the spool is cut, so a crash
// between the two sends old entries again rather than skipping new ones.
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
// A CDR line (at most 1023 characters), the own address (at most 255) and
// three numbers with their tabs.
constexpr size_t kSpoolEntrySize = 1400;

// One entry: "seq TAB written_ms TAB instance_ip TAB line LF". The line is
// the CDR line as written to the hourly file; seq is the record's sequence
// number, which the line does not carry.
struct SpoolEntry {
  int32_t seq = 0;
  int64_t written_ms = 0;  // wall clock of the file write, ms since 1970 UTC
  std::string_view instance_ip;
  std::string_view line;
};

// Formats the entry with its LF into out (kSpoolEntrySize, cut beyond);
// returns its length.
size_t format_spool_entry(char* out, int32_t seq, int64_t written_ms, const char* instance_ip, const char* line);
// Reads an entry without its LF; views into text. False when malformed.
[[nodiscard]] bool parse_spool_entry(std::string_view text, SpoolEntry& entry);

struct Spool {
  char dir[common::kPathMax] = {};
  char path[common::kPathMax] = {};
  char sent_path[common::kPathMax] = {};
  // The lock of every change of the spool's length: appends from the CDR
  // thread, the cut by the sender.
  common::FileAppender appender;
};

// The spool beside the executable.
void spool_bind(Spool& spool, const char* exe_dir);
// Appends one formatted entry whole; false when it could not be written.
[[nodiscard]] bool spool_append(Spool& spool, const char* entry);

// At the sender's start: cuts an entry that a crash left without its LF and
// returns the committed offset; an offset the spool does not bear out (past
// its end, or not after an LF) counts as 0, so entries are sent again
// rather than skipped.
int64_t spool_recover(Spool& spool);
// Entries waiting from offset on.
int64_t spool_count_entries(const Spool& spool, int64_t offset);

struct SpoolBatch {
  std::string text;  // whole entries, LF included
  std::vector<std::string_view> entries;  // into text, without their LF
  int64_t end = 0;   // the offset after the last entry
};
// Reads at most max_entries whole entries from offset on. False when the
// spool cannot be read; an empty batch when nothing waits.
[[nodiscard]] bool spool_read(const Spool& spool, int64_t offset, size_t max_entries, SpoolBatch& batch);

// Replaces the committed offset; false when it could not be made durable.
[[nodiscard]] bool spool_commit(const Spool& spool, int64_t offset);
// When nothing was appended after offset: offset 0 committed, spool cut to
// nothing, true. Otherwise false and offset unchanged.
[[nodiscard]] bool spool_cut_if_sent(Spool& spool, int64_t& offset);

}  // namespace tenvarix::cdrdb
