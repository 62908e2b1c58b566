// The records of the local channel between the background process and the interactive
// processes: the 40-byte hello of the handshake and the records of the per-process
// mailboxes, each starting with its kind byte.
//
// These layouts are a wire format between processes of possibly different versions: every
// offset and size below is fixed and checked by static_asserts in every build (i686 and
// x86_64 alike; padding is spelled out so no member depends on the compiler's alignment).
// Numbers are little-endian; texts are UTF-8 in fixed fields, zero-padded, without a
// terminator when they fill the field.
//
// Reading: a mailbox slot lives in memory that the other process can write at any time.
// Readers therefore copy a record (or a variable record's header) out of the slot once with
// the Parse/Copy functions here and use only the copy; every length is checked against the
// record's limit and the slot's size before it is used. Writers build records with the
// Write functions, which refuse a record that does not fit the slot.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace torvix {

static_assert(std::endian::native == std::endian::little, "channel records are laid out little-endian");

// The program version a hello carries; the background process compares it with its own.
inline constexpr double kChannelVersion = 3.1;

inline constexpr size_t kHelloMailboxSize = 1024;
inline constexpr size_t kProcessMailboxSize = 1000050;

// The number an interactive process connects with.
enum ProcessType : uint32_t {
  kProcessMainWindow = 0,
  kProcessHostSide = 1,
  kProcessDisplay = 2,
  kProcessViewer = 3,
  kProcessSettings = 4,
  kProcessInstall = 5,
  kProcessDeviceViewer = 6,
  kProcessTray = 7,
  kProcessStopRequest = 8,
  kProcessDialog = 9,
  kProcessLocalSettings = 10,
};

enum RecordKind : uint8_t {
  kRecordBackendState = 2,
  kRecordData = 3,
  kRecordSessionStatus = 4,
  kRecordSessionControl = 5,
  kRecordSettings = 6,
  kRecordOpenSettings = 7,
  kRecordInstallRequest = 8,
  kRecordClose = 9,
  kRecordAlias = 10,
  kRecordDeviceSessionRequest = 11,
  kRecordLastConnectionsChanged = 12,
  kRecordProfileChanged = 14,
  kRecordPictureChunk = 15,
  kRecordMonitorChoice = 17,
};

// ---- text fields ----

// The text up to the first zero byte, or the whole field when it has none.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  const void* end = std::memchr(field, 0, N);
  return std::string(field, end != nullptr ? static_cast<const char*>(end) - field : N);
}
// Stores `text` cut on a character boundary to the field, zero-padded.
void SetFieldTextBytes(char* field, size_t size, std::string_view text);
template <size_t N>
void SetFieldText(char (&field)[N], std::string_view text) {
  SetFieldTextBytes(field, N, text);
}

// ---- the handshake ----

struct HelloRecord {
  uint32_t zero0 = 0;
  uint32_t processId = 0;
  uint32_t processType = 0;
  uint32_t zero1 = 0;
  double version = 0;
  uint32_t sessionId = 0;
  uint32_t helloWord = 0;
  uint8_t rejectFlag = 0;  // in the answer: 1 refuses a main window newer than the background process
  uint8_t zero2[7] = {};
};
static_assert(sizeof(HelloRecord) == 40);
static_assert(offsetof(HelloRecord, processId) == 4 && offsetof(HelloRecord, processType) == 8);
static_assert(offsetof(HelloRecord, version) == 16 && offsetof(HelloRecord, sessionId) == 24);
static_assert(offsetof(HelloRecord, helloWord) == 28 && offsetof(HelloRecord, rejectFlag) == 32);

// ---- mailbox records ----

struct BackendStateRecord {
  uint8_t kind = kRecordBackendState;
  uint8_t zero[3] = {};
  uint32_t controllerState = 0;
  int32_t reason = 0;  // the last socket result
  char ownAddress[1024] = {};
  char alias[1024] = {};  // starts with "@" when an alias is registered
};
static_assert(sizeof(BackendStateRecord) == 2060);
static_assert(offsetof(BackendStateRecord, controllerState) == 4 && offsetof(BackendStateRecord, reason) == 8);
static_assert(offsetof(BackendStateRecord, ownAddress) == 12 && offsetof(BackendStateRecord, alias) == 1036);

// Followed directly by `payloadLength` bytes: one serialised session packet.
struct DataRecordHeader {
  uint8_t kind = kRecordData;
  uint8_t zero[3] = {};
  uint32_t payloadLength = 0;
  uint32_t zero1 = 0;
};
static_assert(sizeof(DataRecordHeader) == 12 && offsetof(DataRecordHeader, payloadLength) == 4);
inline constexpr size_t kMaxDataPayload = kProcessMailboxSize - sizeof(DataRecordHeader);  // 1,000,038

