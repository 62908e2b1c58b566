// The messages between the background process and the control server, built and read
// without side effects.
//
// On the wire every message is a 32-bit big-endian length followed by that many bytes of
// compact UTF-8 JSON (one object whose member "type" names it); the client sends the single
// byte 01 once, right after the TLS handshake, without a length. The builders return the
// complete framed buffer as it goes on the wire. The readers take one received message body
// and return what it says, checked: a member of the wrong JSON type counts as missing,
// identifiers and tokens must decode to at least 8 and 16 bytes, and nothing here logs,
// stores or sends. The control-server client acts on the results.
//
// Everything here is pure and may be called from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvix {

using RelayToken = std::array<uint8_t, 16>;
using FramedMessage = std::vector<uint8_t>;

// The program version the client registers with and compares update offers against.
inline constexpr const char* kControllerVersionText = "3.1";
inline constexpr double kControllerVersion = 3.1;

// The first byte of every connection, sent without a length prefix.
inline constexpr uint8_t kConnectionPreamble = 0x01;

// The largest message body the client accepts; a longer length closes the connection.
inline constexpr uint32_t kMaxControlMessageLength = 16u * 1024 * 1024;

// Identifiers and tokens as they appear in the JSON texts.
std::string EncodeJsonId(uint64_t id);             // base64 of the 8 bytes, least significant first
std::optional<uint64_t> DecodeJsonId(std::string_view text);        // first 8 decoded bytes
std::string EncodeJsonToken(const RelayToken& token);               // base64 of the 16 bytes
std::optional<RelayToken> DecodeJsonToken(std::string_view text);   // first 16 decoded bytes

// ---- Outgoing ----

// Prefixes a JSON body with its big-endian length.
FramedMessage FrameMessage(std::string_view json);

struct RegisterFields {
  std::string addressToken;  // empty: not stored, the member is left out
  std::string hardwareId;
  std::string legacyHardwareId;
};
FramedMessage BuildRegister(const RegisterFields& fields);
FramedMessage BuildKeepAlive();

struct SessionInitFields {
  std::string address;        // the partner's address as entered
  std::string passwordHash;   // empty: left out
  uint64_t sessionId = 0;
  std::string displayName;
  std::vector<uint8_t> picture;  // empty: left out
};
FramedMessage BuildSessionInit(const SessionInitFields& fields);
FramedMessage BuildDeviceSessionInit(uint64_t sessionId);
FramedMessage BuildSessionRejected(uint64_t sessionId, const RelayToken& token);
FramedMessage BuildSessionWithdrawn(uint64_t sessionId);
FramedMessage BuildSessionAccepted(uint64_t sessionId, const RelayToken& token);
FramedMessage BuildRegisterAlias(std::string_view alias, uint64_t frontendId);
FramedMessage BuildUnregisterAlias(uint64_t frontendId);

// ---- Code tables ----

// The session end reason for the "code" of a closed "session_state"; absent code: 5.
uint32_t CloseReasonForCode(const std::string* code);

enum AliasResult : uint32_t {
  kAliasRegistered = 0,
  kAliasUnregistered = 1,
  kAliasFailed = 2,
  kAliasInvalid = 3,
  kAliasAlreadyInUse = 4,
};
// The result passed to the asking settings process; any code outside the table: failed.
AliasResult AliasResultForCode(std::string_view code);

// ---- Relay addresses ----

struct RelayAddress {
  std::string host;
  std::string port;
};
// "host:port", split at the last ":". No ":" → nothing.
std::optional<RelayAddress> SplitRelayAddress(std::string_view text);

struct DeviceRelayAddress {
  std::string host;
  std::string port;
  std::string path;
};
// "host:port/path", split at the last ":" and the last "/". Either missing, or the "/"
// before the ":" → nothing.
std::optional<DeviceRelayAddress> SplitDeviceRelayAddress(std::string_view text);

// ---- Unattended access ----

// Whether an incoming request is accepted without asking: only the service accepts
// unattended, only with a stored password hash, and only when the received text equals it
// byte for byte. The comparison takes the same time wherever the texts differ.
bool IsUnattendedMatch(bool isService, std::string_view storedHash, const std::string* receivedHash);

// ---- Incoming ----

enum class ServerMessageKind {
  kRegisterResponse,
  kKeepAlive,
  kSessionInit,
  kSessionState,
  kAliasResponse,
  kUpdateRequest,
  kOther,  // a string "type" this client does not know
};

struct RegisterResponse {
  std::optional<std::string> addressToken;
  std::optional<std::string> address;
  std::optional<std::string> alias;
};

struct SessionInitRequest {
  std::string displayName;
  RelayAddress relay;
  RelayToken token{};
  std::optional<std::string> passwordHash;
  std::vector<uint8_t> picture;
  std::string serverText;  // "session_server" as received, for the log
};

enum class SessionInitProblem {
  kNone,
  kMissingMembers,  // "display_name", "session_token" or "session_server" missing
  kBadRelayAddress, // "session_server" without ":"
  kBadToken,        // "session_token" shorter than 16 bytes
};

// What one "session_state" asks for.
struct SessionStateAction {
  enum class Kind {
    kIgnored,          // incomplete or without "state": nothing to do, nothing to log
    kNotIdentifiable,  // neither "local_session_uuid" nor "session_token"
    kMalformed,        // an id or token that decodes to too few bytes
    kUnknownState,     // "state" outside the table (text in `text`)
    kCloseByToken,     // closed, with a token
    kCloseById,        // closed, without a token
    kRelayAssigned,    // "sent_request" with one token: relay known, request forwarded
    kDeviceTokens,     // "generated_tokens", or "sent_request" with two tokens
    kAccepted,         // the partner accepted
  };
  Kind kind = Kind::kIgnored;
  uint64_t sessionId = 0;
  uint32_t reason = 0;
  RelayToken token{};
  RelayToken deviceToken{};
  std::string host;
  std::string port;
  std::string path;
  std::string text;
};

struct AliasResponse {
  bool hasCode = false;
  std::string code;
  AliasResult result = kAliasFailed;
  std::optional<std::string> alias;  // with "registered"
  std::optional<uint64_t> frontendId;
  bool knownCode = false;
};

struct UpdateRequest {
  bool valid = false;  // both "version" (a number) and "path" (a text) present
  double version = 0;
  std::string path;
  bool newer = false;  // version above the running one
};

// One received message body. `kind` is only meaningful when Parse returned true.
class ServerMessage {
 public:
  ServerMessage();
  ~ServerMessage();
  ServerMessage(const ServerMessage&) = delete;
  ServerMessage& operator=(const ServerMessage&) = delete;

  // False for anything that is not a JSON object with a string member "type".
  bool Parse(const uint8_t* data, size_t length);

  ServerMessageKind Kind() const { return kind_; }
  const std::string& TypeText() const { return type_; }

  RegisterResponse ReadRegisterResponse() const;
  SessionInitProblem ReadSessionInit(SessionInitRequest& out) const;
  SessionStateAction ReadSessionState() const;
  AliasResponse ReadAliasResponse() const;
  UpdateRequest ReadUpdateRequest() const;

 private:
  struct Document;
  std::unique_ptr<Document> document_;
  ServerMessageKind kind_ = ServerMessageKind::kOther;
  std::string type_;
};

}  // namespace torvix
