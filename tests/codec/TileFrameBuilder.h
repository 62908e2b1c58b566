// Builds coded screen frames for the decoder's tests and fuzz seeds, field by field, so that
// a test can break exactly one of them. Written from the frame format, independently of the
// encoder; it uses the program's Huffman coder and bit writer for the codes themselves.
#pragma once

#include <algorithm>
#include <map>
#include <cstdint>
#include <optional>
#include <vector>

#include "codec/BitStream.h"
#include "codec/FrameLists.h"
#include "codec/HuffmanCoder.h"
#include "codec/PacketBuffer.h"
#include "codec/VideoEncoderFrameHeader.h"

namespace torvix::test {

// The symbols of one channel of a tile, without its end symbol.
using ChannelSymbols = std::vector<uint32_t>;

struct TileSymbols {
  ChannelSymbols y, cb, cr;
};

// Sample symbols for a list of levels (first: level + m, then differences + m), with runs of
// 11 or more equal symbols as escape, count, symbol.
inline ChannelSymbols SymbolsForLevels(const std::vector<int>& levels, int m) {
  std::vector<uint32_t> samples;
  int previous = 0;
  for (int level : levels) {
    samples.push_back(static_cast<uint32_t>(level - previous + m));
    previous = level;
  }
  ChannelSymbols out;
  for (size_t i = 0; i < samples.size();) {
    size_t run = 1;
    while (i + run < samples.size() && samples[i + run] == samples[i]) ++run;
    if (run >= 11) {
      out.insert(out.end(), {static_cast<uint32_t>(2 * m + 1), static_cast<uint32_t>(run), samples[i]});
    } else {
      out.insert(out.end(), run, samples[i]);
    }
    i += run;
  }
  return out;
}

inline TileSymbols TileForLevels(const std::vector<int>& y, const std::vector<int>& cb, const std::vector<int>& cr,
                                 int m) {
  return {SymbolsForLevels(y, m), SymbolsForLevels(cb, m), SymbolsForLevels(cr, m)};
}

struct TileFrame {
  uint8_t screenIndex = 0;
  uint16_t left = 0, top = 0, right = 0, bottom = 0;  // inclusive box
  std::vector<MotionOffset> offsets;
  std::vector<uint32_t> hashes;
  std::vector<uint32_t> slots;
  std::vector<uint8_t> map;            // one entry per box tile
  std::vector<TileSymbols> tiles;      // one per map entry 1, in map order

  // Overrides of what Encode would compute, for breaking one field.
  std::optional<std::vector<uint8_t>> tableBytes;   // the 7-byte entries
  std::optional<std::vector<uint8_t>> listBytes;    // both lists, counts included
  std::optional<uint32_t> mapEntries;
  std::optional<uint32_t> mapBits;
  std::optional<std::vector<uint8_t>> mapBytes;
  std::optional<std::vector<uint8_t>> streamBytes;  // everything after the header

  std::vector<uint8_t> Encode() const {
    // One code for all tiles of the frame, from their symbol counts. The coder is built
    // over the symbols in use, numbered densely in ascending order (which gives the tree a
    // coder over the whole alphabet would build), so a frame costs nothing per unused symbol.
    std::map<uint32_t, uint32_t> counts;
    for (const TileSymbols& t : tiles) {
      for (const ChannelSymbols* c : {&t.y, &t.cb, &t.cr}) {
        for (uint32_t s : *c) ++counts[s];
        ++counts[kEndOfChannelSymbol];
      }
    }
    std::vector<uint32_t> symbols, weights;
    std::map<uint32_t, uint32_t> dense;
    for (const auto& [symbol, count] : counts) {
      dense[symbol] = static_cast<uint32_t>(symbols.size());
      symbols.push_back(symbol);
      weights.push_back(count);
    }
    const bool coded = !symbols.empty();
    HuffmanCoder coder(static_cast<uint32_t>(std::max<size_t>(symbols.size(), 1)));
    if (coded) coder.Build(weights.data(), weights.size());
    auto code = [&](uint32_t symbol) { return coder.Code(dense.at(symbol)); };

    std::vector<uint8_t> table;
    if (tableBytes) {
      table = *tableBytes;
    } else if (coded) {
      PacketBuffer b = PacketBuffer::Allocate(coder.TableSize());
      coder.WriteTable(b);
      table.assign(b.Data(), b.Data() + b.Size());
      for (size_t i = 0; i + 7 <= table.size(); i += 7) {
        const uint32_t symbol = symbols[uint32_t(table[i + 5]) << 8 | table[i + 6]];
        table[i + 5] = static_cast<uint8_t>(symbol >> 8);
        table[i + 6] = static_cast<uint8_t>(symbol);
      }
    }

    std::vector<uint8_t> streams;
    if (streamBytes) {
      streams = *streamBytes;
    } else {
      for (const TileSymbols& t : tiles) {
        BitWriter bits;
        for (const ChannelSymbols* c : {&t.y, &t.cb, &t.cr}) {
          for (uint32_t s : *c) bits.Put(streams, code(s).code, code(s).length);
          bits.Put(streams, code(kEndOfChannelSymbol).code, code(kEndOfChannelSymbol).length);
        }
        bits.Flush(streams);
      }
    }

    std::vector<uint8_t> coded_map;
    uint32_t bits = EncodeNibbleRuns(map.data(), map.size(), coded_map);
    if (mapBytes) coded_map = *mapBytes;
    if (mapBits) bits = *mapBits;

    std::vector<uint8_t> lists;
    if (listBytes) {
      lists = *listBytes;
    } else {
      PacketBuffer b = PacketBuffer::Allocate(U32ListSize(hashes) + U32ListSize(slots));
      WriteU32List(b, hashes);
      WriteU32List(b, slots);
      lists.assign(b.Data(), b.Data() + b.Size());
    }

    PacketBuffer out = PacketBuffer::Allocate(14 + table.size() + 4 * offsets.size() + lists.size() + 12 +
                                              coded_map.size() + streams.size());
    out.WriteU8(screenIndex);
    out.WriteU16(left);
    out.WriteU16(top);
    out.WriteU16(static_cast<uint16_t>(right - left));
    out.WriteU16(static_cast<uint16_t>(bottom - top));
    out.WriteU32(static_cast<uint32_t>(table.size()));
    out.WriteBytes(table.data(), table.size());
    out.WriteU8(static_cast<uint8_t>(offsets.size()));
    for (const MotionOffset& o : offsets) {
      out.WriteU16(static_cast<uint16_t>(o.dx));
      out.WriteU16(static_cast<uint16_t>(o.dy));
    }
    out.WriteBytes(lists.data(), lists.size());
    out.WriteU32(mapEntries.value_or(static_cast<uint32_t>(map.size())));
    out.WriteU32(bits);
    out.WriteU32(static_cast<uint32_t>(coded_map.size()));
    out.WriteBytes(coded_map.data(), coded_map.size());
    out.WriteBytes(streams.data(), streams.size());
    return std::vector<uint8_t>(out.Data(), out.Data() + out.Position());
  }
};

// One 7-byte code table entry.
inline void AppendTableEntry(std::vector<uint8_t>& table, uint8_t length, uint32_t code, uint16_t symbol) {
  table.insert(table.end(), {length, static_cast<uint8_t>(code >> 24), static_cast<uint8_t>(code >> 16),
                             static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code),
                             static_cast<uint8_t>(symbol >> 8), static_cast<uint8_t>(symbol)});
}

}  // namespace torvix::test
