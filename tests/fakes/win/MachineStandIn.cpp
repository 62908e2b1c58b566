// The Torvix processes of one simulated machine (one Wine prefix), for tests that broker
// sessions between two machines through the fake control server and the fake relay.
//
// "--local_service": the real background process: the product's runner code on this
// prefix's real per-user "settings.conf", connecting to the fake control server's port, with
// every process counted as not elevated (as on a user's machine, unlike under Wine). It
// starts the display, host side and viewer as the product does (LaunchSelf), that is, as
// this program with "--display", "--session" and "--controller". It ends when the file
// "stop" appears in the machine's folder (or when the background process stops itself).
// "--app", "--display", "--session", "--controller": scripted stand-ins for those
// interactive processes, connected through the real ServiceConnection.
// "--device_viewer": the product's device viewer (its window, its session, its end message),
// as Torvix.exe runs it; it writes "started <process id>" and "ended" to "device_viewer.txt".
// "--updating_portable", "--updating_service": the product's updater (window, download from
// the fake web server, install, restart of this executable), as Torvix.exe runs it.
// "--tray", "--update_dialog", "--service_start": only write their argument to "launched.txt".
//
// Environment (it passes from the background process to the processes it starts):
//   TORVIX_STANDIN_DIR      the machine's folder (Windows path): output, log, "stop", "address"
//   TORVIX_STANDIN_PORT     the fake control server's port
//   TORVIX_STANDIN_SERVER   when set, "--local_service" first writes it to settings.conf as the
//                           control server, with proxy mode 0
//   TORVIX_STANDIN_APP      "publish": writes the own address to "<dir>\address" once registered;
//                           "call:<partner>": requests a session with <partner> once registered;
//                           "withdraw:<partner>": the same, then ends the request once the
//                           partner was asked; <partner> is an address or "@<file>" holding one;
//                           a requested session is ended (command 0) once "<dir>\<out>.end" exists;
//                           a viewer or host side leaves its session (closes its channel, as
//                           a closed window does) once "<dir>\<out>.end" exists
//   TORVIX_STANDIN_DISPLAY  "accept" | "decline" | "watch": what the display does with a request;
//                           the file "<dir>\display.script", when present, says it instead
//   TORVIX_STANDIN_OUT      the output name of this process in place of its role's
//   TORVIX_STANDIN_DATA     comma-separated payload sizes that the viewer and the host side each
//                           send as data records once the session is established
//   TORVIX_STANDIN_UPDATE_PORT    the fake web server's port, where updates are downloaded from
//   TORVIX_STANDIN_UPDATE_SERVER  when set, "--local_service" also writes it as "update_server"
//   TORVIX_STANDIN_UPDATE_WAITS   "<silence ms>,<whole ms>,<replace pause ms>" for the updater
// Output: "<dir>\<role>.txt" (role: background, app, display, session, controller), one line
// per event, flushed at once:
//   "connect R"                   the ServiceConnection result
//   "state S R ADDRESS"           a backend state record
//   "status ID STATE REASON OUT"  a session status record
//   "request A", "withdraw ID", "accept ID", "decline ID"
//   "sent N", "received N ok|bad" data records (each side's payloads follow its own pattern)
//   "started", "ended", "closed"
// A main window that requested a session ends once that session's last status arrived.
// The processes of one machine log to "<dir>\torvix.log".
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apps/win/BackgroundRunner.h"
#include "apps/win/DeviceViewerApplication.h"
#include "core/ConfigFiles.h"
#include "maintenance/win/UpdatingApplication.h"
#include "core/Log.h"
#include "core/ProcessFlags.h"
#include "core/win/ProcessUtils.h"
#include "core/win/ServiceConnection.h"
#include "tests/net/win/SettingsFileGuard.h"
#include "ui/win/ProcessUi.h"

namespace torvix {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string Dir() { return Env("TORVIX_STANDIN_DIR"); }

bool FileExists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string ReadText(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[256];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
    std::fclose(f);
  }
  return text;
}

