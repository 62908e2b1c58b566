/*
 * Turns the security text meant for the machine data folder into a binary descriptor, reduces that
 * to a small summary of owner, DACL and access masks, and checks the summary against who may read
 * and who may write. The folder function then runs on a path not yet created and on a folder that
 * already holds a file, whose content has to survive.
 */
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/win/AppFolders.h"
#include "core/win/WinHandle.h"
#include "core/win/WinText.h"
#include "tests/support/TestSupport.h"

namespace torvix {
namespace {

// Allowed access masks by well-known account of the object's DACL, and whether it is protected.
struct Rights {
  // Masks of several entries for one account are OR-ed together. An account without an allow entry
  // has no key, so at() throws in the checks and the test fails instead of comparing with 0.
  std::map<WELL_KNOWN_SID_TYPE, DWORD> allowed;
  int otherAces = 0;
  bool protectedDacl = false;
  bool ownerIsAdministrators = false;
};

// The DACL and owner pointers lead into the descriptor, so it must outlive this call; the result
// holds plain copies.
Rights ReadRights(PSECURITY_DESCRIPTOR descriptor) {
  Rights r;
  PACL dacl = nullptr;
  PSID owner = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  ::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  r.protectedDacl = (control & SE_DACL_PROTECTED) != 0;
  r.ownerIsAdministrators = owner != nullptr && ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) {
      ++r.otherAces;
      continue;
    }
    // SidStart is the first DWORD of the variable-length SID stored inside the entry, so its
    // address serves as the SID pointer.
    PSID sid = &allowed->SidStart;
    bool known = false;
    for (WELL_KNOWN_SID_TYPE type : {WinLocalSystemSid, WinBuiltinAdministratorsSid, WinBuiltinUsersSid}) {
      if (::IsWellKnownSid(sid, type)) {
        r.allowed[type] |= allowed->Mask;
        known = true;
      }
    }
    if (!known) ++r.otherAces;
  }
  return r;
}

void ExpectServiceOnlyWrites(const Rights& r) {
  EXPECT_EQ(r.allowed.at(WinLocalSystemSid) & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
  EXPECT_EQ(r.allowed.at(WinBuiltinAdministratorsSid) & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
  const DWORD users = r.allowed.at(WinBuiltinUsersSid);
  EXPECT_EQ(users & (FILE_GENERIC_READ | FILE_GENERIC_EXECUTE), static_cast<DWORD>(FILE_GENERIC_READ | FILE_GENERIC_EXECUTE));
  // Single write bits are tested because FILE_GENERIC_WRITE shares READ_CONTROL and SYNCHRONIZE
  // with the read mask and would never come out as 0.
  EXPECT_EQ(users & (FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC | WRITE_OWNER), 0u);
  EXPECT_EQ(r.otherAces, 0);
  EXPECT_TRUE(r.ownerIsAdministrators);
}

// Wine keeps no security descriptors on its files (reading one back gives a default), so
// what can be checked here is the descriptor the folder is given, and that applying it to a
// fresh and to a pre-created folder with a planted file goes through.
TEST(MachineFolder, OnlyServiceAndAdministratorsMayWriteAlsoWhenPreCreated) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(kMachineDataFolderSddl, SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
  UniqueLocalMemory owned(descriptor);
  const Rights rights = ReadRights(descriptor);
  ExpectServiceOnlyWrites(rights);
  // A protected DACL takes no inheritable entries from the parent folder.
  EXPECT_TRUE(rights.protectedDacl);

  test::ScratchDir scratch;
  EXPECT_TRUE(SecureMachineDataFolder(Utf8ToWideString(scratch.File("fresh"))));
  const std::wstring planted = Utf8ToWideString(scratch.File("planted"));
  ASSERT_TRUE(::CreateDirectoryW(planted.c_str(), nullptr));
  test::WriteFileBytes(scratch.File("planted\\settings.conf"), "x");
  EXPECT_TRUE(SecureMachineDataFolder(planted));
  EXPECT_EQ(test::ReadFileBytes(scratch.File("planted\\settings.conf")), "x");
}

}  // namespace
}  // namespace torvix
