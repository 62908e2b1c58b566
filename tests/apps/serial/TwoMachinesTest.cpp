// Two simulated machines (two Wine prefixes), each with the real background process and
// stand-ins for its interactive processes, brokered by the fake control server: the main
// window on machine A asks for machine B's address, and what B's display does with the
// request decides how the session ends on A.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/apps/win/StandInMachine.h"
#include "tests/net/win/FakeControlServerProcess.h"

namespace torvix {
namespace {

struct Status {
  bool found = false;
  unsigned long long id = 0;
  unsigned state = 0;
  unsigned reason = 0;
};

// The last "status ID STATE REASON OUT" line of a stand-in.
Status LastStatus(const std::vector<std::string>& lines) {
  Status status;
  for (const std::string& line : lines) {
    std::istringstream words(line);
    std::string word;
    Status s;
    if (words >> word && word == "status" && words >> s.id >> s.state >> s.reason) {
      s.found = true;
      status = s;
    }
  }
  return status;
}

class TwoMachines : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const test::TestPkiFiles& pki = test::TestPki();
    ASSERT_TRUE(pki.ready);
    server_ = new test::FakeControlServerProcess({"--cert", pki.Unix("server.pem"), "--key", pki.Unix("server.key")});
    ASSERT_TRUE(server_->Started());
    a_ = new test::StandInMachine("a", "machine-a");
    b_ = new test::StandInMachine("b", "machine-b");
    // Each machine keeps a main window, so that neither background process stops for want of one.
    a_->Set("TORVIX_STANDIN_APP", "publish");
    b_->Set("TORVIX_STANDIN_APP", "publish");
    // B first, so that it is the fake's connection 0.
    ASSERT_TRUE(b_->Start(server_->Port())) << b_->Log();
    ASSERT_TRUE(b_->WaitLine("app", "state 2 0 ")) << b_->Log();
    ASSERT_TRUE(a_->Start(server_->Port())) << a_->Log();
    ASSERT_TRUE(a_->WaitLine("app", "state 2 0 ")) << a_->Log();
  }
  static void TearDownTestSuite() {
    delete a_;
    delete b_;
    delete server_;
  }
  void SetUp() override {
    ASSERT_NE(a_, nullptr);
    ASSERT_NE(b_, nullptr);
  }

  static std::string PartnerB() { return "@" + b_->DirWindows() + "\\address"; }

  static test::FakeControlServerProcess* server_;
  static test::StandInMachine* a_;
  static test::StandInMachine* b_;
};

test::FakeControlServerProcess* TwoMachines::server_ = nullptr;
test::StandInMachine* TwoMachines::a_ = nullptr;
test::StandInMachine* TwoMachines::b_ = nullptr;

// Requests that end before a relay connection is made: the final status on A carries the
// reason, and every case leaves both machines ready for the next one.
TEST_F(TwoMachines, RequestOutcomesReachTheRequester) {
  const struct {
    const char* name;
    const char* display;  // what B's display does
    std::string app;      // A's main window script
    unsigned reason;      // A's final end reason
  } cases[] = {
      {"declined", "decline", "call:" + PartnerB(), 4},
      {"withdrawn", "watch", "withdraw:" + PartnerB(), 8},
      {"unknown address", "watch", "call:999999999", 13},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    b_->SetDisplayScript(c.display);
    const std::string out = "request-" + std::to_string(n++);
    a_->RunApp(c.app, out);
    ASSERT_TRUE(a_->WaitLine(out, "done", std::chrono::seconds(40))) << a_->Log() << b_->Log();
    const Status last = LastStatus(a_->Lines(out));
    ASSERT_TRUE(last.found);
    EXPECT_EQ(last.state, 6u);
    EXPECT_EQ(last.reason, c.reason) << a_->Log() << b_->Log();
  }
  // What the server was told. A session closed before it reached the relay reports its end
  // once, whoever ended it: "rejected" from B's incoming sessions, "withdrawn" from A's.
  rapidjson::Document log;
  ASSERT_TRUE(server_->Request(R"({"cmd":"log"})", log));
  std::map<std::string, int> ends;  // "client code session" -> count
  for (const auto& r : log["records"].GetArray()) {
    if (!r.HasMember("raw")) continue;
    rapidjson::Document m;
    m.Parse(r["raw"].GetString());
    if (!m.IsObject() || !m.HasMember("state") || !m["state"].IsString() ||
        std::string(m["state"].GetString()) != "closed") {
      continue;
    }
    ++ends[std::to_string(r["client"].GetInt()) + " " + m["code"].GetString() + " " +
           m["local_session_uuid"].GetString()];
  }
  int rejected = 0;
  int withdrawn = 0;
  for (const auto& [key, count] : ends) {
    EXPECT_EQ(count, 1) << key;
    rejected += key.rfind("0 rejected ", 0) == 0;  // B registered first: connection 0
    withdrawn += key.rfind("1 withdrawn ", 0) == 0;
  }
  EXPECT_EQ(rejected, 2) << "declined and withdrawn on B";
  EXPECT_EQ(withdrawn, 3) << "every request of A";
}

}  // namespace
}  // namespace torvix
