/*
 * Turns typed fields into framed JSON messages and received bodies back into plain structs, using
 * RapidJSON in both directions. Going out, each Build function passes a lambda that writes its own
 * members to BuildObject, which adds "type" and hands the text to FrameMessage. Coming in, Parse
 * must succeed first; it keeps the document and sets the kind by which a caller can pick a Read
 * method. The readers fetch text through TextMember, decode it with the id, token and address
 * helpers, and report bad input in their result instead of throwing.
 */
#include "net/ControllerMessages.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>

#include "core/Text.h"

namespace torvix {

// Defined here so that the header needs no RapidJSON include. The parsed tree stays alive between
// Parse and the Read calls, which all work on it.
struct ServerMessage::Document {
  rapidjson::Document json;
};

namespace {

using JsonValue = rapidjson::Value;
using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// Texts handed to the writer must be valid UTF-8 or the output would not be JSON; the
// texts come from local processes, so a malformed one is repaired rather than refused.
void WriteText(JsonWriter& writer, std::string_view text) {
  if (IsValidUtf8(text)) {
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    return;
  }
  // The round trip through UTF-16 does the repair. The result is a new string, which must outlive
  // the writer call below.
  const std::string repaired = Utf16ToUtf8(Utf8ToUtf16(text));
  writer.String(repaired.data(), static_cast<rapidjson::SizeType>(repaired.size()));
}

void WriteMember(JsonWriter& writer, const char* name, std::string_view text) {
  writer.Key(name);
  WriteText(writer, text);
}

// Body is called once, while the object is open, before BuildObject returns; lambdas may therefore
// capture the caller's parameters by reference. It must write complete key and value pairs only,
// since the closing brace follows directly.
template <typename Body>
FramedMessage BuildObject(const char* type, Body body) {
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer);
  writer.StartObject();
  WriteMember(writer, "type", type);
  body(writer);
  writer.EndObject();
  // The view points into the buffer, which is still alive here; FrameMessage copies the bytes
  // before it goes away.
  return FrameMessage(std::string_view(buffer.GetString(), buffer.GetSize()));
}

// The object must really be a JSON object, because FindMember requires one; Parse ensures this for
// the root. The returned pointer belongs to the document and is null when the name is absent.
const JsonValue* Member(const JsonValue& object, const char* name) {
  const auto it = object.FindMember(name);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

// A member counts only with the type the protocol gives it.
std::optional<std::string> TextMember(const JsonValue& object, const char* name) {
  const JsonValue* value = Member(object, name);
  if (value == nullptr || !value->IsString()) return std::nullopt;
  // Built with the explicit length, so a text containing an escaped NUL character is not cut
  // short.
  return std::string(value->GetString(), value->GetStringLength());
}

// Checks presence and type without copying the text.
bool HasText(const JsonValue& object, const char* name) {
  const JsonValue* value = Member(object, name);
  return value != nullptr && value->IsString();
}

struct CodeReason {
  const char* code;
  uint32_t reason;
};
// Several codes may share a reason: "outdated" and "outdated_partner" both give 9. The listed
// "unknown" gives 5, the same as an absent or unlisted code.
constexpr CodeReason kCloseCodes[] = {
    {"rejected", 4},          {"unknown", 5},        {"invalid_session_server", 7},
    {"withdrawn", 8},         {"outdated", 9},       {"outdated_partner", 9},
    {"unknown_address", 13},  {"not_connected", 14},
};
constexpr uint32_t kUnknownCloseReason = 5;

struct CodeAlias {
  const char* code;
  AliasResult result;
};
// Used twice: AliasResultForCode takes the result from it, and ReadAliasResponse looks up whether
// the code is listed at all.
constexpr CodeAlias kAliasCodes[] = {
    {"registered", kAliasRegistered}, {"unregistered", kAliasUnregistered}, {"failed", kAliasFailed},
    {"invalid", kAliasInvalid},       {"already_in_use", kAliasAlreadyInUse},
};

}  // namespace

std::string EncodeJsonId(uint64_t id) {
  uint8_t bytes[8];
  // Shifting fixes the byte order regardless of the machine: id 0x0102 becomes 02 01 followed by
  // six zero bytes. DecodeJsonId reverses exactly this order.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(id >> (8 * i));
  return Base64Encode(bytes, sizeof bytes);
}

std::optional<uint64_t> DecodeJsonId(std::string_view text) {
  const std::vector<uint8_t> bytes = Base64Decode(text);
  // Longer input is accepted and the bytes after the eighth are ignored; only a short result is
  // refused, as the loop below reads eight bytes.
  if (bytes.size() < 8) return std::nullopt;
  uint64_t id = 0;
  // The cast must come before the shift: a plain byte would be promoted to int, too narrow for
  // shifts of up to 56 bits.
  for (int i = 0; i < 8; ++i) id |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return id;
}

std::string EncodeJsonToken(const RelayToken& token) { return Base64Encode(token.data(), token.size()); }

std::optional<RelayToken> DecodeJsonToken(std::string_view text) {
  const std::vector<uint8_t> bytes = Base64Decode(text);
  // Guards the copy below, which reads token.size(), that is 16, bytes. Anything beyond them is
  // ignored.
  if (bytes.size() < 16) return std::nullopt;
  RelayToken token;
  std::memcpy(token.data(), bytes.data(), token.size());
  return token;
}

// The length counts the body alone, not its own four bytes. The keepalive body
// {"type":"keepalive"} has 20 bytes, so the frame starts with 00 00 00 14 and is 24 bytes long.
FramedMessage FrameMessage(std::string_view json) {
  FramedMessage framed(4 + json.size());
  const auto length = static_cast<uint32_t>(json.size());
  framed[0] = static_cast<uint8_t>(length >> 24);
  framed[1] = static_cast<uint8_t>(length >> 16);
  framed[2] = static_cast<uint8_t>(length >> 8);
  framed[3] = static_cast<uint8_t>(length);
  // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (!json.empty()) std::memcpy(framed.data() + 4, json.data(), json.size());
  return framed;
}

FramedMessage BuildRegister(const RegisterFields& fields) {
  return BuildObject("register", [&](JsonWriter& w) {
    if (!fields.addressToken.empty()) WriteMember(w, "address_token", fields.addressToken);
    WriteMember(w, "hardware_id", fields.hardwareId);
    WriteMember(w, "version", kControllerVersionText);
    WriteMember(w, "legacy_hardware_id", fields.legacyHardwareId);
  });
}

FramedMessage BuildKeepAlive() {
  return BuildObject("keepalive", [](JsonWriter&) {});
}

FramedMessage BuildSessionInit(const SessionInitFields& fields) {
  return BuildObject("session_init", [&](JsonWriter& w) {
    WriteMember(w, "address", fields.address);
    WriteMember(w, "local_session_uuid", EncodeJsonId(fields.sessionId));
    if (!fields.passwordHash.empty()) WriteMember(w, "password", fields.passwordHash);
    WriteMember(w, "display_name", fields.displayName);
    if (!fields.picture.empty()) {
      WriteMember(w, "display_image", Base64Encode(fields.picture.data(), fields.picture.size()));
    }
  });
}

FramedMessage BuildDeviceSessionInit(uint64_t sessionId) {
  return BuildObject("device_session_init",
                     [&](JsonWriter& w) { WriteMember(w, "local_session_uuid", EncodeJsonId(sessionId)); });
}

// Differs from the withdrawn message in carrying the token as well as the id, and in its code.
FramedMessage BuildSessionRejected(uint64_t sessionId, const RelayToken& token) {
  return BuildObject("session_state", [&](JsonWriter& w) {
    WriteMember(w, "local_session_uuid", EncodeJsonId(sessionId));
    WriteMember(w, "session_token", EncodeJsonToken(token));
    WriteMember(w, "state", "closed");
    WriteMember(w, "code", "rejected");
  });
}

FramedMessage BuildSessionWithdrawn(uint64_t sessionId) {
  return BuildObject("session_state", [&](JsonWriter& w) {
    WriteMember(w, "local_session_uuid", EncodeJsonId(sessionId));
    WriteMember(w, "state", "closed");
    WriteMember(w, "code", "withdrawn");
  });
}

FramedMessage BuildSessionAccepted(uint64_t sessionId, const RelayToken& token) {
  return BuildObject("session_state", [&](JsonWriter& w) {
    WriteMember(w, "local_session_uuid", EncodeJsonId(sessionId));
    WriteMember(w, "session_token", EncodeJsonToken(token));
    WriteMember(w, "state", "accepted");
  });
}

FramedMessage BuildRegisterAlias(std::string_view alias, uint64_t frontendId) {
  return BuildObject("register_alias", [&](JsonWriter& w) {
    WriteMember(w, "alias", alias);
    WriteMember(w, "local_uuid", EncodeJsonId(frontendId));
  });
}

FramedMessage BuildUnregisterAlias(uint64_t frontendId) {
  return BuildObject("unregister_alias",
                     [&](JsonWriter& w) { WriteMember(w, "local_uuid", EncodeJsonId(frontendId)); });
}

// Takes a pointer so that a missing code can be told from an empty one, though both end at the
// fallback. The match is exact and case-sensitive.
uint32_t CloseReasonForCode(const std::string* code) {
  if (code == nullptr) return kUnknownCloseReason;
  for (const CodeReason& entry : kCloseCodes) {
    if (*code == entry.code) return entry.reason;
  }
  return kUnknownCloseReason;
}

AliasResult AliasResultForCode(std::string_view code) {
  for (const CodeAlias& entry : kAliasCodes) {
    if (code == entry.code) return entry.result;
  }
  return kAliasFailed;
}

// Splitting at the last colon keeps earlier ones in the host: "[::1]:443" gives "[::1]" and "443".
// Neither half is checked, so "relay:" yields an empty port.
std::optional<RelayAddress> SplitRelayAddress(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return RelayAddress{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

std::optional<DeviceRelayAddress> SplitDeviceRelayAddress(std::string_view text) {
  const size_t colon = text.rfind(':');
  const size_t slash = text.rfind('/');
  // A "/" in front of the last ":" would leave the port with a negative length.
  if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon) return std::nullopt;
  // For "relay:443/abc" the colon is at 5 and the slash at 9, so the port takes 9 - 5 - 1 = 3
  // characters from position 6, and the path is "abc".
  return DeviceRelayAddress{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1, slash - colon - 1)),
                            std::string(text.substr(slash + 1))};
}

