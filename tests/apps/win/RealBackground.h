// The real background process of the test's own prefix for the tests of a window process:
// the product's runner as tests/fakes/win/MachineStandIn --local_service, registered with
// the fake control server, the prefix trusting the test CA. The per-user settings.conf is put
// back as it was when the object goes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/apps/win/StandInMachine.h"
#include "tests/net/win/FakeControlServerProcess.h"
#include "tests/net/win/SettingsFileGuard.h"

namespace torvix::test {

class RealBackground {
 public:
  explicit RealBackground(const std::string& name)
      : server_({"--cert", TestPki().Unix("server.pem"), "--key", TestPki().Unix("server.key")}), machine_(name, "") {}

  // Trust, server and background process, each checked; the first failure.
  ::testing::AssertionResult Start() {
    const TestPkiFiles& pki = TestPki();
    if (!pki.ready) return ::testing::AssertionFailure() << "no test PKI";
    auto trust = ChildProcess::Start(TestProgram("AddRootCertificate"), {pki.Windows("ca.pem")});
    if (!trust || trust->Wait(60000) != 0) return ::testing::AssertionFailure() << "the test CA is not trusted";
    if (!server_.Started()) return ::testing::AssertionFailure() << "the fake control server did not start";
    if (!machine_.Start(server_.Port())) return ::testing::AssertionFailure() << machine_.Log();
    return ::testing::AssertionSuccess();
  }

  FakeControlServerProcess& Server() { return server_; }
  StandInMachine& Machine() { return machine_; }

 private:
  SettingsFileGuard guard_;
  FakeControlServerProcess server_;
  StandInMachine machine_;
};

}  // namespace torvix::test
