/*
 * Shortens lists by replacing long runs of equal entries with an escape, a length and the entry,
 * in whole 32-bit words for one format and in a bit stream of nibbles for the other. The list's
 * size and writer share both the run walk and the test for the triple form. Both readers clear
 * their output first, check a run against the room left before expanding it, and may leave a
 * partial result when they return false.
 */
#include "codec/FrameLists.h"

#include <algorithm>

#include "codec/BitStream.h"

namespace torvix {
namespace {

// Calls emit(value, runLength) for each run of a u32 list, in order. Size and writer share
// it so that GetSize can never disagree with the bytes written.
template <typename Emit>
void ForEachListRun(const std::vector<uint32_t>& values, Emit&& emit) {
  size_t i = 0;
  while (i < values.size()) {
    const uint32_t value = values[i];
    uint32_t run = 1;
    while (i + run < values.size() && values[i + run] == value && run < kListMaxRun) ++run;
    emit(value, run);
    i += run;
  }
}

// The escape value takes the triple form even when alone, at 12 bytes instead of 4.
bool IsTriple(uint32_t value, uint32_t run) { return run >= 7 || value == kListRunEscape; }

}  // namespace

size_t U32ListSize(const std::vector<uint32_t>& values) {
  size_t bytes = 4;
  ForEachListRun(values, [&](uint32_t value, uint32_t run) {
    // With the count, seven equal values take 4 + 12 = 16 bytes, six take 4 + 24 = 28.
    bytes += IsTriple(value, run) ? 12 : 4 * size_t{run};
  });
  return bytes;
}

void WriteU32List(PacketBuffer& out, const std::vector<uint32_t>& values) {
  out.WriteU32(static_cast<uint32_t>(values.size()));
  ForEachListRun(values, [&](uint32_t value, uint32_t run) {
    if (IsTriple(value, run)) {
      out.WriteU32(kListRunEscape);
      out.WriteU32(run);
      out.WriteU32(value);
    } else {
      for (uint32_t k = 0; k < run; ++k) out.WriteU32(value);
    }
  });
}

bool ReadU32List(PacketBuffer& in, std::vector<uint32_t>& values, uint32_t maxCount) {
  values.clear();
  uint32_t count = 0;
  if (!in.ReadU32(count) || count > maxCount) return false;
  // Every value needs at least 4 bytes unless it comes in a run, so reserving is only safe
  // up to what the data can hold literally.
  values.reserve(std::min<size_t>(count, in.Remaining() / 4));
  while (values.size() < count) {
    uint32_t value = 0;
    if (!in.ReadU32(value)) return false;
    if (value != kListRunEscape) {
      values.push_back(value);
      continue;
    }
    uint32_t run = 0;
    if (!in.ReadU32(run) || !in.ReadU32(value)) return false;
    // The loop condition keeps the size below count, so the difference cannot wrap. A run of 0
    // adds nothing but uses up 12 bytes, so the loop still ends with the data.
    if (run > count - values.size()) return false;
    values.insert(values.end(), run, value);
  }
  return true;
}

uint32_t EncodeNibbleRuns(const uint8_t* entries, size_t count, std::vector<uint8_t>& out) {
  out.clear();
  out.reserve(count / 2 + 2);
  BitWriter writer;
  uint64_t bits = 0;
  size_t i = 0;
  while (i < count) {
    const uint8_t entry = entries[i] & 0x0F;
    unsigned run = 1;
    while (i + run < count && (entries[i + run] & 0x0F) == entry && run < kNibbleMaxRun) ++run;
    // Four entries cost 16 bits either way; 258 equal ones become a run of 255 and three single
    // entries, 28 bits.
    if (run >= 4) {
      writer.Put(out, kNibbleRunEscape, 4);
      writer.Put(out, run, 8);
      writer.Put(out, entry, 4);
      bits += 16;
    } else {
      for (unsigned k = 0; k < run; ++k) writer.Put(out, entry, 4);
      bits += 4 * run;
    }
    i += run;
  }
  writer.Flush(out);
  // Padding from the flush is not counted: three different entries give 12 bits in 2 bytes.
  return static_cast<uint32_t>(bits);
}

bool DecodeNibbleRuns(const uint8_t* data, size_t size, uint32_t bits, uint32_t entries,
                      std::vector<uint8_t>& out) {
  out.clear();
  if (bits > uint64_t{size} * 8) return false;
  // Capped by the most these bits could expand to, so a large expected count alone reserves
  // little.
  out.reserve(std::min<size_t>(entries, uint64_t{bits} / 4 * kNibbleMaxRun));
  BitReader reader(data, size);
  uint64_t consumed = 0;
  while (consumed < bits) {
    if (bits - consumed < 4) return false;
    const uint8_t nibble = static_cast<uint8_t>(reader.Get(4));
    consumed += 4;
    if (nibble != kNibbleRunEscape) {
      if (out.size() >= entries) return false;
      out.push_back(nibble);
      continue;
    }
    if (bits - consumed < 12) return false;
    const uint32_t run = reader.Get(8);
    const uint8_t entry = static_cast<uint8_t>(reader.Get(4));
    consumed += 12;
    if (run > entries - out.size()) return false;
    out.insert(out.end(), run, entry);
  }
  // Too few entries are caught here; too many have already failed in the loop.
  return out.size() == entries;
}

}  // namespace torvix
