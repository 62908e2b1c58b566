// The report job against the fake web server: what is packed, what is sent, what is deleted.
#include "maintenance/win/ProblemReport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "core/PathStruct.h"
#include "core/Text.h"
#include "core/win/WinHandle.h"
#include "core/win/FileSystem.h"
#include "tests/maintenance/win/ReportTestSupport.h"

namespace torvix {
namespace {

using test::Exists;
using test::ReadFileBytes;
using test::RecordedRequest;
using test::ReportWorld;
using test::WriteFileBytes;
using test::ZipListing;

// Fills n bytes from a linear congruential generator, so the same n and seed give the same content
// in each run. The product wraps in uint32_t, which is defined for unsigned types.
std::string Bytes(size_t n, int seed) {
  std::string s(n, '\0');
  uint32_t x = 0x12345u + static_cast<uint32_t>(seed);
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat quickly; the lowest
    // one merely alternates.
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// The regular files of the dump folder in listing order.
std::vector<std::string> DumpNames(const ReportWorld& world) {
  std::vector<PathStruct> entries;
  // EXPECT rather than ASSERT, since a fatal assertion cannot return from a function with a
  // result. A failed listing marks the test and the names found so far are still returned.
  EXPECT_EQ(ListDirectory(entries, world.Dumps()), TransferResult::kSuccess);
  std::vector<std::string> names;
  for (const PathStruct& e : entries) {
    // Folders are skipped, so a subfolder such as "older" does not count as a dump left behind.
    if (e.type == path_type::kFile) names.push_back(e.name);
  }
  return names;
}

class ProblemReportJob : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
    // started server and a saved account.
    ASSERT_TRUE(test::TestPki().ready) << "test PKI, ROOT store or TLS contexts";
    ASSERT_TRUE(world.StartServer());
    world.WriteSettings();
  }

  // The one node request and the archive in it.
  ZipListing UploadedArchive(std::string* title = nullptr) {
    const std::vector<RecordedRequest> nodes = world.Server().Wait(test::kNodePath, 1, 1);
    EXPECT_EQ(nodes.size(), 1u);
    // An empty listing has ok == false, so the caller's check of zip.ok ends the test instead of
    // nodes[0] being read from an empty vector.
    if (nodes.empty()) return {};
    std::string archive, name;
    EXPECT_TRUE(test::ArchiveOfNode(nodes[0], archive, name));
    if (title != nullptr) *title = name;
    return test::ListZip(archive);
  }

  // The request paths without their queries, in the order of the server's log. Comparing the whole
  // vector checks the sequence and also that nothing more was sent.
  std::vector<std::string> Paths() {
    std::vector<std::string> paths;
    for (const RecordedRequest& r : world.Server().Log()) paths.push_back(r.path);
    return paths;
  }

