// Shared pieces of the problem-report tests under Wine: the files a report packs (in a
// scratch folder of their own), a settings file with the upload account pointing at the fake
// web server, the fake's usual answers, and Python's zipfile reading an uploaded archive.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "core/ConfigFiles.h"
#include "core/Text.h"
#include "core/win/WinText.h"
#include "maintenance/win/ProblemReport.h"
#include "net/ServerEndpoints.h"
#include "tests/net/win/FakeWebServerProcess.h"
#include "tests/net/win/NetFakes.h"
#include "tests/support/TestSupport.h"

namespace torvix::test {

inline constexpr const char* kLoginPath = "/user/login";
inline constexpr const char* kNodePath = "/node";
inline constexpr const char* kLogoutPath = "/user/logout";
inline constexpr const char* kLoginAnswer =
    R"({"status":200,"body":"{\"current_user\":{\"uid\":\"3\"},\"csrf_token\":\"Csrf-42\",\"logout_token\":\"Out/7+\"}","content_length":true})";
inline constexpr const char* kCreatedAnswer = R"({"status":201,"reason":"Created","body":"{}","content_length":true})";
inline constexpr const char* kOkAnswer = R"({"status":200,"content_length":true})";

struct ZipEntry {
  std::string name;
  int compressType = -1;
  std::vector<int> dateTime;
  std::string data;
};
struct ZipListing {
  bool ok = false;
  bool clean = false;  // testzip() found no bad entry
  std::string error;
  std::vector<ZipEntry> entries;
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const ZipEntry& e : entries) names.push_back(e.name);
    return names;
  }
};

// Python's view of an archive's bytes.
inline ZipListing ListZip(const std::string& bytes) {
  const std::string stem = RunDirUnix() + "/zip-" + UniqueStem();
  WriteFileBytes(UnixToWindowsPath(stem + ".zip"), bytes);
  auto python = ChildProcess::Start(kPython, {FakeScript("zip_listing.py"), stem + ".zip", stem + ".json"});
  std::string text;
  for (int waited = 0; python && waited < kWaitMs && text.empty(); waited += 50) {
    text = ReadFileBytes(UnixToWindowsPath(stem + ".json"));
    if (text.empty()) ::Sleep(50);
  }
  ZipListing listing;
  rapidjson::Document json;
  json.Parse(text.c_str());
  if (json.HasParseError() || !json.IsObject()) {
    listing.error = "zip_listing.py wrote nothing readable";
    return listing;
  }
  listing.ok = json["ok"].GetBool();
  if (!listing.ok) {
    listing.error = json["error"].GetString();
    return listing;
  }
  listing.clean = json["testzip"].IsNull();
  for (const auto& e : json["entries"].GetArray()) {
    ZipEntry entry;
    entry.name = e["name"].GetString();
    entry.compressType = e["compress_type"].GetInt();
    for (const auto& v : e["date_time"].GetArray()) entry.dateTime.push_back(v.GetInt());
    const std::vector<uint8_t> data = Base64Decode(e["data_b64"].GetString());
    entry.data.assign(data.begin(), data.end());
    listing.entries.push_back(std::move(entry));
  }
  return listing;
}

// The archive inside a node request's body, and its title.
inline bool ArchiveOfNode(const RecordedRequest& node, std::string& archive, std::string& title) {
  rapidjson::Document json;
  json.Parse(node.body.c_str());
  if (json.HasParseError() || !json.IsObject() || !json.HasMember("field_crashdump") || !json.HasMember("title")) {
    return false;
  }
  const std::vector<uint8_t> bytes = Base64Decode(json["field_crashdump"][0]["value"].GetString());
  archive.assign(bytes.begin(), bytes.end());
  title = json["title"][0]["value"].GetString();
  return true;
}

// One report's world: its files, its settings, its temporary folder and the fake server.
class ReportWorld {
 public:
  ReportWorld() {
    ::CreateDirectoryW(Utf8ToWideString(Dumps()).c_str(), nullptr);
    ::CreateDirectoryW(Utf8ToWideString(Temp()).c_str(), nullptr);
    // The archive goes where GetTempPathW says; this process's is the scratch folder.
    ::SetEnvironmentVariableW(L"TMP", Utf8ToWideString(Temp() + "\\").c_str());
    ::SetEnvironmentVariableW(L"TEMP", Utf8ToWideString(Temp() + "\\").c_str());
  }

  bool StartServer() {
    server_ = std::make_unique<FakeWebServerProcess>();
    return server_->Started() && server_->Answer(kLoginPath, kLoginAnswer) && server_->Answer(kNodePath, kCreatedAnswer) &&
           server_->Answer(kLogoutPath, kOkAnswer);
  }
  FakeWebServerProcess& Server() { return *server_; }

  // settings.conf with the upload host, the account (empty: none) and no proxy.
  void WriteSettings(const std::string& user = "anna", const std::string& password = "Pass:w0rd") {
    ConfigSeams seams;
    seams.filePath = SettingsPath();
    GlobalConfig config(false, seams);
    config.proxyMode = 0;
    config.reportUser = user;
    config.reportPassword = password;
    config.SetExtraValue(kReportServerKey, "localhost");
    ASSERT_TRUE(config.Save());
  }

  ReportSeams Seams() const {
    ReportSeams seams;
    seams.port = server_ ? server_->Port() : "1";
    seams.timings.setup = std::chrono::milliseconds(10000);
    seams.timings.receiveWait = std::chrono::milliseconds(1500);
    seams.timings.whole = std::chrono::milliseconds(6000);
    seams.config.filePath = SettingsPath();
    seams.sources = ReportSources{UserLog(), ServiceLog(), Dumps()};
    return seams;
  }

  std::string UserLog() const { return scratch_.File("torvix.log"); }
  std::string ServiceLog() const { return scratch_.File("torvix-service.log"); }
  std::string Dumps() const { return scratch_.File("dumps"); }
  std::string Dump(const std::string& name) const { return Dumps() + "\\" + name; }
  std::string Temp() const { return scratch_.File("temp"); }
  std::string SettingsPath() const { return scratch_.File("settings.conf"); }
  const ScratchDir& Scratch() const { return scratch_; }

  // The files in the temporary folder (a report's archive is there while it runs).
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data{};
    HANDLE find = ::FindFirstFileW(Utf8ToWideString(Temp() + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
      const std::wstring name = data.cFileName;
      if (name != L"." && name != L"..") names.push_back(WideToUtf8String(name));
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    return names;
  }

 private:
  ScratchDir scratch_;
  std::unique_ptr<FakeWebServerProcess> server_;
};

inline bool Exists(const std::string& path) {
  return ::GetFileAttributesW(Utf8ToWideString(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace torvix::test
