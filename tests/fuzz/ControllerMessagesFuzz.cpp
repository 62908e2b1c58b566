// Feeds arbitrary message bodies through the control-server message reader, the way the
// receive thread does: parse, then read the message as whatever its type says.
#include <cstddef>
#include <cstdint>

#include "net/ControllerMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  torvix::ServerMessage message;
  if (!message.Parse(data, size)) return 0;
  // Every reader runs on every message, so a reader meeting members of another message
  // type is exercised as well.
  (void)message.ReadRegisterResponse();
  torvix::SessionInitRequest request;
  (void)message.ReadSessionInit(request);
  (void)message.ReadSessionState();
  (void)message.ReadAliasResponse();
  (void)message.ReadUpdateRequest();
  return 0;
}
