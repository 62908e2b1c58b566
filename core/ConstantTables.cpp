/*
 * Maps numeric result and reason codes to fixed texts by using them as table indexes, and draws
 * random numbers from one generator shared by all threads. Both lookups check the range before
 * they index, so a code from outside cannot reach past a table.
 */
#include "core/ConstantTables.h"

#include <mutex>
#include <random>

namespace torvix {
namespace {

constexpr const char* kSocketResultTexts[10] = {
    "Erfolgreich",
    "Verbindungsfehler",
    "SSL Fehler",
    "Fehlerhaftes Zertifikat",
    "Authentifizierungsfehler",
    "Proxy-Fehler",
    "Proxyauthentifizierung fehlgeschlagen",
    "Proxyauthentifizierung benötigt",
    "Geschlossen",
    "Port bereits in Verwendung",
};

// Indexed directly by the code; the empty entries at 0, 2 and 5 hold their places so that later
// texts keep their positions.
constexpr std::u16string_view kCloseReasonTexts[15] = {
    {},
    u"Netzwerkfehler",
    {},
    u"Zu viele aktive Sitzungen",
    u"Partner hat abgelehnt",
    {},
    u"Abgebrochen",
    u"Sitzungserverfehler",
    u"Zurückgezogen",
    u"Nicht aktuell",
    u"Ungültige Anfrage",
    u"Aktualisierung",
    u"Fehlende Berechtigung",
    u"Unbekannte Adresse",
    u"Gerät nicht mit Torvix-Server verbunden",
};

struct RandomSource {
  std::mutex mutex;
  std::mt19937_64 generator{std::random_device{}()};
};

RandomSource& Random() {
  static RandomSource* source = new RandomSource;  // never destroyed: threads may draw during exit
  return *source;
}

}  // namespace

const char* SocketResultText(int64_t code) {
  // Codes count downwards, so -3 reads entry 3. The size is cast to signed before it is negated,
  // as an unsigned one would wrap.
  if (code > 0 || code <= -static_cast<int64_t>(std::size(kSocketResultTexts))) return kUnknownText;
  return kSocketResultTexts[-code];
}

std::u16string_view SessionCloseReasonText(int64_t code) {
  if (code < 0 || code >= static_cast<int64_t>(std::size(kCloseReasonTexts)) || kCloseReasonTexts[code].empty()) {
    return u"Unbekannt";
  }
  return kCloseReasonTexts[code];
}

uint64_t RandomU64() {
  RandomSource& source = Random();
  std::lock_guard lock(source.mutex);
  return source.generator();
}

}  // namespace torvix
