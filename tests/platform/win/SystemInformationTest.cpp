// The name this machine shows to the partner.
#include <gtest/gtest.h>

#include <windows.h>

#include "core/win/ProcessUtils.h"
#include "core/win/WinText.h"
#include "platform/win/WinSystemInformation.h"

namespace torvix {
namespace {

// Builds the expected name from the computer name and the interactive user, and checks that the
// machine name and the description both equal it.
TEST(SystemInformation, MachineNameIsUserAtComputer) {
  wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  // Goes in as the buffer size with the terminator and comes back as the length without it.
  DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(GetComputerNameW(computer, &length));
  const std::string computerName = WideToUtf8String(computer, length);
  const std::string user = GetInteractiveUserName();
  ASSERT_FALSE(user.empty()) << "the test runs as a user with a name";

  WinSystemInformation information;
  const std::string name = information.GetMachineName();
  EXPECT_EQ(name, user + " @ " + computerName);
  EXPECT_EQ(information.GetComputerDescription(), name);
}

}  // namespace
}  // namespace torvix
