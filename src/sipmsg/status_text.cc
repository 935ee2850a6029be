#include "sipmsg/status_text.h"

namespace tenvarix::sipmsg {

const char* status_text(int code) {
  switch (code) {
    case 100:
      return "100 Trying";
    case 200:
      return "200 OK";
    case 302:
      return "302 Moved Temporarily";
    case 400:
      return "400 Bad Request";
    case 403:
      return "403 Forbidden";
    case 404:
      return "404 Not Found";
    case 408:
      return "408 Request Timeout";
    case 486:
      return "486 Busy Here";
    case 503:
      return "503 Service Unavailable";
    case 483:
      return "483 Too Many Hops";
    case 513:
      return "513 Message Too Large";
    case 481:
      return "481 Call/Transaction Does Not Exist";
    case 600:
      return "600 Busy Everywhere";
    default:
      return nullptr;
  }
}

}  // namespace tenvarix::sipmsg