bool IsUnattendedMatch(bool isService, std::string_view storedHash, const std::string* receivedHash) {
  // The empty stored hash has to be refused here: against an empty received text the loop would
  // not run and the difference would stay 0, which counts as a match.
  if (!isService || storedHash.empty() || receivedHash == nullptr) return false;
  if (receivedHash->size() != storedHash.size()) return false;
  // Collects the differing bits of every byte pair, so one mismatch anywhere leaves it nonzero:
  // 0x61 against 0x62 contributes 0x03. Being volatile, its updates cannot be optimised into an
  // early exit.
  volatile uint8_t difference = 0;
  for (size_t i = 0; i < storedHash.size(); ++i) {
    difference = static_cast<uint8_t>(difference | (static_cast<uint8_t>(storedHash[i]) ^
                                                    static_cast<uint8_t>((*receivedHash)[i])));
  }
  return difference == 0;
}

ServerMessage::ServerMessage() : document_(std::make_unique<Document>()) {}
// Must be defined where Document is complete, since destroying the unique_ptr deletes it.
ServerMessage::~ServerMessage() = default;

// The input is copied as needed, so the caller may reuse its buffer afterwards. Call the Read
// methods only after a true result, as they look up members on the root object.
bool ServerMessage::Parse(const uint8_t* data, size_t length) {
  // Reset first, so an object used for several messages does not show the kind or type of the
  // previous one after a failed parse.
  kind_ = ServerMessageKind::kOther;
  type_.clear();
  // Iterative parsing keeps deeply nested hostile input off the stack; strings must be
  // valid UTF-8 because they travel on into records and windows.
  constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag;
  rapidjson::Document& json = document_->json;
  json.Parse<kFlags>(reinterpret_cast<const char*>(data), length);
  if (json.HasParseError() || !json.IsObject()) return false;
  std::optional<std::string> type = TextMember(json, "type");
  if (!type) return false;
  type_ = std::move(*type);
  struct KindName {
    const char* name;
    ServerMessageKind kind;
  };
  static constexpr KindName kKinds[] = {
      {"register_resp", ServerMessageKind::kRegisterResponse}, {"keepalive", ServerMessageKind::kKeepAlive},
      {"session_init", ServerMessageKind::kSessionInit},       {"session_state", ServerMessageKind::kSessionState},
      {"alias_resp", ServerMessageKind::kAliasResponse},       {"update_req", ServerMessageKind::kUpdateRequest},
  };
  // A type outside the table leaves kOther in place and still counts as parsed; TypeText then
  // holds the name.
  for (const KindName& entry : kKinds) {
    if (type_ == entry.name) kind_ = entry.kind;
  }
  return true;
}

