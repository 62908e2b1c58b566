/*
 * Checks which processes may change settings, read credentials or take a waiting session, and what
 * a settings record does to the stored configuration. The rights tests pass plain values to the
 * functions under test. The settings tests go through a file in a scratch directory: one
 * GlobalConfig stores the starting values, another receives the change, and a third loads the
 * result, so what is compared is what reached the file.
 */
#include "net/SessionRights.h"

#include <gtest/gtest.h>

#include <string>

#include "core/ConfigFiles.h"
#include "tests/net/PlainProtector.h"
#include "tests/support/TestSupport.h"

namespace torvix {
namespace {

// Who may do what, as the service and as the local background process.
TEST(SessionRights, RequestsFromFrontEnds) {
  struct Case {
    const char* name;
    bool service;
    bool elevatedOrDisplay;
    bool allowed;
  };
  // Only the service restricts its front ends. In all four rows the outcome equals !service ||
  // elevatedOrDisplay, and the four rights have to agree on it.
  const Case cases[] = {
      {"service, elevated/display", true, true, true},
      {"service, limited/other process", true, false, false},
      {"local, elevated/display", false, true, true},
      {"local, limited/other process", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MayChangeSettings(c.service, c.elevatedOrDisplay), c.allowed);
    EXPECT_EQ(MayReadProxyCredentials(c.service, c.elevatedOrDisplay), c.allowed);
    EXPECT_EQ(MayAnswerRequest(c.service, c.elevatedOrDisplay), c.allowed);
    EXPECT_EQ(MayElevate(c.service, c.elevatedOrDisplay), c.allowed);
  }
}

TEST(SessionRights, WhichProcessTakesAWaitingSession) {
  // Each variant differs from host in a single field, so a different outcome in the table can be
  // put down to that field. A process id of 0 means the id is unknown.
  const WaitingSession host{true, false, false, 1, 4242};
  const WaitingSession admin{true, false, true, 1, 4242};
  const WaitingSession elevatedWait{true, true, false, 1, 4242};
  const WaitingSession unknownPid{true, false, false, 1, 0};
  WaitingSession notWaiting = host;
  notWaiting.waiting = false;
  struct Case {
    const char* name;
    bool service;
    WaitingSession session;
    ConnectingProcess process;
    bool takes;
  };
  // For the service the process id has to match, and an unknown id admits nobody. The fourth
  // process value marks an earlier start, which is taken with id 4100 although the session holds
  // 4242, but still not when elevated. Locally the id does not decide: 4243 is taken for 4242.
  const Case cases[] = {
      {"service: the started process", true, host, {1, false, 4242}, true},
      {"service: another process of the type", true, host, {1, false, 4243}, false},
      {"service: id unknown, nobody", true, unknownPid, {1, false, 4242}, false},
      {"service: wrong type", true, host, {3, false, 4242}, false},
      {"service: not waiting", true, notWaiting, {1, false, 4242}, false},
      {"service: elevated process, no admin rights given", true, host, {1, true, 4242}, false},
      {"service: elevated process, admin rights given", true, admin, {1, true, 4242}, true},
      {"service: elevated wait, limited process", true, elevatedWait, {1, false, 4242}, false},
      {"service: elevated wait, elevated process", true, elevatedWait, {1, true, 4242}, true},
      {"service: an earlier start for the type, slow to connect", true, host, {1, false, 4100, true}, true},
      {"service: an earlier start, but elevated", true, host, {1, true, 4100, true}, false},
      {"local: another process, id known", false, host, {1, false, 4243}, true},
      {"local: id unknown (elevator), any process", false, unknownPid, {1, false, 777}, true},
      {"local: elevated process, no admin rights given", false, unknownPid, {1, true, 777}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SessionTakesProcess(c.service, c.session, c.process), c.takes);
  }
}

TEST(SessionRights, TokensCompareEveryByte) {
  SessionToken a{};
  // Gives 1, 8, 15 and so on, so neighbouring bytes differ; the cast wraps larger values to a
  // byte.
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 7 + 1);
  EXPECT_TRUE(TokensEqual(a, a));
  for (size_t i = 0; i < a.size(); ++i) {
    SessionToken b = a;
    // One flipped top bit at each position in turn exposes a comparison that stops early, skips a
    // byte or ignores the high bit.
    b[i] ^= 0x80;
    EXPECT_FALSE(TokensEqual(a, b)) << i;
  }
}

class SettingsFromFrontEnd : public ::testing::Test {
 protected:
  // Each call builds a new object on the same file and protector, so values pass from one to the
  // next only through the file.
  GlobalConfig Config() {
    ConfigSeams seams;
    seams.filePath = scratch.File("settings.conf");
    seams.protector = &protector;
    return GlobalConfig(false, seams);
  }
  // The values differ from those the tests send in a record, so a kept field can be told from an
  // overwritten one. A failed assertion here leaves only Store; the calling test goes on.
  void Store(int mode) {
    GlobalConfig config = Config();
    config.proxyMode = mode;
    config.proxyHost = "old.example";
    config.proxyPort = "3128";
    config.proxyUsername = "olduser";
    config.proxyPassword = "oldsecret";
    config.unattendedPassword = "AB12";
    config.alias = "@desk";
    ASSERT_TRUE(config.Save());
  }

