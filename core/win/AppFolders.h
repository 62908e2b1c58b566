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