struct SessionStatusRecord {
  uint8_t kind = kRecordSessionStatus;
  uint8_t zero[7] = {};
  uint64_t sessionId = 0;
  uint32_t state = 0;
  uint32_t endReason = 0;
  int32_t monitorIndex = -1;
  char displayName[1024] = {};
  uint8_t reserved[1024] = {};
  uint8_t outgoing = 0;
  uint8_t initiator = 0;
  uint8_t password = 0;
  uint8_t hasWebLink = 0;
  char webLink[8192] = {};
  uint8_t show = 0;
  uint8_t released = 0;
  uint8_t unused[6] = {};
};
static_assert(sizeof(SessionStatusRecord) == 10280);
static_assert(offsetof(SessionStatusRecord, sessionId) == 8 && offsetof(SessionStatusRecord, state) == 16);
static_assert(offsetof(SessionStatusRecord, endReason) == 20 && offsetof(SessionStatusRecord, monitorIndex) == 24);
static_assert(offsetof(SessionStatusRecord, displayName) == 28 && offsetof(SessionStatusRecord, reserved) == 1052);
static_assert(offsetof(SessionStatusRecord, outgoing) == 2076 && offsetof(SessionStatusRecord, hasWebLink) == 2079);
static_assert(offsetof(SessionStatusRecord, webLink) == 2080 && offsetof(SessionStatusRecord, show) == 10272);
static_assert(offsetof(SessionStatusRecord, released) == 10273);

// Commands of a session control record.
enum SessionCommand : uint32_t {
  kCommandEnd = 0,
  kCommandAccept = 1,
  kCommandAcceptAsAdmin = 2,
  kCommandDecline = 3,
  kCommandConnect = 4,
  kCommandConnectWithPassword = 5,
  kCommandElevate = 6,
  kCommandReverseOwnIdentity = 7,
  kCommandReverseGivenIdentity = 8,
};
inline constexpr uint64_t kNewSessionId = ~uint64_t{0};
inline constexpr size_t kMaxProfilePicture = 100000;

// Followed directly by `pictureLength` bytes of PNG.
struct SessionControlRecord {
  uint8_t kind = kRecordSessionControl;
  uint8_t zero[7] = {};
  uint64_t sessionId = 0;
  uint32_t command = 0;
  char partnerAddress[1024] = {};
  char passwordHash[260] = {};
  uint8_t reserved[1024] = {};
  char displayName[1024] = {};
  uint32_t pictureLength = 0;
  uint8_t unused[4] = {};
};
static_assert(sizeof(SessionControlRecord) == 3360);
static_assert(offsetof(SessionControlRecord, sessionId) == 8 && offsetof(SessionControlRecord, command) == 16);
static_assert(offsetof(SessionControlRecord, partnerAddress) == 20 && offsetof(SessionControlRecord, passwordHash) == 1044);
static_assert(offsetof(SessionControlRecord, reserved) == 1304 && offsetof(SessionControlRecord, displayName) == 2328);
static_assert(offsetof(SessionControlRecord, pictureLength) == 3352);

struct SettingsRecord {
  uint8_t kind = kRecordSettings;
  uint8_t partFlag1 = 0;  // set by the background process; it or flag 2 makes the background reconnect
  uint8_t proxyValid = 0;
  uint8_t unattendedValid = 0;
  uint8_t partFlag4 = 0;
  uint8_t zero[3] = {};
  uint32_t proxyMode = 0;
  char proxyHost[1024] = {};
  char proxyPort[128] = {};
  char proxyUser[1024] = {};
  char proxyPassword[1024] = {};
  uint8_t unattended = 0;
  char unattendedHash[260] = {};
  uint8_t hasAlias = 0;
  uint8_t unused[2] = {};
};
static_assert(sizeof(SettingsRecord) == 3476);
static_assert(offsetof(SettingsRecord, proxyMode) == 8 && offsetof(SettingsRecord, proxyHost) == 12);
static_assert(offsetof(SettingsRecord, proxyPort) == 1036 && offsetof(SettingsRecord, proxyUser) == 1164);
static_assert(offsetof(SettingsRecord, proxyPassword) == 2188 && offsetof(SettingsRecord, unattended) == 3212);
static_assert(offsetof(SettingsRecord, unattendedHash) == 3213 && offsetof(SettingsRecord, hasAlias) == 3473);

struct OpenSettingsRecord {
  uint8_t kind = kRecordOpenSettings;
  uint8_t showAlias = 0;
  uint8_t showProxy = 0;
};
static_assert(sizeof(OpenSettingsRecord) == 3);

// Install request, close, last connections changed and profile changed are the kind byte alone.

struct AliasRecord {
  uint8_t kind = kRecordAlias;
  uint8_t zero[3] = {};
  uint32_t code = 0;  // 5 in a request; the control server's answer code in an answer
  char alias[1024] = {};
  uint8_t registerAlias = 0;
  uint8_t unused[3] = {};
};
static_assert(sizeof(AliasRecord) == 1036);
static_assert(offsetof(AliasRecord, code) == 4 && offsetof(AliasRecord, alias) == 8);
static_assert(offsetof(AliasRecord, registerAlias) == 1032);

