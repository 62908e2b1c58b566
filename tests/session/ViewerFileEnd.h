// The viewer's file side of a session as the host tests need it: a real transfer engine with
// a user (its questions answered by script), the starts of downloads and uploads as the
// viewer sends them, and the answers to folder requests. One thread: the test's.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "session/FileTransferManager.h"
#include "session/Packets.h"

namespace torvix::test {

// What the viewer's engine told its user.
struct ViewerFileEvents final : FileTransferManagerListener {
  struct Question {
    uint8_t id = 0;
    bool folder = false;
    std::string path;
    bool local = false;
  };

  std::map<uint8_t, std::vector<TransferResult>> finished;
  std::map<uint8_t, uint64_t> progress;  // the last count reported
  std::vector<Question> questions;
  // The user's reaction, run inside the engine's call.
  std::function<void(const Question&)> onQuestion;

  void OnTransferFinished(uint8_t id, TransferResult result) override { finished[id].push_back(result); }
  void OnTransferProgress(uint8_t id, uint64_t bytesDone) override { progress[id] = bytesDone; }
  void OnTransferQuestion(uint8_t id, bool folder, std::string_view relativePath, bool local) override {
    questions.push_back({id, folder, std::string(relativePath), local});
    if (onQuestion) onQuestion(questions.back());
  }
  void OnTransferTotals(uint8_t, uint64_t, uint32_t, uint32_t) override {}
};

class ViewerFileEnd {
 public:
  using Bytes = std::vector<uint8_t>;

  explicit ViewerFileEnd(ITransferFileSystem& files = SystemFileSystem())
      : engine_({.asksUser = true, .files = &files}) {
    engine_.SetListener(&events);
  }

  // The viewer receives `names` of the host's `hostFolder` into its `localFolder`; the
  // returned message goes to the host. `id` is the engine's first free one.
  Bytes StartDownload(const std::string& localFolder, const std::string& hostFolder,
                      const std::vector<std::string>& names, uint8_t& id) {
    id = TakeId();
    engine_.AddIncomingTransfer(id, localFolder);
    TransferStartPacket start;
    start.transferId = id;
    start.mode = 1;
    start.path = hostFolder;
    start.names = names;
    return Serialize(start);
  }
  // The viewer sends `names` of its `localFolder` into the host's `hostFolder`.
  Bytes StartUpload(const std::string& localFolder, const std::vector<std::string>& names,
                    const std::string& hostFolder, uint8_t& id) {
    id = TakeId();
    engine_.AddOutgoingTransfer(id, localFolder, names, false);
    TransferStartPacket start;
    start.transferId = id;
    start.mode = 0;
    start.path = hostFolder;
    return Serialize(start);
  }

  // A message from the host; those of other kinds are not this side's.
  void Receive(const Bytes& m) {
    switch (m[0]) {
      case packet_type::kTransferData: engine_.HandleIncoming(m.data() + 1, m.size() - 1); break;
      case packet_type::kTransferAck: {
        TransferAckPacket ack;
        EXPECT_TRUE(ReadPacket(m.data(), m.size(), ack));
        engine_.AcknowledgeUpload(ack.transferId);
        break;
      }
      case packet_type::kPathResponse: {
        PathResponsePacket& listing = listings.emplace_back();
        EXPECT_TRUE(ReadPacket(m.data(), m.size(), listing));
        break;
      }
      case packet_type::kCreateFolder: {
        CreateFolderPacket& answer = folderAnswers.emplace_back();
        EXPECT_TRUE(ReadPacket(m.data(), m.size(), answer));
        break;
      }
      default: break;
    }
  }

  // The viewer's file-data round: counting its uploads, then up to eight messages.
  std::vector<Bytes> Round() {
    for (int call = 0; call < 11 && engine_.ScanUploads(); ++call) {
    }
    std::vector<Bytes> out;
    for (int message = 0; message < 8; ++message) {
      const QueuedMessage filled = engine_.FillMessage(kMaxSliceBytes);
      if (filled.Size() == 0) break;
      out.emplace_back(filled.Data(), filled.Data() + filled.Size());
    }
    return out;
  }

  void Answer(uint8_t id, TransferAnswer answer, bool forAll) { engine_.AnswerQuestion(id, answer, forAll); }
  bool Finished(uint8_t id) const { return events.finished.count(id) > 0; }
  bool HoldsAnyTransfer() const { return engine_.HoldsAnyTransfer(); }
  uint64_t Progress(uint8_t id) const {
    const auto at = events.progress.find(id);
    return at == events.progress.end() ? 0 : at->second;
  }

  ViewerFileEvents events;
  std::vector<PathResponsePacket> listings;
  std::vector<CreateFolderPacket> folderAnswers;

 private:
  uint8_t TakeId() {
    const int id = engine_.FindFreeId();
    EXPECT_GE(id, 0);
    return static_cast<uint8_t>(std::max(id, 0));
  }
  static Bytes Serialize(const PacketPreFab& packet) {
    const QueuedMessage m = SerializePacket(packet);
    return Bytes(m.Data(), m.Data() + m.Size());
  }

  FileTransferManager engine_;
};

}  // namespace torvix::test