  ReportWorld world;
};

// The full successful run, from the files on disk through the archive's entries and the three
// requests to what is left afterwards.
TEST_F(ProblemReportJob, PacksLogsAndDumpsSendsThemAndDeletesTheDumpsOnly) {
  const std::map<std::string, std::string> files = {
      {"torvix.log", Bytes(70000, 1)},
      {"torvix-service.log", "Info 2026-01-01 00:00:00 GlobalService Main 4 started\n"},
      {"Torvix-3.1-a.dmp", Bytes(300000, 2)},
      {"Torvix-3.1-b.dmp", ""},
  };
  WriteFileBytes(world.UserLog(), files.at("torvix.log"));
  WriteFileBytes(world.ServiceLog(), files.at("torvix-service.log"));
  WriteFileBytes(world.Dump("Torvix-3.1-a.dmp"), files.at("Torvix-3.1-a.dmp"));
  WriteFileBytes(world.Dump("Torvix-3.1-b.dmp"), files.at("Torvix-3.1-b.dmp"));
  // A dump inside a subfolder, to show that the job does not go down into folders.
  ASSERT_EQ(CreateDirectories(false, world.Dump("older")), TransferResult::kSuccess);
  WriteFileBytes(world.Dump("older\\kept.dmp"), "x");
  // Expected order of the entries: user log, service log, then the dumps as the folder lists them.
  // It has to be read before the job runs, because a successful upload deletes the dumps.
  std::vector<std::string> order = {"torvix.log", "torvix-service.log"};
  for (const std::string& dump : DumpNames(world)) order.push_back(dump);

  EXPECT_EQ(SendProblemReport(world.Seams()), ReportOutcome::kUploaded);

  std::string title;
  const ZipListing zip = UploadedArchive(&title);
  ASSERT_TRUE(zip.ok) << zip.error;
  EXPECT_TRUE(zip.clean);
  EXPECT_EQ(zip.Names(), order);
  for (const test::ZipEntry& e : zip.entries) {
    EXPECT_EQ(e.data, files.at(e.name)) << e.name;
    // Method 8 is deflate in the ZIP format. It is expected of the empty dump too, not just of
    // files that shrink.
    EXPECT_EQ(e.compressType, 8) << e.name << " is not deflated";
    // ZIP counts years from 1980, so this is year field 0, month 1, day 0 and midnight: a fixed
    // value that tells nothing about when the file was written.
    EXPECT_EQ(e.dateTime, (std::vector<int>{1980, 1, 0, 0, 0, 0})) << e.name << " carries a time";
  }
  EXPECT_EQ(title.rfind("Torvix-Report-", 0), 0u) << title;
  EXPECT_EQ(title.substr(title.size() - 4), ".zip");
  // The prefix has 14 characters and ".zip" has 4, hence the 18. "Torvix-Report-1a2f.zip" has 22,
  // which leaves the 4 characters "1a2f".
  const std::string number = title.substr(14, title.size() - 18);
  // Lowercase hex without leading zeros, at most 7fff. The order matters: the tests for an empty
  // string and for foreign characters come before number[0] and std::stoul, which would throw on
  // text that is no number.
  EXPECT_TRUE(!number.empty() && number.find_first_not_of("0123456789abcdef") == std::string::npos &&
              (number.size() == 1 || number[0] != '0') && std::stoul(number, nullptr, 16) <= 32767)
      << title;

  EXPECT_EQ(Paths(), (std::vector<std::string>{test::kLoginPath, test::kNodePath, test::kLogoutPath}));
  const std::vector<RecordedRequest> log = world.Server().Log();
  // The complete list of names is compared, so an added header fails the test just as a missing
  // one does.
  EXPECT_EQ(log[0].HeaderNames(),
            (std::vector<std::string>{"Connection", "Content-Length", "Content-Type", "Host", "User-Agent"}));
  EXPECT_EQ(log[0].body, R"({"name":"anna","pass":"Pass:w0rd"})");
  EXPECT_EQ(log[1].line, "POST /node?_format=hal_json HTTP/1.1");
  EXPECT_EQ(log[1].HeaderNames(), (std::vector<std::string>{"Authorization", "Connection", "Content-Length",
                                                            "Content-Type", "Host", "User-Agent", "X-CSRF-Token"}));
  // The password contains a colon itself; in Basic authentication the first colon ends the user
  // name, so the rest needs no escaping.
  EXPECT_EQ(log[1].Header("Authorization"), "Basic " + Base64Encode("anna:Pass:w0rd"));
  EXPECT_EQ(log[1].Header("X-CSRF-Token"), "Csrf-42");
  EXPECT_EQ(log[1].Header("Host"), "localhost");
  EXPECT_EQ(log[1].Header("Content-Type"), "application/hal+json");
  // The login answer's logout token is "Out/7+". In the query "/" becomes %2F and "+" becomes %2B,
  // as a bare "+" is often read as a space.
  EXPECT_EQ(log[2].target, "/user/logout?_format=json&token=Out%2F7%2B");
  EXPECT_EQ(log[2].Header("X-CSRF-Token"), "Csrf-42");
  EXPECT_EQ(log[2].Header("Authorization"), log[1].Header("Authorization"));
  EXPECT_EQ(log[2].Header("Content-Type"), "application/json");
  EXPECT_EQ(log[2].body, "{}");

  EXPECT_TRUE(DumpNames(world).empty()) << "the sent dumps are deleted";
  EXPECT_TRUE(Exists(world.Dump("older\\kept.dmp"))) << "a subfolder is neither packed nor deleted";
  EXPECT_EQ(ReadFileBytes(world.UserLog()), files.at("torvix.log")) << "logs are never deleted";
  EXPECT_TRUE(Exists(world.ServiceLog()));
  EXPECT_TRUE(world.TempFiles().empty()) << "the archive is deleted";
}

// Missing logs are no error: the job packs what it finds, and with nothing to pack it still
// uploads an archive without entries.
TEST_F(ProblemReportJob, WhatIsThereIsWhatIsPacked) {
  struct Case {
    const char* name;
    bool userLog;
    bool serviceLog;
    std::vector<std::string> expected;
  } cases[] = {
      {"OnlyTheUserLog", true, false, {"torvix.log"}},
      {"NoFilesAtAll", false, false, {}},
      {"OnlyTheServiceLog", false, true, {"torvix-service.log"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::DeleteFileW(Utf8ToWideString(world.UserLog()).c_str());
    ::DeleteFileW(Utf8ToWideString(world.ServiceLog()).c_str());
    if (c.userLog) WriteFileBytes(world.UserLog(), "user log\n");
    if (c.serviceLog) WriteFileBytes(world.ServiceLog(), "service log\n");
    const size_t before = world.Server().Log().size();
    EXPECT_EQ(SendProblemReport(world.Seams()), ReportOutcome::kUploaded);
    const std::vector<RecordedRequest> nodes = world.Server().Wait(test::kNodePath, 1, 1);
    ASSERT_FALSE(nodes.empty());
    std::string archive, title;
    ASSERT_TRUE(test::ArchiveOfNode(nodes.back(), archive, title));
    const ZipListing zip = test::ListZip(archive);
    ASSERT_TRUE(zip.ok) << zip.error;
    EXPECT_TRUE(zip.clean);
    EXPECT_EQ(zip.Names(), c.expected);
    // Three more requests: login, node and logout.
    EXPECT_EQ(world.Server().Log().size(), before + 3);
    // The next case finds only its own node request.
    world.StartServer();
  }
}

// An upload that fails at any of these points must leave the dump for a later report. In
// TokenWithALineBreak the escapes are decoded twice, so the token holds a real CR LF; inside
// X-CSRF-Token it would start a header of its own, and the job has to stop before the node
// request.
TEST_F(ProblemReportJob, FailedUploadsKeepTheDumpsAndDeleteTheArchive) {
  struct Case {
    const char* name;
    std::string loginAnswer;
    std::string nodeAnswer;
    // How far the job may get. A failed login sends no node request, and a refused node request is
    // not followed by a logout.
    std::vector<std::string> paths;
  } cases[] = {
      {"LoginWithoutLogoutToken", R"({"status":200,"body":"{\"csrf_token\":\"c\"}","content_length":true})",
       test::kCreatedAnswer, {test::kLoginPath}},
      {"TokenWithALineBreak",
       R"({"status":200,"body":"{\"csrf_token\":\"c\\r\\nX-Evil: 1\",\"logout_token\":\"l\"}","content_length":true})",
       test::kCreatedAnswer, {test::kLoginPath}},
      {"LoginRefused", R"({"status":403,"reason":"Forbidden","content_length":true})", test::kCreatedAnswer,
       {test::kLoginPath}},
      {"NodeAnswered500", test::kLoginAnswer, R"({"status":500,"reason":"Oops","body":"broken","content_length":true})",
       {test::kLoginPath, test::kNodePath}},
  };
  WriteFileBytes(world.UserLog(), "log\n");
  WriteFileBytes(world.Dump("kept.dmp"), "dump");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, as Paths() compares the whole log. StartServer sets the usual
    // answers, so the case's own must be set after it.
    ASSERT_TRUE(world.StartServer());
    ASSERT_TRUE(world.Server().Answer(test::kLoginPath, c.loginAnswer));
    ASSERT_TRUE(world.Server().Answer(test::kNodePath, c.nodeAnswer));
    EXPECT_EQ(SendProblemReport(world.Seams()), ReportOutcome::kUploadFailed);
    EXPECT_EQ(Paths(), c.paths);
    EXPECT_EQ(DumpNames(world), (std::vector<std::string>{"kept.dmp"}));
    EXPECT_TRUE(world.TempFiles().empty()) << "the archive is deleted";
  }
}