// Written whole under another name and moved in place, so a reader never sees a part.
void WriteText(const std::string& path, const std::string& text) {
  const std::string temp = path + ".tmp";
  if (FILE* f = std::fopen(temp.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    ::MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
}

class Output {
 public:
  explicit Output(const std::string& name)
      : name_(name), file_(std::fopen((Dir() + "\\" + name + ".txt").c_str(), "a")) {}
  ~Output() {
    if (file_ != nullptr) std::fclose(file_);
  }
  void Say(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_ == nullptr) return;
    std::fprintf(file_, "%s\n", line.c_str());
    std::fflush(file_);
  }
  const std::string& Name() const { return name_; }

 private:
  const std::string name_;
  std::mutex mutex_;
  FILE* file_;
};

std::vector<size_t> DataSizes() {
  std::vector<size_t> sizes;
  const std::string text = Env("TORVIX_STANDIN_DATA");
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    sizes.push_back(static_cast<size_t>(std::strtoull(text.substr(start, end - start).c_str(), nullptr, 10)));
    start = end + 1;
  }
  return sizes;
}

// The payload number `index` that `side` sends: every byte depends on the side, the payload
// and its position, so a lost, repeated, reordered or cut piece shows.
std::vector<uint8_t> Payload(int side, size_t index, size_t size) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = 0x9E3779B9u * static_cast<uint32_t>(side * 131 + index + 1);
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = static_cast<uint8_t>(x);
  }
  return bytes;
}

// ---- the background process ----

// Wine runs every process elevated; a user's machine runs its interactive processes without
// administrator rights, and a session accepted without them takes only such a process.
class UserRights final : public IRightsCheck {
 public:
  bool IsProcessElevated() override { return false; }
  bool IsProcessElevatedById(DWORD) override { return false; }
};

int RunBackground() {
  Output out("background");
  UserRights rights;
  ScopedRightsCheck scopedRights(rights);
  serviceInstalled = false;
  machineWideChannel = false;
  if (!Env("TORVIX_STANDIN_SERVER").empty()) test::PointSettingsAt(Env("TORVIX_STANDIN_SERVER"));
  if (!Env("TORVIX_STANDIN_UPDATE_SERVER").empty()) {
    GlobalConfig file(false);
    std::lock_guard<std::mutex> lock(file.mutex);
    file.Load();
    file.SetExtraValue(kUpdateServerKey, Env("TORVIX_STANDIN_UPDATE_SERVER"));
    file.Save();
  }
  BackgroundRunnerSeams seams;
  seams.controlPort = Env("TORVIX_STANDIN_PORT");
  if (!Env("TORVIX_STANDIN_UPDATE_PORT").empty()) seams.updatePort = Env("TORVIX_STANDIN_UPDATE_PORT");
  std::unique_ptr<IBackgroundRunner> runner = CreateBackgroundRunner(false, seams);
  runner->Start();
  out.Say("started");
  std::atomic<bool> ended{false};
  std::thread stopWatch([&] {
    const std::string stopFile = Dir() + "\\stop";
    while (!ended) {
      if (FileExists(stopFile)) {
        runner->Stop();
        return;
      }
      ::Sleep(50);
    }
  });
  runner->WaitUntilEnded();
  ended = true;
  stopWatch.join();
  runner.reset();
  out.Say("ended");
  return 0;
}

// ---- the interactive stand-ins ----

class StandIn {
 public:
  StandIn(const std::string& role, uint32_t type)
      : type_(type), out_(Env("TORVIX_STANDIN_OUT").empty() ? role : Env("TORVIX_STANDIN_OUT")) {}

  int Run() {
    int result = kConnectFailed;
    // The test starts the main window beside a background process that may not listen yet.
    for (int attempt = 0; attempt < 200; ++attempt) {
      result = connection_.Connect(type_);
      if (result != kConnectFailed || type_ != kProcessMainWindow) break;
      ::Sleep(100);
    }
    out_.Say("connect " + std::to_string(result));
    if (result != kConnectDone) return result;
    if (type_ == kProcessViewer || type_ == kProcessHostSide) {
      leaver_ = std::thread([this] {
        const std::string endFile = Dir() + "\\" + out_.Name() + ".end";
        while (!finished_ && connection_.IsAlive()) {
          if (FileExists(endFile)) {
            ::DeleteFileA(endFile.c_str());
            out_.Say("leave");
            connection_.SignalClosed();
            return;
          }
          ::Sleep(50);
        }
      });
    }
    while (!finished_ && connection_.WaitForRecord()) {
      const std::span<const uint8_t> slot = connection_.Record();
      OnRecord(slot);
      connection_.Acknowledge();
    }
    out_.Say(finished_ ? "done" : "closed");
    connection_.SignalClosed();
    if (sender_.joinable()) sender_.join();
    if (caller_.joinable()) caller_.join();
    if (leaver_.joinable()) leaver_.join();
    connection_.Close();
    return 0;
  }

