// Stand-in interactive process: connects to the background process through the real
// ServiceConnection and follows a small script.
//
// Usage: ChannelClient <out-file> <process type> [--version V] [--delay MS] [step ...]
//   --version V   announce program version V in the hello (default: this program's)
//   --delay MS    wait before connecting
// Steps, run in order once connected:
//   send:K        write the one-byte record of kind K (2000 ms write)
//   data:N        send a data record with N payload bytes (byte i is i % 251)
//   command:C     send a session control record with command C, session id 1
//   answer:C      wait for the next session status record, then send command C for its session
//   expect:K      wait for the next record from the background process; fail unless kind K
//   read          print every record until the channel ends
//   hold          wait until the channel ends
//   sleep:MS      pause
// Output: one line per event, appended to <out-file> and flushed at once:
//   "connect R" (the Connect result), "send K R", "data N ok|refused", "command C ok|failed",
//   "recv K SIZE" (SIZE: the payload length of data records, else 0), "answer C ID ok|failed",
//   "closed", "done".
// The log goes to <out-file>.log. Exit code: the Connect result, or 3 when a step failed.
#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/Log.h"
#include "core/win/ServiceConnection.h"

namespace {

FILE* out = nullptr;

void Say(const std::string& line) {
  std::fprintf(out, "%s\n", line.c_str());
  std::fflush(out);
}

// Reads one record, prints it, acknowledges it (also when its kind means nothing here).
bool ReadOne(torvix::ServiceConnection& connection, int& kind) {
  if (!connection.WaitForRecord()) {
    Say("closed");
    return false;
  }
  const auto slot = connection.Record();
  kind = torvix::RecordKindOf(slot);
  size_t size = 0;
  std::span<const uint8_t> payload;
  if (kind == torvix::kRecordData && torvix::ParseDataRecord(slot, payload)) size = payload.size();
  connection.Acknowledge();
  Say("recv " + std::to_string(kind) + " " + std::to_string(size));
  return true;
}

int Run(int argc, char** argv) {
  out = std::fopen(argv[1], "a");
  if (out == nullptr) return 4;
  torvix::InitLogAt(std::string(argv[1]) + ".log", "TorvixTestClientLog", "Test");
  const uint32_t type = static_cast<uint32_t>(std::atoi(argv[2]));
  int next = 3;
  double version = torvix::kChannelVersion;
  if (argc > next + 1 && std::string(argv[next]) == "--version") {
    version = std::atof(argv[next + 1]);
    next += 2;
  }
  if (argc > next + 1 && std::string(argv[next]) == "--delay") {
    ::Sleep(static_cast<DWORD>(std::atol(argv[next + 1])));
    next += 2;
  }
  torvix::ServiceConnection connection;
  const int result = connection.Connect(type, version);
  Say("connect " + std::to_string(result));
  if (result != torvix::kConnectDone) return result;

  int code = 0;
  for (int i = next; i < argc; ++i) {
    const std::string step = argv[i];
    const size_t colon = step.find(':');
    const std::string verb = step.substr(0, colon);
    const long value = colon == std::string::npos ? 0 : std::atol(step.c_str() + colon + 1);
    if (verb == "send") {
      const uint8_t kind = static_cast<uint8_t>(value);
      Say("send " + std::to_string(value) + " " + std::to_string(connection.Upstream().Write(&kind, 1)));
    } else if (verb == "data") {
      std::vector<uint8_t> payload(static_cast<size_t>(value));
      for (size_t b = 0; b < payload.size(); ++b) payload[b] = static_cast<uint8_t>(b % 251);
      Say("data " + std::to_string(value) + (connection.SendData(payload) ? " ok" : " refused"));
    } else if (verb == "command") {
      Say("command " + std::to_string(value) +
          (connection.SendSessionCommand(static_cast<uint32_t>(value), 1) ? " ok" : " failed"));
    } else if (verb == "answer") {
      uint64_t sessionId = 0;
      bool found = false;
      while (!found && connection.WaitForRecord()) {
        torvix::SessionStatusRecord status;
        found = torvix::CopyRecord(connection.Record(), status);
        sessionId = status.sessionId;
        connection.Acknowledge();
      }
      const bool sent = found && connection.SendSessionCommand(static_cast<uint32_t>(value), sessionId);
      Say("answer " + std::to_string(value) + " " + std::to_string(sessionId) + (sent ? " ok" : " failed"));
      if (!sent) {
        code = 3;
        break;
      }
    } else if (verb == "expect") {
      int kind = -1;
      if (!ReadOne(connection, kind) || kind != value) {
        code = 3;
        break;
      }
    } else if (verb == "read") {
      int kind = 0;
      while (ReadOne(connection, kind)) {
      }
    } else if (verb == "hold") {
      connection.WaitWhileAlive(INFINITE);
      Say("closed");
    } else if (verb == "sleep") {
      ::Sleep(static_cast<DWORD>(value));
    }
  }
  connection.Close();
  Say("done");
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  return Run(argc, argv);
}
#else
int main() { return 2; }  // the local channel exists only on Windows
#endif
