/*
 * Converts one folder entry to and from its wire bytes, with the variable-length name last.
 */
#include "session/PathStruct.h"

#include "session/WireText.h"

namespace torvix {

void WritePathStruct(PacketBuffer& out, const PathStruct& entry) {
  out.WriteU8(entry.type);
  out.WriteU64(entry.size);
  out.WriteU64(entry.time);
  WriteText16(out, entry.name);
}

bool ReadPathStruct(PacketBuffer& in, PathStruct& entry) {
  return in.ReadU8(entry.type) && in.ReadU64(entry.size) && in.ReadU64(entry.time) && ReadText16(in, entry.name);
}

// 19 is type 1, size 8, time 8 and name length 2.
size_t PathStructSize(const PathStruct& entry) { return 19 + FitText(entry.name, kMaxText16).size(); }

}  // namespace torvix
