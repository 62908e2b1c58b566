#include "codec/HuffmanCoder.h"

#include <algorithm>

namespace torvix {
namespace {

// The priority queue of Build. The exact insert and remove rules fix which of several equal
// weights leaves first, and so the shape of the tree and every code on the wire.
void HeapInsertAt(std::vector<HuffmanNode*>& heap, size_t slot, HuffmanNode* node) {
  while (slot > 0) {
    const size_t parent = (slot - 1) / 2;
    if (!(node->weight < heap[parent]->weight)) break;
    heap[slot] = heap[parent];
    slot = parent;
  }
  heap[slot] = node;
}

void HeapPush(std::vector<HuffmanNode*>& heap, HuffmanNode* node) {
  heap.push_back(node);
  HeapInsertAt(heap, heap.size() - 1, node);
}

HuffmanNode* HeapPop(std::vector<HuffmanNode*>& heap) {
  HuffmanNode* top = heap.front();
  HuffmanNode* last = heap.back();
  heap.pop_back();
  const size_t count = heap.size();
  if (count == 0) return top;
  size_t hole = 0;
  while (2 * hole + 2 < count) {
    const size_t left = 2 * hole + 1;
    const size_t right = left + 1;
    const size_t child = heap[right]->weight <= heap[left]->weight ? right : left;
    heap[hole] = heap[child];
    hole = child;
  }
  if (2 * hole + 1 == count - 1) {
    heap[hole] = heap[count - 1];
    hole = count - 1;
  }
  HeapInsertAt(heap, hole, last);
  return top;
}

}  // namespace

HuffmanCoder::HuffmanCoder(uint32_t symbolCount) : table_(symbolCount) {
  for (int i = 0; i < 20; ++i) pool_.push_back(&storage_.emplace_back());
}

HuffmanNode* HuffmanCoder::TakeNode() {
  if (pool_.empty()) return &storage_.emplace_back();
  HuffmanNode* node = pool_.back();
  pool_.pop_back();
  return node;
}

void HuffmanCoder::ReturnTree() {
  // Post-order (left, right, node), without recursion.
  std::vector<std::pair<HuffmanNode*, bool>> stack;
  if (root_) stack.emplace_back(root_, false);
  while (!stack.empty()) {
    auto [node, childrenDone] = stack.back();
    if (!childrenDone) {
      stack.back().second = true;
      if (node->right) stack.emplace_back(node->right, false);
      if (node->left) stack.emplace_back(node->left, false);
      continue;
    }
    stack.pop_back();
    node->Release();
    pool_.push_back(node);
  }
  root_ = nullptr;
}

void HuffmanCoder::BuildTree(const uint32_t* weights, const std::vector<uint32_t>& symbols) {
  ReturnTree();
  // Only the entries of the last code are set; clearing those clears the table.
  for (uint32_t symbol : coded_) table_[symbol] = HuffmanCode{};
  coded_.clear();
  leafCount_ = 0;
  heap_.clear();
  for (uint32_t symbol : symbols) {
    if (weights[symbol] == 0) continue;
    HuffmanNode* leaf = TakeNode();
    leaf->symbol = static_cast<int32_t>(symbol);
    leaf->weight = weights[symbol];
    HeapPush(heap_, leaf);
    ++leafCount_;
  }
  while (heap_.size() >= 2) {
    HuffmanNode* a = HeapPop(heap_);
    HuffmanNode* b = HeapPop(heap_);
    HuffmanNode* inner = TakeNode();
    inner->weight = a->weight + b->weight;
    inner->left = a;
    inner->right = b;
    root_ = inner;
    HeapPush(heap_, inner);
  }
  if (heap_.size() == 1) root_ = heap_.front();
  heap_.clear();
}

unsigned HuffmanCoder::Depth(const HuffmanNode* node) const {
  // Iterative: a histogram whose total overflows 32 bits can give a degenerate tree.
  unsigned deepest = 0;
  std::vector<std::pair<const HuffmanNode*, unsigned>> stack;
  if (node) stack.emplace_back(node, 0);
  while (!stack.empty()) {
    auto [at, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    if (at->left) stack.emplace_back(at->left, depth + 1);
    if (at->right) stack.emplace_back(at->right, depth + 1);
  }
  return deepest;
}

void HuffmanCoder::Build(const uint32_t* weights, size_t count) {
  count = std::min(count, table_.size());
  present_.clear();
  for (size_t symbol = 0; symbol < count; ++symbol) {
    if (weights[symbol] != 0) present_.push_back(static_cast<uint32_t>(symbol));
  }
  BuildCode(weights, present_);
}

void HuffmanCoder::Build(const uint32_t* weights, const std::vector<uint32_t>& symbols) {
  present_.clear();
  for (uint32_t symbol : symbols) {
    if (symbol < table_.size() && weights[symbol] != 0) present_.push_back(symbol);
  }
  BuildCode(weights, present_);
}

void HuffmanCoder::BuildCode(const uint32_t* weights, const std::vector<uint32_t>& symbols) {
  BuildTree(weights, symbols);
  if (Depth(root_) > kMaxCodeLength) {
    // Codes longer than Put and the table's code field can carry: flatten the histogram
    // until the tree fits. This never happens for ordinary frames, whose bytes therefore
    // stay exactly those of the plain code. Halving ends with all weights 1 at worst,
    // which gives a balanced tree of 16 levels for the full alphabet.
    std::vector<uint32_t> scaled(table_.size(), 0);
    for (uint32_t symbol : symbols) scaled[symbol] = weights[symbol];
    do {
      for (uint32_t symbol : symbols) scaled[symbol] = scaled[symbol] / 2 + 1;
      BuildTree(scaled.data(), symbols);
    } while (Depth(root_) > kMaxCodeLength);
  }
  if (root_ == nullptr) return;
  if (root_->IsLeaf()) {
    AssignCodes(root_, 1, 1);
  } else {
    AssignCodes(root_, 0, 0);
  }
}

void HuffmanCoder::AssignCodes(const HuffmanNode* node, uint32_t code, unsigned length) {
  if (node->left && node->right && node->symbol == -1) {
    AssignCodes(node->left, code << 1, length + 1);
    AssignCodes(node->right, (code << 1) | 1u, length + 1);
    return;
  }
  if (node->symbol >= 0 && static_cast<size_t>(node->symbol) < table_.size()) {
    table_[static_cast<size_t>(node->symbol)] = {code, static_cast<uint8_t>(length)};
    coded_.push_back(static_cast<uint32_t>(node->symbol));
  }
}

void HuffmanCoder::WriteTable(PacketBuffer& out) const {
  struct Visit {
    const HuffmanNode* node;
    uint32_t code;
    unsigned depth;
  };
  std::vector<Visit> stack;
  if (root_) stack.push_back({root_, 0, 0});
  while (!stack.empty()) {
    const Visit visit = stack.back();
    stack.pop_back();
    const HuffmanNode* node = visit.node;
    if (node->IsLeaf()) {
      out.WriteU8(static_cast<uint8_t>(visit.depth));
      out.WriteU32(visit.code);
      out.WriteU16(static_cast<uint16_t>(node->symbol));
      continue;
    }
    // Right pushed first so that the left subtree is written first.
    if (node->right) stack.push_back({node->right, (visit.code << 1) | 1u, visit.depth + 1});
    if (node->left) stack.push_back({node->left, visit.code << 1, visit.depth + 1});
  }
}

bool HuffmanCoder::InsertCode(uint32_t code, uint8_t length, uint16_t symbol) {
  if (length > kMaxCodeLength || (code & ~LowBitMask(length)) != 0) return false;
  if (root_ == nullptr) root_ = TakeNode();
  HuffmanNode* node = root_;
  for (unsigned bit = length; bit-- > 0;) {
    if (node->symbol >= 0) return false;  // the path runs through a leaf
    HuffmanNode*& child = ((code >> bit) & 1u) ? node->right : node->left;
    if (child == nullptr) child = TakeNode();
    node = child;
  }
  if (node->symbol >= 0 || !node->IsLeaf()) return false;  // the slot is taken
  node->symbol = symbol;
  ++leafCount_;
  return true;
}

bool HuffmanCoder::ReadTable(PacketBuffer& in, uint32_t tableBytes) {
  if (tableBytes % kHuffmanEntrySize != 0 || tableBytes > in.Remaining()) return false;
  const uint32_t entries = tableBytes / kHuffmanEntrySize;
  if (entries > kCodecSymbolCount) return false;
  for (uint32_t i = 0; i < entries; ++i) {
    uint8_t length = 0;
    uint32_t code = 0;
    uint16_t symbol = 0;
    if (!in.ReadU8(length) || !in.ReadU32(code) || !in.ReadU16(symbol)) return false;
    if (!InsertCode(code, length, symbol)) return false;
  }
  return true;
}

}  // namespace torvix
