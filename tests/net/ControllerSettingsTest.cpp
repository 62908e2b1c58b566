// The control-server client's settings on a real "settings.conf" (a scratch file).
#include "net/ControllerSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/ConfigFiles.h"
#include "tests/net/PlainProtector.h"
#include "tests/support/TestSupport.h"

namespace torvix {
namespace {

// Checks how ControllerSettings reads and writes a GlobalConfig whose file is a real one in a
// scratch directory. A test usually writes the file through one record, lets ControllerSettings
// work through a second, and then loads a third with File() to see what reached the disk. Seams()
// ties these records together: they share the path, the protector and the system proxy text. The
// tests cover a missing file, a full one with writes from another record in between, and one that
// cannot be read for a while.
class ControllerSettingsTest : public ::testing::Test {
 protected:
  ConfigSeams Seams() {
    ConfigSeams seams;
    seams.filePath = scratch.File("settings.conf");
    seams.protector = &protector;
    // The lambda reads the fixture's member when it is called, so a test can set systemProxy
    // before or after building the seams. It captures this, so no record may outlive the fixture.
    seams.systemProxy = [this](std::string& text) {
      text = systemProxy;
      return true;
    };
    return seams;
  }
  // A second record on the same file: what another process would read or write.
  std::unique_ptr<GlobalConfig> File() {
    // Each call loads a new record, so it shows the file at that moment. A record returned earlier
    // does not follow later saves.
    auto other = std::make_unique<GlobalConfig>(false, Seams());
    // EXPECT, because the ASSERT macros can be used only in functions that return void.
    EXPECT_TRUE(other->Load());
    return other;
  }

