#include "maintenance/CrashReportUploader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ConfigFiles.h"
#include "core/Text.h"
#include "maintenance/ReportSettings.h"
#include "net/ServerEndpoints.h"
#include "tests/net/PlainProtector.h"
#include "tests/net/ScriptedHttp.h"
#include "tests/support/TestSupport.h"

namespace torvix {
namespace {

using test::ScriptedConnector;

std::string Answer(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

const std::string kLoginReply = R"({"current_user":{"uid":"7"},"csrf_token":"c5rf-T0k","logout_token":"l/o+t=="})";

// The head of a recorded request: request line and header lines, without the body.
std::string Head(const std::string& request) { return request.substr(0, request.find("\r\n\r\n") + 4); }
std::string Body(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

TEST(ProblemReportUploader, LoginNodeAndLogoutAsTheServiceExpectsThem) {
  ScriptedConnector connector;
  connector.Answer({Answer(200, kLoginReply)});
  connector.Answer({Answer(201, R"({"nid":[{"value":12}]})")});
  connector.Answer({Answer(200, "")});
  CrashReportUploader uploader("reports.example", "443", "anna", "p\"w:1", {}, &connector);
  ASSERT_TRUE(uploader.Upload("QUJDRA==", "Torvix-Report-1a2b.zip"));
  ASSERT_EQ(connector.records.size(), 3u);
  for (const auto& r : connector.records) {
    EXPECT_EQ(r.host, "reports.example");
    EXPECT_EQ(r.port, "443");
  }
  const std::string basic = "Basic " + Base64Encode("anna:p\"w:1");

  const std::string login = connector.Sent(0);
  EXPECT_EQ(Head(login),
            "POST /user/login?_format=hal_json HTTP/1.1\r\nConnection: close\r\nContent-Length: 31\r\n"
            "Content-Type: application/hal+json\r\nHost: reports.example\r\nUser-Agent: Torvix WebClient\r\n\r\n");
  EXPECT_EQ(Body(login), R"({"name":"anna","pass":"p\"w:1"})");

  const std::string node = connector.Sent(1);
  const std::string nodeBody =
      R"({"_links":{"type":{"href":"https://reports.example/rest/type/node/crashdump"}},)"
      R"("title":[{"value":"Torvix-Report-1a2b.zip"}],"field_crashdump":[{"value":"QUJDRA=="}]})";
  EXPECT_EQ(Head(node), "POST /node?_format=hal_json HTTP/1.1\r\nAuthorization: " + basic +
                            "\r\nConnection: close\r\nContent-Length: " + std::to_string(nodeBody.size()) +
                            "\r\nContent-Type: application/hal+json\r\nHost: reports.example\r\n"
                            "User-Agent: Torvix WebClient\r\nX-CSRF-Token: c5rf-T0k\r\n\r\n");
  EXPECT_EQ(Body(node), nodeBody);

  const std::string logout = connector.Sent(2);
  EXPECT_EQ(Head(logout), "POST /user/logout?_format=json&token=l%2Fo%2Bt%3D%3D HTTP/1.1\r\nAuthorization: " + basic +
                              "\r\nConnection: close\r\nContent-Length: 2\r\nContent-Type: application/json\r\n"
                              "Host: reports.example\r\nUser-Agent: Torvix WebClient\r\nX-CSRF-Token: c5rf-T0k\r\n\r\n");
  EXPECT_EQ(Body(logout), "{}");
}

TEST(ProblemReportUploader, LoginRepliesThatEndTheUpload) {
  struct Case {
    const char* name;
    std::string reply;  // the whole answer
  } cases[] = {
      {"NoLogoutToken", Answer(200, R"({"csrf_token":"c"})")},
      {"NoCsrfToken", Answer(200, R"({"logout_token":"l"})")},
      {"TokenNotAString", Answer(200, R"({"csrf_token":5,"logout_token":"l"})")},
      {"TokenWithLineBreak", Answer(200, R"({"csrf_token":"c\r\nX-Injected: 1","logout_token":"l"})")},
      {"TokenWithBlank", Answer(200, R"({"csrf_token":"c","logout_token":"l o"})")},
      {"TokenWithNul", Answer(200, R"({"csrf_token":"c\u0000d","logout_token":"l"})")},
      {"TokenNotAscii", Answer(200, "{\"csrf_token\":\"c\xC3\xA4\",\"logout_token\":\"l\"}")},
      {"TokenTooLong", Answer(200, R"({"csrf_token":"c","logout_token":")" + std::string(513, 'l') + R"("})")},
      {"NotJson", Answer(200, "<html>welcome</html>")},
      {"JsonArray", Answer(200, R"(["csrf_token","logout_token"])")},
      {"Refused", Answer(403, R"({"message":"nope"})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedConnector connector;
    connector.Answer({c.reply});
    connector.Answer({Answer(201, "{}")});
    connector.Answer({Answer(200, "")});
    CrashReportUploader uploader("h", "443", "anna", "pw", {}, &connector);
    EXPECT_FALSE(uploader.Upload("QUJD", "t.zip"));
    EXPECT_EQ(connector.records.size(), 1u) << "nothing follows a login that failed";
  }
  // The longest token that is taken.
  ScriptedConnector connector;
  connector.Answer({Answer(200, R"({"csrf_token":"~!","logout_token":")" + std::string(512, 'l') + R"("})")});
  connector.Answer({Answer(201, "{}")});
  connector.Answer({Answer(200, "")});
  CrashReportUploader uploader("h", "443", "anna", "pw", {}, &connector);
  EXPECT_TRUE(uploader.Upload("QUJD", "t.zip"));
  EXPECT_EQ(connector.records.size(), 3u);
}

TEST(ProblemReportUploader, RefusedNodeIsNoSuccessAndNotFollowedByALogout) {
  ScriptedConnector connector;
  connector.Answer({Answer(200, kLoginReply)});
  connector.Answer({Answer(500, "broken")});
  connector.Answer({Answer(200, "")});
  CrashReportUploader uploader("h", "443", "anna", "pw", {}, &connector);
  EXPECT_FALSE(uploader.Upload("QUJD", "t.zip"));
  EXPECT_EQ(connector.records.size(), 2u);
}

TEST(ProblemReportUploader, FailedLogoutStillCountsAsUploaded) {
  ScriptedConnector connector;
  connector.Answer({Answer(200, kLoginReply)});
  connector.Answer({Answer(201, "{}")});
  CrashReportUploader uploader("h", "443", "anna", "pw", {}, &connector);
  EXPECT_TRUE(uploader.Upload("QUJD", "t.zip"));
  EXPECT_EQ(connector.records.size(), 3u);
  EXPECT_EQ(connector.failedConnects, 1);
}

TEST(ProblemReportUploader, WithoutAnAccountNothingIsSent) {
  const std::pair<const char*, const char*> accounts[] = {{"", ""}, {"anna", ""}, {"", "pw"}};
  for (const auto& [user, password] : accounts) {
    ScriptedConnector connector;
    connector.Answer({Answer(200, kLoginReply)});
    CrashReportUploader uploader("h", "443", user, password, {}, &connector);
    EXPECT_FALSE(uploader.Upload("QUJD", "t.zip"));
    EXPECT_TRUE(connector.records.empty()) << "user '" << user << "'";
  }
}

TEST(ProblemReportUploader, ProxyGoesToEveryRequest) {
  ScriptedConnector connector;
  connector.Answer({Answer(200, kLoginReply)});
  connector.Answer({Answer(201, "{}")});
  connector.Answer({Answer(200, "")});
  CrashReportUploader uploader("h", "443", "anna", "pw", {}, &connector);
  uploader.SetProxy("proxy.lan", "3128", "pu", "pp");
  ASSERT_TRUE(uploader.Upload("QUJD", "t.zip"));
  for (const auto& r : connector.records) {
    EXPECT_TRUE(r.viaProxy);
    EXPECT_EQ(r.proxy.url, "proxy.lan");
    EXPECT_EQ(r.proxy.port, "3128");
  }
}

TEST(ProblemReportUploader, TokensAndPercentEncoding) {
  EXPECT_TRUE(IsUsableToken(""));
  EXPECT_TRUE(IsUsableToken("!~azAZ09"));
  EXPECT_FALSE(IsUsableToken(" "));
  EXPECT_FALSE(IsUsableToken("\x7F"));
  EXPECT_EQ(PercentEncode("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(PercentEncode("a b/c?d&e=f%\xC3\xA4"), "a%20b%2Fc%3Fd%26e%3Df%25%C3%A4");
}

class ProblemReportSettings : public ::testing::Test {
 protected:
  ConfigSeams Seams() {
    ConfigSeams s;
    s.filePath = scratch.File("settings.conf");
    s.protector = &protector;
    s.systemProxy = [](std::string& text) {
      text = "system.proxy:8080";
      return true;
    };
    return s;
  }
  void Write(const std::function<void(GlobalConfig&)>& change) {
    GlobalConfig config(false, Seams());
    change(config);
    ASSERT_TRUE(config.Save());
  }
  test::ScratchDir scratch;
  test::PlainProtector protector;
};

TEST_F(ProblemReportSettings, HostAccountAndProxyFromTheFile) {
  ReportSettings settings;
  ASSERT_TRUE(ReadReportSettings(false, Seams(), settings));
  EXPECT_EQ(settings.host, kDefaultReportServerHost);
  EXPECT_FALSE(settings.HasAccount()) << "no account is built in";
  EXPECT_TRUE(settings.useProxy) << "mode 1: the system's proxy";
  EXPECT_EQ(settings.proxy.url, "system.proxy");
  EXPECT_EQ(settings.proxy.port, "8080");

  Write([](GlobalConfig& c) {
    c.proxyMode = 2;
    c.proxyHost = "proxy.lan";
    c.proxyPort = "3128";
    c.proxyUsername = "pu";
    c.proxyPassword = "pp";
    c.reportUser = "anna";
    c.reportPassword = "geheim";
    c.SetExtraValue(kReportServerKey, "127.0.0.1");
  });
  ASSERT_TRUE(ReadReportSettings(true, Seams(), settings));
  EXPECT_EQ(settings.host, "127.0.0.1");
  EXPECT_EQ(settings.user, "anna");
  EXPECT_EQ(settings.password, "geheim");
  EXPECT_TRUE(settings.HasAccount());
  EXPECT_TRUE(settings.useProxy);
  EXPECT_EQ(settings.proxy.url, "proxy.lan");
  EXPECT_EQ(settings.proxy.user, "pu");
  EXPECT_EQ(settings.proxy.password, "pp");

  const std::pair<int, const char*> noProxy[] = {{0, "3128"}, {2, ""}};
  for (const auto& [mode, port] : noProxy) {
    Write([mode = mode, port = port](GlobalConfig& c) {
      c.proxyMode = mode;
      c.proxyHost = "proxy.lan";
      c.proxyPort = port;
    });
    ASSERT_TRUE(ReadReportSettings(false, Seams(), settings));
    EXPECT_FALSE(settings.useProxy) << "mode " << mode << " port '" << port << "'";
  }
}

}  // namespace
}  // namespace torvix
