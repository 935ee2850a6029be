// Values read out of SIP headers and device texts by key search.
//
// The texts scanned are never modified. Every output buffer comes with its
// capacity; values longer than it are cut, never written past it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tenvarix::sipmsg {

// Numeric values are read through a buffer of this size (31 characters): a
// longer value is cut to 31 characters before it is converted.
constexpr size_t kNumberValueSize = 32;
// User parts of Request-URI and To URI: 257 characters and the NUL.
constexpr size_t kUserSize = 258;
// Call-ID and Contact values are read with max 255 into 256 bytes.
constexpr size_t kHeaderValueMax = 255;

// Finds the first occurrence of key anywhere in text and copies what follows
// it, up to the first ";", CR, LF or NUL, into buf (capacity size, cut at
// size - 1). Returns the position in text of the character that ended the
// value (its NUL when the value ran to the end). Returns nullptr with buf
// emptied when key does not occur, nullptr when buf is nullptr or size is 0.
const char* key_value(char* buf, size_t size, const char* text, const char* key);

// Value of the leading hexadecimal digits (0-9, a-f, A-F) of text, at most 8
// of them; no digits give 0. "0x" is not a prefix here: "0x1f" yields 0.
[[nodiscard]] uint32_t hex_value(const char* text);

// hex_value of key_value read into kNumberValueSize bytes. *end (when end is
// not nullptr) receives key_value's result: nullptr tells a missing key.
uint32_t key_value_hex(const char** end, const char* text, const char* key);
// As key_value_hex, read as a signed decimal: leading white space, an optional
// sign and the digits; 0 without digits.
int32_t key_value_int(const char** end, const char* text, const char* key);

// Finds key, skips the spaces (32 only, not tabs) after it and copies at most
// max characters up to ";", CR, LF or NUL into buf, which needs max + 1 bytes
// (buf may be nullptr: the count is the same). Returns the value's length + 1,
// or 0 when key does not occur.
size_t header_value(char* buf, size_t max, const char* text, const char* key);
// header_value with the key "\r\nCall-ID:": matches a header line only, in
// exactly that letter case, never the compact form "i:".
size_t call_id_value(char* buf, size_t max, const char* text);
// header_value with the key "\r\nContact:". The value ends at its first ";",
// so a URI with parameters inside <> comes without its closing ">".
size_t contact_value(char* buf, size_t max, const char* text);

// User part of the Request-URI of an INVITE (request line "INVITE " in any
// letter case, " sip:", user, "@", host, then a space), copied into out
// (capacity size, cut at size - 1). Returns the number of characters copied;
// 0 with out emptied when there is none.
size_t invite_user(char* out, size_t size, const char* message);
// User part of "<sip:user@...>" on the line of the first "To: " of message,
// copied into out (capacity size, cut at size - 1). Returns the number of
// characters copied; 0 with out emptied when there is none.
size_t to_user(char* out, size_t size, const char* message);
// As to_user, copying at most max characters: out needs max + 1 bytes.
size_t to_user_max(char* out, size_t max, const char* message);

// Copies a header line with the host and port of its "<sip:" URI replaced by
// host: the text up to and including the "@" (or "<sip:" when the URI has no
// user), then host, then the text from the URI's first ";" or "?" (its
// parameters and headers) or else from the ">" on. A value without "<sip:" is copied
// unchanged; so is a value with "<sip:" but no ">" after it, since there is
// no end of the host to cut at. Output capacity size, cut at size - 1.
// Returns the position of the NUL written in out (out itself when size is 0).
char* replace_uri_host(char* out, size_t size, const char* value, const char* host);

// Copies a whole message with the host of its Contact URI (the first
// "\nContact:" line) replaced by host; a message without one, or whose
// Contact line has no CR after it, is copied unchanged. A cut SIP message
// would be malformed, so a result that does not fit into size bytes is not
// written: out is emptied and 0 returned. Otherwise returns the length.
size_t replace_contact_host(char* out, size_t size, const char* message, const char* host);

}  // namespace tenvarix::sipmsg
