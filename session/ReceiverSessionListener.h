// What the viewer's session tells the viewer window (ReceiverSessionListener) and the file
// explorer (ReceiverSessionFileSystemListener).
//
// Threads:
// - Every ReceiverSessionListener call runs on the viewer's channel reader thread, the one
//   thread that hands the session the partner's messages.
// - ReceiverSessionFileSystemListener calls run on the thread that caused them: the listing
//   and folder results and the transfer events of received records on the channel reader,
//   the transfer events of sending on the session's file-data thread, OnTransferAdded on the
//   caller of StartFileTransfer. Every call runs with the session's file-transfer lock held
//   (the lock under which the explorer is set and cleared), so the explorer must only queue
//   work for its window there and never wait on the user; it may call the session's file
//   operations (they take the same lock again on the same thread).
//
// Ownership and lifetime of the arguments:
// - Texts, lists, the picture and the rectangles of a call are valid during the call only;
//   the window copies what it keeps.
// - OnCursorImage hands its pixels over: the listener owns them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "codec/DecodedFrame.h"
#include "core/ScreenInfo.h"
#include "core/TransferResult.h"
#include "session/PathStruct.h"

namespace torvix {

class ReceiverSessionListener {
 public:
  // A decoder was built for an announced stream of `width` x `height` pixels.
  virtual void OnStreamStarted(int32_t screenIndex, int32_t width, int32_t height,
                               const std::vector<ScreenInfo>& screens, uint8_t captureFlag) = 0;
  // The host announced itself. keyboardMode is 1 when this machine's keyboard layout differs
  // from the host's, else 0. The machine name is the host's UTF-8 bytes, not terminated.
  virtual void OnSessionInit(bool elevationPossible, const std::vector<ScreenInfo>& screens, uint8_t keyboardMode,
                             const uint8_t* machineName, size_t machineNameLength) = 0;
  // A whole frame was decoded: the picture (rows of the stream's width, 32-bit pixels) and
  // the rectangles the frame changed.
  virtual void OnFrame(const uint32_t* picture, const std::vector<ChangedRect>& changed) = 0;
  // The host's access state (0 input desktop reachable, 1 not, 2 host side being restarted).
  virtual void OnStateChanged(uint8_t accessState) = 0;
  // A new cursor picture of width x height pixels; 0 x 0 means none.
  virtual void OnCursorImage(int32_t width, int32_t height, int32_t hotSpotX, int32_t hotSpotY,
                             std::vector<uint32_t> pixels, uint8_t kind) = 0;
  // The host's pointer; partnerActive: the host's own user moves the mouse.
  virtual void OnCursorPosition(int32_t x, int32_t y, bool partnerActive) = 0;
  virtual void OnSessionEndRequested() = 0;
  // The host's view of the link and this side's own.
  virtual void OnRemoteStatistics(uint32_t hostLatencyMs, double hostWindow, int32_t ownLatencyMs,
                                  double ownWindow) = 0;
  // The partner started (started set) or asks for a reversal of the direction.
  virtual void OnReverseDirection(bool started, const uint8_t* name, size_t nameLength, const uint8_t* picture,
                                  size_t pictureLength) = 0;

 protected:
  ~ReceiverSessionListener() = default;
};

class ReceiverSessionFileSystemListener {
 public:
  // The whole listing of a folder (or drive list, or known folder) of the host.
  virtual void OnPathList(std::string_view path, const std::vector<PathStruct>& entries) = 0;
  virtual void OnPathError(std::string_view path, TransferResult code) = 0;
  // The host's answer to a folder creation; 0 means created.
  virtual void OnCreateFolderError(std::string_view path, uint8_t result) = 0;
  // Not raised by this session (the host has no remote removal); kept for the explorer's
  // own local removals.
  virtual void OnDeleteError(std::string_view path, uint8_t result) = 0;
  virtual void OnTransferAdded(uint8_t id, std::string_view sourceFolder, std::string_view targetFolder,
                               bool upload) = 0;
  // The engine's events, passed on unchanged (see FileTransferManagerListener).
  virtual void OnTransferFinished(uint8_t id, TransferResult result) = 0;
  virtual void OnTransferProgress(uint8_t id, uint64_t bytesDone) = 0;
  virtual void OnTransferQuestion(uint8_t id, bool folder, std::string_view relativePath, bool local) = 0;
  virtual void OnTransferTotals(uint8_t id, uint64_t totalBytes, uint32_t files, uint32_t folders) = 0;

 protected:
  ~ReceiverSessionFileSystemListener() = default;
};

}  // namespace torvix
