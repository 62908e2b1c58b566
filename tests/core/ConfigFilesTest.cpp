/*
 * Runs the settings classes and the proxy text parser against real files in a scratch folder and
 * compares the results byte by byte. A test usually builds its text as UTF-8, lets FileBytes turn
 * it into the form on disk, and points an object at the file through Seams. Secrets pass through
 * FakeProtector, whose output Sealed computes independently, so expected files can be written down
 * in full. Reading back is done with a second object on the same file, so its values can only have
 * come from disk. The LastConnections fixture adds a fixed path and a fresh list on each call to
 * the same setup.
 */
#include "core/ConfigFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/Text.h"
#include "tests/support/TestSupport.h"

namespace torvix {
namespace {

// Deterministic stand-in for the system's protection: the blob is a scope letter and the
// clear text reversed; an instance opens only blobs of its own letter (another account).
class FakeProtector final : public ISecretProtector {
 public:
  explicit FakeProtector(char account = 'A') : account_(account) {}
  bool Protect(std::string_view clear, std::string& blob) override {
    blob = std::string(1, account_) + std::string(clear.rbegin(), clear.rend());
    return true;
  }
  bool Unprotect(std::string_view blob, std::string& clear) override {
    // The empty test has to come first, because blob[0] needs at least one character. A refusal
    // leaves clear untouched.
    if (blob.empty() || blob[0] != account_) return false;
    // Stopping one before rend() leaves out the scope letter: the blob "Awp" is read backwards as
    // "pw" and ends before the "A".
    clear.assign(blob.rbegin(), blob.rend() - 1);
    return true;
  }