// With an empty user and password the job ends before the login, and the dump stays.
TEST_F(ProblemReportJob, WithoutAnAccountNothingIsSent) {
  WriteFileBytes(world.Dump("kept.dmp"), "dump");
  world.WriteSettings("", "");
  EXPECT_EQ(SendProblemReport(world.Seams()), ReportOutcome::kUploadFailed);
  EXPECT_TRUE(world.Server().Log().empty());
  EXPECT_TRUE(Exists(world.Dump("kept.dmp")));
  EXPECT_TRUE(world.TempFiles().empty());
  // The account stays out of what the program writes.
  world.WriteSettings("anna", "Geheim-Wort");
  // The saved file is searched as raw bytes for the password in UTF-16, two bytes per unit: 11
  // characters make a needle of 22 bytes.
  const std::u16string wide = Utf8ToUtf16("Geheim-Wort");
  EXPECT_EQ(ReadFileBytes(world.SettingsPath()).find(std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2)),
            std::string::npos)
      << "the upload password is stored in the clear";
}

// The job may delete the dumps it packed, not whatever the folder holds once the upload is done.
TEST_F(ProblemReportJob, DumpWrittenWhileTheUploadRunsIsKept) {
  WriteFileBytes(world.Dump("sent.dmp"), "first");
  ASSERT_TRUE(world.Server().Answer(
      test::kNodePath, R"({"status":201,"reason":"Created","body":"{}","content_length":true,"hold":true})"));
  ReportSeams seams = world.Seams();
  // The usual 1.5 s for an answer and 6 s for the whole job could run out while the server holds
  // its answer back.
  seams.timings.receiveWait = std::chrono::milliseconds(20000);
  seams.timings.whole = std::chrono::milliseconds(60000);
  auto job = std::async(std::launch::async, [seams] { return SendProblemReport(seams); });
  // Once the node request has arrived the archive is packed, so new.dmp cannot be in it. If this
  // check fails, the future's destructor still waits for the job to end.
  ASSERT_EQ(world.Server().Wait(test::kNodePath, 1).size(), 1u);
  WriteFileBytes(world.Dump("new.dmp"), "second");
  ASSERT_TRUE(world.Server().Release(test::kNodePath));
  EXPECT_EQ(job.get(), ReportOutcome::kUploaded);
  EXPECT_EQ(DumpNames(world), (std::vector<std::string>{"new.dmp"}));
}