RegisterResponse ServerMessage::ReadRegisterResponse() const {
  const JsonValue& json = document_->json;
  return RegisterResponse{TextMember(json, "address_token"), TextMember(json, "address"), TextMember(json, "alias")};
}

// Apart from serverText, the output is written only once all required members have passed, so a
// failure leaves the other fields as the caller supplied them.
SessionInitProblem ServerMessage::ReadSessionInit(SessionInitRequest& out) const {
  const JsonValue& json = document_->json;
  std::optional<std::string> name = TextMember(json, "display_name");
  std::optional<std::string> token = TextMember(json, "session_token");
  std::optional<std::string> server = TextMember(json, "session_server");
  if (!name || !token || !server) return SessionInitProblem::kMissingMembers;
  // Set before the address and token checks so that the received text is available when one of
  // them fails.
  out.serverText = *server;
  std::optional<RelayAddress> relay = SplitRelayAddress(*server);
  if (!relay) return SessionInitProblem::kBadRelayAddress;
  std::optional<RelayToken> decoded = DecodeJsonToken(*token);
  if (!decoded) return SessionInitProblem::kBadToken;
  out.displayName = std::move(*name);
  out.relay = std::move(*relay);
  out.token = *decoded;
  out.passwordHash = TextMember(json, "password");
  // The picture is optional; when it is missing, out.picture keeps its earlier content, so pass a
  // fresh request.
  if (std::optional<std::string> image = TextMember(json, "display_image")) out.picture = Base64Decode(*image);
  return SessionInitProblem::kNone;
}

