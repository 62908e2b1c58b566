/*
 * Fills the records that carry a session's requests to the background process. Each builder starts
 * from a default record and sets only the fields its request needs, so the others keep the
 * defaults of the record type. Nothing is sent from here; the caller gets the record by value.
 */
#include "session/HostSideRecords.h"

#include <algorithm>

namespace torvix {

DeviceSessionRequestRecord BuildDeviceSessionRequestRecord(std::string_view firstLink, std::string_view secondLink,
                                                           const std::array<uint8_t, 16>& token) {
  DeviceSessionRequestRecord record;
  std::copy(token.begin(), token.end(), record.token);
  SetFieldTextBytes(record.firstLink, kDeviceLinkTextLimit, firstLink);
  SetFieldTextBytes(record.secondLink, kDeviceLinkTextLimit, secondLink);
  return record;
}

DeviceSessionRequestRecord BuildDeviceSessionCancelRecord() {
  DeviceSessionRequestRecord record;
  // A cancel carries no links or token; this flag alone sets it apart from a request.
  record.cancel = 1;
  return record;
}

MonitorChoiceRecord BuildMonitorChoiceRecord(uint64_t sessionId, uint32_t screen) {
  MonitorChoiceRecord record;
  record.sessionId = sessionId;
  record.monitorIndex = screen;
  return record;
}

SessionControlRecord BuildReversalRecord(uint64_t sessionId, bool identityGiven, std::string_view displayName) {
  SessionControlRecord record;
  record.sessionId = sessionId;
  record.command = identityGiven ? kCommandReverseGivenIdentity : kCommandReverseOwnIdentity;
  SetFieldText(record.displayName, displayName);
  return record;
}

std::span<const uint8_t> FitRecordPicture(std::span<const uint8_t> picture) {
  // A picture of exactly kMaxProfilePicture bytes still passes; a larger one becomes an empty span
  // instead of being cut.
  return picture.size() <= kMaxProfilePicture ? picture : std::span<const uint8_t>();
}

}  // namespace torvix
