// Two simulated machines (two Wine prefixes), each with the real background process and
// stand-ins for its interactive processes, brokered by the fake control server and joined
// through the fake relay: the main window on machine A asks for machine B's address, what
// B's display does with the request decides how the session ends on A, and an accepted
// session carries data records between A's viewer and B's host side, through both background
// processes, the relay and the end-to-end TLS.
#include <gtest/gtest.h>

#include <cstdio>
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
    relay_ = new test::PythonFake("FakeRelay.py", {"--cert", pki.Unix("server.pem"), "--key", pki.Unix("server.key")});
    int relayPort = 0;
    int relayControl = 0;
    ASSERT_EQ(std::sscanf(relay_->Port().c_str(), "%d %d", &relayPort, &relayControl), 2);
    server_ = new test::FakeControlServerProcess({"--cert", pki.Unix("server.pem"), "--key", pki.Unix("server.key"),
                                                  "--relay", "127.0.0.1:" + std::to_string(relayPort),
                                                  "--relay-control", "127.0.0.1:" + std::to_string(relayControl)});
    ASSERT_TRUE(server_->Started());
    a_ = new test::StandInMachine("a", "machine-a");
    b_ = new test::StandInMachine("b", "machine-b");
    // Each machine keeps a main window, so that neither background process stops for want of one.
    a_->Set("TORVIX_STANDIN_APP", "publish");
    b_->Set("TORVIX_STANDIN_APP", "publish");
    a_->Set("TORVIX_STANDIN_DATA", kDataSizes);
    b_->Set("TORVIX_STANDIN_DATA", kDataSizes);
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
    delete relay_;
  }
  void SetUp() override {
    ASSERT_NE(a_, nullptr);
    ASSERT_NE(b_, nullptr);
  }

  static std::string PartnerB() { return "@" + b_->DirWindows() + "\\address"; }

  // What A's viewer and B's host side each send once established: the smallest record, one
  // that needs several TLS records, and the largest a mailbox carries.
  static constexpr const char* kDataSizes = "1,70000,1000038";

  static test::PythonFake* relay_;
  static test::FakeControlServerProcess* server_;
  static test::StandInMachine* a_;
  static test::StandInMachine* b_;
};

test::PythonFake* TwoMachines::relay_ = nullptr;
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
    int relaySignal;      // what the relay answers both sides
    unsigned reason;      // A's final end reason
  } cases[] = {
      {"declined", "decline", "call:" + PartnerB(), 0, 4},
      {"withdrawn", "watch", "withdraw:" + PartnerB(), 0, 8},
      {"unknown address", "watch", "call:999999999", 0, 13},
      {"relay has too many sessions", "accept", "call:" + PartnerB(), 1, 3},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    b_->SetDisplayScript(c.display);
    rapidjson::Document answer;
    ASSERT_TRUE(server_->Request(R"({"cmd":"set","relay_signal":)" + std::to_string(c.relaySignal) + "}", answer));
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
  EXPECT_EQ(withdrawn, 3) << "the requests of A that ended before the relay";
  rapidjson::Document answer;
  ASSERT_TRUE(server_->Request(R"({"cmd":"set","relay_signal":0})", answer));
}

TEST_F(TwoMachines, AcceptedSessionCarriesDataBothWaysByteExact) {
  b_->SetDisplayScript("accept");
  // Viewers and host sides of earlier sessions wrote to the same files.
  const size_t viewersClosed = a_->CountLines("controller", "closed");
  const size_t hostsClosed = b_->CountLines("session", "closed");
  const std::string out = "established";
  a_->RunApp("call:" + PartnerB(), out);
  // Each side checks every payload against the other side's pattern, in order.
  for (const char* size : {"1", "70000", "1000038"}) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(a_->WaitLine("controller", std::string("received ") + size + " ")) << a_->Log() << b_->Log();
    ASSERT_TRUE(b_->WaitLine("session", std::string("received ") + size + " ")) << a_->Log() << b_->Log();
    EXPECT_EQ(a_->FindLine("controller", std::string("received ") + size + " "), std::string("received ") + size + " ok");
    EXPECT_EQ(b_->FindLine("session", std::string("received ") + size + " "), std::string("received ") + size + " ok");
  }
  EXPECT_TRUE(a_->WaitLine(out, "status ")) << a_->Log();
  bool established = false;
  for (const std::string& line : a_->Lines(out)) {
    std::istringstream words(line);
    std::string word;
    unsigned long long id;
    unsigned state;
    if (words >> word && word == "status" && words >> id >> state && state == 4) established = true;
  }
  EXPECT_TRUE(established) << a_->Log();
  // The main window ends the session; both sides let their processes go.
  test::WriteFileBytes(a_->DirWindows() + "\\" + out + ".end", "end");
  ASSERT_TRUE(a_->WaitLine(out, "done", std::chrono::seconds(30))) << a_->Log() << b_->Log();
  const Status last = LastStatus(a_->Lines(out));
  EXPECT_EQ(last.state, 6u);
  EXPECT_EQ(last.reason, 8u);
  EXPECT_TRUE(a_->WaitLine("controller", "closed", std::chrono::seconds(30), viewersClosed + 1)) << a_->Log();
  EXPECT_TRUE(b_->WaitLine("session", "closed", std::chrono::seconds(30), hostsClosed + 1)) << b_->Log();
}

}  // namespace
}  // namespace torvix
