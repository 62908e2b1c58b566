/*
 * Connects this process to the background process and then sends it control and data records.
 * Connect finds the service's mutex, queues on a request mutex, swaps hello records through the
 * shared hello mailboxes and ends with a private pair: upstream_ for sending, downstream_ for
 * receiving. A failed step is logged and whatever was made is closed. The send methods need a
 * successful Connect and build their records straight in upstream_'s slot.
 */
#include "core/win/ServiceConnection.h"

#include "core/Log.h"
#include "core/ProcessFlags.h"
#include "core/win/AppFolders.h"
#include "core/win/BackendHandler.h"

namespace torvix {
namespace {

constexpr int kFindAttempts = 5;
constexpr DWORD kFindPauseMs = 1000;
constexpr DWORD kQueueTimeoutMs = 10000;
// After a requester died in the middle of its handshake the background process needs up
// to one more step time-out before it gives that handshake up and answers again.
constexpr DWORD kAnswerAfterAbandonedQueueMs = 2 * kHandshakeStepTimeoutMs + 500;

// Looks under the name that machineWideChannel selects at that moment, which is how Connect probes
// both namespaces.
UniqueHandle OpenServiceMutex() {
  return UniqueHandle(::OpenMutexW(SYNCHRONIZE, FALSE, ChannelObjectName(L"TorvixKVTServiceMutex").c_str()));
}

// Owns the request mutex while the handshake runs.
class QueueTurn {
 public:
  explicit QueueTurn(HANDLE mutex) : mutex_(mutex) {}
  ~QueueTurn() {
    if (held_) ::ReleaseMutex(mutex_);
  }
  QueueTurn(const QueueTurn&) = delete;
  QueueTurn& operator=(const QueueTurn&) = delete;
  // An abandoned mutex (the previous requester was killed mid-handshake) is ours as well.
  bool Take(bool& previousAbandoned) {
    const DWORD r = ::WaitForSingleObject(mutex_, kQueueTimeoutMs);
    held_ = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
    previousAbandoned = r == WAIT_ABANDONED;
    return held_;
  }

