/*
 * Runs one report from start to end on the calling thread: it collects the files, reserves an
 * archive name, packs the files, uploads the result and cleans up. A failure before the upload
 * returns at once, so the dumps are reached only after a successful one. The archive passes
 * through memory as a whole, first as bytes and then as Base64.
 */
#include "maintenance/win/ProblemReport.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <utility>
#include <vector>

#include "core/ProcessFlags.h"
#include "core/Text.h"
#include "core/win/FileSystem.h"
#include "core/win/WinHandle.h"
#include "core/win/WinText.h"
#include "maintenance/CrashReportUploader.h"
#include "maintenance/ReportSettings.h"

namespace torvix {
namespace {

bool TemporaryFolder(std::string& folder) {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD length = ::GetTempPathW(MAX_PATH + 2, buffer);
  if (length == 0 || length > MAX_PATH + 1) return false;
  folder = WideToUtf8String(std::wstring_view(buffer, length));
  return true;
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  // Sharing only for reading makes the open fail while another handle can write to the archive, so
  // a half-written one is not sent.
  UniqueHandle file(::CreateFileW(Utf8ToWideString(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  LARGE_INTEGER size{};
  if (!file || !::GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0 ||
      static_cast<uint64_t>(size.QuadPart) > SIZE_MAX / 2) {
    return false;
  }
  bytes.resize(static_cast<size_t>(size.QuadPart));
  size_t have = 0;
  while (have < bytes.size()) {
    // ReadFile counts in a DWORD, so large files are read in pieces of at most 16 MiB; 40 MiB
    // takes 16, 16 and 8. Getting 0 bytes before the expected end means the file shrank, which
    // counts as failure.
    const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - have, 1 << 24));
    DWORD got = 0;
    if (!::ReadFile(file.Get(), &bytes[have], want, &got, nullptr) || got == 0) return false;
    have += got;
  }
  return true;
}

bool Upload(const ReportSeams& seams, const std::string& archive, const std::string& name) {
  ReportSettings settings;
  ReadReportSettings(serviceInstalled, seams.config, settings);
  CrashReportUploader uploader(settings.host, seams.port, settings.user, settings.password, seams.timings);
  if (settings.useProxy) {
    uploader.SetProxy(settings.proxy.url, settings.proxy.port, settings.proxy.user, settings.proxy.password);
  }
  std::string data;
  {
    std::string bytes;
    if (!ReadWholeFile(archive, bytes)) return false;
    data = Base64Encode(bytes);
  }  // the archive's bytes go before the request is built
  return uploader.Upload(std::move(data), name);
}

}  // namespace

ReportOutcome SendProblemReport(const ReportSeams& seams) {
  SimpleRandom random(static_cast<uint32_t>(std::time(nullptr)));
  const ReportSources sources = seams.sources ? *seams.sources : ProgramReportSources();
  const ReportFiles files = CollectReportFiles(sources);
  std::string folder;
  if (!TemporaryFolder(folder)) return ReportOutcome::kNoTemporaryFolder;
  std::string archive;
  std::string name;
  if (!CreateReportArchiveFile(folder, random, archive, name)) return ReportOutcome::kArchiveFailed;
  if (!WriteReportArchive(files.files, archive)) return ReportOutcome::kArchiveFailed;

  const bool uploaded = Upload(seams, archive, name);
  // The loop below relies on the dumps being the last dumpCount entries of the list: with 5 files
  // and 2 dumps it starts at index 3 and removes entries 3 and 4.
  if (uploaded) {
    // Exactly the dumps that went into the archive (every file did, or nothing was sent);
    // the logs stay.
    for (size_t i = files.files.size() - files.dumpCount; i < files.files.size(); ++i) RemovePath(files.files[i]);
  }
  RemovePath(archive);
  return uploaded ? ReportOutcome::kUploaded : ReportOutcome::kUploadFailed;
}

}  // namespace torvix
