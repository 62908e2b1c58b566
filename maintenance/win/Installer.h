// Installing and removing the program: the executable "Torvix.exe" in the install folder, the
// service TorvixService that runs it with "--service", three shortcuts (start menu, common
// desktop, common Startup with "--tray") and the entry under the Windows Uninstall key.
//
// All three operations need administrator rights and run on the caller's thread; none of
// them logs or shows anything (the "--install" and "--uninstall_go" roles do).
//
// InstallProgram never leaves a broken installation behind. The running executable is first
// staged as a temporary file in the install folder; the service, the shortcuts and the entry
// name the fixed path of "Torvix.exe" in that folder, and only the last step moves the staged
// file over "Torvix.exe". When any step fails, the staged file goes; an installation that
// was there before stays complete (its pieces name the same paths), and of a fresh one every
// piece made so far is removed again. Installing from the installed executable itself is
// refused before anything changes.
//
// UninstallProgram removes every piece, going on after a failed removal; it is true only when
// the service, the executable, the three shortcuts and both entries are gone (a piece that
// was missing counts as gone; a folder that still holds other files may stay).
//
// InstallSeams exist for tests (where the entry goes); the product uses the defaults.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace torvix {

// The Uninstall key of the 32-bit view (where a 32-bit program's entry lands on a 64-bit
// Windows), then the plain one.
inline constexpr wchar_t kUninstallParentWow[] = L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr wchar_t kUninstallParent[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr wchar_t kUninstallEntryName[] = L"Torvix";
inline constexpr wchar_t kInstalledExeName[] = L"Torvix.exe";
inline constexpr wchar_t kShortcutName[] = L"Torvix.lnk";

struct InstallSeams {
  // The parents of the Uninstall entry under HKEY_LOCAL_MACHINE, tried in this order; the
  // first that opens takes the entry.
  std::vector<std::wstring> uninstallParents = {kUninstallParentWow, kUninstallParent};
};

bool InstallProgram(const InstallSeams& seams = {});
bool UninstallProgram();
// The entry for `executable`, the running one after an update: its path, its folder without
// a trailing "\". True when the entry was written.
bool WriteUninstallEntry(const std::wstring& executable, const InstallSeams& seams = {});

// The rights of the folder the uninstaller copy runs from: SYSTEM and Administrators only,
// nothing inherited, so that no other process of a user can swap the copy before it starts.
inline constexpr wchar_t kUninstallerFolderSddl[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
inline constexpr wchar_t kUninstallerName[] = L"TorvixUninstaller.exe";

// Creates a new folder "TorvixUninstall-<16 hex digits of random()>" in `parent` with those
// rights; a name that exists already is never used (the next number is tried, a few times).
// True with its path in `folder`.
bool CreateUninstallerFolder(const std::wstring& parent, const std::function<uint64_t()>& random, std::wstring& folder);

// "--uninstall": copies the running executable as "TorvixUninstaller.exe" into a new such
// folder in the temporary folder and starts it with "--uninstall_go"; the copy and its folder
// go at the next restart of Windows. False when any of that fails (nothing is left then).
bool StartUninstallerCopy();

// Whether `path` is the installed executable (install folder + "Torvix.exe"). Creates nothing.
bool IsInstalledExecutable(const std::wstring& path);

// Whether two paths name the same file (the same file on disk, or equal full paths without
// regard to letter case when either cannot be opened).
bool SameFile(const std::wstring& a, const std::wstring& b);

}  // namespace torvix
