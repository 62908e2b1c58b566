#include "session/PathStruct.h"

#include "session/WireText.h"

namespace torvix {

void PathStruct::Serialize(PacketBuffer& out) const {
  out.WriteU8(type);
  out.WriteU64(size);
  out.WriteU64(time);
  WriteText16(out, name);
}

bool PathStruct::Deserialize(PacketBuffer& in) {
  return in.ReadU8(type) && in.ReadU64(size) && in.ReadU64(time) && ReadText16(in, name);
}

size_t PathStruct::GetSize() const { return 19 + FitText(name, kMaxText16).size(); }

}  // namespace torvix
