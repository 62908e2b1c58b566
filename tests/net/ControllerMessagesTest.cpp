/*
 * Checks the JSON messages exchanged with the control server, both the ones built here and the
 * ones parsed. Outgoing messages are compared text for text after Body() has removed and checked
 * their length prefix. Incoming ones go through ServerMessage::Parse(), and the reader for their
 * type then turns the members into a plain structure or a problem code. Most tests run a table of
 * small inputs, with the members of a message pasted behind its type. The tables fix which odd
 * input counts as absent, which as malformed, and which is ignored.
 */
#include "net/ControllerMessages.h"

#include <gtest/gtest.h>

#include <string>

#include "core/Text.h"

namespace torvix {
namespace {

// Takes the frame apart: four bytes of length, highest byte first, then the JSON. The length
// counts the JSON alone, so 24 bytes on the wire carry the length 20.
std::string Body(const FramedMessage& framed) {
  EXPECT_GE(framed.size(), 4u);
  // Each byte is widened before its shift; a byte of 0x80 or more shifted by 24 as an int would
  // not fit.
  const uint32_t length = (uint32_t{framed[0]} << 24) | (uint32_t{framed[1]} << 16) | (uint32_t{framed[2]} << 8) | framed[3];
  EXPECT_EQ(length, framed.size() - 4);
  return std::string(framed.begin() + 4, framed.end());
}

// Sixteen bytes, 0 to 15. As no two are equal, a swapped, shifted or dropped byte shows in a
// comparison.
RelayToken CountingToken() {
  RelayToken token;
  for (size_t i = 0; i < token.size(); ++i) token[i] = static_cast<uint8_t>(i);
  return token;
}

// Callers often pass a temporary text that is gone before they read the message, so ServerMessage
// has to keep its content itself. The explicit size lets invalid bytes through to the parser
// unchanged.
bool Parse(ServerMessage& message, const std::string& text) {
  return message.Parse(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Ids travel as eight bytes, lowest first, in Base64: 1 becomes the byte 01 and seven zero bytes.
const std::string kId1 = EncodeJsonId(1);                      // "AQAAAAAAAAA="
const std::string kToken = EncodeJsonToken(CountingToken());  // "AAECAwQFBgcICQoLDA0ODw=="

TEST(ControllerMessagesTest, KeepAliveIsTwentyFourBytesOnTheWire) {
  const FramedMessage framed = BuildKeepAlive();
  // The length 4 is needed because the literal starts with a zero byte; without it the string
  // would be empty. 0x14 is 20, the length of the JSON that follows.
  const std::string expected = std::string("\x00\x00\x00\x14", 4) + R"({"type":"keepalive"})";
  EXPECT_EQ(std::string(framed.begin(), framed.end()), expected);
  EXPECT_EQ(framed.size(), 24u);
}

// Compares whole texts, so the order of members, the missing spaces and the left-out optional
// members are all part of what is checked.
TEST(ControllerMessagesTest, OutgoingMessagesAreCompactAndOrdered) {
  const RelayToken token = CountingToken();
  // With no password and no picture, both members are left out instead of being sent empty. An
  // empty address token in the register message is treated the same way.
  SessionInitFields plain{"123 456 789", "", 1, "Anna", {}};
  // Every optional member is set, and the address holds a quote that must be escaped. The name
  // goes out as plain UTF-8, and the picture bytes 89 50 become "iVA=".
  SessionInitFields full{"a\"b", std::string(64, 'A'), 1, "J\xC3\xBCrgen", {0x89, 0x50}};
  // Expected texts with \xC3\xBC use an ordinary literal for that part, because a raw literal
  // would keep the backslashes as characters.
  struct Case {
    FramedMessage framed;
    std::string json;
  } cases[] = {
      {BuildRegister({"", "HW", "LEGACY"}),
       R"({"type":"register","hardware_id":"HW","version":"3.1","legacy_hardware_id":"LEGACY"})"},
      {BuildRegister({"tok", "HW", "LEGACY"}),
       R"({"type":"register","address_token":"tok","hardware_id":"HW","version":"3.1","legacy_hardware_id":"LEGACY"})"},
      {BuildSessionInit(plain),
       R"({"type":"session_init","address":"123 456 789","local_session_uuid":")" + kId1 +
           R"(","display_name":"Anna"})"},
      {BuildSessionInit(full), R"({"type":"session_init","address":"a\"b","local_session_uuid":")" + kId1 +
                                   R"(","password":")" + std::string(64, 'A') +
                                   "\",\"display_name\":\"J\xC3\xBCrgen\",\"display_image\":\"iVA=\"}"},
      {BuildDeviceSessionInit(1), R"({"type":"device_session_init","local_session_uuid":")" + kId1 + "\"}"},
      {BuildSessionRejected(1, token), R"({"type":"session_state","local_session_uuid":")" + kId1 +
                                           R"(","session_token":")" + kToken +
                                           R"(","state":"closed","code":"rejected"})"},
      {BuildSessionWithdrawn(1), R"({"type":"session_state","local_session_uuid":")" + kId1 +
                                     R"(","state":"closed","code":"withdrawn"})"},
      {BuildSessionAccepted(1, token), R"({"type":"session_state","local_session_uuid":")" + kId1 +
                                           R"(","session_token":")" + kToken + R"(","state":"accepted"})"},
      {BuildRegisterAlias("werkstatt", 1), R"({"type":"register_alias","alias":"werkstatt","local_uuid":")" + kId1 + "\"}"},
      {BuildUnregisterAlias(1), R"({"type":"unregister_alias","local_uuid":")" + kId1 + "\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(Body(c.framed), c.json);
}

