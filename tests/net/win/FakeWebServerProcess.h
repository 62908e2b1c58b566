// Starts tests/fakes/FakeWebServer.py (HTTPS on 127.0.0.1 with a leaf of the test PKI) and
// talks to its control port: scripts the answer of each path, reads the recorded requests,
// releases held answers.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/Text.h"
#include "tests/net/win/NetFakes.h"

namespace torvix::test {

struct RecordedRequest {
  std::string line;    // "POST /node?_format=hal_json HTTP/1.1"
  std::string path;    // the target before "?"
  std::string target;  // the whole target
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;

  std::vector<std::string> HeaderNames() const {
    std::vector<std::string> names;
    for (const auto& h : headers) names.push_back(h.first);
    return names;
  }
  // The value of the first header of this name (exact spelling); empty when there is none.
  std::string Header(const std::string& name) const {
    for (const auto& h : headers) {
      if (h.first == name) return h.second;
    }
    return {};
  }
};

// A JSON text as it goes into a control request.
inline std::string JsonString(const std::string& text) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
  return buffer.GetString();
}

class FakeWebServerProcess {
 public:
  // `certificate`: the base name of a leaf of the test PKI ("server" or "wrong-name").
  explicit FakeWebServerProcess(const std::string& certificate = "server")
      : fake_("FakeWebServer.py", {"--cert", TestPki().Unix(certificate + ".pem"), "--key",
                                   TestPki().Unix(certificate + ".key"), "--lifetime", "600"}) {
    int web = 0;
    int control = 0;
    if (!fake_.Running() || std::sscanf(fake_.Port().c_str(), "%d %d", &web, &control) != 2) return;
    if (control_.Connect(control)) webPort_ = web;
  }
  ~FakeWebServerProcess() {
    if (webPort_ != 0) Request(R"({"cmd":"quit"})");
    control_.Close();
  }

  bool Started() const { return webPort_ != 0; }
  std::string Port() const { return std::to_string(webPort_); }

  bool Request(const std::string& json, rapidjson::Document& answer) {
    return control_.Request(json, answer) && answer.HasMember("ok") && answer["ok"].GetBool();
  }
  bool Request(const std::string& json) {
    rapidjson::Document ignored;
    return Request(json, ignored);
  }

  // The answer for `path` ("*": every path without one of its own), as JSON (see the script).
  bool Answer(const std::string& path, const std::string& answerJson) {
    return Request(R"({"cmd":"answer","path":)" + JsonString(path) + R"(,"answer":)" + answerJson + "}");
  }
  bool Release(const std::string& path) { return Request(R"({"cmd":"release","path":)" + JsonString(path) + "}"); }

  // Waits until `count` requests of `path` were recorded (at most `seconds`); all of them.
  std::vector<RecordedRequest> Wait(const std::string& path, int count = 1, double seconds = 30) {
    rapidjson::Document answer;
    control_.Request(R"({"cmd":"wait","path":)" + JsonString(path) + R"(,"count":)" + std::to_string(count) +
                         R"(,"timeout":)" + std::to_string(seconds) + "}",
                     answer);
    return Parse(answer);
  }
  // Every request so far, in arrival order.
  std::vector<RecordedRequest> Log() {
    rapidjson::Document answer;
    control_.Request(R"({"cmd":"log"})", answer);
    return Parse(answer);
  }

 private:
  static std::vector<RecordedRequest> Parse(const rapidjson::Document& answer) {
    std::vector<RecordedRequest> out;
    if (!answer.IsObject() || !answer.HasMember("requests") || !answer["requests"].IsArray()) return out;
    for (const auto& r : answer["requests"].GetArray()) {
      RecordedRequest request;
      request.line = r["line"].GetString();
      request.path = r["path"].GetString();
      request.target = r["target"].GetString();
      for (const auto& h : r["headers"].GetArray()) request.headers.emplace_back(h[0].GetString(), h[1].GetString());
      const std::vector<uint8_t> body = Base64Decode(r["body_b64"].GetString());
      request.body.assign(body.begin(), body.end());
      out.push_back(std::move(request));
    }
    return out;
  }

  PythonFake fake_;
  FakeControlPort control_;
  int webPort_ = 0;
};

}  // namespace torvix::test
