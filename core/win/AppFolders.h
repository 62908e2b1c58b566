// Where the program keeps its files. Every data path ends in "\Torvix\<name>"; the folders
// of the path are created on demand.
//
// Machine-wide: the common application-data folder. Per user: the roaming application-data
// folder of the user of the active console session (through that user's token when the
// process may obtain it, as the service can), else of the user the process runs as.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace torvix {

inline constexpr size_t kProfilePictureLimit = 100000;

bool GetAppDataFilePath(std::string& path, bool machineWide, const std::string& name);

// The rights of the machine-wide "Torvix" folder: owner Administrators; SYSTEM and
// Administrators full access, users read and execute; not inherited from above.
inline constexpr wchar_t kMachineDataFolderSddl[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)";
// Creates `folder` with those rights, or gives an existing one (and everything in it) those
// rights and that owner. GetAppDataFilePath does this once per elevated process.
bool SecureMachineDataFolder(const std::wstring& folder);
bool GetProfilePicturePath(std::string& path);
// Reads "profile.png" into `buffer` (at least kProfilePictureLimit bytes). Returns its
// length; 0 when it is missing, unreadable or longer than the limit.
size_t ReadProfilePicture(uint8_t* buffer);

// Installation folders, each ending in "\" and created when missing (the desktop folder
// is neither).
bool GetStartMenuFolder(std::string& path);   // common start menu "\Programs\Torvix\"
bool GetStartupFolder(std::string& path);     // common start menu "\Programs\StartUp\"
bool GetInstallFolder(std::string& path);     // program files "\Torvix\"
bool GetCommonDesktopFolder(std::string& path);

}  // namespace torvix