TEST(ControllerMessagesTest, MalformedUtf8FromLocalProcessesStillGivesJson) {
  // FF and FE never occur in UTF-8, so this name cannot go into the JSON as it is.
  SessionInitFields fields{"x", "", 7, std::string("bad\xFF\xFEname"), {}};
  const FramedMessage framed = BuildSessionInit(fields);
  const std::string body = Body(framed);
  EXPECT_TRUE(IsValidUtf8(body));
  // EF BF BD is the replacement character U+FFFD. Only the one right after "bad" is looked for, so
  // the test leaves open how many stand for the two bad bytes.
  EXPECT_NE(body.find("bad\xEF\xBF\xBD"), std::string::npos);
}

TEST(ControllerMessagesTest, IdsAndTokensRoundTripAndShortOnesAreRefused) {
  EXPECT_EQ(kId1, "AQAAAAAAAAA=");
  EXPECT_EQ(kToken, "AAECAwQFBgcICQoLDA0ODw==");
  // Zero and the highest value are ordinary ids: decoding them must give a value, not the empty
  // result that stands for a failure.
  for (uint64_t id : {uint64_t{0}, uint64_t{1}, uint64_t{0x0102030405060708}, ~uint64_t{0}}) {
    // Eight bytes make three Base64 groups, the last one padded, hence 12 characters.
    EXPECT_EQ(EncodeJsonId(id).size(), 12u);
    EXPECT_EQ(DecodeJsonId(EncodeJsonId(id)), id);
  }
  // The text decodes to 08 07 06 05 04 03 02 01, which fixes the byte order independently of the
  // encoder; a round trip alone would pass with either order.
  EXPECT_EQ(DecodeJsonId("CAcGBQQDAgE="), uint64_t{0x0102030405060708});
  EXPECT_EQ(DecodeJsonToken(kToken), CountingToken());
  // Longer values keep their leading bytes, shorter ones cannot be used.
  EXPECT_EQ(DecodeJsonId(Base64Encode(std::string(10, '\x01'))), uint64_t{0x0101010101010101});
  // Seven bytes are one short of an id, and below, fifteen are one short of a token. "!!!!" is not
  // Base64 at all.
  EXPECT_FALSE(DecodeJsonId(Base64Encode(std::string(7, '\x01'))));
  EXPECT_FALSE(DecodeJsonId(""));
  EXPECT_FALSE(DecodeJsonToken(Base64Encode(std::string(15, 'x'))));
  EXPECT_FALSE(DecodeJsonToken("!!!!"));
}

// Codes are matched exactly: "Rejected" with a capital falls to 5 like any unknown or empty code,
// so a newer server's code still gives a usable reason.
TEST(ControllerMessagesTest, CodeTables) {
  const struct {
    const char* code;
    uint32_t reason;
  } closeCodes[] = {{"rejected", 4},         {"unknown", 5},   {"invalid_session_server", 7}, {"withdrawn", 8},
                    {"outdated", 9},         {"outdated_partner", 9}, {"unknown_address", 13},  {"not_connected", 14},
                    {"Rejected", 5},         {"", 5},          {"something_new", 5}};
  for (const auto& c : closeCodes) {
    const std::string code = c.code;
    // The code is passed by pointer so that a message without one can be expressed as null, which
    // also gives 5.
    EXPECT_EQ(CloseReasonForCode(&code), c.reason) << c.code;
  }
  EXPECT_EQ(CloseReasonForCode(nullptr), 5u);

  const struct {
    const char* code;
    AliasResult result;
  } aliasCodes[] = {{"registered", kAliasRegistered}, {"unregistered", kAliasUnregistered}, {"failed", kAliasFailed},
                    {"invalid", kAliasInvalid},       {"already_in_use", kAliasAlreadyInUse}, {"taken", kAliasFailed}};
  // "taken" is not a known alias code and comes out as a plain failure.
  for (const auto& c : aliasCodes) EXPECT_EQ(AliasResultForCode(c.code), c.result) << c.code;
}

