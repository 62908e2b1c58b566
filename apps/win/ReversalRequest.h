// The request with which a session's process (the host side or the viewer) asks the
// background process to turn its session around: a session control record written in place
// into the upstream mailbox.
//
// With the identity given, the record carries the partner's name (cut to its field on a
// character boundary) and picture; a picture over the record's limit is left out with a
// Warning and the request still goes. Otherwise it carries this user's own display name (the
// personal settings', else the interactive user's name) and profile picture. The write waits
// for the slot while the channel lives and writes nothing once it is gone. Any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/win/ServiceConnection.h"

namespace torvix {

void WriteReversalRequest(ServiceConnection& connection, uint64_t sessionId, bool identityGiven,
                          std::string_view partnerName, std::span<const uint8_t> partnerPicture);

}  // namespace torvix
