#pragma once
// The records of the file transfer inside a type-20 message, back to back after its type
// byte: transfer id u8, command u8, then the command's fields, big-endian.
//
//   command     fields                                              length
//   0 data      u16 n, n bytes of file content                      4 + n   sender
//   1 path      u8 folder, u8 overwrite, u16 n, n bytes UTF-8 path  6 + n   sender
//   2 end       -                                                   2       sender
//   3 report    u8 TransferResult of creating the current path      3       receiver without a user
//   4 reply     u8 transfer_reply                                   3       receiver
//   5 error     u8 TransferResult (7: cancelled)                    3       either side
//   6 totals    u64 bytes, u32 files, u32 folders                   18      sender
//
// A flag byte counts as set only when it is 1.
#include <cstddef>
#include <cstdint>

namespace torvix {

namespace transfer_command {
inline constexpr uint8_t kData = 0;
inline constexpr uint8_t kPath = 1;
inline constexpr uint8_t kEnd = 2;
inline constexpr uint8_t kReport = 3;
inline constexpr uint8_t kReply = 4;
inline constexpr uint8_t kError = 5;
inline constexpr uint8_t kTotals = 6;
}  // namespace transfer_command

namespace transfer_reply {
inline constexpr uint8_t kSkip = 0;
inline constexpr uint8_t kCancel = 2;  // accepted from a partner; this program never sends it
inline constexpr uint8_t kGoOn = 5;
inline constexpr uint8_t kResend = 6;  // send the path again with the overwrite flag; never sent here
}  // namespace transfer_reply

inline constexpr size_t kDataRecordHeader = 4;
inline constexpr size_t kPathRecordHeader = 6;
inline constexpr size_t kMaxRecordPayload = 0xFFFF;  // data bytes or path bytes of one record
inline constexpr size_t kMaxControlRecord = 18;       // the totals record

// The room a message needs past its limit so that every record that starts below the limit
// fits whole: a path record with the longest path.
inline constexpr size_t kTransferRecordSpare = kPathRecordHeader + kMaxRecordPayload;

}  // namespace torvix