TEST(ControllerMessagesTest, RelayAddressSplitting) {
  const struct {
    const char* text;
    bool ok;
    const char* host;
    const char* port;
  } relays[] = {{"relay.example:8021", true, "relay.example", "8021"},
                {"::1:9000", true, "::1", "9000"},
                {"host:", true, "host", ""},
                {"host:1/x", true, "host", "1/x"},  // one token: everything after the last ":" is the port
                {"nocolon", false, "", ""}};
  for (const auto& c : relays) {
    // The split is at the last ":", which lets an IPv6 host keep its own colons: "::1:9000" gives
    // "::1" and "9000". An empty port is accepted here; only a missing ":" is refused.
    const auto split = SplitRelayAddress(c.text);
    ASSERT_EQ(split.has_value(), c.ok) << c.text;
    // Refused rows have no value to look into, so they end here.
    if (!split) continue;
    EXPECT_EQ(split->host, c.host);
    EXPECT_EQ(split->port, c.port);
  }

  // For device relays the path starts after the last "/", so an earlier one stays in the port:
  // "relay.example:8021/device/abc" gives the port "8021/device" and the path "abc". Port and path
  // may be empty, but both separators have to be there, the ":" first.
  const struct {
    const char* text;
    bool ok;
    const char* host;
    const char* port;
    const char* path;
  } devices[] = {{"relay.example:8021/device/abc", true, "relay.example", "8021/device", "abc"},
                 {"relay.example:8021/abc", true, "relay.example", "8021", "abc"},
                 {"h:1/", true, "h", "1", ""},
                 {"h:/p", true, "h", "", "p"},
                 {"relay.example:8021", false, "", "", ""},
                 {"relay/example", false, "", "", ""},
                 {"a/b:c", false, "", "", ""},  // the "/" before the ":" gives no port
                 {"", false, "", "", ""}};
  for (const auto& c : devices) {
    const auto split = SplitDeviceRelayAddress(c.text);
    // An assertion that ends the test, since the lines below read the value and must not run on an
    // empty result.
    ASSERT_EQ(split.has_value(), c.ok) << c.text;
    if (!split) continue;
    EXPECT_EQ(split->host, c.host) << c.text;
    EXPECT_EQ(split->port, c.port) << c.text;
    EXPECT_EQ(split->path, c.path) << c.text;
  }
}

