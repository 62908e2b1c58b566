// The signed executables of the update tests (tests/fakes/signed_fixtures.py), made once per
// test run and source: one folder per `set`, shared by every test process of the run.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

#include "tests/net/win/NetFakes.h"
#include "tests/support/TestSupport.h"

namespace torvix::test {

struct SignedFixtureFiles {
  std::string unixDir;
  std::string windowsDir;
  bool ready = false;
  std::string Unix(const std::string& name) const { return unixDir + "/" + name; }
  std::string Windows(const std::string& name) const { return windowsDir + "\\" + name; }
};

// `source`: a Windows path of the executable to sign.
inline SignedFixtureFiles MakeSignedFixtures(const std::string& set, const std::string& source) {
  SignedFixtureFiles f;
  f.unixDir = RunDirUnix() + "/signed-" + set;
  f.windowsDir = UnixToWindowsPath(f.unixDir);
  std::string sourceUnix = source;
  if (sourceUnix.size() > 2 && (sourceUnix[0] == 'Z' || sourceUnix[0] == 'z') && sourceUnix[1] == ':') {
    sourceUnix = sourceUnix.substr(2);
  }
  for (char& c : sourceUnix) {
    if (c == '\\') c = '/';
  }
  auto maker = ChildProcess::Start(kPython, {FakeScript("signed_fixtures.py"), f.unixDir, sourceUnix});
  // Done when ".done" is there: the Wine handle of a Unix process does not tell.
  const std::string done = f.Windows(".done");
  for (int waited = 0; maker && waited < 4 * kWaitMs; waited += 50) {
    if (::GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES) {
      f.ready = true;
      break;
    }
    ::Sleep(50);
  }
  if (!f.ready) std::fprintf(stderr, "signed_fixtures.py made nothing in %s\n", f.unixDir.c_str());
  return f;
}

}  // namespace torvix::test
