// Texts and objects shared by several parts of the program: the user-visible texts of the
// socket results, of the main window's states, of session end reasons and of the file
// transfer, the base64 alphabet and the process-wide random source. The texts are German,
// UTF-8 (the end-reason texts UTF-16), read-only, and safe to read from any thread.
// The two background brushes live in core/win/Brushes.h.
#pragma once

#include <cstdint>
#include <string_view>

namespace torvix {

// The text of a socket result (0, -1 ... -9). The code may come from another process, so
// every other value gives "Unbekannt".
const char* SocketResultText(int64_t code);

// The text of a session end reason; codes without a text give u"Unbekannt".
std::u16string_view SessionCloseReasonText(int64_t code);

inline constexpr const char* kUnknownText = "Unbekannt";

// The main window's state texts.
namespace status_text {
inline constexpr const char* kConnectFailed = "Verbindungsfehler: %s";  // %s: the socket result text
inline constexpr const char* kConnecting = "Verbinde ...";
inline constexpr const char* kRegistering = "Melde an ...";
inline constexpr const char* kReady = "Bereit";
inline constexpr const char* kUpdating = "Aktualisiere ...";
inline constexpr const char* kUpdateFailed = "Update-Fehler. Warte 1 Minute ...";
inline constexpr const char* kWaitingForPartner = "Warten auf Partner ...";
inline constexpr const char* kWaitingForPartnerDevice = "Warten auf Partner ...";
inline constexpr const char* kRequestSubmitted = "Frage an ...";
inline constexpr const char* kSessionConnecting = "Sitzungsaufbau ...";
inline constexpr const char* kSessionFailed = "Sitzungsfehler: %s";  // %s: the end-reason text
inline constexpr const char* kLastConnection = "%s";
inline constexpr const char* kLastConnectionWithPassword = "%s (mit Passwort)";
}  // namespace status_text

// The file explorer's texts (printf placeholders).
namespace transfer_text {
inline constexpr const char* kOpenFolderFailed = "Der Pfad \"%s\" konnte nicht geöffnet werden.\nFehler: %d";
inline constexpr const char* kCreateFolderFailed = "Der Ordner \"%s\" konnte nicht erstellt werden.\nFehler: %d";
inline constexpr const char* kDeleteFailed =
    "Ein oder mehrere Datei(en) aus \"%s\" konnte(n) nicht gelöscht werden.\nFehler: %d";
inline constexpr const char* kTransferTitle = "%s von %d Dateien und %d Ordnern";
inline constexpr const char* kFolderExists = "Der Ordner \"%s\" ist bereits %s vorhanden.\nWie soll fortgefahren werden?";
inline constexpr const char* kFileExists = "Die Datei \"%s\" ist bereits %s vorhanden.\nWie soll fortgefahren werden?";
inline constexpr const char* kFinished = "Beendet";
inline constexpr const char* kFailed = "Fehler: %d";
inline constexpr const char* kProgress = "%s / %s (%.1f%%)";
inline constexpr const char* kComputing = "Berechne ...";
inline constexpr const char* kMerge = "Integrieren";
inline constexpr const char* kOverwrite = "Überschreiben";
inline constexpr const char* kSkip = "Überspringen";
inline constexpr const char* kCancel = "Abbrechen";
inline constexpr const char* kLocal = "lokal";
inline constexpr const char* kRemote = "remote";
inline constexpr const char* kNewFolderTitle = "Ordner erstellen";
inline constexpr const char* kDownload = "Download";
inline constexpr const char* kUpload = "Upload";
inline constexpr const char* kWindowTitle = "Datei-Explorer";
inline constexpr const char* kNameColumn = "Name";
inline constexpr const char* kDateColumn = "Änderungsdatum";
inline constexpr const char* kSizeColumn = "Größe";
// The path box's places, in their order there.
inline constexpr const char* kPlaces[] = {"Desktop", "Downloads", "Dokumente", "UserData", "Home"};
inline constexpr const char* kForAll = "Für alle Operationen";
inline constexpr const char* kTransfersRunning = "Es laufen noch Dateiübertragungen.";
}  // namespace transfer_text

inline constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A uniformly distributed 64-bit value from the process-wide MT19937-64 generator, seeded
// once from the system's random device. Any thread; draws are serialised.
uint64_t RandomU64();

}  // namespace torvix