struct DeviceSessionRequestRecord {
  uint8_t kind = kRecordDeviceSessionRequest;
  uint8_t request = 0;
  uint8_t cancel = 0;
  uint8_t token[16] = {};
  char firstLink[1024] = {};
  char secondLink[1024] = {};
};
static_assert(sizeof(DeviceSessionRequestRecord) == 2067);
static_assert(offsetof(DeviceSessionRequestRecord, token) == 3 && offsetof(DeviceSessionRequestRecord, firstLink) == 19);
static_assert(offsetof(DeviceSessionRequestRecord, secondLink) == 1043);

// Followed directly by `chunkLength` bytes of the picture.
struct PictureChunkHeader {
  uint32_t kind = kRecordPictureChunk;  // a 32-bit kind: the first byte still reads 15
  uint32_t totalSize = 0;
  uint64_t sessionId = 0;
  uint32_t chunkLength = 0;
  uint32_t continuation = 0;  // 0 for the first chunk, 1 for every later one
};
static_assert(sizeof(PictureChunkHeader) == 24);
static_assert(offsetof(PictureChunkHeader, totalSize) == 4 && offsetof(PictureChunkHeader, sessionId) == 8);
static_assert(offsetof(PictureChunkHeader, chunkLength) == 16 && offsetof(PictureChunkHeader, continuation) == 20);
inline constexpr size_t kMaxPictureChunk = 1000007;

struct MonitorChoiceRecord {
  uint8_t kind = kRecordMonitorChoice;
  uint8_t zero[7] = {};
  uint64_t sessionId = 0;
  uint32_t monitorIndex = 0;
  uint8_t unused[4] = {};
};
static_assert(sizeof(MonitorChoiceRecord) == 24);
static_assert(offsetof(MonitorChoiceRecord, sessionId) == 8 && offsetof(MonitorChoiceRecord, monitorIndex) == 16);

// ---- reading a slot ----

// The kind byte of the record in the slot; 0 for an empty span.
inline uint8_t RecordKindOf(std::span<const uint8_t> slot) { return slot.empty() ? 0 : slot[0]; }

// Copies a fixed-size record out of the slot. False when the slot is smaller than the
// record or the kind byte does not match the record type's default.
template <typename Record>
bool CopyRecord(std::span<const uint8_t> slot, Record& out) {
  if (slot.size() < sizeof(Record)) return false;
  std::memcpy(&out, slot.data(), sizeof(Record));
  return out.kind == Record{}.kind;
}

// A data record: the payload stays in the slot (it is read in place); its length is read
// once and checked against the limit and the slot.
bool ParseDataRecord(std::span<const uint8_t> slot, std::span<const uint8_t>& payload);
// A session control record: the header is copied out, the picture stays in the slot.
bool ParseSessionControlRecord(std::span<const uint8_t> slot, SessionControlRecord& header,
                               std::span<const uint8_t>& picture);
bool ParsePictureChunk(std::span<const uint8_t> slot, PictureChunkHeader& header, std::span<const uint8_t>& chunk);

// ---- writing a slot ----
// Each returns the record's length, or 0 when it does not fit the slot (nothing is written).

size_t WriteDataRecord(std::span<uint8_t> slot, std::span<const uint8_t> payload);
// `header.pictureLength` is set from the picture; a picture over kMaxProfilePicture is refused.
size_t WriteSessionControlRecord(std::span<uint8_t> slot, SessionControlRecord header,
                                 std::span<const uint8_t> picture);
size_t WritePictureChunk(std::span<uint8_t> slot, PictureChunkHeader header, std::span<const uint8_t> chunk);

// How a picture is cut into chunk records: a chunk holds at most `slotSize` - 24 bytes
// (never more than kMaxPictureChunk); the first has continuation 0, the rest 1, every one
// the same total size.
size_t PictureChunkCapacity(size_t slotSize);

// ---- the records the background process builds ----

// What the background process tells a session's requester and its own process.
struct SessionStart {
  uint32_t state = 0;
  uint32_t endReason = 0;
  bool outgoing = false;
  bool password = false;
  bool show = false;
  bool initiator = false;
  bool released = false;
  int32_t monitorIndex = -1;
  uint64_t sessionId = 0;
  std::string displayName;
  std::string webLink;
};
SessionStatusRecord BuildSessionStatusRecord(const SessionStart& start);

// The background process's view of its settings, taken under the configuration's lock.
struct BackendSettings {
  uint32_t proxyMode = 1;
  std::string proxyHost;
  std::string proxyPort;
  std::string proxyUser;
  std::string proxyPassword;
  bool hasUnattendedPassword = false;
  bool hasAlias = false;
};
inline constexpr uint32_t kProxyModeConfigured = 2;
// All four part flags set; the proxy texts only in the configured proxy mode; never the
// unattended password itself.
SettingsRecord BuildBackendSettingsRecord(const BackendSettings& settings);

}  // namespace torvix
