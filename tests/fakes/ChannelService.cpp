// Stand-in background process: listens with the real BackendHandler and accepts every
// connection the way the session handler's tick does (a poll every 16 ms).
//
// Usage: ChannelService <out-file> [--global] [--greet] [--limited] [--script <cue-file>] [--hold]
//                       [--drop]
//   --global  listen as the Windows service does (every object name with "Global\")
//   --drop    close every channel right after accepting it (a background process that goes
//             at the worst moment)
//   --limited every process counts as not elevated (Wine runs every process elevated)
//   --greet   send each accepted process a record of an unknown kind (99), then a backend
//             state record (kind 2)
//   --script  records to send on cue: the test appends lines to <cue-file>; each whole line
//             is carried out once, in order, towards the process accepted last:
//               "backend STATE REASON ADDRESS ALIAS"  a backend state record ("~": empty text)
//               "status ID STATE REASON RELEASED"     a session status record (ID decimal)
//               "lastconn FILE"   FILE's bytes become the user's "last_connections.conf",
//                                 then a last-connections-changed record (kind 12)
//               "profile"         a profile-changed record (kind 14)
//               "settings MODE HOST PORT USER PASSWORD UNATTENDED"  a settings record (kind 6)
//               "open ALIAS PROXY"  an open-settings record (kind 7) with these two bytes
//               "alias CODE"      an alias answer (kind 10)
//               "burst N"         N backend state and N settings records, one after the
//                                 other without waiting: the i-th state has state 2 and the
//                                 alias "@burst<i>", the i-th settings record mode 2, host
//                                 "host<i>", port i, user and password empty
//               "release"         acknowledge the request held by --hold
//   --hold    the first session control record stays in the slot until "release"
// Output: one line per event, appended to <out-file> and flushed at once:
//   "listen 1|0"
//   "accepted type=T pid=P session=S elevated=0|1"
//   "control pid=P command=C id=ID address=A hash=H name=N"   (a session control record)
//   "recv pid=P kind=K size=N"   (N: payload length of data records, else 0)
//   "open pid=P alias=A proxy=P"           (an open-settings record; written before it is
//                                           acknowledged)
//   "settings pid=P proxy=B unattended=B mode=M host=H port=P user=U password=W set=B hash=H
//    clean=1|0"                            (a settings record; clean: every byte outside
//                                           those fields, and every text's padding, is 0)
//   "alias pid=P code=C register=B text=T" (an alias record)
//   "gone pid=P"                 (the process closed its side, or ended)
//   "wrote last_connections.conf 1|0"
//   "sent kind=K result=R"       (R: the mailbox write result, 0 written, 2 time-out, ...)
//   "cue N"                      (cue line N, counted from 1, was carried out)
// Data records are echoed back to their process; a close record (kind 9) ends the channel.
// The log goes to <out-file>.log. The program ends by itself after 120 s (--lifetime SECONDS).
//
// Started with a first argument beginning "--" (the background process starting an
// interactive process, for example an up-to-date replacement), it appends "launched ARG"
// to the file named by the environment variable TORVIX_TEST_LAUNCH_LOG and ends.
#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/ChannelRecords.h"
#include "core/Log.h"
#include "core/win/AppFolders.h"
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

// --hold: the first session control record waits in the slot until the cue "release".
bool holdFirstControl = false;
std::atomic<bool> holdReleased{false};
HANDLE releaseEvent = nullptr;

// Whether the text field holds a terminated text followed only by zero bytes.
template <size_t N>
bool ZeroPadded(const char (&field)[N]) {
  const size_t length = torvix::FieldText(field).size();
  if (length >= N) return false;
  for (size_t i = length; i < N; ++i) {
    if (field[i] != 0) return false;
  }
  return true;
}

