// The user's profile picture: chosen in the file-open dialog, cut to its centre square,
// scaled to 128 x 128 and stored as PNG.
//
// The picture is written to a temporary file beside the output and then moved over it in one
// step, so a failure at any point leaves the previous picture as it was and no temporary file
// behind. UI thread (the file dialog is modal to `owner`); COM initialised and the process's
// WIC factory made (ui/win/ProcessUi.h).
#pragma once

#include <windows.h>

#include <string>

namespace torvix {

enum class PictureOutcome { kWritten, kCancelled, kFailed };

// Shows "Profilbild auswählen" and writes the chosen picture to `outputPath` (UTF-8).
PictureOutcome ChooseProfilePicture(const std::string& outputPath, HWND owner = nullptr);

// The writing half: the first frame of `sourcePath`, its centre square (the shorter side)
// scaled to 128 x 128 with Fant interpolation, as PNG at `outputPath`. kWritten or kFailed.
PictureOutcome WriteProfilePicture(const std::string& sourcePath, const std::string& outputPath);

}  // namespace torvix
