// Feeds the device viewer's session a sequence of messages from a hostile device: the input is
// cut into messages by a 16-bit big-endian length before each. Stream announcements with a
// side between 513 and 4096 pixels are passed over (such a legal stream takes more memory
// and time to set up than the fuzzer allows per run; smaller and refused sizes go through);
// everything else goes to DeviceReceiverSession::OnPacket as it is. One session serves every
// input (its thread would cost more than the input itself); each input begins with the
// announcement of a 64 x 48 stream, which drops the decoder and the picture of the input
// before. The window reads every pixel it is handed, so a picture of the wrong size shows.
// fuzz runs: 5000 (every stream announcement sets up a libvpx decoder; the default count would take many minutes)
#include <cstddef>
#include <cstdint>

#include "session/DeviceReceiverSession.h"
#include "session/Packet.h"

namespace {

using namespace torvix;

class NoTunnel final : public ITunnelOutgoing {
 public:
  bool Send(const QueuedMessage&) override { return true; }
};

class Window final : public DeviceReceiverSessionListener {
 public:
  void OnStreamStarted(int32_t width, int32_t height) override {
    if (width < 1 || height < 1 || width > 4096 || height > 4096) __builtin_trap();
    width_ = width;
    height_ = height;
  }
  void OnFrame(const uint32_t* pixels, int32_t width, int32_t height) override {
    if (width != width_ || height != height_) __builtin_trap();
    for (size_t i = 0, n = size_t(width) * size_t(height); i < n; ++i) sink += pixels[i];
  }
  uint32_t sink = 0;

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
};

uint32_t ReadU32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

bool TooLargeForTheFuzzer(const uint8_t* message, size_t length) {
  if (message[0] != packet_type::kCameraStreamSize || length < 9) return false;
  for (const uint32_t side : {ReadU32(message + 1), ReadU32(message + 5)}) {
    if (side > 512 && side <= 4096) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static NoTunnel tunnel;
  static Window window;
  static DeviceReceiverSession* session = new DeviceReceiverSession(window, tunnel);
  static const uint8_t start[] = {packet_type::kCameraStreamSize, 0, 0, 0, 64, 0, 0, 0, 48};
  session->OnPacket(start, sizeof start);
  size_t at = 0;
  while (at + 2 <= size) {
    const size_t length = size_t(data[at]) << 8 | data[at + 1];
    at += 2;
    if (length > size - at) break;
    const uint8_t* message = data + at;
    at += length;
    if (length > 0 && TooLargeForTheFuzzer(message, length)) continue;
    session->OnPacket(message, length);
  }
  return 0;
}
