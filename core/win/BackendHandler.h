// The background process's side of the local channel: the named objects through which
// interactive processes find it, the handshake that turns a connection request into a
// BackendChannel, and the start of interactive processes in the right session.
//
// Threads: Listen runs once on a thread that lives as long as the background process,
// because that thread owns the service mutex (its end abandons the mutex, which every
// interactive process reads as "the background process is gone"). HasPendingRequest,
// Accept and StartBackend run on the session handler's tick; BackendHandler has no thread
// of its own. Accept handles one request at a time; the interactive processes serialise
// themselves on the request mutex.
//
// Ownership: Accept hands each channel to the caller (the session handler), which polls
// it, closes it (SignalClosed, join its users, Close) and frees it. Before the Windows
// service creates the mailboxes of a process id, it asks the caller, through the stale
// channel callback, to drop a channel it still keeps for that id if that one is no longer
// alive (process ids are reused); mailbox names are never adopted, so a name still taken
// refuses the connection.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "core/win/ServiceChannel.h"
#include "core/win/WinHandle.h"

namespace torvix {

inline constexpr DWORD kHandshakeStepTimeoutMs = 2000;

class BackendHandler {
 public:
  BackendHandler() = default;
  BackendHandler(const BackendHandler&) = delete;
  BackendHandler& operator=(const BackendHandler&) = delete;

  // Creates the service mutex (owned by the calling thread), the request and answer events,
  // the request mutex and the two hello mailboxes. False (logged) when another background
  // process runs or an object cannot be made; nothing is left behind then.
  bool Listen();

  // Whether an interactive process has asked for a connection. A poll.
  bool HasPendingRequest() const;

  // One complete handshake (waits up to 2000 ms for a request). Null when there was none,
  // the requester is refused (version rule) or anything failed (logged "KVT failed: ...").
  std::unique_ptr<BackendChannel> Accept();

  // Starts an interactive process of `processType` ("--app", "--session", ...); `admin`
  // asks for the host side with administrator rights. Types 8 to 10 are never started.
  // `processId` (optional) receives the started process's id, 0 when it is not known (the
  // local background process starts the elevated host side through the elevator).
  bool StartBackend(uint32_t processType, bool admin, uint32_t* processId = nullptr);
  // The host side (viewer false) or the viewer.
  bool StartSessionBackend(bool viewer, bool admin, uint32_t* processId = nullptr);

  // Called on the tick thread with a process id before its mailboxes are created.
  void SetStaleChannelCallback(std::function<void(uint32_t processId)> callback) {
    dropStaleChannel_ = std::move(callback);
  }

 private:
  bool IsRequesterElevated(uint32_t processId, HANDLE aliveMutex);
  void AbandonHandshake(BackendChannel& channel, const char* failure);

  ChannelSecurity security_;
  UniqueHandle serviceMutex_;
  UniqueHandle requestEvent_;
  UniqueHandle answerEvent_;
  UniqueHandle requestMutex_;
  ServiceChannel toService_;    // "TorvixKVTTSPipe": interactive process to background process
  ServiceChannel fromService_;  // "TorvixKVTFSPipe": background process to interactive process
  std::function<void(uint32_t)> dropStaleChannel_;
};

// Whether the object (an alive mutex) was made by the process `processId`, as far as
// Windows can tell: the object's owner is the owner of that process's token. A process
// that names another's id in its hello fails this unless it runs with that process's
// rights anyway.
bool ObjectOwnedByProcessUser(HANDLE object, uint32_t processId);

}  // namespace torvix
