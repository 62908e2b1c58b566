// The link a mobile device opens to join a device session: the link page of the maker's web
// server with the device token and the relay address in its query, shown as a QR code by the
// on-screen display.
//
// Both query values are base64 (standard alphabet, "=" padding) with "+" turned into "_"
// and "/" into "-", so they survive in a URL without escaping. The relay text is encoded
// together with its terminating zero byte, as the link page expects.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "net/ServerEndpoints.h"

namespace torvix {

// The longest link the display can show as one text: formatting happens into a buffer of
// 2048 bytes.
inline constexpr size_t kDeviceWebLinkBuffer = 2048;

// Where the link page lives on the web server (a setting: the web server's host name).
inline constexpr const char* kDeviceLinkPagePath = "/camera";
std::string DeviceLinkPageAddress(const ServerEndpoints& endpoints);

// base64 of the bytes with "+" → "_" and "/" → "-".
std::string LinkSafeBase64(std::span<const uint8_t> bytes);

// "<page>?session=<token>&server=<first:second>". Empty when the link would not fit the
// 2048-byte buffer: a cut link would lead the device nowhere.
std::string BuildDeviceWebLink(std::string_view pageAddress, std::span<const uint8_t, 16> deviceToken,
                               std::string_view firstText, std::string_view secondText);

}  // namespace torvix