 private:
  void OnRecord(std::span<const uint8_t> slot) {
    switch (RecordKindOf(slot)) {
      case kRecordBackendState: {
        BackendStateRecord state;
        if (!CopyRecord(slot, state)) return;
        const std::string address(state.ownAddress, strnlen(state.ownAddress, sizeof state.ownAddress));
        // What a registration brings ("address" published) is there before its line is.
        if (state.controllerState == 2 && !address.empty()) OnRegistered(address);
        out_.Say("state " + std::to_string(state.controllerState) + " " + std::to_string(state.reason) + " " +
                 address);
        break;
      }
      case kRecordSessionStatus: {
        SessionStatusRecord status;
        if (!CopyRecord(slot, status)) return;
        out_.Say("status " + std::to_string(status.sessionId) + " " + std::to_string(status.state) + " " +
                 std::to_string(status.endReason) + " " + std::to_string(status.outgoing));
        OnStatus(status);
        break;
      }
      case kRecordData: {
        std::span<const uint8_t> payload;
        if (!ParseDataRecord(slot, payload)) return;
        const std::vector<uint8_t> expected = Payload(PartnerSide(), received_, payload.size());
        const bool fits = received_ < sizes_.size() && payload.size() == sizes_[received_] &&
                          std::memcmp(payload.data(), expected.data(), expected.size()) == 0;
        ++received_;
        out_.Say("received " + std::to_string(payload.size()) + (fits ? " ok" : " bad"));
        break;
      }
      default:
        break;
    }
  }

  void OnRegistered(const std::string& address) {
    if (type_ != kProcessMainWindow || registered_) return;
    registered_ = true;
    const std::string script = Env("TORVIX_STANDIN_APP");
    if (script == "publish") {
      WriteText(Dir() + "\\address", address);
      return;
    }
    const size_t colon = script.find(':');
    if (colon == std::string::npos) return;
    withdraw_ = script.compare(0, colon, "withdraw") == 0;
    const std::string partner = script.substr(colon + 1);
    // The partner's address may still be on its way: wait for it on a thread of its own, so
    // that the reader keeps taking records meanwhile.
    caller_ = std::thread([this, partner] {
      std::string target = partner;
      if (!partner.empty() && partner[0] == '@') {
        target.clear();
        for (int i = 0; i < 600 && target.empty(); ++i) {
          target = ReadText(partner.substr(1));
          if (target.empty()) ::Sleep(50);
        }
      }
      out_.Say("request " + target);
      if (!connection_.SendConnectRequest(target, "Anna")) {
        out_.Say("request failed");
        return;
      }
      // The test ends an established session by creating "<dir>\<out>.end".
      const std::string endFile = Dir() + "\\" + out_.Name() + ".end";
      while (!finished_ && connection_.IsAlive()) {
        const uint64_t id = session_;
        if (id != 0 && FileExists(endFile)) {
          out_.Say("end " + std::to_string(id));
          connection_.SendSessionCommand(kCommandEnd, id);
          return;
        }
        ::Sleep(50);
      }
    });
  }

  void OnStatus(const SessionStatusRecord& status) {
    if (type_ == kProcessMainWindow && status.outgoing != 0) {
      session_ = status.sessionId;
      if (status.state == 6) finished_ = true;
    }
    if (type_ == kProcessMainWindow && withdraw_ && status.state == 0 && !withdrawn_) {
      withdrawn_ = true;
      out_.Say("withdraw " + std::to_string(status.sessionId));
      connection_.SendSessionCommand(kCommandEnd, status.sessionId);
    }
    if (type_ == kProcessDisplay && status.state == 0 && status.outgoing == 0 && answered_ != status.sessionId) {
      const std::string file = ReadText(Dir() + "\\display.script");
      const std::string script = file.empty() ? Env("TORVIX_STANDIN_DISPLAY") : file;
      if (script == "accept" || script == "decline") {
        answered_ = status.sessionId;
        out_.Say(script + " " + std::to_string(status.sessionId));
        connection_.SendSessionCommand(script == "accept" ? kCommandAccept : kCommandDecline, status.sessionId);
      }
    }
    if ((type_ == kProcessHostSide || type_ == kProcessViewer) && status.state == 4 && !sender_.joinable()) {
      // Sent from a thread of its own: the reader must keep draining what the partner sends.
      sender_ = std::thread([this] {
        for (size_t i = 0; i < sizes_.size(); ++i) {
          const std::vector<uint8_t> payload = Payload(OwnSide(), i, sizes_[i]);
          if (!connection_.SendData(payload)) {
            out_.Say("send failed " + std::to_string(sizes_[i]));
            return;
          }
          out_.Say("sent " + std::to_string(sizes_[i]));
        }
      });
    }
  }

