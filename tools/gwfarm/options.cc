/*
 * Turns the command line into a FarmOptions, checking each value as it is read. parse_options
 * walks argv once and hands values to small parsers that reject malformed or out-of-range text.
 * Checks and defaults that depend on several options wait until the walk is over, so the order of
 * options does not matter. On failure opt may be partly changed and must not be used; main prints
 * the usage and exits.
 */
#include "options.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "datagram.h"

namespace gwfarm {

namespace {

// Accepts a whole decimal number up to max and leaves out alone otherwise. A null text is refused,
// so options can pass a missing value straight in.
bool parse_uint(const char* text, uint32_t max, uint32_t& out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  unsigned long v = strtoul(text, &end, 10);
  // Text left after the digits, as in "8x", is an error. A number too large for strtoul comes back
  // as ULONG_MAX, which is above each max used here.
  if (*end != '\0' || v > max) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

bool parse_silent(const char* text, SilentWindow& out) {
  unsigned dev = 0, from = 0, to = 0;
  char tail = 0;
  // The extra %c catches trailing text: "2:10:20" converts three fields, "2:10:20x" four, and only
  // exactly three pass.
  if (sscanf(text, "%u:%u:%u%c", &dev, &from, &to, &tail) != 3) return false;
  if (dev == 0 || from >= to || to > 86400) return false;
  // The limit of 86400 seconds keeps the product at 86400000 at most, well inside 32 bits.
  // "2:10:20" becomes device 2, 10000 to 20000 ms.
  out = {static_cast<int>(dev), from * 1000u, to * 1000u};
  return true;
}

bool parse_dead(const char* text, SilentWindow& out) {
  unsigned dev = 0, from = 0;
  char tail = 0;
  if (sscanf(text, "%u:%u%c", &dev, &from, &tail) != 2) return false;
  if (dev == 0 || from > 86400) return false;
  // "1:30" becomes device 1 from 30000 ms on. The end is the largest 32-bit value, and the dead
  // flag marks the entry as lasting.
  out = {static_cast<int>(dev), from * 1000u, UINT32_MAX, true};
  return true;
}

// Codes a SIP stack may send as a final answer, or 0 for none at all.
bool parse_answer(const char* text, ChannelAnswer& out) {
  unsigned ch = 0, percent = 0, code = 0;
  char tail = 0;
  if (text == nullptr || sscanf(text, "%u:%u:%u%c", &ch, &percent, &code, &tail) != 3) return false;
  // Channel numbers start at 1. Codes from 1 to 299 are refused, so a rule can make a call fail or
  // go unanswered but cannot stand for a successful answer: "3:25:486" gives a quarter of channel
  // 3's INVITEs a 486.
  if (ch == 0 || ch > 4096 || percent > 100 || (code != 0 && (code < 300 || code > 699))) return false;
  out = {static_cast<int>(ch), static_cast<int>(percent), static_cast<int>(code)};
  return true;
}

bool set_host(char* dest, const char* text, const char* name) {
  if (!is_loopback_text(text)) {
    fprintf(stderr, "gwfarm: %s %s is not a 127.x.y.z address\n", name, text);
    return false;
  }
  // A text that passed the check is at most 15 characters long, so it fits with its NUL and is
  // never cut.
  copy_cut(dest, kHostMax, text);
  return true;
}

bool parse_serve(const char* text, int& first, int& last) {
  unsigned a = 0, b = 0;
  char tail = 0;
  if (text == nullptr || sscanf(text, "%u:%u%c", &a, &b, &tail) != 2) return false;
  // first can never be 0, which main takes to mean that the whole layout is served. Equal numbers
  // are allowed and select a single device.
  if (a == 0 || b < a || b > 1024) return false;
  first = static_cast<int>(a);
  last = static_cast<int>(b);
  return true;
}

}  // namespace

// Goes to stderr for --help as well as for errors. The defaults in the text are typed by hand and
// must be kept in step with those in FarmOptions.
void print_usage() {
  fputs(
      "usage: gwfarm [options]\n"
      "  --ini PATH            take hosts, ports and numbers from a Tenvarix INI\n"
      "  --write-ini PATH      write an INI matching --devices/--channels/--base and exit\n"
      "  --devices N           devices (default 2)\n"
      "  --channels N          channels per device (default 8)\n"
      "  --base HOST           host of device 1; device k is base + k - 1 (127.0.1.1)\n"
      "  --server HOST:PORT    Tenvarix's SIP address (127.0.0.1:5060)\n"
      "  --cdr-port PORT       Tenvarix's CDR port (5020); --no-cdr sends none\n"
      "  --ring-ms MS          INVITE to 180 (0)\n"
      "  --answer-ms MS        INVITE to the final answer (0)\n"
      "  --call-ms MS          hang up (send BYE) this long after the answer (0: never)\n"
      "  --busy PERCENT        share of calls answered 486 (0)\n"
      "  --fail PERCENT        share of calls answered 503 (0)\n"
      "  --restart-ms MS       a restarted device is idle again after MS (3000)\n"
      "  --silent DEV:FROM:TO  device DEV is silent from FROM to TO seconds\n"
      "  --dead DEV:FROM       device DEV dies FROM seconds after start: silent for good\n"
      "  --answer CH:PCT:CODE  PCT%% of channel CH's INVITEs get CODE (0: no answer at all)\n"
      "  --control PORT        text commands on 127.0.0.1:PORT (see README.md)\n"
      "  --max-calls N         exit after N calls have ended (0: no limit)\n"
      "  --serve FIRST:LAST    simulate only devices FIRST..LAST (from 1) of the layout\n"
      "  --idle-sample-ms MS   sample the share of idle channels every MS; printed at exit\n"
      "  --first-device N      number device 1 as N in CDR ids and CIMIs (1)\n"
      "  --max-seconds S       exit after S seconds (600)\n"
      "  --one-report-per-call report only the idle/1 at a call's end, not its steps\n"
      "  --compact-failures    final answers of 300 and above with compact header names (v, f, t, i)\n"
      "  --verbose             one line per call event on stderr\n",
      stderr);
}

bool parse_options(int argc, char** argv, FarmOptions& opt) {
  for (int i = 1; i < argc; ++i) {
    const char* name = argv[i];
    // Null when the option is the last argument. Branches that test value then fall through to the
    // final else; the others leave the refusal to their parser.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    uint32_t n = 0;
    // Stays true for options that take a value, so the walk skips the next argument. A new flag
    // without a value must set it to false, or it would swallow the option after it.
    bool used_value = true;
    bool ok = true;
    if (strcmp(name, "--ini") == 0 && value) {
      copy_cut(opt.ini_path, kPathMax, value);
    } else if (strcmp(name, "--write-ini") == 0 && value) {
      copy_cut(opt.write_ini_path, kPathMax, value);
    } else if (strcmp(name, "--devices") == 0) {
      // parse_uint accepts 0, so options for which 0 makes no sense test n as well.
      ok = parse_uint(value, 128, n) && n > 0;
      opt.devices = static_cast<int>(n);
    } else if (strcmp(name, "--channels") == 0) {
      ok = parse_uint(value, 32, n) && n > 0;
      opt.channels_per_device = static_cast<int>(n);
    } else if (strcmp(name, "--base") == 0) {
      ok = value && set_host(opt.base_host, value, "--base");
    } else if (strcmp(name, "--server") == 0 && value) {
      char host[kHostMax] = "";
      const char* colon = strchr(value, ':');
      copy_cut(host, kHostMax, colon ? std::string_view(value, colon - value) : value);
      ok = set_host(opt.server_host, host, "--server");
      if (ok && colon) ok = parse_uint(colon + 1, 65535, n) && n > 0;
      if (ok && colon) opt.server_port = static_cast<uint16_t>(n);
    } else if (strcmp(name, "--cdr-port") == 0) {
      ok = parse_uint(value, 65535, n) && n > 0;
      opt.cdr_port = static_cast<uint16_t>(n);
    } else if (strcmp(name, "--ring-ms") == 0) {
      ok = parse_uint(value, 600000, opt.ring_ms);
    } else if (strcmp(name, "--answer-ms") == 0) {
      ok = parse_uint(value, 600000, opt.answer_ms);
    } else if (strcmp(name, "--call-ms") == 0) {
      ok = parse_uint(value, 3600000, opt.call_ms);
    } else if (strcmp(name, "--busy") == 0) {
      ok = parse_uint(value, 100, n);
      opt.busy_percent = static_cast<int>(n);
    } else if (strcmp(name, "--fail") == 0) {
      ok = parse_uint(value, 100, n);
      opt.fail_percent = static_cast<int>(n);
    } else if (strcmp(name, "--restart-ms") == 0) {
      ok = parse_uint(value, 600000, opt.restart_ms);
    } else if (strcmp(name, "--silent") == 0 || strcmp(name, "--dead") == 0) {
      const bool dead = strcmp(name, "--dead") == 0;
      // The count is tested before the array is indexed, so a 33rd entry is reported as a bad
      // option and not written past the end. --silent and --dead share these 32 places.
      ok = value && opt.schedule_count < kMaxSchedule &&
           (dead ? parse_dead(value, opt.schedule[opt.schedule_count])
                 : parse_silent(value, opt.schedule[opt.schedule_count]));
      // The parser writes into the next place, but only this step makes the entry count.
      if (ok) ++opt.schedule_count;
    } else if (strcmp(name, "--answer") == 0) {
      ok = opt.answer_rule_count < kMaxSchedule && parse_answer(value, opt.answer_rules[opt.answer_rule_count]);
      if (ok) ++opt.answer_rule_count;
    } else if (strcmp(name, "--control") == 0) {
      // Zero is accepted here and means no control socket, the same as leaving the option out.
      ok = parse_uint(value, 65535, n);
      opt.control_port = static_cast<uint16_t>(n);
    } else if (strcmp(name, "--max-calls") == 0) {
      ok = parse_uint(value, 100000000, opt.max_calls);
    } else if (strcmp(name, "--serve") == 0) {
      ok = parse_serve(value, opt.serve_first, opt.serve_last);
    } else if (strcmp(name, "--idle-sample-ms") == 0) {
      // An explicit 0 is an error, although 0 is the stored default that turns sampling off.
      ok = parse_uint(value, 60000, opt.idle_sample_ms) && opt.idle_sample_ms > 0;
    } else if (strcmp(name, "--first-device") == 0) {
      ok = parse_uint(value, 899, n) && n > 0;
      opt.first_device = static_cast<int>(n);
    } else if (strcmp(name, "--max-seconds") == 0) {
      ok = parse_uint(value, 86400, opt.max_seconds) && opt.max_seconds > 0;
    } else if (strcmp(name, "--no-cdr") == 0) {
      opt.send_cdr = false;
      used_value = false;
    } else if (strcmp(name, "--one-report-per-call") == 0) {
      opt.one_report_per_call = true;
      used_value = false;
    } else if (strcmp(name, "--compact-failures") == 0) {
      opt.compact_failures = true;
      used_value = false;
    } else if (strcmp(name, "--verbose") == 0) {
      opt.verbose = true;
      used_value = false;
    } else {
      // Reached by unknown names and by path or server options whose value is missing.
      ok = false;
    }
    if (!ok) {
      fprintf(stderr, "gwfarm: bad option %s %s\n", name, value ? value : "");
      return false;
    }
    if (used_value) ++i;
  }
  // Each share was limited to 100 on its own, but 60 busy and 50 failing would make 110 percent of
  // the calls.
  if (opt.busy_percent + opt.fail_percent > 100) {
    fprintf(stderr, "gwfarm: --busy and --fail add up to more than 100\n");
    return false;
  }
  // Must follow the loop, since --server may come anywhere on the command line. No option sets
  // cdr_host, so CDRs go to the SIP server's host unless the caller filled it beforehand.
  if (opt.cdr_host[0] == '\0') copy_cut(opt.cdr_host, kHostMax, opt.server_host);
  return true;
}

}  // namespace gwfarm
