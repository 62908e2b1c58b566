// The mailbox side the tests' session-process peers share: a message written as the data
// record the process reads, and the check of an answer a peer's reader thread gives by itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/ChannelRecords.h"
#include "core/win/BackendHandler.h"

namespace torvix::test {

inline int WriteMessageRecord(BackendChannel& channel, const std::vector<uint8_t>& message) {
  std::vector<uint8_t> record(sizeof(DataRecordHeader) + message.size());
  const size_t length = WriteDataRecord(record, message);
  return channel.toProcess.Write(record.data(), length);
}

// The process may end at any moment (it closes its channel as it goes), so a closed channel is
// no fault for an answer of the peer's own; a write that waits past its bound is.
inline void ExpectAnswerWritten(int result) {
  EXPECT_TRUE(result == kChannelDone || result == kChannelClosed || result == kChannelPeerGone) << result;
}

}  // namespace torvix::test