TEST_F(ProblemReportJob, SilentServerEndsTheJobAtTheTimeOut) {
  WriteFileBytes(world.Dump("kept.dmp"), "dump");
  ASSERT_TRUE(world.Server().Answer(test::kLoginPath, R"({"silent":true})"));
  const ReportSeams seams = world.Seams();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SendProblemReport(seams), ReportOutcome::kUploadFailed);
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the job really waited for the answer (1.5 s); the upper one is the
  // limit for the whole job, 6 s, plus 10 s for a slow machine.
  EXPECT_GE(took, seams.timings.receiveWait);
  EXPECT_LT(took, seams.timings.whole + std::chrono::seconds(10));
  EXPECT_TRUE(Exists(world.Dump("kept.dmp")));
}

TEST_F(ProblemReportJob, UnreadableFileFailsTheArchiveAndNothingIsSent) {
  WriteFileBytes(world.Dump("locked.dmp"), "dump");
  WriteFileBytes(world.Dump("other.dmp"), "other");
  // Share mode 0 makes further opens of the file fail while this handle lives, also those from
  // this same process.
  UniqueHandle lock(::CreateFileW(Utf8ToWideString(world.Dump("locked.dmp")).c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(lock);
  EXPECT_EQ(SendProblemReport(world.Seams()), ReportOutcome::kArchiveFailed);
  // The archive is finished before the login, so one unreadable file means no request at all,
  // although other.dmp could be read.
  EXPECT_TRUE(world.Server().Log().empty());
  EXPECT_EQ(DumpNames(world).size(), 2u);
}

}  // namespace
}  // namespace torvix
