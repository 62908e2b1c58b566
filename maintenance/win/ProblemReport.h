// The problem report's job: pack the logs and crash dumps into an archive and upload it.
//
// SendProblemReport runs on a thread of its own (the report window's job) and touches no
// window. In order: the upload settings are read ("settings.conf", maintenance/ReportSettings.h),
// the files collected, the archive written in the temporary folder; when that fails the job
// ends there (nothing is sent, nothing deleted). Otherwise the archive is sent in Base64 and
// then deleted; after a successful upload the dumps that went into it are deleted too (a dump
// written meanwhile stays for the next report). The logs are never deleted. Every wait on the
// network is bounded (net/HttpClient.h), so the job always ends.
//
// ReportSeams exist for tests (the fake server's port, shorter waits, their own files); the
// product runs with the defaults.
#pragma once

#include <optional>
#include <string>

#include "core/ConfigFiles.h"
#include "maintenance/win/ReportArchive.h"
#include "net/HttpClient.h"
#include "net/ServerEndpoints.h"

namespace torvix {

struct ReportSeams {
  std::string port = kReportServerPort;
  HttpTimings timings;
  ConfigSeams config;                    // empty: the program's "settings.conf"
  std::optional<ReportSources> sources;  // empty: the program's data folders
};

// What the job did, for tests; the window does not look at it.
enum class ReportOutcome {
  kNoTemporaryFolder,
  kArchiveFailed,  // the archive stays where it was written
  kUploadFailed,   // the archive is deleted, the dumps stay
  kUploaded,       // the archive and its dumps are deleted
};

ReportOutcome SendProblemReport(const ReportSeams& seams);

}  // namespace torvix