 private:
  HANDLE mutex_;
  bool held_ = false;
};

}  // namespace

int ServiceConnection::Connect(uint32_t processType, double version) {
  HelloRecord hello;
  hello.processId = ::GetCurrentProcessId();
  hello.processType = processType;
  hello.version = version;
  DWORD sessionId = 0;
  ::ProcessIdToSessionId(::GetCurrentProcessId(), &sessionId);
  hello.sessionId = sessionId;
  processType_ = processType;

  ServiceChannel toService;
  ServiceChannel fromService;
  UniqueHandle serviceMutex1;
  UniqueHandle serviceMutex2;
  UniqueHandle requestMutex;
  UniqueHandle requestEvent;
  UniqueHandle answerEvent;
  bool rejected = false;
  // Declared after requestMutex, so the mutex is released before its handle closes, whichever way
  // the function is left.
  std::unique_ptr<QueueTurn> turn;

  const char* failure = [&]() -> const char* {
    // Tries the plain name, then the "Global\" one, and leaves the flag at the value that matched,
    // because every later object name depends on it. Five tries with four pauses of 1000 ms give
    // up after about 4 s.
    for (int attempt = 0; attempt < kFindAttempts && !serviceMutex1; ++attempt) {
      machineWideChannel = false;
      serviceMutex1 = OpenServiceMutex();
      if (serviceMutex1) break;
      machineWideChannel = true;
      serviceMutex1 = OpenServiceMutex();
      if (serviceMutex1) break;
      machineWideChannel = false;
      if (attempt + 1 < kFindAttempts) ::Sleep(kFindPauseMs);
    }
    if (!serviceMutex1) return "KVT failed: Could not find service";
    // A second handle, because each of the two mailboxes owns and closes its own peer mutex
    // handle.
    serviceMutex2 = OpenServiceMutex();
    if (!serviceMutex2) return "KVT failed: Could not find service";

    requestMutex.Reset(::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, ChannelObjectName(L"TorvixKVTMtx").c_str()));
    if (!requestMutex) return "KVT failed: Could not connect to queue";
    // The turn is held until the handshake ends, since all requesters share the same two events
    // and hello mailboxes.
    turn = std::make_unique<QueueTurn>(requestMutex.Get());
    bool previousAbandoned = false;
    if (!turn->Take(previousAbandoned)) return "KVT failed: Timed out queue";

    requestEvent.Reset(::OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, ChannelObjectName(L"TorvixKVTEv").c_str()));
    answerEvent.Reset(::OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, ChannelObjectName(L"TorvixKVTEvR").c_str()));
    if (!requestEvent || !answerEvent) return "KVT failed: Could not signal queue";

    // An answer still standing from a requester that died is not ours.
    ::ResetEvent(answerEvent.Get());
    ::SetEvent(requestEvent.Get());
    const DWORD answerWait = previousAbandoned ? kAnswerAfterAbandonedQueueMs : kHandshakeStepTimeoutMs;
    if (::WaitForSingleObject(answerEvent.Get(), answerWait) != WAIT_OBJECT_0) return "KVT failed: Timed out queue wait";
    ::ResetEvent(answerEvent.Get());

    if (!toService.Open(ChannelObjectName(L"TorvixKVTTSPipe"), kHelloMailboxSize)) {
      return "KVT failed: Could not open service upstream";
    }
    if (!fromService.Open(ChannelObjectName(L"TorvixKVTFSPipe"), kHelloMailboxSize)) {
      return "KVT failed: Could not open service downstream";
    }

    ChannelSecurity security;
    // Created already owned. A mutex belongs to a thread, so the thread that runs Connect has to
    // outlive the connection: if it ends, the mutex is abandoned and the other side takes this
    // process for gone.
    aliveMutex_.Reset(::CreateMutexW(security.Get(), TRUE, ChannelObjectName(L"KVTM%u", hello.processId).c_str()));
    if (aliveMutex_ && ::GetLastError() == ERROR_ALREADY_EXISTS) aliveMutex_.Reset();  // not ours to hold
    if (!aliveMutex_) return "KVT failed: Could not create local mutex";

    // Without the service this process makes the pair itself, before the hello, so that both
    // mailboxes exist when the other side learns the process id. With the service they are opened
    // after the answer instead.
    if (!machineWideChannel) {
      if (!downstream_.Create(ChannelObjectName(L"KVTR%u", hello.processId), kProcessMailboxSize, security.Get())) {
        return "KVT failed: Could not create downstream";
      }
      if (!upstream_.Create(ChannelObjectName(L"KVTS%u", hello.processId), kProcessMailboxSize, security.Get())) {
        return "KVT failed: Could not create upstream";
      }
    }

    HelloRecord answer;
    if (toService.Write(&hello, sizeof hello) != kChannelDone || fromService.ReadHello(answer) != kChannelDone) {
      return "KVT failed: Could not handshake";
    }
    // Tested before the id, so that a refusal gives kConnectRefusedAsNewer and not a plain
    // failure.
    if (answer.rejectFlag != 0) {
      rejected = true;
      return "KVT failed: Backend is newer version";
    }
    if (answer.processId != hello.processId) return "KVT failed: Could not handshake";

    if (machineWideChannel) {
      if (!downstream_.Open(ChannelObjectName(L"KVTR%u", hello.processId), kProcessMailboxSize)) {
        return "KVT failed: Could not open downstream";
      }
      if (!upstream_.Open(ChannelObjectName(L"KVTS%u", hello.processId), kProcessMailboxSize)) {
        return "KVT failed: Could not open upstream";
      }
    }
    // Has to follow Create and Open, since both drop a peer mutex set earlier. From now on waits
    // on either mailbox also end when the service's mutex is released or abandoned.
    upstream_.SetPeerMutex(std::move(serviceMutex1));
    downstream_.SetPeerMutex(std::move(serviceMutex2));

    // Our side is done. The hello mailboxes are shared by every requester: only our
    // handles go, they are never marked closed.
    ::SetEvent(requestEvent.Get());
    toService.CloseQuietly();
    fromService.CloseQuietly();
    // Waits for a second answer, to the signal just sent. The turn is still held, so no other
    // requester can clear that answer first.
    if (::WaitForSingleObject(answerEvent.Get(), kHandshakeStepTimeoutMs) != WAIT_OBJECT_0) {
      return "KVT failed: Could not finish handshake";
    }
    ::ResetEvent(answerEvent.Get());
    return nullptr;
  }();

  toService.CloseQuietly();
  fromService.CloseQuietly();
  turn.reset();  // lets the next requester in
  if (failure == nullptr) return kConnectDone;

  TLOG(kLogError, "%s", failure);
  Close();
  return rejected ? kConnectRefusedAsNewer : kConnectFailed;
}