// Starts from one matching row and changes one condition at a time: not a service, another letter
// case, one character less, no password received, none stored.
TEST(ControllerMessagesTest, UnattendedAccessOnlyAsServiceAndOnlyExact) {
  const std::string stored(64, 'A');
  const std::string same = stored;
  std::string lower = stored;
  // A single letter in the middle differs, and only in case, so a comparison that ignores case
  // would be caught.
  lower[10] = 'a';
  const std::string shorter(63, 'A');
  const struct {
    bool service;
    std::string stored;
    // Null stands for a request without a password, which is not the same as an empty one.
    const std::string* received;
    bool accepted;
  } cases[] = {
      {true, stored, &same, true},     {false, stored, &same, false},  {true, stored, &lower, false},
      {true, stored, &shorter, false}, {true, stored, nullptr, false}, {true, "", &same, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUnattendedMatch(c.service, c.stored, c.received), c.accepted);
}

TEST(ControllerMessagesTest, ParseRefusesWhatIsNotATypedObject) {
  // Refused because the outermost value is an array, whatever its depth.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The same nesting inside a typed object. The type can be read here, so this one has to be
  // accepted further down.
  const std::string deepObject = R"({"type":"keepalive","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // The text with the byte FF needs an ordinary literal to hold the real byte. The last row has a
  // second value after a complete object; only white space may follow.
  const std::string refused[] = {"",  "{",  "[]", "{}", R"({"type":5})", R"({"type":null})", R"("type")",
                                 deep, std::string("{\"type\":\"a\xFF\"}"),
                                 R"({"type":"keepalive"} {})"};
  for (const std::string& text : refused) {
    ServerMessage message;
    // Cut to 40 characters, as the nested text would otherwise put 200000 brackets into the
    // failure output.
    EXPECT_FALSE(Parse(message, text)) << text.substr(0, 40);
  }
  // One message object takes several texts in turn, so each Parse() has to replace what the one
  // before left behind.
  ServerMessage message;
  // Deep nesting is parsed without recursion: no stack overflow, and the message stays usable.
  ASSERT_TRUE(Parse(message, deepObject));
  EXPECT_EQ(message.Kind(), ServerMessageKind::kKeepAlive);
  ASSERT_TRUE(Parse(message, R"( {"type":"keepalive"} )"));
  EXPECT_EQ(message.Kind(), ServerMessageKind::kKeepAlive);
  // An unknown type is no parse error: it is reported as kOther with its name kept.
  ASSERT_TRUE(Parse(message, R"({"type":"brand_new"})"));
  EXPECT_EQ(message.Kind(), ServerMessageKind::kOther);
  EXPECT_EQ(message.TypeText(), "brand_new");
}

TEST(ControllerMessagesTest, RegisterResponseTakesOnlyTexts) {
  ServerMessage message;
  ASSERT_TRUE(Parse(message, R"({"type":"register_resp","address_token":"t","address":"123456789","alias":"hof"})"));
  RegisterResponse full = message.ReadRegisterResponse();
  EXPECT_EQ(full.addressToken, "t");
  EXPECT_EQ(full.address, "123456789");
  EXPECT_EQ(full.alias, "hof");
  // Members of another type count as absent and are not converted, so 123 does not become "123".
  // This text has no address_token either, and the "t" of the first one must not remain.
  ASSERT_TRUE(Parse(message, R"({"type":"register_resp","address":123,"alias":["x"]})"));
  RegisterResponse odd = message.ReadRegisterResponse();
  EXPECT_FALSE(odd.addressToken);
  EXPECT_FALSE(odd.address);
  EXPECT_FALSE(odd.alias);
}

TEST(ControllerMessagesTest, SessionInitChecksEveryRequiredMember) {
  // The complete set; each row after the first leaves out or spoils one member of such a set.
  const std::string good = R"("display_name":"Bob","session_token":")" + kToken + R"(","session_server":"r.example:8021")";
  // A member of the wrong type counts as missing, like one that is not there. A text that is
  // present but unusable has a problem code of its own: "AAEC" decodes to three bytes where a
  // token needs sixteen.
  const struct {
    std::string members;
    SessionInitProblem problem;
  } cases[] = {
      {good, SessionInitProblem::kNone},
      {R"("session_token":")" + kToken + R"(","session_server":"r:1")", SessionInitProblem::kMissingMembers},
      {R"("display_name":"Bob","session_server":"r:1")", SessionInitProblem::kMissingMembers},
      {R"("display_name":"Bob","session_token":")" + kToken + R"(")", SessionInitProblem::kMissingMembers},
      {R"("display_name":7,"session_token":")" + kToken + R"(","session_server":"r:1")",
       SessionInitProblem::kMissingMembers},
      {R"("display_name":"Bob","session_token":")" + kToken + R"(","session_server":"nocolon")",
       SessionInitProblem::kBadRelayAddress},
      {R"("display_name":"Bob","session_token":"AAEC","session_server":"r:1")", SessionInitProblem::kBadToken},
  };
  for (const auto& c : cases) {
    ServerMessage message;
    ASSERT_TRUE(Parse(message, R"({"type":"session_init",)" + c.members + "}"));
    SessionInitRequest request;
    EXPECT_EQ(message.ReadSessionInit(request), c.problem) << c.members;
  }

  ServerMessage message;
  // The two members at the end are not part of this request and must not make it fail.
  ASSERT_TRUE(Parse(message, R"({"type":"session_init",)" + good +
                                 R"(,"password":"PW","display_image":"iVBO","local_network":"x","session_token2":"y"})"));
  SessionInitRequest request;
  ASSERT_EQ(message.ReadSessionInit(request), SessionInitProblem::kNone);
  EXPECT_EQ(request.displayName, "Bob");
  EXPECT_EQ(request.relay.host, "r.example");
  EXPECT_EQ(request.relay.port, "8021");
  EXPECT_EQ(request.token, CountingToken());
  EXPECT_EQ(request.passwordHash, "PW");
  // "iVBO" is the Base64 form of these three bytes, so the picture arrives decoded.
  EXPECT_EQ(request.picture, (std::vector<uint8_t>{0x89, 0x50, 0x4E}));
}

// A session state is reduced to one action, chosen by the state and by which of id, token, second
// token and relay address are there.
TEST(ControllerMessagesTest, SessionStateActions) {
  using Kind = SessionStateAction::Kind;
  // These pieces carry no comma at either end; the rows add the commas where they join them.
  const std::string id = R"("local_session_uuid":")" + kId1 + "\"";
  const std::string token = R"("session_token":")" + kToken + "\"";
  // Only the first byte is set, to 9, while the counting token starts with 0. If the reader
  // swapped the two tokens, the checks below would fail.
  const std::string token2 = R"("session_token2":")" + EncodeJsonToken(RelayToken{9}) + "\"";
  // To close, a token goes before an id, and with neither the session is not identifiable.
  // "accepted" needs the id. "sent_request" with one token assigns a relay, and with two tokens
  // gives device tokens, which also need a path in the relay address. An id of the wrong type
  // counts as absent, but an id or token text that decodes too short makes the message malformed,
  // even where another member would have been enough.
  const struct {
    std::string members;
    Kind kind;
    // A code that is missing or not a text, such as 17, gives 5, the same as an unknown one.
    uint32_t reason;
    const char* host;
    const char* port;
    const char* path;
  } cases[] = {
      {R"("state":"closed")", Kind::kNotIdentifiable, 0, "", "", ""},
      {id + R"(,"state":"closed","code":"outdated_partner")", Kind::kCloseById, 9, "", "", ""},
      {id + "," + token + R"(,"state":"closed","code":"rejected")", Kind::kCloseByToken, 4, "", "", ""},
      {token + R"(,"state":"closed","code":17)", Kind::kCloseByToken, 5, "", "", ""},
      {id + R"(,"state":"closed")", Kind::kCloseById, 5, "", "", ""},
      {id, Kind::kIgnored, 0, "", "", ""},
      {id + R"(,"state":"waiting")", Kind::kUnknownState, 0, "", "", ""},
      {id + R"(,"state":"accepted")", Kind::kAccepted, 0, "", "", ""},
      {token + R"(,"state":"accepted")", Kind::kIgnored, 0, "", "", ""},
      {id + "," + token + R"(,"state":"sent_request","session_server":"relay:8021","local_server":"x")",
       Kind::kRelayAssigned, 0, "relay", "8021", ""},
      {id + "," + token + R"(,"state":"sent_request","session_server":"relay")", Kind::kIgnored, 0, "", "", ""},
      {id + R"(,"state":"sent_request","session_server":"relay:8021")", Kind::kIgnored, 0, "", "", ""},
      {id + "," + token + "," + token2 + R"(,"state":"sent_request","session_server":"relay:8021/dev")",
       Kind::kDeviceTokens, 0, "relay", "8021", "dev"},
      {id + "," + token + "," + token2 + R"(,"state":"generated_tokens","session_server":"relay:8021/dev")",
       Kind::kDeviceTokens, 0, "relay", "8021", "dev"},
      {id + "," + token + "," + token2 + R"(,"state":"generated_tokens","session_server":"relay:8021")",
       Kind::kIgnored, 0, "", "", ""},
      {id + "," + token + R"(,"state":"generated_tokens","session_server":"relay:8021/dev")", Kind::kIgnored, 0, "",
       "", ""},
      {id + "," + token + R"(,"session_token2":"AAAA","state":"generated_tokens","session_server":"r:1/d")",
       Kind::kMalformed, 0, "", "", ""},
      {R"("local_session_uuid":"AAAA","state":"accepted")", Kind::kMalformed, 0, "", "", ""},
      {id + R"(,"session_token":"AAAA","state":"closed")", Kind::kMalformed, 0, "", "", ""},
      {R"("local_session_uuid":5,"state":"accepted")", Kind::kNotIdentifiable, 0, "", "", ""},
  };
  for (const auto& c : cases) {
    ServerMessage message;
    ASSERT_TRUE(Parse(message, R"({"type":"session_state",)" + c.members + "}")) << c.members;
    const SessionStateAction action = message.ReadSessionState();
    EXPECT_EQ(action.kind, c.kind) << c.members;
    // With the wrong kind the other fields mean nothing, and comparing them would only bury the
    // real failure.
    if (action.kind != c.kind) continue;
    // Checked for every kind: rows that expect 0 and empty texts require the reader to leave
    // unused fields at their defaults.
    EXPECT_EQ(action.reason, c.reason) << c.members;
    EXPECT_EQ(action.host, c.host) << c.members;
    EXPECT_EQ(action.port, c.port) << c.members;
    EXPECT_EQ(action.path, c.path) << c.members;
    // The id is compared only for kinds whose rows all carry kId1, which decodes to 1.
    if (c.kind == Kind::kCloseById || c.kind == Kind::kAccepted) {
      EXPECT_EQ(action.sessionId, 1u);
    }
    if (c.kind == Kind::kCloseByToken || c.kind == Kind::kRelayAssigned || c.kind == Kind::kDeviceTokens) {
      EXPECT_EQ(action.token, CountingToken());
    }
    if (c.kind == Kind::kDeviceTokens) {
      EXPECT_EQ(action.deviceToken, RelayToken{9});
    }
  }
}

