/*
 * Passes records between two processes through one slot in a shared file mapping, with named
 * manual-reset events as the signals. A writer takes the write lock, waits for R, fills the view
 * and publishes; the reader waits for W, reads and acknowledges, which frees the slot again. Slot
 * waits also watch C and, when one is set, the peer's mutex, so a blocked side leaves once the
 * other closes or dies. Records can pass only after Create or Open has succeeded.
 */
#include "core/win/ServiceChannel.h"

#include <sddl.h>

#include "core/ProcessFlags.h"
#include "core/win/WinText.h"

namespace torvix {
namespace {

// P shuts out inherited entries, so only the three groups listed here get GA, full access.
constexpr const wchar_t* kChannelSddl = L"D:P(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)(A;OICI;GA;;;IU)";

// Which of the wait's objects fired. `kNoEvents` stands for a mailbox without events (never
// opened, or closed): callers report it as closed.
enum WaitOutcome { kFirst, kSecond, kPeer, kTimedOut, kNoEvents, kFailed };

// The order of the arguments is the priority. Writers put C first; readers put W first, so a
// record already in the slot is still delivered after a close.
WaitOutcome WaitOn(HANDLE first, HANDLE second, HANDLE peer, DWORD timeoutMs) {
  if (first == nullptr || second == nullptr) return kNoEvents;
  HANDLE handles[3] = {first, second, peer};
  const DWORD count = peer != nullptr ? 3 : 2;
  // WaitForMultipleObjects reports the lowest signalled index, which gives the priority order.
  const DWORD r = ::WaitForMultipleObjects(count, handles, FALSE, timeoutMs);
  if (r == WAIT_OBJECT_0) return kFirst;
  if (r == WAIT_OBJECT_0 + 1) return kSecond;
  // A successful wait on a mutex makes this thread its owner, whether it was released or
  // abandoned. Without the release, other waiters would find it held and take the peer for alive.
  if (count == 3 && (r == WAIT_OBJECT_0 + 2 || r == WAIT_ABANDONED_0 + 2)) {
    ::ReleaseMutex(peer);  // we only looked whether it was free
    return kPeer;
  }
  if (r == WAIT_TIMEOUT) return kTimedOut;
  return kFailed;
}

std::wstring WithSuffix(const std::wstring& name, wchar_t suffix) { return name + suffix; }

// Has to run directly after the create call, before another system call replaces the last error.
// The create functions also return a valid handle for an object that exists already, so the handle
// alone proves nothing.
bool CreatedFresh(HANDLE h) { return h != nullptr && ::GetLastError() != ERROR_ALREADY_EXISTS; }

}  // namespace

// With base "KVTR%u" and id 1234 this gives "Global\KVTR1234" when the flag is set and "KVTR1234"
// otherwise. The flag is read at each call, so both ends need the same value to meet.
std::wstring ChannelObjectName(const wchar_t* base, uint32_t id) {
  wchar_t formatted[kFormatWideCapacity];
  FormatWide2048(formatted, base, id);
  std::wstring name = machineWideChannel ? L"Global\\" : L"";
  name += formatted;
  if (name.size() > kChannelNameLimit) name.resize(kChannelNameLimit);
  return name;
}

ChannelSecurity::ChannelSecurity() {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kChannelSddl, SDDL_REVISION_1, &descriptor, nullptr)) {
    return;
  }
  // attributes_ points into the memory descriptor_ owns, so the pointer from Get() is good only
  // while this object lives.
  descriptor_.Reset(descriptor);
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = descriptor;
  attributes_.bInheritHandle = FALSE;
  valid_ = true;
}

ServiceChannel::ServiceChannel() : closed_(::CreateEventW(nullptr, TRUE, TRUE, nullptr)) {}

ServiceChannel::~ServiceChannel() { Close(); }

bool ServiceChannel::Create(const std::wstring& name, size_t size, SECURITY_ATTRIBUTES* security) {
  std::lock_guard<std::mutex> lock(writeLock_);
  ReleaseHandles();
  const uint64_t size64 = size;
  mapping_.Reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, security, PAGE_READWRITE, DWORD(size64 >> 32),
                                      DWORD(size64), name.c_str()));
  bool ok = CreatedFresh(mapping_.Get());
  if (ok) {
    view_.Reset(::MapViewOfFile(mapping_.Get(), FILE_MAP_ALL_ACCESS, 0, 0, size));
    written_.Reset(::CreateEventW(security, TRUE, FALSE, WithSuffix(name, L'W').c_str()));
    ok = view_.Valid() && CreatedFresh(written_.Get());
  }
  if (ok) {
    read_.Reset(::CreateEventW(security, TRUE, TRUE, WithSuffix(name, L'R').c_str()));
    ok = CreatedFresh(read_.Get());
  }
  if (ok) {
    // C is made last, and Open looks for it last, so a half-built mailbox cannot be opened. It
    // starts signalled and is cleared only once everything else exists.
    closed_.Reset(::CreateEventW(security, TRUE, TRUE, WithSuffix(name, L'C').c_str()));
    ok = CreatedFresh(closed_.Get());
  }
  if (!ok) {
    // Releases without signalling C, because a C that existed already belongs to another mailbox.
    ReleaseHandles();
    return false;
  }
  ::ResetEvent(closed_.Get());
  size_ = size;
  return true;
}