// Identification comes first, then decoding, then the state. A bad id is therefore kMalformed even
// if "state" is missing, while valid identification with incomplete details stays at the default
// kIgnored.
SessionStateAction ServerMessage::ReadSessionState() const {
  using Kind = SessionStateAction::Kind;
  const JsonValue& json = document_->json;
  SessionStateAction action;
  std::optional<std::string> idText = TextMember(json, "local_session_uuid");
  std::optional<std::string> tokenText = TextMember(json, "session_token");
  if (!idText && !tokenText) {
    action.kind = Kind::kNotIdentifiable;
    return action;
  }
  std::optional<uint64_t> id;
  std::optional<RelayToken> token;
  // The assignment inside the condition decodes and tests in one step. One undecodable member
  // spoils the message even if the other is valid: an id of 5 bytes is malformed despite a good
  // token.
  if (idText && !(id = DecodeJsonId(*idText))) {
    action.kind = Kind::kMalformed;
    return action;
  }
  if (tokenText && !(token = DecodeJsonToken(*tokenText))) {
    action.kind = Kind::kMalformed;
    return action;
  }
  if (id) action.sessionId = *id;
  if (token) action.token = *token;

  std::optional<std::string> state = TextMember(json, "state");
  if (!state) return action;  // ignored

  std::optional<std::string> server = TextMember(json, "session_server");
  const bool hasSecondToken = HasText(json, "session_token2");
  // The device-token step: host, port and link path out of "host:port/path", and the
  // second token that the mobile device will present.
  auto deviceTokens = [&]() {
    std::optional<DeviceRelayAddress> relay = SplitDeviceRelayAddress(*server);
    // Leaves the kind at kIgnored; there is no fallback to the one-token case when the address
    // lacks its path.
    if (!relay) return action;
    // Dereferencing is allowed because both callers test hasSecondToken, and likewise server,
    // before calling.
    std::optional<RelayToken> deviceToken = DecodeJsonToken(*TextMember(json, "session_token2"));
    if (!deviceToken) {
      action.kind = Kind::kMalformed;
      return action;
    }
    action.kind = Kind::kDeviceTokens;
    action.deviceToken = *deviceToken;
    action.host = std::move(relay->host);
    action.port = std::move(relay->port);
    action.path = std::move(relay->path);
    return action;
  };

  if (*state == "closed") {
    std::optional<std::string> code = TextMember(json, "code");
    action.reason = CloseReasonForCode(code ? &*code : nullptr);
    // The token takes precedence when both are present; sessionId is still filled in then.
    action.kind = token ? Kind::kCloseByToken : Kind::kCloseById;
  } else if (*state == "generated_tokens") {
    if (server && token && hasSecondToken && id) return deviceTokens();
  } else if (*state == "sent_request") {
    // Must be tested before the one-token case below, whose condition also holds for messages with
    // two tokens.
    if (server && token && hasSecondToken && id) return deviceTokens();
    if (server && token && id) {
      if (std::optional<RelayAddress> relay = SplitRelayAddress(*server)) {
        action.kind = Kind::kRelayAssigned;
        action.host = std::move(relay->host);
        action.port = std::move(relay->port);
      }
    }
  } else if (*state == "accepted") {
    if (id) action.kind = Kind::kAccepted;
  } else {
    action.kind = Kind::kUnknownState;
    action.text = std::move(*state);
  }
  return action;
}

