#include "core/win/BackendHandler.h"

#include <aclapi.h>

#include <iterator>
#include <vector>

#include "core/Log.h"
#include "core/ProcessFlags.h"
#include "core/win/ProcessUtils.h"

namespace torvix {
namespace {

constexpr const wchar_t* kServiceMutexName = L"TorvixKVTServiceMutex";
constexpr const wchar_t* kRequestEventName = L"TorvixKVTEv";
constexpr const wchar_t* kAnswerEventName = L"TorvixKVTEvR";
constexpr const wchar_t* kRequestMutexName = L"TorvixKVTMtx";
constexpr const wchar_t* kToServiceName = L"TorvixKVTTSPipe";
constexpr const wchar_t* kFromServiceName = L"TorvixKVTFSPipe";

bool Signalled(HANDLE h) { return h != nullptr && ::WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

UniqueHandle CreateFresh(HANDLE h) {
  UniqueHandle owned(h);
  if (owned && ::GetLastError() == ERROR_ALREADY_EXISTS) owned.Reset();
  return owned;
}

struct LaunchInfo {
  const char* argument;
  const char* logName;  // as in "Could not start <name> app"
};
constexpr LaunchInfo kLaunches[] = {
    {"--app", nullptr},  // logged as "application"
    {"--session", "session"},
    {"--display", "display"},
    {"--controller", "controller"},
    {"--settings", "settings"},
    {"--install", "installer"},
    {"--device_viewer", "device viewer"},
    {"--tray", "tray"},
};

bool LogLaunchFailure(uint32_t processType) {
  const DWORD error = ::GetLastError();
  if (kLaunches[processType].logName == nullptr) {
    TLOG(kLogError, "Could not start application %d", static_cast<int>(error));
  } else {
    TLOG(kLogError, "Could not start %s app %d", kLaunches[processType].logName, static_cast<int>(error));
  }
  ::SetLastError(error);  // the caller may log it once more
  return false;
}

// The owner SID of a process's token, in a buffer of its own.
bool ProcessTokenOwner(uint32_t processId, std::vector<uint8_t>& owner) {
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  HANDLE rawToken = nullptr;
  if (!process || !::OpenProcessToken(process.Get(), TOKEN_QUERY, &rawToken)) return false;
  UniqueHandle token(rawToken);
  DWORD needed = 0;
  ::GetTokenInformation(token.Get(), TokenOwner, nullptr, 0, &needed);
  if (needed == 0) return false;
  std::vector<uint8_t> buffer(needed);
  if (!::GetTokenInformation(token.Get(), TokenOwner, buffer.data(), needed, &needed)) return false;
  const PSID sid = reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
  if (sid == nullptr || !::IsValidSid(sid)) return false;
  owner.resize(::GetLengthSid(sid));
  return ::CopySid(static_cast<DWORD>(owner.size()), owner.data(), sid) != FALSE;
}

}  // namespace

bool ObjectOwnedByProcessUser(HANDLE object, uint32_t processId) {
  std::vector<uint8_t> processOwner;
  if (!ProcessTokenOwner(processId, processOwner)) return false;
  PSID objectOwner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &objectOwner, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  UniqueLocalMemory descriptorOwner(descriptor);
  return objectOwner != nullptr && ::IsValidSid(objectOwner) && ::EqualSid(objectOwner, processOwner.data());
}

bool BackendHandler::Listen() {
  UniqueHandle serviceMutex = CreateFresh(::CreateMutexW(security_.Get(), TRUE, ChannelObjectName(kServiceMutexName).c_str()));
  if (!serviceMutex) {
    TLOG(kLogError, "KVT failed: Server is already running");
    return false;
  }
  // Owned by this thread from here on; a failure below gives it up again.
  requestEvent_ = CreateFresh(::CreateEventW(security_.Get(), TRUE, FALSE, ChannelObjectName(kRequestEventName).c_str()));
  answerEvent_ = CreateFresh(::CreateEventW(security_.Get(), TRUE, FALSE, ChannelObjectName(kAnswerEventName).c_str()));
  requestMutex_ = CreateFresh(::CreateMutexW(security_.Get(), FALSE, ChannelObjectName(kRequestMutexName).c_str()));
  const char* failure = nullptr;
  if (!requestEvent_ || !answerEvent_ || !requestMutex_) {
    failure = "KVT failed: Could not setup queue";
  } else if (!toService_.Create(ChannelObjectName(kToServiceName), kHelloMailboxSize, security_.Get())) {
    failure = "KVT failed: Could not setup downstream";
  } else if (!fromService_.Create(ChannelObjectName(kFromServiceName), kHelloMailboxSize, security_.Get())) {
    failure = "KVT failed: Could not setup upstream";
    toService_.Close();
  }
  if (failure != nullptr) {
    TLOG(kLogError, "%s", failure);
    requestEvent_.Reset();
    answerEvent_.Reset();
    requestMutex_.Reset();
    ::ReleaseMutex(serviceMutex.Get());
    return false;
  }
  serviceMutex_ = std::move(serviceMutex);
  return true;
}

bool BackendHandler::HasPendingRequest() const { return Signalled(requestEvent_.Get()); }

bool BackendHandler::IsRequesterElevated(uint32_t processId, HANDLE aliveMutex) {
  if (!IsProcessElevatedById(processId)) return false;
  // The id in the hello is the requester's own claim. Its elevation counts only when the
  // alive mutex it made belongs to that process's user: otherwise any process could borrow
  // the rights of an elevated one by naming its id.
  if (aliveMutex == nullptr || !ObjectOwnedByProcessUser(aliveMutex, processId)) {
    TLOG(kLogWarning, "Process %u claims an id that is not its own; its elevation is not counted", processId);
    return false;
  }
  return true;
}

void BackendHandler::AbandonHandshake(BackendChannel& channel, const char* failure) {
  if (failure != nullptr) TLOG(kLogError, "%s", failure);
  // The request event is left alone: a requester that signalled while this handshake was
  // failing is served by the next Accept instead of losing its request.
  ::ResetEvent(answerEvent_.Get());
  toService_.ResetToEmpty();
  fromService_.ResetToEmpty();
  channel.Close();  // also closes the alive-mutex handles the mailboxes hold
}

std::unique_ptr<BackendChannel> BackendHandler::Accept() {
  if (!requestEvent_) return nullptr;
  auto channel = std::make_unique<BackendChannel>();
  if (::WaitForSingleObject(requestEvent_.Get(), kHandshakeStepTimeoutMs) != WAIT_OBJECT_0) return nullptr;
  ::ResetEvent(requestEvent_.Get());
  // Start from empty, open hello mailboxes before answering: a failed handshake or a client
  // of another version (which marks them closed when it lets go) may have left a record or
  // the closed mark behind, and the requester writes as soon as it sees the answer.
  toService_.ResetToEmpty();
  fromService_.ResetToEmpty();
  ::SetEvent(answerEvent_.Get());

  HelloRecord hello;
  if (toService_.ReadHello(hello) != kChannelDone) {
    AbandonHandshake(*channel, "KVT failed: Could not handshake");
    return nullptr;
  }
  const uint32_t processId = hello.processId;
  const uint32_t processType = hello.processType;

  if (hello.version < kChannelVersion) {
    TLOG(kLogInfo, "Applications version is lower");
    UniqueHandle alive(::OpenMutexW(SYNCHRONIZE | READ_CONTROL, FALSE, ChannelObjectName(L"KVTM%u", processId).c_str()));
    if (!StartBackend(processType, IsRequesterElevated(processId, alive.Get()))) {
      TLOG(kLogError, "Starting up-to-date replacement backend failed %d", static_cast<int>(::GetLastError()));
    }
    AbandonHandshake(*channel, nullptr);  // no answer: the old process's handshake times out
    return nullptr;
  }
  if (hello.version > kChannelVersion && processType == kProcessMainWindow) {
    TLOG(kLogInfo, "Application with newer version connected");
    hello.rejectFlag = 1;
    if (fromService_.Write(&hello, sizeof hello) == kChannelDone) fromService_.WaitWritable(kHandshakeStepTimeoutMs);
    AbandonHandshake(*channel, nullptr);
    return nullptr;
  }

  const auto openAlive = [processId] {
    return UniqueHandle(::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE | READ_CONTROL, FALSE,
                                     ChannelObjectName(L"KVTM%u", processId).c_str()));
  };
  const std::wstring downName = ChannelObjectName(L"KVTR%u", processId);
  const std::wstring upName = ChannelObjectName(L"KVTS%u", processId);
  hello.rejectFlag = 0;
  // The service makes the process's mailboxes; a local background process opens the ones the
  // process has made.
  const char* failure = nullptr;
  if (machineWideChannel) {
    if (dropStaleChannel_) dropStaleChannel_(processId);
    if (!channel->toProcess.Create(downName, kProcessMailboxSize, security_.Get())) {
      failure = "KVT failed: Could not create downstream";
    } else if (!channel->fromProcess.Create(upName, kProcessMailboxSize, security_.Get())) {
      failure = "KVT failed: Could not create upstream";
    }
  } else if (!channel->toProcess.Open(downName, kProcessMailboxSize)) {
    failure = "KVT failed: Could not open downstream";
  } else if (!channel->fromProcess.Open(upName, kProcessMailboxSize)) {
    failure = "KVT failed: Could not open upstream";
  }
  if (failure != nullptr) {
    AbandonHandshake(*channel, failure);
    return nullptr;
  }
  UniqueHandle alive1 = openAlive();
  UniqueHandle alive2 = openAlive();
  if (!alive1 || !alive2) {
    AbandonHandshake(*channel, "KVT failed: Could not open local mutex");
    return nullptr;
  }
  if (fromService_.Write(&hello, sizeof hello) != kChannelDone ||
      (!machineWideChannel && fromService_.WaitWritable(kHandshakeStepTimeoutMs) != kChannelDone)) {
    AbandonHandshake(*channel, "KVT failed: Could not handshake");
    return nullptr;
  }

