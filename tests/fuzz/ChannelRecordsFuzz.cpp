// A mailbox slot holding arbitrary bytes: every reader of a variable record stays inside
// the slot, and a record it accepts writes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/ChannelRecords.h"

using namespace torvix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A heap copy of exactly `size` bytes, so AddressSanitizer sees any read past the slot.
  std::vector<uint8_t> slot(data, data + size);
  std::span<const uint8_t> in(slot);
  std::span<const uint8_t> part;
  std::vector<uint8_t> out(size);
  if (ParseDataRecord(in, part)) {
    if (part.data() < slot.data() || part.data() + part.size() > slot.data() + size) std::abort();
    if (WriteDataRecord(out, part) != 12 + part.size()) std::abort();
    if (std::memcmp(out.data() + 4, slot.data() + 4, 4) != 0) std::abort();
  }
  SessionControlRecord control;
  if (ParseSessionControlRecord(in, control, part)) {
    if (part.size() > kMaxProfilePicture || sizeof control + part.size() > size) std::abort();
    if (WriteSessionControlRecord(out, control, part) != sizeof control + part.size()) std::abort();
    if (std::memcmp(out.data(), slot.data(), sizeof control + part.size()) != 0) std::abort();
  }
  PictureChunkHeader chunk;
  if (ParsePictureChunk(in, chunk, part)) {
    if (sizeof chunk + part.size() > size) std::abort();
  }
  SessionStatusRecord status;
  if (CopyRecord(in, status) && status.kind != kRecordSessionStatus) std::abort();
  return 0;
}
