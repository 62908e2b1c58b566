/*
 * Writes and reads the stream parameters as bare fields without tags, so both methods must keep
 * the same field order.
 */
#include "codec/EncodingParams.h"

namespace torvix {

void EncodingParams::Serialize(PacketBuffer& out) const {
  out.WriteU8(lumaLevels);
  out.WriteU8(chromaLevels);
  out.WriteBool(chromaSubsampling);
  out.WriteBool(vp8Mode);
}

bool EncodingParams::Deserialize(PacketBuffer& in) {
  // Reading stops at the first failure, with earlier fields already read.
  return in.ReadU8(lumaLevels) && in.ReadU8(chromaLevels) && in.ReadBool(chromaSubsampling) &&
         in.ReadBool(vp8Mode);
}

}  // namespace torvix
