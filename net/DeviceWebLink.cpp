/*
 * Builds the link from a page address, a device token and two texts. The texts are joined first,
 * then both values go through LinkSafeBase64 and are formatted into a fixed buffer.
 */
#include "net/DeviceWebLink.h"

#include <cstdio>

#include "core/Text.h"

namespace torvix {

std::string DeviceLinkPageAddress(const ServerEndpoints& endpoints) {
  return "https://" + endpoints.webHost + kDeviceLinkPagePath;
}

std::string LinkSafeBase64(std::span<const uint8_t> bytes) {
  std::string text = Base64Encode(bytes.data(), bytes.size());
  for (char& c : text) {
    if (c == '+') {
      c = '_';
    } else if (c == '/') {
      c = '-';
    }
  }
  return text;
}

std::string BuildDeviceWebLink(std::string_view pageAddress, std::span<const uint8_t, 16> deviceToken,
                               std::string_view firstText, std::string_view secondText) {
  std::string joined;
  joined.reserve(firstText.size() + secondText.size() + 2);
  // "a" and "b" become the four bytes 'a', ':', 'b', 0; the separator and the zero are the 2 extra
  // bytes reserved above.
  joined.append(firstText).append(1, ':').append(secondText).append(1, '\0');
  const std::string server =
      LinkSafeBase64(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(joined.data()), joined.size()));
  const std::string session = LinkSafeBase64(deviceToken);
  const std::string page(pageAddress.substr(0, pageAddress.find('\0')));
  char buffer[kDeviceWebLinkBuffer];
  const int length = std::snprintf(buffer, sizeof buffer, "%s?session=%s&server=%s", page.c_str(), session.c_str(),
                                   server.c_str());
  // snprintf returns the length the whole text needs without its terminator, so 2047 characters
  // still fit and 2048 do not.
  if (length < 0 || static_cast<size_t>(length) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<size_t>(length));
}

}  // namespace torvix