TEST(ControllerMessagesTest, AliasResponses) {
  // Starts with a comma to follow other members. The last row has nothing before it and drops the
  // comma with substr(1).
  const std::string frontend = R"(,"local_uuid":")" + kId1 + "\"";
  // "registered" without a usable alias text is turned into a failure. A local_uuid that is too
  // short only leaves the frontend id empty and the result stands, unlike in a session state,
  // where it makes the message malformed.
  const struct {
    std::string members;
    bool hasCode;
    AliasResult result;
    bool alias;
    bool frontendId;
  } cases[] = {
      {R"("code":"registered","alias":"hof")" + frontend, true, kAliasRegistered, true, true},
      {R"("code":"registered")" + frontend, true, kAliasFailed, false, true},
      {R"("code":"registered","alias":1)" + frontend, true, kAliasFailed, false, true},
      {R"("code":"unregistered")" + frontend, true, kAliasUnregistered, false, true},
      {R"("code":"already_in_use")" + frontend, true, kAliasAlreadyInUse, false, true},
      {R"("code":"invalid","local_uuid":"AA")", true, kAliasInvalid, false, false},
      {R"("code":"strange")", true, kAliasFailed, false, false},
      {frontend.substr(1), false, kAliasFailed, false, true},
  };
  for (const auto& c : cases) {
    ServerMessage message;
    ASSERT_TRUE(Parse(message, R"({"type":"alias_resp",)" + c.members + "}"));
    const AliasResponse response = message.ReadAliasResponse();
    EXPECT_EQ(response.hasCode, c.hasCode) << c.members;
    // Without a code the result says nothing, so the row ends here.
    if (!response.hasCode) continue;
    EXPECT_EQ(response.result, c.result) << c.members;
    EXPECT_EQ(response.alias.has_value(), c.alias) << c.members;
    EXPECT_EQ(response.frontendId.has_value(), c.frontendId) << c.members;
  }
}