  channel->processType = processType;
  channel->sessionId = hello.sessionId;
  channel->helloWord = hello.helloWord;
  channel->processId = processId;
  channel->elevated = IsRequesterElevated(processId, alive1.Get());
  channel->toProcess.SetPeerMutex(std::move(alive1));
  channel->fromProcess.SetPeerMutex(std::move(alive2));

  // The requester signals once more when its side is done. The request is taken (reset)
  // before the final answer, so the requester lets the request mutex go only after its
  // signal was consumed and the next requester's signal can never be wiped out by it.
  if (::WaitForSingleObject(requestEvent_.Get(), kHandshakeStepTimeoutMs) != WAIT_OBJECT_0) {
    AbandonHandshake(*channel, "KVT failed: Could not finish handshake");
    return nullptr;
  }
  ::ResetEvent(requestEvent_.Get());
  toService_.ResetToEmpty();
  fromService_.ResetToEmpty();
  ::SetEvent(answerEvent_.Get());
  return channel;
}

bool BackendHandler::StartSessionBackend(bool viewer, bool admin, uint32_t* processId) {
  const uint32_t type = viewer ? kProcessViewer : kProcessHostSide;
  uint32_t id = 0;
  bool started = false;
  if (machineWideChannel) {
    // The host side runs as SYSTEM on the user's desktop when it needs administrator rights.
    started = LaunchInConsoleSession(!viewer && admin, GetSelfPath(), kLaunches[type].argument, &id);
  } else if (!viewer && admin) {
    // The elevator starts the host side, so its id is not known here.
    started = LaunchSelf(true, "--session_elevator") || LaunchSelf(false, "--session", &id);
  } else {
    started = LaunchSelf(false, kLaunches[type].argument, &id);
  }
  if (processId != nullptr) *processId = started ? id : 0;
  return started || LogLaunchFailure(type);
}

bool BackendHandler::StartBackend(uint32_t processType, bool admin, uint32_t* processId) {
  if (processId != nullptr) *processId = 0;
  if (processType >= std::size(kLaunches)) return false;
  if (processType == kProcessHostSide || processType == kProcessViewer) {
    return StartSessionBackend(processType == kProcessViewer, admin, processId);
  }
  const char* argument = kLaunches[processType].argument;
  bool started = false;
  if (machineWideChannel) {
    // Main window, display, settings and the installer run with the service's token; the
    // device viewer and the tray as the logged-on user.
    const bool ownToken = processType == kProcessMainWindow || processType == kProcessDisplay ||
                          processType == kProcessSettings || processType == kProcessInstall;
    started = LaunchInConsoleSession(ownToken, GetSelfPath(), argument, processId);
  } else {
    started = LaunchSelf(processType == kProcessInstall, argument, processId);
  }
  return started || LogLaunchFailure(processType);
}

}  // namespace torvix
