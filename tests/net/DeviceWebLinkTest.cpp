/*
 * Checks the web link built from a page address, a session token and two texts: its layout, its
 * base64 alphabet and its refusal to outgrow a fixed buffer. The texts are joined by a colon and
 * encoded, closing NUL included, as the server value; the token's raw bytes become the session
 * value.
 */
#include "net/DeviceWebLink.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace torvix {
namespace {

constexpr std::array<uint8_t, 16> kToken = {0xFB, 0xFF, 0xBF, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// The 8 is the length of "&server=". Without that part npos + 8 wraps to 7, and substr throws on
// an empty link.
std::string ServerPart(const std::string& link) { return link.substr(link.find("&server=") + 8); }

TEST(DeviceWebLink, EncodesTheJoinedTextWithItsTerminatorAndUrlSafeAlphabet) {
  // Here '+' becomes '_' and '/' becomes '-', the reverse of the usual URL-safe base64, and the
  // '=' padding stays.
  const struct {
    const char* first;
    const char* second;
    const char* server;
  } cases[] = {
      {"a", "b", "YTpiAA=="},
      {"\xfb\xef", "\xbe", "__86vgA="},  // standard alphabet: "++86vgA="
      {"\xff\xff", "", "--86AA=="},       // standard alphabet: "//86AA=="
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    const std::string link = BuildDeviceWebLink("https://w.test/camera", kToken, c.first, c.second);
    EXPECT_EQ(ServerPart(link), c.server);
  }
}

TEST(DeviceWebLink, LinkLayoutAndToken) {
  // The 20 bytes encoded below are the 19 characters of "relay.test:443:join" and the NUL.
  const std::string link = BuildDeviceWebLink("https://w.test/camera", kToken, "relay.test:443", "join");
  // The token's standard base64 is "+/+/AwQFBgcICQoLDA0ODw==".
  EXPECT_EQ(link, "https://w.test/camera?session=_-_-AwQFBgcICQoLDA0ODw==&server=" +
                      LinkSafeBase64(std::span<const uint8_t>(
                          reinterpret_cast<const uint8_t*>("relay.test:443:join"), 20)));
  ServerEndpoints endpoints;
  endpoints.webHost = "web.example";
  EXPECT_EQ(DeviceLinkPageAddress(endpoints), "https://web.example/camera");
}

TEST(DeviceWebLink, TooLongForTheBufferGivesNoLink) {
  const std::string long1(1024, 'x');
  const std::string long2(1024, 'y');
  EXPECT_EQ(BuildDeviceWebLink("https://w.test/camera", kToken, long1, long2), "");
  // Just fitting: 2047 characters.
  const std::string page = "https://w.test/";
  const std::string fixed = BuildDeviceWebLink(page, kToken, "", "");
  // One place is kept for the terminator, so room more characters fill the buffer exactly.
  const size_t room = kDeviceWebLinkBuffer - 1 - fixed.size();
  const std::string fits = BuildDeviceWebLink(page + std::string(room, 'p'), kToken, "", "");
  EXPECT_EQ(fits.size(), kDeviceWebLinkBuffer - 1);
  EXPECT_EQ(BuildDeviceWebLink(page + std::string(room + 1, 'p'), kToken, "", ""), "");
}

}  // namespace
}  // namespace torvix
