/*
 * Runs two transfer engines against each other on one thread. A start call registers the transfer
 * with the viewer's engine and queues a start packet; delivery hands it to the host, which adds
 * its own half of the transfer. Each round in Run first empties both outboxes into the opposite
 * engine, then lets each engine scan and fill new messages, until a round moves nothing. Engine
 * calls hold the lock of the side they act on, and the listener's callbacks run inside those
 * calls.
 */
#include "tests/session/TransferLoopback.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "session/Packets.h"
#include "session/TransferRecords.h"

namespace torvix::test {

void TransferEvents::OnTransferProgress(uint8_t id, uint64_t bytesDone) {
  ProgressTrace& trace = progress[id];
  // The first call has no predecessor and is exempt. A repeated value counts as a break too: 16000
  // after 16000 clears the flag, and nothing sets it again.
  if (trace.calls > 0 && bytesDone <= trace.last) trace.rising = false;
  trace.last = bytesDone;
  ++trace.calls;
  if (onProgress) onProgress(id, bytesDone);
}

void TransferEvents::OnTransferQuestion(uint8_t id, bool folder, std::string_view relativePath, bool local) {
  questions.push_back({id, folder, std::string(relativePath), local});
  if (onQuestion) onQuestion(questions.back());
}

TransferLoopback::TransferLoopback(const Options& o)
    : options(o), viewer(true, o.viewerFiles), host(false, o.hostFiles) {}

int TransferLoopback::StartDownload(const std::string& viewerFolder, const std::string& hostFolder,
                                    const std::vector<std::string>& names) {
  int id = -1;
  {
    std::lock_guard lock(viewer.lock);
    id = viewer.engine.FindFreeId();
    if (id < 0) return -1;
    viewer.engine.AddIncomingTransfer(static_cast<uint8_t>(id), viewerFolder);
  }
  TransferStartPacket start;
  start.transferId = static_cast<uint8_t>(id);
  // Deliver reads 1 as "the host sends" and 0, as in StartUpload, as "the host receives".
  start.mode = 1;
  start.path = hostFolder;
  start.names = names;
  viewer.outbox.push_back(SerializePacket(start));
  return id;
}

int TransferLoopback::StartUpload(const std::string& viewerFolder, const std::vector<std::string>& names,
                                  const std::string& hostFolder) {
  int id = -1;
  {
    std::lock_guard lock(viewer.lock);
    id = viewer.engine.FindFreeId();
    if (id < 0) return -1;
    // The last argument is false here and true where Deliver adds a download's sender. Only an
    // upload is followed by an ack packet, which Deliver passes to AcknowledgeUpload.
    viewer.engine.AddOutgoingTransfer(static_cast<uint8_t>(id), viewerFolder, names, false);
  }
  TransferStartPacket start;
  start.transferId = static_cast<uint8_t>(id);
  start.mode = 0;
  start.path = hostFolder;
  viewer.outbox.push_back(SerializePacket(start));
  return id;
}

void TransferLoopback::Answer(uint8_t id, TransferAnswer answer, bool forAll) {
  // The mutex is not recursive, so a callback that already runs inside the viewer's engine must
  // call the engine directly instead of Answer or Cancel.
  std::lock_guard lock(viewer.lock);
  viewer.engine.AnswerQuestion(id, answer, forAll);
}

void TransferLoopback::Cancel(uint8_t id) {
  std::lock_guard lock(viewer.lock);
  viewer.engine.CancelTransfer(id);
}

bool TransferLoopback::FileRound(Side& side) {
  std::lock_guard lock(side.lock);
  bool active = side.engine.ScanUploads();
  // If the last repeat still returns true, the round counts as active even when no message gets
  // filled, so Run comes back for the rest.
  for (int again = 0; again < 10 && active; ++again) active = side.engine.ScanUploads();
  size_t budget = options.budget;
  for (int message = 0; message < 8 && budget > 0; ++message) {
    QueuedMessage filled = side.engine.FillMessage(std::min(budget, kMaxSliceBytes));
    if (filled.Size() == 0) break;
    // The charge can exceed what is left: with 10 remaining, an 11-byte message costs 15. Without
    // the clamp the unsigned budget would wrap and the loop would go on.
    budget -= std::min(budget, filled.Size() + 4);
    side.outbox.push_back(std::move(filled));
    active = true;
  }
  return active;
}

void TransferLoopback::Deliver(Side& from, Side& to) {
  const bool fromViewer = &from == &viewer;
  while (!from.outbox.empty()) {
    QueuedMessage message = std::move(from.outbox.front());
    from.outbox.pop_front();
    const uint8_t* bytes = message.Data();
    const size_t length = message.Size();
    std::lock_guard lock(to.lock);
    switch (bytes[0]) {
      case packet_type::kTransferData:
        if (options.recordWire) {
          // Recorded before the engine handles it, so `wire` also holds records that the engine
          // then passes over. The first byte is the message type.
          const std::vector<WireRecord> records = ParseRecords(bytes + 1, length - 1, fromViewer);
          wire.insert(wire.end(), records.begin(), records.end());
        }
        to.engine.HandleIncoming(bytes + 1, length - 1);
        break;
      case packet_type::kTransferStart: {  // the host's part of starting
        TransferStartPacket start;
        // A failed ASSERT leaves only Deliver; Run goes on with what is still queued.
        ASSERT_TRUE(ReadPacket(bytes, length, start));
        if (start.mode == 1) {
          to.engine.AddOutgoingTransfer(start.transferId, start.path, start.names, true);
        } else {
          to.engine.AddIncomingTransfer(start.transferId, start.path);
          TransferAckPacket ack;
          ack.transferId = start.transferId;
          to.outbox.push_back(SerializePacket(ack));
        }
        break;
      }
      case packet_type::kTransferAck: {
        TransferAckPacket ack;
        ASSERT_TRUE(ReadPacket(bytes, length, ack));
        to.engine.AcknowledgeUpload(ack.transferId);
        break;
      }
      default: ADD_FAILURE() << "unexpected message type " << int{bytes[0]};
    }
  }
}

size_t TransferLoopback::Run(const std::function<bool()>& stopWhen) {
  // A transfer needs a few rounds per entry; far more than any test's tree needs without
  // anything happening would be a livelock.
  constexpr size_t kRoundLimit = 50'000'000;
  size_t rounds = 0;
  for (bool active = true; active;) {
    ++rounds;
    // Sampled before the deliveries empty the outboxes. A round that only delivered still counts
    // as active, since what arrived may give an engine work.
    const bool delivered = !viewer.outbox.empty() || !host.outbox.empty();
    Deliver(viewer, host);
    Deliver(host, viewer);
    active = FileRound(viewer);
    // FileRound stands first so that a busy viewer cannot short-circuit the host's round away.
    active = FileRound(host) || active;
    active = active || delivered || !viewer.outbox.empty() || !host.outbox.empty();
    if (stopWhen && stopWhen()) break;
    if (rounds >= kRoundLimit) {
      ADD_FAILURE() << "the engines never came to rest";
      break;
    }
  }
  return rounds;
}

std::vector<WireRecord> ParseRecords(const uint8_t* bytes, size_t length, bool fromViewer) {
  std::vector<WireRecord> wire;
  for (size_t offset = 0; offset + 2 <= length;) {
    const uint8_t* r = bytes + offset;
    WireRecord record;
    record.fromViewer = fromViewer;
    record.id = r[0];
    record.command = r[1];
    size_t size = 0;
    switch (r[1]) {
      case transfer_command::kData:
        // Lengths are big-endian: 0x3E 0x80 is 16000, which makes a record of 16004 bytes.
        record.dataBytes = size_t{r[2]} << 8 | r[3];
        size = 4 + record.dataBytes;
        break;
      case transfer_command::kPath: {
        const size_t n = size_t{r[4]} << 8 | r[5];
        record.folderFlag = r[2] == 1;
        record.overwriteFlag = r[3] == 1;
        record.path.assign(reinterpret_cast<const char*>(r + 6), n);  // the engines write whole records
        size = 6 + n;
        break;
      }
      case transfer_command::kEnd: size = 2; break;
      case transfer_command::kTotals: size = 18; break;
      default:
        record.value = offset + 2 < length ? r[2] : 0;
        size = 3;
        break;
    }
    wire.push_back(record);
    // Each case sets a size of at least 2, so the loop always advances.
    offset += size;
  }
  return wire;
}

std::vector<WireRecord> TransferLoopback::RecordsOf(uint8_t id) const {
  std::vector<WireRecord> records;
  std::copy_if(wire.begin(), wire.end(), std::back_inserter(records), [&](const WireRecord& r) { return r.id == id; });
  return records;
}

}  // namespace torvix::test
