// The local-channel records with which the host side passes its session's requests to the
// background process, built from what the partner sent. Partner data is fitted to the
// records' limits here: texts are cut on a character boundary so that each field keeps a
// terminating zero, and a picture over the record's limit is left out (the request goes on).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/ChannelRecords.h"

namespace torvix {

// At most this many bytes of each device link text (the field keeps its terminating zero).
inline constexpr size_t kDeviceLinkTextLimit = sizeof(DeviceSessionRequestRecord::firstLink) - 1;

DeviceSessionRequestRecord BuildDeviceSessionRequestRecord(std::string_view firstLink, std::string_view secondLink,
                                                           const std::array<uint8_t, 16>& token);
DeviceSessionRequestRecord BuildDeviceSessionCancelRecord();
MonitorChoiceRecord BuildMonitorChoiceRecord(uint64_t sessionId, uint32_t screen);

// The header of a reversal request: command 8 with the partner's name when its identity is
// given, else command 7 with this side's own name. The picture goes behind it.
SessionControlRecord BuildReversalRecord(uint64_t sessionId, bool identityGiven, std::string_view displayName);
// The picture that may follow a session control record: `picture`, or nothing when it is
// larger than the record allows.
std::span<const uint8_t> FitRecordPicture(std::span<const uint8_t> picture);

}  // namespace torvix