// The offered version is measured against 3.1, the version the register message sends. Only a
// higher number is newer: 3.1 itself, 3 and -7 are valid requests but not newer.
TEST(ControllerMessagesTest, UpdateVersionRule) {
  const struct {
    // Pasted into the JSON without added quotes, so 3.2 arrives as a number and the row with its
    // own quotes as a text, which is refused. The longest value is the highest unsigned 64-bit
    // number, too large for a signed one.
    const char* version;
    bool valid;
    bool newer;
  } cases[] = {{"3.1", true, false},  {"3.2", true, true},   {"4", true, true},       {"4.0", true, true},
               {"3", true, false},    {"-7", true, false},   {"18446744073709551615", true, true},
               {"\"3.2\"", false, false}, {"null", false, false}};
  for (const auto& c : cases) {
    ServerMessage message;
    ASSERT_TRUE(Parse(message, std::string(R"({"type":"update_req","version":)") + c.version + R"(,"path":"/u/Torvix.exe"})"));
    const UpdateRequest request = message.ReadUpdateRequest();
    EXPECT_EQ(request.valid, c.valid) << c.version;
    // Also checked for refused versions, which must not be reported as newer.
    EXPECT_EQ(request.newer, c.newer) << c.version;
    if (c.valid) {
      EXPECT_EQ(request.path, "/u/Torvix.exe");
    }
  }
  // The version alone would count as newer, but without a path there is nothing to download, so
  // the request is not valid.
  ServerMessage noPath;
  ASSERT_TRUE(Parse(noPath, R"({"type":"update_req","version":4})"));
  EXPECT_FALSE(noPath.ReadUpdateRequest().valid);
}

}  // namespace
}  // namespace torvix