  test::ScratchDir scratch;
  test::PlainProtector protector;
};

TEST_F(SettingsFromFrontEnd, ProxyAndUnattendedParts) {
  struct Case {
    const char* name;
    uint8_t flag1;
    uint8_t proxyPart;
    uint32_t mode;
    uint8_t unattendedPart;
    uint8_t unattended;
    SettingsChange change;
    int storedMode;
    const char* host;
    const char* user;
    const char* unattendedHash;
  };
  // An unknown mode drops the whole proxy part: with mode 7 the stored mode stays 2, the host
  // stays old.example, and the result is kSaved without a reconnect.
  const Case cases[] = {
      {"configured proxy", 0, 1, 2, 0, 0, SettingsChange::kSavedReconnect, 2, "proxy.example", "me", "AB12"},
      {"proxy mode none clears the texts", 0, 1, 0, 0, 0, SettingsChange::kSavedReconnect, 0, "", "", "AB12"},
      {"unknown proxy mode leaves the proxy alone", 0, 1, 7, 0, 0, SettingsChange::kSaved, 2, "old.example",
       "olduser", "AB12"},
      {"unattended password only: no reconnect", 0, 0, 2, 1, 1, SettingsChange::kSaved, 2, "old.example", "olduser",
       "CD34"},
      {"unattended password removed", 0, 0, 0, 1, 0, SettingsChange::kSaved, 2, "old.example", "olduser", ""},
      {"first flag alone reconnects", 1, 0, 0, 0, 0, SettingsChange::kSavedReconnect, 2, "old.example", "olduser",
       "AB12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row changes the file, so each starts again from the same stored values.
    Store(2);
    SettingsRecord record;
    record.partFlag1 = c.flag1;
    record.proxyValid = c.proxyPart;
    record.proxyMode = c.mode;
    // The texts are filled in for every row, even where the part's flag is 0, which shows that the
    // flag and not the presence of text decides.
    SetFieldText(record.proxyHost, "proxy.example");
    SetFieldText(record.proxyPort, "8080");
    SetFieldText(record.proxyUser, "me");
    SetFieldText(record.proxyPassword, "secret");
    record.unattendedValid = c.unattendedPart;
    record.unattended = c.unattended;
    SetFieldText(record.unattendedHash, "CD34");
    // Not loaded by the test before the record is applied, yet the stored parts that the record
    // leaves out must survive.
    GlobalConfig config = Config();
    EXPECT_EQ(ApplySettingsRecord(record, config), c.change);
    GlobalConfig stored = Config();
    ASSERT_TRUE(stored.Load());
    EXPECT_EQ(stored.proxyMode, c.storedMode);
    EXPECT_EQ(stored.proxyHost, c.host);
    EXPECT_EQ(stored.proxyUsername, c.user);
    EXPECT_EQ(stored.unattendedPassword, c.unattendedHash);
    EXPECT_EQ(stored.alias, "@desk");  // never touched by a settings record
  }
}

TEST_F(SettingsFromFrontEnd, CredentialsOnlyWhereAllowed) {
  Store(2);
  GlobalConfig config = Config();
  ASSERT_TRUE(config.Load());
  const SettingsRecord full = SettingsRecordFor(config, true);
  EXPECT_EQ(full.proxyMode, 2u);
  EXPECT_EQ(FieldText(full.proxyHost), "old.example");
  EXPECT_EQ(FieldText(full.proxyUser), "olduser");
  EXPECT_EQ(FieldText(full.proxyPassword), "oldsecret");
  // The stored hash AB12 and the alias show up here only as flags that they exist.
  EXPECT_EQ(full.unattended, 1);
  EXPECT_EQ(full.hasAlias, 1);
  EXPECT_EQ(FieldText(full.unattendedHash), "");  // the unattended password never leaves
  // Without the right to credentials, host and port stay readable while user and password come
  // back empty.
  const SettingsRecord reduced = SettingsRecordFor(config, false);
  EXPECT_EQ(FieldText(reduced.proxyHost), "old.example");
  EXPECT_EQ(FieldText(reduced.proxyPort), "3128");
  EXPECT_EQ(FieldText(reduced.proxyUser), "");
  EXPECT_EQ(FieldText(reduced.proxyPassword), "");
}

}  // namespace
}  // namespace torvix
