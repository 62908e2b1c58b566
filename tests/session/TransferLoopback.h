// Two file-transfer engines as the viewer and the host side of one session, exchanging the
// messages a session carries for them (TransferStartPacket, TransferAckPacket, type-20
// messages) as the owning sessions do: each side in its file-data rounds (ScanUploads up to
// eleven times, then up to eight messages of min(budget, 16000) record bytes), every message
// delivered whole and in order, each engine call under its side's lock. One thread drives
// both sides, so a run is the same every time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "session/FileTransferManager.h"
#include "session/Packet.h"

namespace torvix::test {

// What one side's engine told its listener.
struct TransferEvents final : FileTransferManagerListener {
  struct Question {
    uint8_t id = 0;
    bool folder = false;
    std::string path;
    bool local = false;
  };
  struct Totals {
    uint64_t bytes = 0;
    uint32_t files = 0;
    uint32_t folders = 0;
  };
  struct ProgressTrace {
    uint64_t last = 0;
    size_t calls = 0;
    bool rising = true;  // every call reported more than the one before
  };

  std::map<uint8_t, std::vector<TransferResult>> finished;
  std::map<uint8_t, ProgressTrace> progress;
  std::vector<Question> questions;
  std::map<uint8_t, Totals> totals;
  // Scripted reactions, run inside the engine's call (the owner's lock is held there).
  std::function<void(const Question&)> onQuestion;
  std::function<void(uint8_t id, uint64_t bytes)> onProgress;

  void OnTransferFinished(uint8_t id, TransferResult result) override { finished[id].push_back(result); }
  void OnTransferProgress(uint8_t id, uint64_t bytesDone) override;
  void OnTransferQuestion(uint8_t id, bool folder, std::string_view relativePath, bool local) override;
  void OnTransferTotals(uint8_t id, uint64_t bytes, uint32_t files, uint32_t folders) override {
    totals[id] = {bytes, files, folders};
  }
};

// One record as it crossed, for tests of the exchange itself.
struct WireRecord {
  bool fromViewer = false;
  uint8_t id = 0;
  uint8_t command = 0;
  uint8_t value = 0;  // report, reply and error records
  size_t dataBytes = 0;  // data records
  std::string path;  // path records
  bool folderFlag = false;
  bool overwriteFlag = false;
};

// The records of one type-20 payload (the engines write whole records).
std::vector<WireRecord> ParseRecords(const uint8_t* bytes, size_t length, bool fromViewer);

class TransferLoopback {
 public:
  struct Options {
    ITransferFileSystem* viewerFiles = nullptr;  // none: the machine's
    ITransferFileSystem* hostFiles = nullptr;
    size_t budget = 8 * kMaxSliceBytes;  // congestion budget of one round
    bool recordWire = true;
  };

  struct Side {
    explicit Side(bool asksUser, ITransferFileSystem* files) : engine({.asksUser = asksUser, .files = files}) {
      engine.SetListener(&events);
    }
    FileTransferManager engine;
    std::mutex lock;  // the owner's file-transfer lock
    TransferEvents events;
    std::deque<QueuedMessage> outbox;
  };

  explicit TransferLoopback(const Options& options);
  TransferLoopback() : TransferLoopback(Options{}) {}

  // As the viewer's session and the explorer start them; -1 when no id is free.
  int StartDownload(const std::string& viewerFolder, const std::string& hostFolder, const std::vector<std::string>& names);
  int StartUpload(const std::string& viewerFolder, const std::vector<std::string>& names, const std::string& hostFolder);

  // Rounds of both sides until neither sends anything any more (everything is done, or a
  // question waits for an answer), or until `stopWhen` holds after a round. Returns the rounds.
  size_t Run(const std::function<bool()>& stopWhen = nullptr);
  // The viewer's user answers (as the explorer does, under the viewer's lock).
  void Answer(uint8_t id, TransferAnswer answer, bool forAll);
  void Cancel(uint8_t id);

  bool Idle() { return !viewer.engine.HoldsAnyTransfer() && !host.engine.HoldsAnyTransfer(); }
  std::vector<WireRecord> RecordsOf(uint8_t id) const;

  const Options options;
  Side viewer;
  Side host;
  std::vector<WireRecord> wire;

 private:
  // The side's file-data round; true when it sent something or is still counting.
  bool FileRound(Side& side);
  void Deliver(Side& from, Side& to);
};

}  // namespace torvix::test
