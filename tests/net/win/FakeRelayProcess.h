// Starts tests/fakes/FakeRelay.py (a host program, started from inside Wine) with a relay
// certificate of the test PKI, and talks to its control port: one JSON request per line,
// one JSON answer per line.
#pragma once

#include <rapidjson/document.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/Text.h"
#include "net/SessionTypes.h"
#include "net/win/NetworkSocketWin.h"
#include "tests/net/win/NetFakes.h"

namespace torvix::test {

inline std::string TokenText(const SessionToken& token) { return Base64Encode(token.data(), token.size()); }

class FakeRelayProcess {
 public:
  // `certificate`: the base name of a leaf of the test PKI ("server" or "wrong-name").
  explicit FakeRelayProcess(const std::string& certificate = "server")
      : fake_("FakeRelay.py", {"--cert", TestPki().Unix(certificate + ".pem"), "--key",
                               TestPki().Unix(certificate + ".key")}) {
    int tls = 0;
    int control = 0;
    if (!fake_.Running() || std::sscanf(fake_.Port().c_str(), "%d %d", &tls, &control) != 2) return;
    if (control_.Connect(control)) {
      tlsPort_ = tls;
      controlPort_ = control;
    }
  }

  bool Started() const { return tlsPort_ != 0; }
  std::string Port() const { return std::to_string(tlsPort_); }
  // The plain control port, for a fake control server that registers tokens itself.
  std::string ControlPort() const { return std::to_string(controlPort_); }

  bool Request(const std::string& json, rapidjson::Document& answer) {
    if (!control_.Request(json, answer)) return false;
    return !answer.HasMember("ok") || answer["ok"].GetBool();
  }
  bool Request(const std::string& json) {
    rapidjson::Document ignored;
    return Request(json, ignored);
  }

  // Waits until `count` records of `event` for `token` are there; copies of them.
  struct Entry {
    std::string event;
    size_t length = 0;
    std::string hex;
    std::string sha256;
    int value = -1;
  };
  std::vector<Entry> Wait(const std::string& event, const SessionToken& token, int count = 1, double seconds = 10) {
    return Wait(event, TokenText(token), count, seconds);
  }
  // The same for a token in its base64 text (count 0: the records so far, at once).
  std::vector<Entry> Wait(const std::string& event, const std::string& tokenText, int count, double seconds) {
    rapidjson::Document answer;
    std::vector<Entry> entries;
    Request(R"({"cmd":"wait","event":")" + event + R"(","token":")" + tokenText + R"(","count":)" +
                std::to_string(count) + R"(,"timeout":)" + std::to_string(seconds) + "}",
            answer);
    if (!answer.IsObject() || !answer.HasMember("records")) return entries;
    for (const auto& r : answer["records"].GetArray()) {
      Entry e;
      e.event = r["event"].GetString();
      if (r.HasMember("length")) e.length = r["length"].GetUint64();
      if (r.HasMember("hex")) e.hex = r["hex"].GetString();
      if (r.HasMember("sha256")) e.sha256 = r["sha256"].GetString();
      if (r.HasMember("value")) e.value = r["value"].GetInt();
      entries.push_back(e);
    }
    return entries;
  }

 private:
  PythonFake fake_;
  FakeControlPort control_;
  int tlsPort_ = 0;
  int controlPort_ = 0;
};

}  // namespace torvix::test
