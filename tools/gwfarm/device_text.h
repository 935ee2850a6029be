// The gateway device's own datagrams: status reports to Tenvarix's SIP port,
// the poller's questions, SMS jobs and their acknowledgements, CDR reports to
// the CDR port and their acknowledgements.
#pragma once

#include <cstdint>
#include <string_view>

#include "datagram.h"

namespace gwfarm {

// "###KXVOIP-REPORT:ID=%d;CH=%d;SQ=%d;RN=%s;SMS=%d;FE=%d;" and CR LF. Every
// value ends at ";", which Tenvarix tries first as the delimiter.
void build_report(Datagram& out, int device_id, int device_channel, int sq, const char* motion, int free_flag,
                  bool sms_busy);

// The device ID asked about by "$$$KXHOST-CMD:ASK-STATE,ID=%d" or
// "$$$KXHOST-CMD2:ASK-STATE,ID=%d" anywhere in `text`; -1 when it is none.
[[nodiscard]] int poll_question_id(std::string_view text);

constexpr size_t kSmsNumberMax = 32;

struct SmsJob {
  int seq = 0;
  int ch = 0;                   // channel number inside the device
  char to[kSmsNumberMax] = "";  // the destination number, cut to 31
};

// Reads a "[KX-SMS]" job; false when the text is not one or lacks "to: ".
[[nodiscard]] bool parse_sms_job(std::string_view text, SmsJob& out);
// Eight characters, "ack:" and the number, with no line end after it.
void build_sms_ack(Datagram& out, const char* number);

constexpr size_t kCdrStateMax = 16;
constexpr size_t kCdrTextMax = 32;  // id, omob, iname, cimi: at most 31 characters
constexpr size_t kCdrUrlMax = 64;   // iurl: at most 63 characters

// One step of a call as the device reports it to the CDR collector.
struct CdrStep {
  int seq = 0;
  uint32_t tsec = 0;  // device clock, seconds since 1970
  int tries = 0;      // sends so far; the report carries tries + 1
  char state[kCdrStateMax] = "";
  char omob[kCdrTextMax] = "";
  char iname[kCdrTextMax] = "";
  char iurl[kCdrUrlMax] = "";
};

// "[CDR]: id=..; ch=..; seq=..; tsec=<hex>; try=..; state=..; ..." Values are
// cut at ";", CR and LF, which would end them early at the collector.
void build_cdr_report(Datagram& out, const char* device_id, int ch, const char* cimi, const CdrStep& step);

// Reads an acknowledgement "[CDR]:  id=..; ch=..; seq=..; ...status=ACK".
[[nodiscard]] bool parse_cdr_ack(std::string_view text, int& ch, int& seq);

// Copies `value` into dest, cut to size - 1 and at the first ";", CR or LF.
void copy_field_value(char* dest, size_t size, std::string_view value);

}  // namespace gwfarm
