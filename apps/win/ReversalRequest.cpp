/*
 * Builds the reversal record's header and picks the picture bytes that follow it, then writes both
 * into the upstream slot in one go. The two branches differ only in whose name and picture they
 * use.
 */
#include "apps/win/ReversalRequest.h"

#include <mutex>
#include <string>
#include <vector>

#include "core/ConfigFiles.h"
#include "core/Log.h"
#include "core/win/AppFolders.h"
#include "core/win/ProcessUtils.h"
#include "session/HostSideRecords.h"

namespace torvix {

void WriteReversalRequest(ServiceConnection& connection, uint64_t sessionId, bool identityGiven,
                          std::string_view partnerName, std::span<const uint8_t> partnerPicture) {
  if (!connection.IsAlive()) return;
  SessionControlRecord header;
  // Declared outside the branches because `behind` may point into it until the write is done.
  std::vector<uint8_t> own;
  std::span<const uint8_t> behind;
  if (identityGiven) {
    header = BuildReversalRecord(sessionId, true, partnerName);
    behind = FitRecordPicture(partnerPicture);
    if (behind.size() != partnerPicture.size()) {
      TLOG(kLogWarning, "Reversal picture of %u bytes left out", static_cast<unsigned>(partnerPicture.size()));
    }
  } else {
    LocalConfig config;
    std::string displayName;
    {
      std::lock_guard<std::mutex> lock(config.mutex);
      config.Load();
      displayName = config.displayName;
    }
    if (displayName.empty()) displayName = GetInteractiveUserName();
    header = BuildReversalRecord(sessionId, false, displayName);
    // The buffer is opened to the full limit for the read and then cut to the size returned, so a
    // result of 0 leaves an empty picture.
    own.resize(kProfilePictureLimit);
    own.resize(ReadProfilePicture(own.data()));
    behind = own;
  }
  connection.Upstream().WriteInPlace(
      [&](std::span<uint8_t> slot) { return WriteSessionControlRecord(slot, header, behind); });
}

}  // namespace torvix
