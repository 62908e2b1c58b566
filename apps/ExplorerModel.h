// The file explorer's bookkeeping without windows, so that it can be checked on its own: the
// lines of a folder listing and their order, the paths the panels move along, the places of
// the path box, the texts of a transfer row and the messages of the explorer's dialogs.
//
// Pure functions and value types; the explorer's UI thread and the session's threads (the
// row texts, under the session's file-transfer lock) use them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/PathStruct.h"

namespace torvix {

// ---- list lines ----

// One line of a panel's list.
struct ExplorerEntry {
  std::string name;  // UTF-8
  bool folder = false;  // every listing type but a file: drives count as folders
  uint8_t type = path_type::kFile;
  uint64_t size = 0;
  uint64_t time = 0;   // FILETIME ticks, UTC
  int32_t icon = -1;   // index in the system's small-icon list; -1 none
  std::u16string sortName;  // the name in lower case, as the name column sorts it
};

enum class SortColumn : int32_t { kName = 0, kDate = 1, kSize = 2 };

// Whether `a` comes before `b`: ascending, folders before files, descending after them; two of
// a kind by the column (two folders by their time when sorted by size: folders have no size).
// Strict in both directions: of two equal lines neither comes first.
bool EntryComesBefore(const ExplorerEntry& a, const ExplorerEntry& b, SortColumn column, bool ascending);
// Sorts keeping equal lines in the order the listing gave them.
void SortExplorerEntries(std::vector<std::unique_ptr<ExplorerEntry>>& entries, SortColumn column, bool ascending);

// The icon of a line whose type is not a file (folders and drives, in the system's small-icon
// list); files take the system's icon for their name.
int32_t FolderOrDriveIcon(uint8_t type);

// ---- paths ----

// The path without the "\" (or "/") characters at its end.
std::string_view TrimTrailingSeparators(std::string_view path);
// The folder that holds `path`, without a "\" at its end; a root ("C:", "C:\",
// "\\server\share") is its own parent, given as "C:" or "\\server\share", and a path
// without any folder part has none ("").
std::string ParentPath(std::string_view path);
// `folder` and `name` joined by one "\"; an empty folder (the drive list) gives the name.
std::string ChildPath(std::string_view folder, std::string_view name);

// ---- path box ----

// The folder request kinds of the path box's places (transfer_text::kPlaces).
inline constexpr uint8_t kPlaceDriveList = 1;
inline constexpr uint8_t kPlaceDesktop = 4;
// The request kind of a path-box line: Desktop 4, Downloads 2, Dokumente 5, UserData 3,
// Home (the drive list) 1; 0 for a line that is no place.
uint8_t PlaceOfPathBoxLine(int32_t line);

// ---- transfer rows ----

inline constexpr int32_t kProgressRange = 60000;
// done / total within [0, 1]; 0 while the total is unknown (0).
double ProgressFraction(uint64_t done, uint64_t total);
// The bar's position: the fraction of kProgressRange, truncated.
int32_t ProgressPosition(double fraction);
// The fraction in per cent with one decimal, rounded, with "." whatever the locale: "12.5".
std::string PercentText(double fraction);
// "1.5 KB / 3 KB (50.0%)": the size texts as they are known (a row shows "?" for a size it
// has not heard of yet) and the fraction done.
std::string ProgressStatusText(std::string_view doneText, std::string_view totalText, double fraction);
std::string ProgressStatusText(uint64_t done, uint64_t total);
// "Download von 2 Dateien und 1 Ordnern".
std::string TransferTitleText(bool download, uint32_t files, uint32_t folders);
// "Beendet" for success, else "Fehler: 7".
std::string TransferEndText(uint8_t result);

// ---- dialog texts ----

// The text's placeholders (%s, %d, %.1f) replaced in order by `values`, "%%" by "%": the
// values are inserted as they are (a partner's path never acts as a format).
std::string FillPlaceholders(std::string_view format, std::initializer_list<std::string_view> values);
std::string OpenFolderFailedText(std::string_view path, uint8_t code);
std::string CreateFolderFailedText(std::string_view path, uint8_t code);
// The question about an existing file or folder; the path is cut to 260 UTF-16 units.
std::string TransferQuestionText(bool folder, std::string_view relativePath, bool local);

}  // namespace torvix
