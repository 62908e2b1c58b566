// Stand-in background process: listens with the real BackendHandler and accepts every
// connection the way the session handler's tick does (a poll every 16 ms).
//
// Usage: ChannelService <out-file> [--global] [--greet] [--limited]
//   --global  listen as the Windows service does (every object name with "Global\")
//   --limited every process counts as not elevated (Wine runs every process elevated)
//   --greet   send each accepted process a record of an unknown kind (99), then a backend
//             state record (kind 2)
// Output: one line per event, appended to <out-file> and flushed at once:
//   "listen 1|0"
//   "accepted type=T pid=P session=S elevated=0|1"
//   "recv pid=P kind=K size=N"   (N: payload length of data records, else 0)
//   "gone pid=P"                 (the process closed its side, or ended)
// Data records are echoed back to their process; a close record (kind 9) ends the channel.
// The log goes to <out-file>.log. The program ends by itself after 120 s.
//
// Started with a first argument beginning "--" (the background process starting an
// interactive process, for example an up-to-date replacement), it appends "launched ARG"
// to the file named by the environment variable TORVIX_TEST_LAUNCH_LOG and ends.
#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Log.h"
#include "core/ProcessFlags.h"
#include "core/win/BackendHandler.h"
#include "core/win/ProcessUtils.h"

namespace {

FILE* out = nullptr;
std::mutex outLock;

void Say(const std::string& line) {
  std::lock_guard<std::mutex> lock(outLock);
  std::fprintf(out, "%s\n", line.c_str());
  std::fflush(out);
}

struct Connected {
  std::unique_ptr<torvix::BackendChannel> channel;
  std::thread reader;
};

void ReaderThread(torvix::BackendChannel* channel) {
  const std::string pid = std::to_string(channel->processId);
  while (channel->fromProcess.WaitReadable() == torvix::kChannelDone) {
    const auto slot = channel->fromProcess.Slot();
    const int kind = torvix::RecordKindOf(slot);
    std::span<const uint8_t> payload;
    size_t size = 0;
    if (kind == torvix::kRecordData && torvix::ParseDataRecord(slot, payload)) {
      size = payload.size();
      channel->toProcess.WriteInPlace([payload](std::span<uint8_t> to) { return torvix::WriteDataRecord(to, payload); });
    }
    channel->fromProcess.Acknowledge();
    Say("recv pid=" + pid + " kind=" + std::to_string(kind) + " size=" + std::to_string(size));
    if (kind == torvix::kRecordClose) break;
  }
  channel->SignalClosed();
}

// The rights a limited user's processes have.
class LimitedRights final : public torvix::IRightsCheck {
 public:
  bool IsProcessElevated() override { return false; }
  bool IsProcessElevatedById(DWORD) override { return false; }
};

int RecordLaunch(const char* argument) {
  char path[MAX_PATH] = {};
  if (::GetEnvironmentVariableA("TORVIX_TEST_LAUNCH_LOG", path, MAX_PATH) == 0) return 0;
  FILE* f = std::fopen(path, "a");
  if (f == nullptr) return 0;
  std::fprintf(f, "launched %s\n", argument);
  std::fclose(f);
  return 0;
}

int Run(int argc, char** argv) {
  out = std::fopen(argv[1], "a");
  if (out == nullptr) return 4;
  torvix::InitLogAt(std::string(argv[1]) + ".log", "TorvixTestServiceLog", "Test");
  bool greet = false;
  LimitedRights limited;
  std::unique_ptr<torvix::ScopedRightsCheck> rights;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--global") torvix::machineWideChannel = true;
    if (option == "--greet") greet = true;
    if (option == "--limited") rights = std::make_unique<torvix::ScopedRightsCheck>(limited);
  }
  torvix::BackendHandler handler;
  const bool listening = handler.Listen();
  Say(std::string("listen ") + (listening ? "1" : "0"));
  if (!listening) return 1;

  std::vector<Connected> connected;
  // A channel of a process that has ended is dropped before its id's mailboxes are made again.
  handler.SetStaleChannelCallback([&connected](uint32_t processId) {
    for (auto it = connected.begin(); it != connected.end(); ++it) {
      if (it->channel->processId != processId || it->channel->IsAlive()) continue;
      it->channel->SignalClosed();
      it->reader.join();
      it->channel->Close();
      connected.erase(it);
      return;
    }
  });
  const ULONGLONG start = ::GetTickCount64();
  while (::GetTickCount64() - start < 120000) {
    if (handler.HasPendingRequest()) {
      if (auto channel = handler.Accept()) {
        Say("accepted type=" + std::to_string(channel->processType) + " pid=" + std::to_string(channel->processId) +
            " session=" + std::to_string(channel->sessionId) + " elevated=" + (channel->elevated ? "1" : "0"));
        if (greet) {
          const uint8_t unknown = 99;
          channel->toProcess.Write(&unknown, 1);
          torvix::BackendStateRecord state;
          channel->toProcess.Write(&state, sizeof state);
        }
        torvix::BackendChannel* raw = channel.get();
        connected.push_back({std::move(channel), std::thread(ReaderThread, raw)});
      }
    }
    for (auto it = connected.begin(); it != connected.end();) {
      if (it->channel->IsAlive()) {
        ++it;
        continue;
      }
      Say("gone pid=" + std::to_string(it->channel->processId));
      it->channel->SignalClosed();
      it->reader.join();
      it->channel->Close();
      it = connected.erase(it);
    }
    ::Sleep(16);
  }
  for (Connected& c : connected) {
    c.channel->SignalClosed();
    c.reader.join();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && argv[1][0] == '-' && argv[1][1] == '-') return RecordLaunch(argv[1]);
  if (argc < 2) return 2;
  return Run(argc, argv);
}
#else
int main() { return 2; }  // the local channel exists only on Windows
#endif
