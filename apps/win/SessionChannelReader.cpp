#include "apps/win/SessionChannelReader.h"

#include "core/ChannelRecords.h"
#include "core/Log.h"
#include "core/ThreadGuard.h"

namespace torvix {

void SessionChannelReader::Start(const char* threadTag, ServiceConnection& connection, ITunnelIncoming& session,
                                 RecordHandler onRecord, EndHandler onEnd) {
  thread_ = StartGuardedThread(threadTag, [this, &connection, &session, onRecord = std::move(onRecord),
                                           onEnd = std::move(onEnd)] {
    ReaderThread(connection, session, onRecord);
    if (onEnd) onEnd();
  });
}

void SessionChannelReader::Join() {
  if (thread_.joinable()) thread_.join();
}

void SessionChannelReader::ReaderThread(ServiceConnection& connection, ITunnelIncoming& session,
                                        const RecordHandler& onRecord) {
  // A record in the slot is read even when the channel closed meanwhile: a session's last
  // status comes just before the background process drops the channel.
  while (connection.WaitForRecord()) {
    const std::span<const uint8_t> slot = connection.Record();
    if (RecordKindOf(slot) == kRecordData) {
      std::span<const uint8_t> payload;
      if (!ParseDataRecord(slot, payload)) {
        TLOG(kLogWarning, "Data record with an invalid length dropped");
        connection.Acknowledge();
        continue;
      }
      if (payload.empty()) {
        TLOG(kLogWarning, "Data record without a message dropped");
        connection.Acknowledge();
        continue;
      }
      // Read once out of the slot, which the other process may write again as soon as it is free.
      message_.assign(payload.begin(), payload.end());
      connection.Acknowledge();
      session.OnPacket(message_.data(), message_.size());
      continue;
    }
    if (onRecord) onRecord(slot);
    connection.Acknowledge();
  }
}

}  // namespace torvix
