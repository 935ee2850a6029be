// What every fuzz target sets up once: a clock that never moves (so that a
// finding replays with the same times, ids and file names) and a program
// directory under /dev/null, where no file can be created, so that the
// appenders lose their lines as with an unwritable directory and a campaign
// of millions of inputs writes nothing to disk.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tenvarix::fuzz {

// 2024-03-05 10:20:30.000 UTC; the tick is 1000 ms.
constexpr int64_t kFixedUtcMs = 1709634030000;
constexpr uint32_t kFixedTickMs = 1000;

// Idempotent; call at the top of every LLVMFuzzerTestOneInput.
void fuzz_env_init();

// Copies at most max bytes of data into text (capacity max + 1) and ends it
// with a NUL, as the receive loops do with a datagram; returns the length.
size_t datagram_text(char* text, size_t max, const uint8_t* data, size_t size);

}  // namespace tenvarix::fuzz
