/*
 * Pins the fixed texts for result codes, the Base64 alphabet and the behaviour of the 64-bit
 * random source. The text tests go through each known code and then through values beside and far
 * outside the range, which have to give "Unbekannt". The random test draws in several threads and
 * then in two child processes, since repeated values can come from shared state as well as from
 * equal starting points.
 */
#include "core/ConstantTables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "core/Text.h"
#include "tests/support/TestSupport.h"

namespace torvix {
namespace {

TEST(ConstantTables, SocketResultTexts) {
  // The known codes run from 0 down to -9. The smallest int64_t matters because negating it to get
  // an index would overflow, so the range has to be checked first.
  const struct {
    int64_t code;
    const char* text;
  } cases[] = {
      {0, "Erfolgreich"},
      {-1, "Verbindungsfehler"},
      {-2, "SSL Fehler"},
      {-3, "Fehlerhaftes Zertifikat"},
      {-4, "Authentifizierungsfehler"},
      {-5, "Proxy-Fehler"},
      {-6, "Proxyauthentifizierung fehlgeschlagen"},
      {-7, "Proxyauthentifizierung benötigt"},
      {-8, "Geschlossen"},
      {-9, "Port bereits in Verwendung"},
      // Codes that reach the table from another process or a peer are not trusted.
      {-10, "Unbekannt"},
      {1, "Unbekannt"},
      {std::numeric_limits<int64_t>::min(), "Unbekannt"},
      {std::numeric_limits<int64_t>::max(), "Unbekannt"},
  };
  for (const auto& c : cases) EXPECT_STREQ(SocketResultText(c.code), c.text) << c.code;
}

TEST(ConstantTables, SessionCloseReasonTexts) {
  // The numbering has gaps: 0, 2 and 5 lie beside or between known reasons and must not pick up a
  // neighbour's text.
  const struct {
    int64_t code;
    const char* text;
  } cases[] = {
      {1, "Netzwerkfehler"},           {3, "Zu viele aktive Sitzungen"},
      {4, "Partner hat abgelehnt"},    {6, "Abgebrochen"},
      {7, "Sitzungserverfehler"},      {8, "Zurückgezogen"},
      {9, "Nicht aktuell"},            {10, "Ungültige Anfrage"},
      {11, "Aktualisierung"},          {12, "Fehlende Berechtigung"},
      {13, "Unbekannte Adresse"},      {14, "Gerät nicht mit Torvix-Server verbunden"},
      {0, "Unbekannt"},                {2, "Unbekannt"},
      {5, "Unbekannt"},                {15, "Unbekannt"},
      {-1, "Unbekannt"},               {std::numeric_limits<int64_t>::min(), "Unbekannt"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16ToUtf8(SessionCloseReasonText(c.code)), c.text) << c.code;
}

TEST(ConstantTables, Base64AlphabetMatchesTheEncoder) {
  ASSERT_EQ(kBase64Alphabet.size(), 64u);
  // The 48 bytes whose 6-bit groups are 0, 1, ..., 63 in turn.
  const char* hex = "00108310518720928b30d38f41149351559761969b71d79f8218a39259a7a29aabb2dbafc31cb3d35db7e39ebbf3dfbf";
  std::vector<uint8_t> bytes;
  // Two hex digits make one byte: 96 digits give 48 bytes, or 384 bits, or 64 groups of six. The
  // first bytes 00 10 83 split into 0, 1, 2, 3, so the output spells the alphabet in order,
  // without padding.
  for (size_t i = 0; hex[i] != 0; i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  EXPECT_EQ(Base64Encode(bytes.data(), bytes.size()), kBase64Alphabet);
}

TEST(RandomU64, ThreadsDrawNoDuplicatesAndProcessesStartApart) {
  constexpr int kThreads = 8;
  constexpr int kDraws = 5000;
  std::vector<std::vector<uint64_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread appends only to its own inner vector, and the outer one has its full size
    // beforehand, so no lock is needed. The index is captured by value because the loop changes
    // it.
    threads.emplace_back([&drawn, t] {
      for (int i = 0; i < kDraws; ++i) drawn[t].push_back(RandomU64());
    });
  }
  for (auto& t : threads) t.join();
  std::set<uint64_t> all;
  uint64_t orBits = 0;
  for (const auto& d : drawn) {
    for (uint64_t v : d) {
      all.insert(v);
      orBits |= v;
    }
  }
  // The set swallows duplicates, so a single repeated value makes it smaller than 8 * 5000 =
  // 40000.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kDraws));
  EXPECT_EQ(orBits, ~uint64_t{0}) << "every bit of the 64 is drawn";

  test::ScratchDir scratch;
  std::string first[2];
  for (int i = 0; i < 2; ++i) {
    const std::string file = scratch.File("draw" + std::to_string(i));
    // A source that starts from a fixed seed would pass the thread test above, but both processes
    // would then write the same draw.
    auto child = test::ChildProcess::Start(test::TestProgram("RandomDraw"), {file});
    ASSERT_TRUE(child);
    ASSERT_EQ(child->Wait(30000), 0);
    first[i] = test::ReadFileBytes(file);
    ASSERT_FALSE(first[i].empty());
  }
  EXPECT_NE(first[0], first[1]);
}

}  // namespace
}  // namespace torvix