AliasResponse ServerMessage::ReadAliasResponse() const {
  const JsonValue& json = document_->json;
  AliasResponse response;
  std::optional<std::string> code = TextMember(json, "code");
  // Returns before the frontend id is read, leaving hasCode false and the result at its default,
  // failed.
  if (!code) return response;
  response.hasCode = true;
  response.code = std::move(*code);
  for (const CodeAlias& entry : kAliasCodes) {
    // Recorded separately because the result alone is ambiguous: a listed "failed" and an unlisted
    // code both give kAliasFailed.
    if (response.code == entry.code) response.knownCode = true;
  }
  response.result = AliasResultForCode(response.code);
  if (response.result == kAliasRegistered) {
    response.alias = TextMember(json, "alias");
    // "registered" without the name that was registered cannot be shown; the frontend is
    // told that it failed.
    if (!response.alias) response.result = kAliasFailed;
  }
  if (std::optional<std::string> frontend = TextMember(json, "local_uuid")) {
    // An id that decodes to fewer than 8 bytes leaves frontendId empty, just as a missing one
    // does; the result itself is unaffected.
    response.frontendId = DecodeJsonId(*frontend);
  }
  return response;
}

UpdateRequest ServerMessage::ReadUpdateRequest() const {
  const JsonValue& json = document_->json;
  UpdateRequest request;
  const JsonValue* version = Member(json, "version");
  std::optional<std::string> path = TextMember(json, "path");
  // The version must be a JSON number: 3.2 passes, while the text "3.2" makes the whole request
  // invalid.
  if (version == nullptr || !version->IsNumber() || !path) return request;
  request.valid = true;
  request.version = version->GetDouble();
  request.path = std::move(*path);
  // Strictly greater, so an offer of 3.1 is valid but not newer than the running 3.1, whereas 3.2
  // is. The comparison is numeric, so 3.10 equals 3.1.
  request.newer = request.version > kControllerVersion;
  return request;
}

}  // namespace torvix