void ServiceConnection::SignalClosed() {
  upstream_.SignalClosed();
  downstream_.SignalClosed();
}

// The mailboxes are marked closed before the alive mutex goes, so the other side sees a close and
// not a lost process. Call it on the thread that ran Connect, because only the owner can release a
// mutex.
void ServiceConnection::Close() {
  upstream_.Close();
  downstream_.Close();
  if (aliveMutex_) {
    ::ReleaseMutex(aliveMutex_.Get());
    aliveMutex_.Reset();
  }
}

// True means the connection has ended, false that limitMs passed while it was still alive. A limit
// of 0 on a live connection therefore returns false at once.
bool ServiceConnection::WaitWhileAlive(DWORD limitMs) {
  const ULONGLONG start = ::GetTickCount64();
  while (IsAlive()) {
    if (limitMs != INFINITE && ::GetTickCount64() - start >= limitMs) return false;
    ::Sleep(1);
  }
  return true;
}

bool ServiceConnection::SendControl(const SessionControlRecord& header) {
  return upstream_.WriteInPlace([&header](std::span<uint8_t> slot) -> size_t {
           // Room for kProfilePictureLimit bytes is demanded up front, because ReadProfilePicture
           // is given only a start address. Returning 0 publishes nothing, and the send reports
           // false.
           if (slot.size() < sizeof header + kProfilePictureLimit) return 0;
           // The picture is read straight into the slot behind the record.
           SessionControlRecord h = header;
           h.pictureLength = static_cast<uint32_t>(ReadProfilePicture(slot.data() + sizeof h));
           // An oversized picture is dropped, not cut: the record then says it has none, whatever
           // bytes lie behind it in the slot.
           if (h.pictureLength > kMaxProfilePicture) h.pictureLength = 0;
           std::memcpy(slot.data(), &h, sizeof h);
           return sizeof h + h.pictureLength;
         }) == kChannelDone;
}

// Goes through SendControl, so a plain command also carries the profile picture.
bool ServiceConnection::SendSessionCommand(uint32_t command, uint64_t sessionId) {
  SessionControlRecord h;
  h.command = command;
  h.sessionId = sessionId;
  return SendControl(h);
}

bool ServiceConnection::SendConnectRequest(std::string_view partnerAddress, std::string_view displayName) {
  SessionControlRecord h;
  h.command = kCommandConnect;
  h.sessionId = kNewSessionId;
  SetFieldText(h.partnerAddress, partnerAddress);
  SetFieldText(h.displayName, displayName);
  return SendControl(h);
}

// Nothing is hashed here; passwordHash goes into the record as the caller supplies it.
bool ServiceConnection::SendConnectWithPassword(std::string_view partnerAddress, std::string_view passwordHash,
                                                std::string_view displayName) {
  SessionControlRecord h;
  h.command = kCommandConnectWithPassword;
  h.sessionId = kNewSessionId;
  SetFieldText(h.partnerAddress, partnerAddress);
  SetFieldText(h.passwordHash, passwordHash);
  SetFieldText(h.displayName, displayName);
  return SendControl(h);
}

// Waits without time-out for the slot. A length of 0, or one past the slot, from WriteDataRecord
// publishes nothing and gives false.
bool ServiceConnection::SendData(std::span<const uint8_t> packet) {
  return upstream_.WriteInPlace([packet](std::span<uint8_t> slot) { return WriteDataRecord(slot, packet); }) ==
         kChannelDone;
}

}  // namespace torvix