bool ServiceChannel::Open(const std::wstring& name, size_t size) {
  std::lock_guard<std::mutex> lock(writeLock_);
  ReleaseHandles();
  mapping_.Reset(::OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str()));
  // Mapping `size` bytes fails when the other side's mapping is smaller, so the view is
  // always as large as this side believes.
  if (mapping_) view_.Reset(::MapViewOfFile(mapping_.Get(), FILE_MAP_ALL_ACCESS, 0, 0, size));
  if (view_) written_.Reset(::OpenEventW(EVENT_ALL_ACCESS, FALSE, WithSuffix(name, L'W').c_str()));
  if (written_) read_.Reset(::OpenEventW(EVENT_ALL_ACCESS, FALSE, WithSuffix(name, L'R').c_str()));
  if (read_) closed_.Reset(::OpenEventW(EVENT_ALL_ACCESS, FALSE, WithSuffix(name, L'C').c_str()));
  if (!closed_) {
    ReleaseHandles();
    return false;
  }
  ::ResetEvent(closed_.Get());
  size_ = size;
  return true;
}

int ServiceChannel::WaitSlotFree(DWORD timeoutMs) {
  switch (WaitOn(closed_.Get(), read_.Get(), peer_.Get(), timeoutMs)) {
    case kFirst:
    case kNoEvents: return kChannelClosed;
    case kSecond: return kChannelDone;
    case kPeer: return kChannelPeerGone;
    case kTimedOut: return kChannelTimeout;
    case kFailed: break;
  }
  return kChannelWaitFailed;
}

// R must be cleared before W is set. In the other order a quick reader could acknowledge in
// between, and clearing R afterwards would leave both events clear and both sides waiting.
void ServiceChannel::Publish() {
  ::ResetEvent(read_.Get());
  ::SetEvent(written_.Get());
}

int ServiceChannel::Write(const void* record, size_t length) {
  std::lock_guard<std::mutex> lock(writeLock_);
  const int result = WaitSlotFree(kChannelWriteTimeoutMs);
  if (result != kChannelDone) return result;
  if (length > size_ || !view_) return kChannelTooLarge;  // the slot stays free
  std::memcpy(view_.Get(), record, length);
  Publish();
  return kChannelDone;
}

// The answer is a snapshot: the lock is dropped on return, so another writer may fill the slot
// first.
int ServiceChannel::WaitWritable(DWORD timeoutMs) {
  std::lock_guard<std::mutex> lock(writeLock_);
  return WaitSlotFree(timeoutMs);
}

int ServiceChannel::WaitReadable(DWORD timeoutMs) {
  switch (WaitOn(written_.Get(), closed_.Get(), peer_.Get(), timeoutMs)) {
    case kFirst: return kChannelDone;
    case kSecond:
    case kNoEvents: return kChannelClosed;
    case kPeer: return kChannelPeerGone;
    case kTimedOut: return kChannelTimeout;
    case kFailed: break;
  }
  return kChannelWaitFailed;
}

// Mirrors Publish: W is cleared first, because a writer may publish as soon as R is set, and a
// late reset of W would lose that record. The reader must be done with Slot() by then.
void ServiceChannel::Acknowledge() {
  if (!written_ || !read_) return;
  ::ResetEvent(written_.Get());
  ::SetEvent(read_.Get());
}

int ServiceChannel::ReadHello(HelloRecord& out) {
  switch (WaitOn(written_.Get(), closed_.Get(), peer_.Get(), kChannelWriteTimeoutMs)) {
    case kFirst:
      if (size_ < sizeof(HelloRecord) || !view_) return kChannelTooLarge;
      std::memcpy(&out, view_.Get(), sizeof out);
      Acknowledge();
      return kChannelDone;
    case kSecond:
    case kNoEvents: return kChannelClosed;
    case kPeer: return kChannelPeerGone;
    case kTimedOut: return kChannelTimeout;
    case kFailed: break;
  }
  return kChannelWaitFailed;
}

void ServiceChannel::ResetToEmpty() {
  if (!written_ || !read_ || !closed_) return;
  ::ResetEvent(written_.Get());
  ::ResetEvent(closed_.Get());
  ::SetEvent(read_.Get());
}

bool ServiceChannel::IsOpenWithPeer() {
  if (!closed_ || ::WaitForSingleObject(closed_.Get(), 0) != WAIT_TIMEOUT) return false;
  if (!peer_) return true;
  const DWORD r = ::WaitForSingleObject(peer_.Get(), 0);
  if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) {
    ::ReleaseMutex(peer_.Get());
    return false;
  }
  return r == WAIT_TIMEOUT;
}

void ServiceChannel::SignalClosed() {
  if (closed_) ::SetEvent(closed_.Get());
}

void ServiceChannel::Close() {
  // Signalling comes before the lock because WriteInPlace waits without limit while holding it;
  // locking first could block for good.
  SignalClosed();
  std::lock_guard<std::mutex> lock(writeLock_);  // a writer woken by C leaves first
  ReleaseHandles();
}

void ServiceChannel::CloseQuietly() {
  std::lock_guard<std::mutex> lock(writeLock_);
  ReleaseHandles();
}

// Callers hold writeLock_. This drops peer_ too, so SetPeerMutex has to follow Create or Open. The
// null events left behind make later waits report closed.
void ServiceChannel::ReleaseHandles() {
  written_.Reset();
  read_.Reset();
  peer_.Reset();
  view_.Reset();
  mapping_.Reset();
  closed_.Reset();
  size_ = 0;
}

bool ServiceChannel::SendStart(const SessionStart& start) {
  const SessionStatusRecord record = BuildSessionStatusRecord(start);
  return Write(&record, sizeof record) == kChannelDone;
}

bool ServiceChannel::SendState(const BackendSettings& settings) {
  const SettingsRecord record = BuildBackendSettingsRecord(settings);
  return Write(&record, sizeof record) == kChannelDone;
}

}  // namespace torvix
