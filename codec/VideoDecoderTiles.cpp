/*
 * Three separate stages of tile decoding: a block map becomes rectangles, a bit stream becomes
 * quantised levels, and levels index tables of colour terms. The stream reader holds state across
 * calls: SetCode builds the lookup that NextSymbol uses, SetData sets the bit position, and each
 * ReadTile goes on from where the last one stopped. Both setters must therefore run before the
 * first ReadTile, and tiles must be read in stream order.
 */
#include "codec/VideoDecoderTiles.h"

#include <algorithm>
#include <cstring>

namespace torvix {

void ExpandBlockMap(const uint8_t* map, uint32_t boxWidth, uint32_t boxHeight, uint32_t firstColumn,
                    uint32_t firstRow, uint32_t tilesAcross, std::vector<DecodedBlock>& blocks,
                    std::vector<uint8_t>& visited) {
  blocks.clear();
  // Without this reset, marks from an earlier map would hide tiles of this one.
  visited.assign(size_t{boxWidth} * boxHeight, 0);
  auto takes = [&](uint32_t row, uint32_t col, uint8_t type) {
    const size_t i = size_t{row} * boxWidth + col;
    return map[i] == type && visited[i] == 0;
  };
  for (uint32_t row = 0; row < boxHeight; ++row) {
    for (uint32_t col = 0; col < boxWidth; ++col) {
      const size_t i = size_t{row} * boxWidth + col;
      const uint8_t type = map[i];
      if (visited[i] != 0 || type == 0) continue;
      uint32_t n = 1;
      if (type >= 3) {
        // The limit keeps both the new column and the new row inside the box, so takes() never
        // indexes past the map.
        const uint32_t limit = std::min({8u, boxWidth - col, boxHeight - row});
        while (n < limit) {
          bool ring = true;
          // Going from n to n + 1 tests only the new right column and bottom row. In a box 3 wide
          // and 2 high filled with 3, the limit is 2: one 2 x 2 block forms, then two single tiles
          // in the last column.
          for (uint32_t k = 0; k <= n && ring; ++k) ring = takes(row + k, col + n, type) && takes(row + n, col + k, type);
          if (!ring) break;
          ++n;
        }
        // Marking the whole square makes the scan skip its tiles in later rows and keeps later
        // squares from overlapping it.
        for (uint32_t r = 0; r < n; ++r) std::memset(&visited[size_t{row + r} * boxWidth + col], 1, n);
      }
      const uint32_t screenCol = firstColumn + col;
      const uint32_t screenRow = firstRow + row;
      blocks.push_back({screenRow * tilesAcross + screenCol, static_cast<int32_t>(16 * screenCol),
                        static_cast<int32_t>(16 * screenRow), static_cast<int32_t>(16 * (screenCol + n)),
                        static_cast<int32_t>(16 * (screenRow + n)), type, static_cast<uint8_t>(n)});
    }
  }
}

BlockRect ClipBlockToBox(const DecodedBlock& block, int32_t boxLeft, int32_t boxTop, int32_t boxRight,
                         int32_t boxBottom) {
  // The box edges are inclusive, hence the + 1. A block wholly outside the box comes out with
  // Empty() true.
  return {std::max(block.x0, boxLeft), std::max(block.y0, boxTop), std::min(block.x1, boxRight + 1),
          std::min(block.y1, boxBottom + 1)};
}

int32_t TileColourTables::Dequantise(uint32_t level, uint32_t levels) {
  const float step = 256.0f / static_cast<float>(levels);
  // With 31 levels the step is about 8.258, so level 15 gives 123. The top level gives 256, which
  // the next line brings down to 255.
  const auto value = static_cast<int32_t>(step * static_cast<float>(level));
  return std::min(value, 255);
}

int32_t TileColourTables::Widen(int32_t value) {
  const float widened = (static_cast<float>(value) - 127.5f) * 1.2f + 127.5f;
  return std::clamp(static_cast<int32_t>(widened), 0, 255);
}

int32_t TileColourTables::ChromaDistance(int32_t value) {
  // 127 and 128 both give 0, so either one is neutral chroma.
  return static_cast<int32_t>(static_cast<float>(value) - 127.5f);
}

TileColourTables::TileColourTables(const EncodingParams& params) {
  // The lower bound avoids a division by zero in Dequantise; the upper one keeps the top level
  // inside the 128 entries. Entries above the top level repeat its value.
  const uint32_t luma = std::clamp<uint32_t>(params.lumaLevels, 1, 127);
  const uint32_t chroma = std::clamp<uint32_t>(params.chromaLevels, 1, 127);
  for (uint32_t level = 0; level < 128; ++level) {
    lumaTerm_[level] = 298 * (Dequantise(std::min(level, luma), luma) - 16);
    int32_t value = Dequantise(std::min(level, chroma), chroma);
    if (params.chromaSubsampling) value = Widen(value);
    const int32_t distance = ChromaDistance(value);
    cbBlue_[level] = 516 * distance;
    cbGreen_[level] = -100 * distance;
    crGreen_[level] = -208 * distance;
    crRed_[level] = 409 * distance;
  }
}

namespace {

inline uint64_t LoadBigEndian64(const uint8_t* p) {
  uint64_t v;
  // The copy allows any alignment; the swap puts the first stream bit in the top bit.
  std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

constexpr uint32_t kSubtreeFlag = 64;

}  // namespace

uint32_t TileStreamReader::Flatten(const HuffmanNode* node) {
  if (node == nullptr) return kNone;
  const auto index = static_cast<uint32_t>(symbol_.size());
  // The node takes its index before its children are flattened, so a parent precedes its subtree
  // and the links are filled in afterwards.
  symbol_.push_back(node->IsLeaf() ? node->symbol : -1);
  left_.push_back(kNone);
  right_.push_back(kNone);
  if (!node->IsLeaf()) {
    const uint32_t l = Flatten(node->left);
    left_[index] = l;
    const uint32_t r = Flatten(node->right);
    right_[index] = r;
  }
  return index;
}

void TileStreamReader::FillRoot(const HuffmanNode* node, unsigned depth, uint32_t prefix) {
  if (node == nullptr) return;  // no code starts here: the entries stay 0
  const unsigned spare = kRootBits - depth;
  if (node->IsLeaf()) {
    // A short code owns every root entry that begins with it. Code 101 (depth 3, prefix 5) leaves
    // 8 spare bits and fills entries 1280 to 1535.
    const uint32_t entry = (static_cast<uint32_t>(node->symbol) << 8) | depth;
    std::fill(root_.begin() + (size_t{prefix} << spare), root_.begin() + (size_t{prefix + 1} << spare), entry);
  } else if (depth == kRootBits) {
    root_[prefix] = (Flatten(node) << 8) | kSubtreeFlag;
  } else {
    FillRoot(node->left, depth + 1, prefix << 1);
    FillRoot(node->right, depth + 1, (prefix << 1) | 1);
  }
}

bool TileStreamReader::SetCode(const HuffmanCoder& coder) {
  root_.assign(size_t{1} << kRootBits, 0);
  left_.clear();
  right_.clear();
  symbol_.clear();
  const HuffmanNode* root = coder.Root();
  // A lone root leaf has the empty code: a walk over it would never consume a bit.
  if (root == nullptr || root->IsLeaf()) return false;
  FillRoot(root, 0, 0);
  return true;
}

void TileStreamReader::SetData(const uint8_t* data, size_t size, size_t startByte) {
  data_ = data;
  endBit_ = uint64_t{size} * 8;
  bit_ = uint64_t{startByte} * 8;
}

int32_t TileStreamReader::NextSymbol() {
  if (bit_ >= endBit_) return -1;
  // bit_ lies inside the data, so the 8 bytes loaded end within the slack.
  uint64_t window = LoadBigEndian64(data_ + (bit_ >> 3)) << (bit_ & 7);
  const uint32_t entry = root_[window >> (64 - kRootBits)];
  const uint32_t length = entry & 63;
  if (length != 0) {
    bit_ += length;
    // A code completed only with bits from the slack ends past endBit_ and is refused.
    return bit_ <= endBit_ ? static_cast<int32_t>(entry >> 8) : -1;
  }
  if ((entry & kSubtreeFlag) == 0) return -1;
  // Codes are at most 32 bits and the window holds at least 57, so the walk stays in it.
  uint32_t node = entry >> 8;
  window <<= kRootBits;
  uint32_t used = kRootBits;
  // The stored node is an inner one, so at least one more bit is needed. The kNone test must come
  // before the loop condition, which uses node as an index.
  do {
    node = (window >> 63) != 0 ? right_[node] : left_[node];
    window <<= 1;
    ++used;
    if (node == kNone) return -1;
  } while (symbol_[node] < 0);
  bit_ += used;
  return bit_ <= endBit_ ? symbol_[node] : -1;
}

bool TileStreamReader::ReadChannel(uint8_t* out, uint32_t count, int32_t maxLevel, int32_t m) {
  // Symbols 0 to 2m are level changes of -m to +m. With m = 31, symbol 33 raises the level by 2,
  // 31 repeats it and 63 is the escape.
  const int32_t escape = 2 * m + 1;
  int32_t level = 0;
  uint32_t n = 0;
  for (;;) {
    const int32_t symbol = NextSymbol();
    if (symbol < 0) return false;
    if (symbol <= 2 * m) {
      level += symbol - m;
      if (level < 0 || level > maxLevel || n == count) return false;
      out[n++] = static_cast<uint8_t>(level);
    } else if (symbol == escape) {
      const int32_t run = NextSymbol();
      const int32_t sample = NextSymbol();
      if (run < 0 || sample < 0 || run == static_cast<int32_t>(kEndOfChannelSymbol) || sample > 2 * m) return false;
      // n never exceeds count, so the subtraction cannot wrap; this check bounds both write paths
      // below.
      if (static_cast<uint32_t>(run) > count - n) return false;
      const int32_t step = sample - m;
      // Checking the end of the run covers every level in it: from level 10, step 2 and run 5
      // write 12 to 20. The sum is 64-bit so that a long run cannot overflow.
      const int64_t last = level + int64_t{step} * run;
      if (last < 0 || last > maxLevel) return false;  // the levels move monotonically
      if (step == 0) {
        std::memset(out + n, level, static_cast<size_t>(run));
        n += static_cast<uint32_t>(run);
      } else {
        for (int32_t i = 0; i < run; ++i) {
          level += step;
          out[n++] = static_cast<uint8_t>(level);
        }
      }
    } else if (symbol == static_cast<int32_t>(kEndOfChannelSymbol)) {
      return n == count;
    } else {
      return false;
    }
  }
}

bool TileStreamReader::ReadTile(uint32_t yCount, uint32_t chromaCount, const EncodingParams& params, uint8_t* y,
                                uint8_t* cb, uint8_t* cr) {
  // All three channels share the larger level count as m, so symbols mean the same in each, while
  // maxLevel still limits each channel separately.
  const int32_t m = std::max(params.lumaLevels, params.chromaLevels);
  if (!ReadChannel(y, yCount, params.lumaLevels, m) || !ReadChannel(cb, chromaCount, params.chromaLevels, m) ||
      !ReadChannel(cr, chromaCount, params.chromaLevels, m)) {
    return false;
  }
  // Rounds up to a byte boundary: bit 13 becomes 16, and 16 stays. After a failure this is
  // skipped, so bit_ does not mark the start of the next tile.
  bit_ = (bit_ + 7) & ~uint64_t{7};
  return true;
}

}  // namespace torvix
