// One call record of the CDR table: the device channel it belongs to, the
// call's times and direction, and the detail texts its reports carried.
#pragma once

#include <cstdint>

#include "cdr/cdr_report.h"

namespace tenvarix::cdr {

struct CdrRecord {
  int32_t ch;
  int32_t seq;          // of the last report applied; 0 in a fresh record
  uint32_t start_time;  // device seconds ("tsec=") of each step; 0 = none
  uint32_t answer_time;
  uint32_t end_time;
  char dir;      // 'L' LAN to mobile, 'M' mobile to LAN, 0 no call yet
  char pending;  // 'Y' while the opened call's line is unwritten, then 'N'
  char cimi[kCdrTextSize];
  char id[kCdrTextSize];  // empty = the record is free
  char state[kCdrTextSize];
  char dialled_mobile[kCdrTextSize];   // "omob=": the number a LAN call dialled
  char calling_mobile[kCdrTextSize];   // "imob=": the mobile that called the LAN
  char lan_caller_name[kCdrTextSize];  // "iname=": display name of a LAN caller
  char lan_caller_url[kCdrUrlSize];    // "iurl=": address of a LAN caller
  char lan_called_url[kCdrUrlSize];    // "ourl=": LAN address a mobile called
};

}  // namespace tenvarix::cdr