  int OwnSide() const { return type_ == kProcessViewer ? 1 : 2; }
  int PartnerSide() const { return type_ == kProcessViewer ? 2 : 1; }

  const uint32_t type_;
  Output out_;
  ServiceConnection connection_;
  const std::vector<size_t> sizes_ = DataSizes();
  size_t received_ = 0;
  bool registered_ = false;
  bool withdraw_ = false;
  bool withdrawn_ = false;
  std::atomic<bool> finished_{false};
  std::atomic<uint64_t> session_{0};
  uint64_t answered_ = 0;
  std::thread sender_;
  std::thread caller_;
  std::thread leaver_;
};

// ---- the updater ----

int RunUpdaterStandIn(bool service, const std::string& path, const std::string& name) {
  InstallControlClasses();
  if (!InitComAndWic()) return 3;
  UpdaterSeams seams;
  if (!Env("TORVIX_STANDIN_UPDATE_PORT").empty()) seams.port = Env("TORVIX_STANDIN_UPDATE_PORT");
  unsigned long silence = 0, whole = 0, pause = 0;
  if (std::sscanf(Env("TORVIX_STANDIN_UPDATE_WAITS").c_str(), "%lu,%lu,%lu", &silence, &whole, &pause) == 3) {
    seams.client.timings.silence = std::chrono::milliseconds(silence);
    seams.client.timings.whole = std::chrono::milliseconds(whole);
    seams.client.pause = [pause](DWORD) { ::Sleep(pause); };
  }
  return RunUpdater(::GetModuleHandleW(nullptr), UpdaterOptions{service, path, name}, seams);
}

struct Role {
  const char* argument;
  const char* name;
  uint32_t type;
  const char* logTag;
};
constexpr Role kRoles[] = {
    {"--app", "app", kProcessMainWindow, log_tag::kApp},
    {"--display", "display", kProcessDisplay, log_tag::kDisplay},
    {"--session", "session", kProcessHostSide, log_tag::kSession},
    {"--controller", "controller", kProcessViewer, log_tag::kController},
};

}  // namespace
}  // namespace torvix

int main(int argc, char** argv) {
  using namespace torvix;
  if (argc < 2 || Dir().empty()) return 2;
  const std::string mode = argv[1];
  if (mode == "--local_service") {
    InitLogAt(Dir() + "\\torvix.log", "TorvixStandInLog", log_tag::kLocalService);
    return RunBackground();
  }
  if (mode == "--device_viewer") {
    // As every start of Torvix.exe: the program's own control classes, COM and WIC. The role
    // opens the per-user log of the prefix itself.
    InstallControlClasses();
    if (!InitComAndWic()) return 3;
    Output out("device_viewer");
    out.Say("started " + std::to_string(::GetCurrentProcessId()));
    const int result = RunDeviceViewerRole(::GetModuleHandleW(nullptr));
    out.Say("ended");
    return result;
  }
  if ((mode == "--updating_portable" || mode == "--updating_service") && argc >= 4) {
    InitLogAt(Dir() + "\\torvix.log", "TorvixStandInLog", log_tag::kUpdater);
    return RunUpdaterStandIn(mode == "--updating_service", argv[2], argv[3]);
  }
  if (mode == "--tray" || mode == "--update_dialog" || mode == "--service_start") {
    Output("launched").Say(mode);
    return 0;
  }
  for (const Role& role : kRoles) {
    if (mode != role.argument) continue;
    InitLogAt(Dir() + "\\torvix.log", "TorvixStandInLog", role.logTag);
    StandIn standIn(role.name, role.type);
    return standIn.Run();
  }
  return 2;  // the other roles are not played here
}