 private:
  char account_;
};

// Repeats what FakeProtector::Protect produces and adds the stored form around it, prefix and
// Base64: Sealed("pw") encodes the three bytes "Awp". The two must change together, or each byte
// comparison with a secret fails. With account 'B' the result is a value the fixture's protector,
// which has the letter 'A', refuses to open.
std::string Sealed(const std::string& clear, char account = 'A') {
  return "dpapi:" + Base64Encode(std::string(1, account) + std::string(clear.rbegin(), clear.rend()));
}

// The file bytes of a text: byte-order mark, UTF-16LE, every "\n" as CR LF.
std::string FileBytes(const std::string& utf8) {
  std::string out = "\xFF\xFE";
  for (char16_t c : Utf8ToUtf16(utf8)) {
    // The length 2 is needed because the literal contains a zero byte, at which a plain C string
    // would end. Together with the two pushes below, "\n" becomes the bytes 0D 00 0A 00.
    if (c == u'\n') out += std::string("\r\0", 2);
    // Low byte first, as UTF-16LE wants it; a character outside the basic plane arrives here as
    // two units and is written in the same way.
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

// Exactly 64 characters, the longest clear password field a last connections line may have; the
// limit test below appends one "0" to go over it.
const std::string kHash = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";

class ConfigFiles : public ::testing::Test {
 protected:
  // Builds the surroundings of one config object. The protector is passed as a pointer to the
  // fixture's member, so the object must not outlive the test. The proxy text is captured by value
  // because the callback runs after this call's parameter is gone.
  ConfigSeams Seams(const std::string& name, std::string systemProxy = {}) {
    ConfigSeams s;
    s.filePath = scratch.File(name);
    s.protector = &protector;
    s.systemProxy = [systemProxy](std::string& text) {
      text = systemProxy;
      return true;
    };
    return s;
  }
  // googletest makes a new fixture for each test, so files are shared by the objects within a test
  // but not between tests.
  test::ScratchDir scratch;
  FakeProtector protector;
};

TEST_F(ConfigFiles, SettingsAreWrittenByteExactInKeyOrder) {
  GlobalConfig manual(true, Seams("manual.conf"));
  manual.proxyMode = 2;
  manual.proxyHost = "proxy.local";
  manual.proxyPort = "3128";
  manual.proxyUsername = "anna";
  manual.proxyPassword = "geheim";
  manual.unattendedPassword = kHash;
  manual.reportUser = "berichte";
  manual.reportPassword = "hochgeladen";
  manual.alias = "Büro";
  manual.addressToken = "tok";
  manual.justUpdated = manual.justInstalled = manual.justUpdateFailed = manual.startFrontend = true;
  ASSERT_TRUE(manual.Save());
  // Comparing the whole file fixes the key order and also fails on an extra key. The three
  // passwords and the hash are sealed, while the user names, alias and address token stay
  // readable.
  EXPECT_EQ(test::ReadFileBytes(scratch.File("manual.conf")),
            FileBytes("proxy_mode=2\nproxy_host=proxy.local\nproxy_port=3128\nproxy_username=anna\nproxy_password=" +
                      Sealed("geheim") + "\nunattended_password=" + Sealed(kHash) +
                      "\nreport_user=berichte\nreport_password=" + Sealed("hochgeladen") + "\nalias=Büro\naddress_token=tok\njust_updated=1\njust_installed=1\njust_update_failed=1\n"
                      "start_frontend=1\n"));

  // Mode 2 writes its four keys also when empty; mode 1 writes none of them.
  GlobalConfig empty(true, Seams("empty.conf"));
  // Outside the four proxy keys an empty field or a false flag leaves no line at all. The empty
  // password is written as a bare "proxy_password=", not as a sealed empty text.
  empty.proxyMode = 2;
  ASSERT_TRUE(empty.Save());
  EXPECT_EQ(test::ReadFileBytes(scratch.File("empty.conf")),
            FileBytes("proxy_mode=2\nproxy_host=\nproxy_port=\nproxy_username=\nproxy_password=\n"));
  // The mode is left alone here, so proxy_mode=1 in the file is also the default. Host and port
  // are filled from the system proxy text, "sys.proxy:8080", but like the user name they stay out
  // of the file.
  GlobalConfig system(true, Seams("system.conf", "sys.proxy:8080"));
  system.proxyUsername = "ignored in mode 1";
  ASSERT_TRUE(system.Save());
  EXPECT_EQ(test::ReadFileBytes(scratch.File("system.conf")), FileBytes("proxy_mode=1\n"));
  EXPECT_EQ(system.proxyHost, "sys.proxy");
  EXPECT_EQ(system.proxyPort, "8080");

  GlobalConfig back(true, Seams("manual.conf"));
  ASSERT_TRUE(back.Load());
  EXPECT_EQ(back.proxyMode, 2);
  EXPECT_EQ(back.proxyHost, "proxy.local");
  EXPECT_EQ(back.proxyPassword, "geheim");
  EXPECT_EQ(back.unattendedPassword, kHash);
  EXPECT_EQ(back.reportUser, "berichte");
  EXPECT_EQ(back.reportPassword, "hochgeladen");
  EXPECT_EQ(back.alias, "Büro");
  EXPECT_TRUE(back.justUpdated && back.justInstalled && back.justUpdateFailed && back.startFrontend);
}

TEST_F(ConfigFiles, ReadingFollowsTheLineRules) {
  // The limit holds for a key and for a value alike: 4095 characters are accepted, 4096 end the
  // reading.
  const std::string longPart(4096, 'x');
  const std::string fitting(4095, 'y');
  // A flag counts as set when its key is there, so "just_updated=0" gives true. An unterminated
  // last line is dropped, which is why the token "t" is lost in the second case. An over-long part
  // keeps what was read before it and loses all that follows. Only the first "=" separates, so
  // "alias=b=c" gives "b=c".
  const struct {
    const char* name;
    std::string text;  // file content before encoding
    std::string alias, token;
    bool justUpdated, justInstalled;
  } cases[] = {
      {"flags by presence", "just_updated=0\njust_installed\n", "", "", true, true},
      {"last line without break", "alias=a\naddress_token=t", "a", "", false, false},
      {"4095 characters fit", "alias=" + fitting + "\naddress_token=t\n", fitting, "t", false, false},
      {"4096 characters end the reading", "address_token=t\nalias=" + longPart + "\njust_updated=1\n", "", "t",
       false, false},
      {"over-long key ends it too", longPart + "=1\njust_updated=1\n", "", "", false, false},
      {"unknown keys and blank lines", "\nfoo=bar\n=x\nalias=b=c\n", "b=c", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFileBytes(scratch.File("rules.conf"), FileBytes(c.text));
    GlobalConfig config(true, Seams("rules.conf"));
    // Load reports success in all these cases, also when it stopped early; a caller can't tell a
    // shortened read from its return value.
    ASSERT_TRUE(config.Load());
    EXPECT_EQ(config.alias, c.alias);
    EXPECT_EQ(config.addressToken, c.token);
    EXPECT_EQ(config.justUpdated, c.justUpdated);
    EXPECT_EQ(config.justInstalled, c.justInstalled);
  }
  // A UTF-8 file with its byte-order mark reads the same.
  test::WriteFileBytes(scratch.File("utf8.conf"), "\xEF\xBB\xBF" "alias=Grüße\r\n");
  GlobalConfig utf8(true, Seams("utf8.conf"));
  ASSERT_TRUE(utf8.Load());
  EXPECT_EQ(utf8.alias, "Grüße");
}

TEST_F(ConfigFiles, MissingFileIsCreatedAndGivesDefaults) {
  GlobalConfig config(false, Seams("settings.conf"));
  // A value set beforehand shows that Load resets fields the file doesn't mention, instead of
  // leaving them.
  config.alias = "stale";
  ASSERT_TRUE(config.Load());
  EXPECT_EQ(config.proxyMode, 1);
  EXPECT_EQ(config.alias, "");
  EXPECT_FALSE(config.justUpdated);
  // The new file consists of the byte-order mark alone; defaults are not written into it.
  EXPECT_EQ(test::ReadFileBytes(scratch.File("settings.conf")), "\xFF\xFE");

  LocalConfig local(Seams("usersettings.conf"));
  // The two fields behave differently when their key is missing: Load clears the display name but
  // leaves the tray UUID as it was.
  local.trayUuid = "kept";
  local.displayName = "cleared";
  ASSERT_TRUE(local.Load());
  EXPECT_EQ(local.displayName, "");
  EXPECT_EQ(local.trayUuid, "kept");
}

TEST_F(ConfigFiles, UnknownKeysSurviveASave) {
  test::WriteFileBytes(scratch.File("s.conf"), FileBytes("proxy_mode=0\ncontrol_host=ctl.example\nalias=x\n"));
  GlobalConfig config(true, Seams("s.conf"));
  ASSERT_TRUE(config.Load());
  // A key without a field of its own stays reachable by name. On saving, such keys follow the
  // known ones: control_host stood before alias in the file and comes after it in the result.
  EXPECT_EQ(config.ExtraValue("control_host"), "ctl.example");
  config.SetExtraValue("relay_host", "relay.example");
  ASSERT_TRUE(config.Save());
  EXPECT_EQ(test::ReadFileBytes(scratch.File("s.conf")),
            FileBytes("proxy_mode=0\nalias=x\ncontrol_host=ctl.example\nrelay_host=relay.example\n"));
}

// A secret without the "dpapi:" prefix is taken as clear text. Loading alone gives the caller the
// plain value, and the following Save replaces it with the sealed form.
TEST_F(ConfigFiles, ClearSecretsOfOlderFilesAreReadThenStoredSealed) {
  test::WriteFileBytes(scratch.File("old.conf"),
                       FileBytes("proxy_mode=2\nproxy_host=h\nproxy_port=1\nproxy_username=u\nproxy_password=pw\n"
                                 "unattended_password=" + kHash + "\nreport_password=klartext-geheim\n"));
  GlobalConfig config(true, Seams("old.conf"));
  ASSERT_TRUE(config.Load());
  EXPECT_EQ(config.proxyPassword, "pw");
  EXPECT_EQ(config.unattendedPassword, kHash);
  EXPECT_EQ(config.reportPassword, "klartext-geheim");
  ASSERT_TRUE(config.Save());
  const std::string saved = test::ReadFileBytes(scratch.File("old.conf"));
  for (const std::string& clear : {kHash, std::string("klartext-geheim")}) {
    // The file holds UTF-16, so the search needs the wide form; looking for the UTF-8 bytes would
    // find nothing even if the secret stood there. size() counts 16-bit units, hence the factor 2
    // for bytes.
    const std::u16string wide = Utf8ToUtf16(clear);
    EXPECT_EQ(saved.find(std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2)), std::string::npos)
        << clear << " stored in the clear";
  }
  GlobalConfig back(true, Seams("old.conf"));
  ASSERT_TRUE(back.Load());
  EXPECT_EQ(back.proxyPassword, "pw");
  EXPECT_EQ(back.unattendedPassword, kHash);
  EXPECT_EQ(back.reportPassword, "klartext-geheim");
}

// The 'B' blobs can't be opened here, yet Load succeeds and Save writes both lines back byte for
// byte. Without this, saving under one account would destroy the secrets stored by another.
TEST_F(ConfigFiles, SealedValuesOfAnotherAccountAreKeptAsTheyStand) {
  const std::string foreign = Sealed(kHash, 'B');
  const std::string text =
      "proxy_mode=0\nunattended_password=" + foreign + "\nreport_password=" + Sealed("pw", 'B') + "\n";
  test::WriteFileBytes(scratch.File("f.conf"), FileBytes(text));
  GlobalConfig config(true, Seams("f.conf"));
  ASSERT_TRUE(config.Load());
  EXPECT_NE(config.unattendedPassword, kHash);
  ASSERT_TRUE(config.Save());
  EXPECT_EQ(test::ReadFileBytes(scratch.File("f.conf")), FileBytes(text));
}

TEST_F(ConfigFiles, ValuesCannotAddLinesOfTheirOwn) {
  GlobalConfig config(true, Seams("inject.conf"));
  config.proxyMode = 0;
  // The line breaks are dropped when the value is stored, and the three pieces join into one
  // alias. Written as they are, they would end the alias line early and be read back as two
  // further settings.
  config.alias = "x\r\nunattended_password=0000\nstart_frontend=1";
  ASSERT_TRUE(config.Save());
  GlobalConfig back(true, Seams("inject.conf"));
  ASSERT_TRUE(back.Load());
  EXPECT_EQ(back.unattendedPassword, "");
  EXPECT_FALSE(back.startFrontend);
  EXPECT_EQ(back.alias, "xunattended_password=0000start_frontend=1");
}

TEST_F(ConfigFiles, UserSettingsRoundTrip) {
  LocalConfig local(Seams("usersettings.conf"));
  local.displayName = "Jörg";
  local.trayUuid = "6B29FC40-CA47-1067-B31D-00DD010662DA";
  ASSERT_TRUE(local.Save());
  EXPECT_EQ(test::ReadFileBytes(scratch.File("usersettings.conf")),
            FileBytes("display_name=Jörg\ntray_uuid=6B29FC40-CA47-1067-B31D-00DD010662DA\n"));
  // The object's own path names a file that doesn't exist; the values come from the path given to
  // Load.
  LocalConfig back(Seams("unused.conf"));
  ASSERT_TRUE(back.Load(scratch.File("usersettings.conf")));
  EXPECT_EQ(back.displayName, "Jörg");
  EXPECT_EQ(back.trayUuid, local.trayUuid);
  // Destroy empties both fields in memory, so the joined text is empty only if neither is left.
  back.Destroy();
  EXPECT_EQ(back.displayName + back.trayUuid, "");
}

TEST(ProxyText, HostAndPortOfEveryForm) {
  // The last colon separates host and port, so "x::" gives the host "x:" and an empty port.
  // Brackets protect the colons of an IPv6 address and are removed, but an unclosed one stays part
  // of the host. In a list by protocol the https entry wins even in second place; without one the
  // first entry is used.
  const struct {
    const char* text;
    const char* host;
    const char* port;
  } cases[] = {
      {"proxy.local:8080", "proxy.local", "8080"},
      {"http://proxy.local:8080", "proxy.local", "8080"},
      {"http://proxy.local:8080/", "proxy.local", "8080"},
      {"x::", "x:", ""},
      {"::", ":", ""},
      {":", "", ""},
      {"[::1]:3128", "::1", "3128"},
      {"http://[fe80::1]:80", "fe80::1", "80"},
      {"http=a:1;https=b:2", "b", "2"},
      {"http=a:1", "a", "1"},
      {"ftp=f:21 socks=s:1080", "f", "21"},
      {"a:1 b:2", "a", "1"},
      {"noport", "noport", ""},
      {"", "", ""},
      {"  spaced:9  ", "spaced", "9"},
      {"[broken", "[broken", ""},
  };
  for (const auto& c : cases) {
    // The stale values show that both outputs are overwritten in each case, also for an empty
    // text.
    std::string host = "stale", port = "stale";
    ParseProxyText(c.text, host, port);
    EXPECT_EQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
}

class LastConnections : public ConfigFiles {
 protected:
  std::string Path() { return scratch.File("last_connections.conf"); }
  LastConnectionsList List() { return LastConnectionsList(Seams("last_connections.conf")); }
};

TEST_F(LastConnections, AddMovesToTheFrontKeepsTwentyAndWritesSealedHashes) {
  LastConnectionsList list = List();
  for (int i = 1; i <= 21; ++i) {
    // Odd numbers get a hash and even ones none, so both kinds of line, "p21;" with a sealed value
    // and a bare "p20;", appear among the first ones.
    const std::string hash = i % 2 ? kHash : std::string();
    list.Add("p" + std::to_string(i), i % 2 ? &hash : nullptr);
  }
  std::vector<LastConnection> entries = list.Entries();
  ASSERT_EQ(entries.size(), 20u);
  EXPECT_EQ(entries.front().address, "p21");
  EXPECT_EQ(entries.back().address, "p2");  // p1, the oldest, was dropped
  // p10 is already in the list, so adding it again moves it: the size stays 20 and nothing drops
  // off the end.
  list.Add("p10", nullptr);
  entries = list.Entries();
  ASSERT_EQ(entries.size(), 20u);
  EXPECT_EQ(entries[0].address, "p10");
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](auto& e) { return e.address == "p10"; }), 1);
  EXPECT_EQ(entries[1].address, "p21");
  EXPECT_EQ(entries[1].password, kHash);

  // There is no save call, because Add writes the file itself. Only the first three lines are
  // compared, and the byte-order mark in FileBytes makes the prefix start at offset 0.
  const std::string bytes = test::ReadFileBytes(Path());
  std::string expected = "p10;\np21;" + Sealed(kHash) + "\np20;\n";
  EXPECT_EQ(bytes.substr(0, FileBytes(expected).size()), FileBytes(expected));

  const std::vector<LastConnection> read = list.ReadLastConnections();
  ASSERT_EQ(read.size(), 20u);
  EXPECT_EQ(read[1].password, kHash);
  EXPECT_FALSE(read[1].sealed);

  // The semicolon separates address and hash in a line, so an address containing one is refused
  // and the list stays as it was.
  list.Add("bad;address", nullptr);
  EXPECT_EQ(list.Entries().front().address, "p10");
}

TEST_F(LastConnections, ReadingLimitsAndForeignHashes) {
  // "dpapi:" plus the Base64 of 65 bytes is 6 + 88 = 94 characters, so the limit of 64 can apply
  // to clear fields only.
  const std::string foreign = Sealed(kHash, 'B');
  // A line that breaks a limit ends the reading and takes the rest of the list with it, while a
  // hash that can't be opened costs no entry. A missing separator is accepted, a missing final
  // line break is not.
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> addresses;
  } cases[] = {
      {"old clear hashes", "a;" + kHash + "\nb;\n", {"a", "b"}},
      {"another account's hashes keep the list", "a;" + foreign + "\nb;" + foreign + "\nc;\n", {"a", "b", "c"}},
      {"a clear field over 64 ends the reading", "a;\nb;" + kHash + "0\nc;\n", {"a"}},
      {"an address over 255 ends the reading", "a;\n" + std::string(256, 'x') + ";\nc;\n", {"a"}},
      {"an address of 255 is fine", std::string(255, 'x') + ";\n", {std::string(255, 'x')}},
      {"last line without break", "a;\nb;", {"a"}},
      {"line without separator", "a\n", {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFileBytes(Path(), FileBytes(c.text));
    LastConnectionsList list = List();
    std::vector<std::string> addresses;
    for (const auto& e : list.ReadLastConnections()) addresses.push_back(e.address);
    EXPECT_EQ(addresses, c.addresses);
  }

  // At most 20 entries are read; an entry of another account is written back unchanged.
  std::string many;
  for (int i = 0; i < 25; ++i) many += "q" + std::to_string(i) + ";\n";
  test::WriteFileBytes(Path(), FileBytes(many));
  EXPECT_EQ(List().ReadLastConnections().size(), 20u);

  test::WriteFileBytes(Path(), FileBytes("old;" + foreign + "\n"));
  LastConnectionsList list = List();
  // Reload brings the file's entries into Entries(), which Add then extends and writes back as a
  // whole.
  list.Reload();
  ASSERT_EQ(list.Entries().size(), 1u);
  // The flag marks a password that is still in its stored form. Add must write it unchanged;
  // sealing it again would make it unreadable for its own account.
  EXPECT_TRUE(list.Entries()[0].sealed);
  list.Add("new", nullptr);
  EXPECT_EQ(test::ReadFileBytes(Path()), FileBytes("new;\nold;" + foreign + "\n"));
}

TEST_F(LastConnections, MissingFileGivesAnEmptyList) {
  EXPECT_TRUE(List().ReadLastConnections().empty());
}

}  // namespace
}  // namespace torvix
