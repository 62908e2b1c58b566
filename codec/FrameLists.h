#pragma once
// The two run codings of the screen codec's frame header.
//
// u32 list: a u32 count, then the values; a run of 7 or more equal values (at most
// kListMaxRun per run) is written as the triple (kListRunEscape, run length, value), shorter
// runs value by value. A value equal to kListRunEscape is always written as a triple (length
// 1 or more), since a reader would take it for the escape.
//
// Nibble runs (the block-type map): 4-bit entries (0 to 14) in a bit stream; a run of 4 to
// 255 equal entries is written as the nibble 15, the run length in 8 bits and the entry,
// shorter runs entry by entry, longer ones split into runs of 255 and a rest. The writer
// flushes its last byte, so the output has at least one byte.
//
// Readers check every length against the data and against the expected count; they never
// read outside the bytes given and never allocate more than the count they were allowed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/PacketBuffer.h"

namespace torvix {

inline constexpr uint32_t kListRunEscape = 200001;
inline constexpr uint32_t kListMaxRun = 200000;
inline constexpr unsigned kNibbleRunEscape = 15;
inline constexpr unsigned kNibbleMaxRun = 255;

// Bytes WriteU32List writes for `values`, the count included.
size_t U32ListSize(const std::vector<uint32_t>& values);
void WriteU32List(PacketBuffer& out, const std::vector<uint32_t>& values);
// Replaces `values`; false when the count exceeds `maxCount`, a run overruns the count, or
// the data ends early.
bool ReadU32List(PacketBuffer& in, std::vector<uint32_t>& values, uint32_t maxCount);

// Replaces `out` with the coded map and returns the number of meaningful bits.
uint32_t EncodeNibbleRuns(const uint8_t* entries, size_t count, std::vector<uint8_t>& out);
// Decodes exactly `entries` entries from the first `bits` bits of `data`; false when the
// bits do not hold exactly that many entries or lie outside the data.
bool DecodeNibbleRuns(const uint8_t* data, size_t size, uint32_t bits, uint32_t entries,
                      std::vector<uint8_t>& out);

}  // namespace torvix
