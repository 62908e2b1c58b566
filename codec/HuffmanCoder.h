#pragma once
// One Huffman code per coded frame of the screen codec.
//
// Encoding side: HuffmanCoder(kCodecSymbolCount), then Build(histogram) per frame with new
// tiles; Code(symbol) gives the code the packing tasks write with BitWriter::Put (code bits
// right-aligned, sent from bit length-1 down to bit 0). WriteTable writes the 7-byte entries
// (length u8, code u32, symbol u16, big-endian) of the current tree in tree order; TableSize
// gives their byte count. The tree and table stay valid until the next Build, so a frame
// without new tiles can carry the last table. No code is longer than 32 bits.
//
// Decoding side: HuffmanCoder() (no alphabet table, no pool), then ReadTable from the frame
// header (or InsertCode per received entry); DecodeSymbol walks the tree one bit at a time.
// Entries that would not form a prefix code (a path through a leaf, a code that lands on a
// used node, a length above 32, code bits above the length) are rejected.
//
// Threads: Build, WriteTable, InsertCode and ReadTable run on the coding thread; during
// packing several threads may call Code()/CodeTable() at once while nobody builds.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "codec/BitStream.h"
#include "codec/PacketBuffer.h"

namespace torvix {

inline constexpr uint32_t kCodecSymbolCount = 65536;
inline constexpr uint32_t kEndOfChannelSymbol = 65534;
inline constexpr unsigned kMaxCodeLength = 32;
inline constexpr size_t kHuffmanEntrySize = 7;

struct HuffmanNode {
  int32_t symbol = -1;  // -1 for an inner node
  uint32_t weight = 0;
  HuffmanNode* left = nullptr;  // bit 0
  HuffmanNode* right = nullptr;  // bit 1

  bool IsLeaf() const { return left == nullptr && right == nullptr; }
  void Reset() { *this = HuffmanNode{}; }
  // Clearing before the node goes back to its coder's pool.
  void Release() { Reset(); }
};

struct HuffmanCode {
  uint32_t code = 0;
  uint8_t length = 0;  // 0: the symbol is not in the code
};

class HuffmanCoder {
 public:
  // Decoding side: no alphabet table, no pooled nodes.
  HuffmanCoder() = default;
  // Encoding side: a code table of `symbolCount` entries and a pool of 20 ready nodes.
  explicit HuffmanCoder(uint32_t symbolCount);
  HuffmanCoder(const HuffmanCoder&) = delete;
  HuffmanCoder& operator=(const HuffmanCoder&) = delete;

  // weights[s] is the count of symbol s (count entries; entries past the alphabet are
  // ignored). All weights 0 leaves an empty code.
  void Build(const uint32_t* weights, size_t count);
  // The same code when every symbol with a non-zero weight is among `symbols` (ascending,
  // each below the alphabet's size), without a pass over the whole alphabet: a frame's
  // histogram has a few hundred symbols that can occur out of 65536.
  void Build(const uint32_t* weights, const std::vector<uint32_t>& symbols);

  const HuffmanCode& Code(uint32_t symbol) const { return table_[symbol]; }
  const HuffmanCode* CodeTable() const { return table_.data(); }
  uint32_t SymbolCount() const { return static_cast<uint32_t>(table_.size()); }
  uint32_t LeafCount() const { return leafCount_; }
  const HuffmanNode* Root() const { return root_; }
  // Nodes this coder has made so far (in the tree or pooled); rebuilds reuse them.
  size_t NodeCount() const { return storage_.size(); }

  // Byte size of the entries WriteTable writes (7 per leaf; 0 without a tree).
  size_t TableSize() const { return kHuffmanEntrySize * leafCount_; }
  void WriteTable(PacketBuffer& out) const;

  // Decoding side: adds one received entry; false when it does not fit a prefix code.
  bool InsertCode(uint32_t code, uint8_t length, uint16_t symbol);
  // Decoding side: reads `tableBytes` bytes of entries (a multiple of 7, at most one entry
  // per symbol of the alphabet) and inserts them in the order received.
  bool ReadTable(PacketBuffer& in, uint32_t tableBytes);

  // Decoding walk: the next symbol, or -1 when the bits run out, lead off the tree, or the
  // tree cannot consume bits (an empty tree or a single root leaf).
  int32_t DecodeSymbol(BitReader& bits) const {
    const HuffmanNode* node = root_;
    if (node == nullptr || node->IsLeaf()) return -1;
    do {
      node = bits.GetBit() ? node->right : node->left;
      if (node == nullptr || bits.Overrun()) return -1;
    } while (!node->IsLeaf());
    return node->symbol;
  }

 private:
  HuffmanNode* TakeNode();
  void ReturnTree();
  // Leaves enter the heap in the order of `symbols` (ascending), which fixes the tree.
  void BuildTree(const uint32_t* weights, const std::vector<uint32_t>& symbols);
  void BuildCode(const uint32_t* weights, const std::vector<uint32_t>& symbols);
  void AssignCodes(const HuffmanNode* node, uint32_t code, unsigned length);
  unsigned Depth(const HuffmanNode* node) const;

  std::deque<HuffmanNode> storage_;  // every node this coder ever made; addresses stay put
  std::vector<HuffmanNode*> pool_;  // free nodes, most recently returned at the back
  std::vector<HuffmanNode*> heap_;
  HuffmanNode* root_ = nullptr;
  std::vector<HuffmanCode> table_;
  std::vector<uint32_t> coded_;  // the symbols that have a code in table_
  std::vector<uint32_t> present_;  // Build's scratch: the symbols of non-zero weight
  uint32_t leafCount_ = 0;
};

}  // namespace torvix