// The lines of the records the settings windows and the tray write.
void ReportSettingsRecords(const std::string& pid, std::span<const uint8_t> slot) {
  using torvix::FieldText;
  switch (torvix::RecordKindOf(slot)) {
    case torvix::kRecordOpenSettings: {
      torvix::OpenSettingsRecord open;
      if (torvix::CopyRecord(slot, open)) {
        Say("open pid=" + pid + " alias=" + std::to_string(open.showAlias) + " proxy=" + std::to_string(open.showProxy));
      }
      break;
    }
    case torvix::kRecordSettings: {
      torvix::SettingsRecord r;
      if (!torvix::CopyRecord(slot, r)) break;
      bool clean = r.partFlag1 == 0 && r.partFlag4 == 0 && r.hasAlias == 0 && ZeroPadded(r.proxyHost) &&
                   ZeroPadded(r.proxyPort) && ZeroPadded(r.proxyUser) && ZeroPadded(r.proxyPassword) &&
                   ZeroPadded(r.unattendedHash);
      for (uint8_t b : r.zero) clean = clean && b == 0;
      for (uint8_t b : r.unused) clean = clean && b == 0;
      Say("settings pid=" + pid + " proxy=" + std::to_string(r.proxyValid) + " unattended=" +
          std::to_string(r.unattendedValid) + " mode=" + std::to_string(r.proxyMode) + " host=" + FieldText(r.proxyHost) +
          " port=" + FieldText(r.proxyPort) + " user=" + FieldText(r.proxyUser) + " password=" +
          FieldText(r.proxyPassword) + " set=" + std::to_string(r.unattended) + " hash=" + FieldText(r.unattendedHash) +
          " clean=" + (clean ? "1" : "0"));
      break;
    }
    case torvix::kRecordAlias: {
      torvix::AliasRecord r;
      if (torvix::CopyRecord(slot, r)) {
        Say("alias pid=" + pid + " code=" + std::to_string(r.code) + " register=" + std::to_string(r.registerAlias) +
            " text=" + FieldText(r.alias));
      }
      break;
    }
    default:
      break;
  }
}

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
    ReportSettingsRecords(pid, slot);
    torvix::SessionControlRecord control;
    if (kind == torvix::kRecordSessionControl && torvix::CopyRecord(slot, control)) {
      Say("control pid=" + pid + " command=" + std::to_string(control.command) + " id=" +
          std::to_string(control.sessionId) + " address=" + torvix::FieldText(control.partnerAddress) +
          " hash=" + torvix::FieldText(control.passwordHash) + " name=" + torvix::FieldText(control.displayName));
      if (holdFirstControl && !holdReleased) {
        Say("holding pid=" + pid);
        ::WaitForSingleObject(releaseEvent, INFINITE);
      }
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

std::string Text(const std::string& word) { return word == "~" ? std::string() : word; }

// A written record is reported once the process has taken it (acknowledged), so that the
// line after it means the process has handled it.
void Sent(torvix::BackendChannel* channel, int kind, int result) {
  if (result == torvix::kChannelDone) channel->toProcess.WaitWritable(5000);
  Say("sent kind=" + std::to_string(kind) + " result=" + std::to_string(result));
}

// One cue line towards `channel` (may be empty: nothing is connected yet).
void RunCue(const std::string& line, torvix::BackendChannel* channel) {
  std::istringstream words(line);
  std::string command;
  words >> command;
  if (command == "release") {
    holdReleased = true;
    ::SetEvent(releaseEvent);
    return;
  }
  if (command == "lastconn") {
    std::string source;
    std::getline(words >> std::ws, source);
    std::string target;
    bool wrote = torvix::GetAppDataFilePath(target, false, "last_connections.conf");
    wrote = wrote && ::CopyFileA(source.c_str(), target.c_str(), FALSE) != FALSE;
    Say(std::string("wrote last_connections.conf ") + (wrote ? "1" : "0"));
  }
  if (channel == nullptr) return;
  if (command == "backend") {
    torvix::BackendStateRecord record;
    std::string address, alias;
    words >> record.controllerState >> record.reason >> address >> alias;
    torvix::SetFieldText(record.ownAddress, Text(address));
    torvix::SetFieldText(record.alias, Text(alias));
    Sent(channel, record.kind, channel->toProcess.Write(&record, sizeof record));
  } else if (command == "status") {
    auto record = std::make_unique<torvix::SessionStatusRecord>();
    unsigned released = 0;
    words >> record->sessionId >> record->state >> record->endReason >> released;
    record->released = static_cast<uint8_t>(released);
    record->outgoing = 1;
    Sent(channel, record->kind, channel->toProcess.Write(record.get(), sizeof *record));
  } else if (command == "settings") {
    auto record = std::make_unique<torvix::SettingsRecord>();
    std::string host, port, user, password;
    unsigned unattended = 0;
    words >> record->proxyMode >> host >> port >> user >> password >> unattended;
    torvix::SetFieldText(record->proxyHost, Text(host));
    torvix::SetFieldText(record->proxyPort, Text(port));
    torvix::SetFieldText(record->proxyUser, Text(user));
    torvix::SetFieldText(record->proxyPassword, Text(password));
    record->unattended = static_cast<uint8_t>(unattended);
    Sent(channel, record->kind, channel->toProcess.Write(record.get(), sizeof *record));
  } else if (command == "open") {
    torvix::OpenSettingsRecord record;
    unsigned alias = 0, proxy = 0;
    words >> alias >> proxy;
    record.showAlias = static_cast<uint8_t>(alias);
    record.showProxy = static_cast<uint8_t>(proxy);
    Sent(channel, record.kind, channel->toProcess.Write(&record, sizeof record));
  } else if (command == "alias") {
    torvix::AliasRecord record;
    words >> record.code;
    Sent(channel, record.kind, channel->toProcess.Write(&record, sizeof record));
  } else if (command == "burst") {
    int count = 0;
    words >> count;
    int result = torvix::kChannelDone;
    for (int i = 1; i <= count && result == torvix::kChannelDone; ++i) {
      torvix::BackendStateRecord state;
      state.controllerState = 2;
      torvix::SetFieldText(state.ownAddress, "123456789");
      torvix::SetFieldText(state.alias, "@burst" + std::to_string(i));
      result = channel->toProcess.Write(&state, sizeof state);
      auto settings = std::make_unique<torvix::SettingsRecord>();
      settings->proxyMode = 2;
      torvix::SetFieldText(settings->proxyHost, "host" + std::to_string(i));
      torvix::SetFieldText(settings->proxyPort, std::to_string(i));
      if (result == torvix::kChannelDone) result = channel->toProcess.Write(settings.get(), sizeof *settings);
    }
    Sent(channel, torvix::kRecordSettings, result);
  } else if (command == "lastconn" || command == "profile") {
    const uint8_t kind = command == "lastconn" ? torvix::kRecordLastConnectionsChanged : torvix::kRecordProfileChanged;
    Sent(channel, kind, channel->toProcess.Write(&kind, 1));
  }
}

// New whole lines of the cue file since the last call.
std::vector<std::string> NewCueLines(const std::string& path, size_t& consumed) {
  std::vector<std::string> lines;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return lines;
  std::string text;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
  std::fclose(f);
  size_t end;
  while ((end = text.find('\n', consumed)) != std::string::npos) {
    std::string line = text.substr(consumed, end - consumed);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    consumed = end + 1;
  }
  return lines;
}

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
  bool drop = false;
  LimitedRights limited;
  std::unique_ptr<torvix::ScopedRightsCheck> rights;
  std::string cueFile;
  ULONGLONG lifetimeMs = 120000;
  size_t cueConsumed = 0;
  size_t cueCount = 0;
  releaseEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--script" && i + 1 < argc) cueFile = argv[++i];
    if (option == "--hold") holdFirstControl = true;
    if (option == "--lifetime" && i + 1 < argc) lifetimeMs = std::strtoull(argv[++i], nullptr, 10) * 1000;
    if (option == "--global") torvix::machineWideChannel = true;
    if (option == "--greet") greet = true;
    if (option == "--drop") drop = true;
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
  while (::GetTickCount64() - start < lifetimeMs) {
    if (handler.HasPendingRequest()) {
      if (auto channel = handler.Accept()) {
        Say("accepted type=" + std::to_string(channel->processType) + " pid=" + std::to_string(channel->processId) +
            " session=" + std::to_string(channel->sessionId) + " elevated=" + (channel->elevated ? "1" : "0"));
        if (drop) {
          channel->SignalClosed();
          channel->Close();
          Say("dropped pid=" + std::to_string(channel->processId));
          continue;
        }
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
    if (!cueFile.empty()) {
      for (const std::string& line : NewCueLines(cueFile, cueConsumed)) {
        RunCue(line, connected.empty() ? nullptr : connected.back().channel.get());
        Say("cue " + std::to_string(++cueCount));
      }
    }
    for (auto it = connected.begin(); it != connected.end();) {
      if (it->channel->IsAlive()) {
        ++it;
        continue;
      }
      Say("gone pid=" + std::to_string(it->channel->processId));
      holdReleased = true;  // a held record has no reader left to wait for
      ::SetEvent(releaseEvent);
      it->channel->SignalClosed();
      it->reader.join();
      it->channel->Close();
      it = connected.erase(it);
    }
    ::Sleep(16);
  }
  holdReleased = true;
  ::SetEvent(releaseEvent);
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