  test::ScratchDir scratch;
  test::PlainProtector protector;
  std::string systemProxy;
};

TEST_F(ControllerSettingsTest, MissingFileGivesTheBuiltInServersAndTheSystemProxy) {
  systemProxy = "http://proxy.lan:3128";
  GlobalConfig config(false, Seams());
  ControllerSettings settings(config);
  const IControllerSettings::Connection connection = settings.ReadConnection();
  EXPECT_EQ(connection.controlHost, kDefaultControlServerHost);
  // This is the port when the constructor gets none. The next test passes "4433" and gets that
  // back instead.
  EXPECT_EQ(connection.controlPort, "8020");
  EXPECT_EQ(connection.addressToken, "");
  EXPECT_EQ(connection.proxy.mode, 1u);
  EXPECT_EQ(connection.proxy.host, "proxy.lan");
  EXPECT_EQ(connection.proxy.port, "3128");
  const ServerEndpoints endpoints = settings.Endpoints();
  EXPECT_EQ(endpoints.updateHost, kDefaultUpdateServerHost);
  EXPECT_EQ(endpoints.webHost, kDefaultWebServerHost);
  EXPECT_EQ(endpoints.reportHost, kDefaultReportServerHost);
  EXPECT_FALSE(settings.HasStartFlag(StartFlag::kJustInstalled));
  EXPECT_EQ(settings.UnattendedPasswordHash(), "");
}

TEST_F(ControllerSettingsTest, ReadsWhatTheFileSaysAndKeepsItWhenTheTokenIsStored) {
  {
    GlobalConfig writer(true, Seams());
    writer.proxyMode = 2;
    writer.proxyHost = "10.0.0.1";
    writer.proxyPort = "8080";
    writer.proxyUsername = "anna";
    writer.proxyPassword = "geheim";
    writer.unattendedPassword = "ABCD";
    writer.alias = "Büro";
    writer.justInstalled = true;
    writer.startFrontend = true;
    writer.SetExtraValue(kControlServerKey, "127.0.0.1");
    writer.SetExtraValue(kUpdateServerKey, "update.test");
    writer.SetExtraValue(kWebServerKey, "web.test");
    writer.SetExtraValue(kReportServerKey, "report.test");
    // A key without a field of its own. It has to survive when the settings are saved again, or
    // storing a token would drop entries this program does not know.
    writer.SetExtraValue("something_newer", "kept");
    ASSERT_TRUE(writer.Save());
  }
  GlobalConfig config(true, Seams());
  ControllerSettings settings(config, "4433");
  IControllerSettings::Connection connection = settings.ReadConnection();
  EXPECT_EQ(connection.controlHost, "127.0.0.1");
  EXPECT_EQ(connection.controlPort, "4433");
  EXPECT_EQ(connection.proxy.mode, 2u);
  EXPECT_EQ(connection.proxy.host, "10.0.0.1");
  EXPECT_EQ(connection.proxy.port, "8080");
  EXPECT_EQ(connection.proxy.user, "anna");
  EXPECT_EQ(connection.proxy.password, "geheim");
  EXPECT_EQ(settings.UnattendedPasswordHash(), "ABCD");
  EXPECT_EQ(settings.Endpoints().updateHost, "update.test");
  EXPECT_EQ(settings.Endpoints().webHost, "web.test");
  EXPECT_EQ(settings.Endpoints().reportHost, "report.test");

  settings.StoreAddressToken("T0KEN");
  EXPECT_EQ(settings.ReadConnection().addressToken, "T0KEN");
  // Looks at the disk through a separate record, since the read above could have been answered
  // from memory.
  auto saved = File();
  EXPECT_EQ(saved->addressToken, "T0KEN");
  EXPECT_EQ(saved->proxyPassword, "geheim");
  EXPECT_EQ(saved->alias, "Büro");
  EXPECT_EQ(saved->ExtraValue(kControlServerKey), "127.0.0.1");
  EXPECT_EQ(saved->ExtraValue("something_newer"), "kept");

  // A flag is cleared alone; what another process wrote meanwhile is read, not overwritten.
  saved->justUpdated = true;
  // This record was loaded after the token was stored, so its save keeps "T0KEN" and adds
  // justUpdated behind the back of settings.
  ASSERT_TRUE(saved->Save());
  EXPECT_TRUE(settings.HasStartFlag(StartFlag::kJustInstalled));
  EXPECT_TRUE(settings.HasStartFlag(StartFlag::kJustUpdated));
  EXPECT_FALSE(settings.HasStartFlag(StartFlag::kJustUpdateFailed));
  // Clearing has to start from the file as it is now. Writing back the state from before the other
  // record's save would lose justUpdated.
  settings.ClearStartFlag(StartFlag::kJustInstalled);
  EXPECT_FALSE(settings.HasStartFlag(StartFlag::kJustInstalled));
  auto after = File();
  EXPECT_FALSE(after->justInstalled);
  EXPECT_TRUE(after->justUpdated);
  EXPECT_TRUE(after->startFrontend);
  EXPECT_EQ(after->addressToken, "T0KEN");
}

// A file that another process holds past the open retries must not cost the machine its
// address, nor be replaced by a file of defaults.
TEST_F(ControllerSettingsTest, UnreadableFileKeepsTokenAndSettings) {
  {
    GlobalConfig writer(false, Seams());
    writer.proxyMode = 2;
    writer.proxyHost = "10.0.0.2";
    writer.proxyPort = "3128";
    writer.addressToken = "OLD";
    writer.SetExtraValue(kControlServerKey, "control.test");
    ASSERT_TRUE(writer.Save());
  }
  GlobalConfig config(false, Seams());
  ControllerSettings settings(config);
  // This read brings the file's values into memory. They are what the later reads fall back on
  // while the file cannot be read.
  ASSERT_EQ(settings.ReadConnection().addressToken, "OLD");

  const std::filesystem::path file = scratch.File("settings.conf");
  const std::filesystem::path aside = scratch.File("aside.conf");
  std::filesystem::rename(file, aside);
  // The path still exists, so this differs from a missing file, where the built-in defaults apply.
  std::filesystem::create_directory(file);  // opens, but never reads
  settings.StoreAddressToken("NEW");
  const IControllerSettings::Connection meanwhile = settings.ReadConnection();
  EXPECT_EQ(meanwhile.addressToken, "NEW");
  EXPECT_EQ(meanwhile.controlHost, "control.test");
  EXPECT_EQ(meanwhile.proxy.host, "10.0.0.2");
  // The remove works because the directory is still empty; it would throw if something had been
  // put inside.
  std::filesystem::remove(file);
  std::filesystem::rename(aside, file);
  EXPECT_EQ(File()->addressToken, "OLD") << "nothing was saved over the unreadable file";

  // This read is what writes the pending token out, so the check for "OLD" on the disk has to come
  // before it.
  const IControllerSettings::Connection connection = settings.ReadConnection();
  EXPECT_EQ(connection.addressToken, "NEW");
  EXPECT_EQ(connection.controlHost, "control.test");
  auto saved = File();
  EXPECT_EQ(saved->addressToken, "NEW") << "saved at the next successful read";
  // The late save changes the token alone; the proxy and the extra value are still those of the
  // original file.
  EXPECT_EQ(saved->proxyMode, 2);
  EXPECT_EQ(saved->proxyHost, "10.0.0.2");
  EXPECT_EQ(saved->ExtraValue(kControlServerKey), "control.test");
}

}  // namespace
}  // namespace torvix
