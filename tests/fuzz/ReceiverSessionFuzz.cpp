// Feeds a viewer session a sequence of messages from a hostile host: the input is cut into
// messages by a 16-bit big-endian length before each. Stream announcements of screens with a
// side above 1024 pixels are passed over (a legal 8192 x 8192 screen takes more memory than
// the fuzzer allows per run); everything else goes to ReceiverSession::OnPacket as it is.
// One session serves every input (its threads would cost more than the input itself); each
// input begins after a host announcement, which drops the decoder, the listing and the
// transfers of the input before.
#include <cstddef>
#include <cstdint>
#include <string>

#include "session/Packets.h"
#include "session/ReceiverSession.h"

namespace {

using namespace torvix;

class NoTunnel final : public ITunnelOutgoing {
 public:
  bool Send(const QueuedMessage&) override { return true; }
};

class Window final : public ReceiverSessionListener, public ReceiverSessionFileSystemListener {
 public:
  void OnStreamStarted(int32_t, int32_t, int32_t, const std::vector<ScreenInfo>&, uint8_t) override {}
  void OnSessionInit(bool, const std::vector<ScreenInfo>&, uint8_t, const uint8_t* name, size_t length) override {
    for (size_t i = 0; i < length; ++i) sink += name[i];
  }
  void OnFrame(const uint32_t* picture, const std::vector<ChangedRect>& changed) override {
    sink += picture[0];
    for (const ChangedRect& r : changed) sink += uint32_t(r.x1);
  }
  void OnStateChanged(uint8_t) override {}
  void OnCursorImage(int32_t w, int32_t h, int32_t, int32_t, std::vector<uint32_t> pixels, uint8_t) override {
    if (pixels.size() != size_t(w) * size_t(h)) __builtin_trap();
  }
  void OnCursorPosition(int32_t, int32_t, bool) override {}
  void OnSessionEndRequested() override {}
  void OnRemoteStatistics(uint32_t, double, int32_t, double) override {}
  void OnReverseDirection(bool, const uint8_t* name, size_t length, const uint8_t* picture, size_t pictureLength) override {
    if (length > 0) sink += name[length - 1];
    if (pictureLength > 0) sink += picture[pictureLength - 1];
  }
  void OnPathList(std::string_view path, const std::vector<PathStruct>& entries) override {
    sink += uint32_t(path.size() + entries.size());
  }
  void OnPathError(std::string_view, TransferResult) override {}
  void OnCreateFolderError(std::string_view, uint8_t) override {}
  void OnDeleteError(std::string_view, uint8_t) override {}
  void OnTransferAdded(uint8_t, std::string_view, std::string_view, bool) override {}
  void OnTransferFinished(uint8_t, TransferResult) override {}
  void OnTransferProgress(uint8_t, uint64_t) override {}
  void OnTransferQuestion(uint8_t, bool, std::string_view, bool) override {}
  void OnTransferTotals(uint8_t, uint64_t, uint32_t, uint32_t) override {}
  uint32_t sink = 0;
};

class Clipboard final : public IClipboardIntegrator {
 public:
  bool HasText() override { return !text.empty(); }
  std::string GetText(size_t) override { return text; }
  std::optional<std::string> ReadText(size_t) override { return text; }
  bool SetText(const char* utf8, size_t length) override {
    text.assign(utf8, length);
    return true;
  }
  std::string text;
};

class Keyboard final : public IKeyboardIntegrator {
 public:
  void Init() override {}
  void SendKey(bool, uint32_t, bool) override {}
  void TypeText(bool, const char16_t*, size_t, uint32_t) override {}
  uint64_t GetLayout() override { return 0x04070407; }
};

bool TooLargeForTheFuzzer(const uint8_t* message, size_t length) {
  if (message[0] != packet_type::kInitStreamResponse) return false;
  InitStreamResPacket p;
  if (!ReadPacket(message, length, p)) return false;
  for (const ScreenInfo& s : p.screens) {
    if (s.width > 1024 || s.height > 1024) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static NoTunnel tunnel;
  static Window window;
  static Clipboard clipboard;
  static Keyboard keyboard;
  static ReceiverSession* session = [] {
    ReceiverSessionPlatform platform;
    platform.clipboard = &clipboard;
    platform.keyboard = &keyboard;
    ReceiverSessionOptions options;
    options.maxListingEntries = 1000;
    auto* made = new ReceiverSession(tunnel, window, platform, options);
    made->SetFileSystemListener(&window);
    return made;
  }();
  static const QueuedMessage init = [] {
    InitPacket p;
    ScreenInfo screen;
    screen.width = 64;
    screen.height = 48;
    p.screens = {screen};
    return SerializePacket(p);
  }();
  session->OnPacket(init.Data(), init.Size());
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
