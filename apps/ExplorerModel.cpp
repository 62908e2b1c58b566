/*
 * Orders folder listings, takes paths apart and joins them, and builds the texts for transfer rows
 * and dialogs. ParentPath relies on RootLength to know how much of a path must survive, and on
 * TrimTrailingSeparators to ignore separators at the end; both slash characters count as
 * separators. The progress functions clamp fractions to the range 0 to 1 before turning them into
 * a position or text. Sentences with variable parts pass through FillPlaceholders, so its rules
 * for missing values and percent signs apply to them all.
 */
#include "apps/ExplorerModel.h"

#include <algorithm>
#include <cmath>

#include "core/ConstantTables.h"
#include "core/Text.h"

namespace torvix {

namespace {

// Icons of the system's small-icon list.
constexpr int32_t kFolderIcon = 3;
constexpr int32_t kDriveIcon = 7;
constexpr int32_t kNetworkDriveIcon = 8;
constexpr int32_t kCdRomIcon = 11;

constexpr size_t kQuestionUnits = 260;

// Backslash and slash are both accepted, so mixed paths split correctly.
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The length of the path's root: "C:" (2), "\\server\share" (to the end of the share's name),
// "\" or "/" alone (1); 0 for a path without a root.
size_t RootLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return 2;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    size_t i = 2;
    // The first pass skips the server name and the separator after it, the second the share name.
    // For "\\srv\data\x" the index goes from 2 to 5, to 6, then to 10, which is the root's length.
    // A path with only a server name counts as root in full.
    for (int part = 0; part < 2 && i <= path.size(); ++part) {
      while (i < path.size() && !IsSeparator(path[i])) ++i;
      if (part == 0 && i < path.size()) ++i;
    }
    return std::min(i, path.size());
  }
  if (!path.empty() && IsSeparator(path[0])) return 1;
  return 0;
}

// Comparing rather than subtracting keeps the 64-bit unsigned times and sizes from wrapping.
template <typename T>
int Compare(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

bool EntryComesBefore(const ExplorerEntry& a, const ExplorerEntry& b, SortColumn column, bool ascending) {
  if (a.folder != b.folder) return ascending ? a.folder : b.folder;
  int order = 0;
  switch (column) {
    case SortColumn::kName: order = a.sortName.compare(b.sortName); break;
    case SortColumn::kDate: order = Compare(a.time, b.time); break;
    case SortColumn::kSize: order = a.folder ? Compare(a.time, b.time) : Compare(a.size, b.size); break;
  }
  // An order of 0 must give false in both directions. Negating the ascending answer for descending
  // would make equal lines each precede the other, which std::stable_sort does not allow.
  return ascending ? order < 0 : order > 0;
}

void SortExplorerEntries(std::vector<std::unique_ptr<ExplorerEntry>>& entries, SortColumn column, bool ascending) {
  // Only the owning pointers move, so the entries keep their addresses. No element may be null, as
  // each one is dereferenced.
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const std::unique_ptr<ExplorerEntry>& a, const std::unique_ptr<ExplorerEntry>& b) {
                     return EntryComesBefore(*a, *b, column, ascending);
                   });
}

int32_t FolderOrDriveIcon(uint8_t type) {
  switch (type) {
    case path_type::kFolder: return kFolderIcon;
    case path_type::kFixedDrive:
    case path_type::kRemovableDrive: return kDriveIcon;
    case path_type::kNetworkDrive: return kNetworkDriveIcon;
    case path_type::kCdRomDrive: return kCdRomIcon;
    default: return -1;
  }
}

// The result views the caller's characters and is valid only as long as they are. A path made of
// separators alone becomes empty.
std::string_view TrimTrailingSeparators(std::string_view path) {
  while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
  return path;
}

std::string ParentPath(std::string_view path) {
  const size_t root = RootLength(path);
  const std::string_view rest = TrimTrailingSeparators(path);
  // Nothing is left beyond the root, so the root is returned from the untrimmed path: "\" has been
  // trimmed to nothing by now but still gives "\".
  if (rest.size() <= root) return std::string(path.substr(0, root));
  const size_t cut = rest.find_last_of("\\/");
  if (cut == std::string_view::npos || cut < root) return std::string(path.substr(0, root));
  const std::string_view parent = TrimTrailingSeparators(rest.substr(0, cut));
  // "C:\a\b\" gives "C:\a". For "C:\a" the cut leaves just "C:", no longer than the root, so the
  // root itself is returned.
  return std::string(parent.size() <= root ? path.substr(0, root) : parent);
}

std::string ChildPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  // Without a separator at its end "C:" joined with "a" gives "C:\a"; "C:\" gives the same,
  // without a doubled separator.
  if (!path.empty() && !IsSeparator(path.back())) path += '\\';
  path += name;
  return path;
}

uint8_t PlaceOfPathBoxLine(int32_t line) {
  static constexpr uint8_t kKinds[] = {kPlaceDesktop, 2, 5, 3, kPlaceDriveList};
  if (line < 0 || line >= static_cast<int32_t>(std::size(kKinds))) return 0;
  return kKinds[line];
}

double ProgressFraction(uint64_t done, uint64_t total) {
  if (total == 0) return 0.0;
  const double f = static_cast<double>(done) / static_cast<double>(total);
  // A transfer that reports more bytes than its total still shows as complete, not beyond.
  return std::clamp(f, 0.0, 1.0);
}

int32_t ProgressPosition(double fraction) {
  return static_cast<int32_t>(std::clamp(fraction, 0.0, 1.0) * kProgressRange);
}

std::string PercentText(double fraction) {
  // Working in whole tenths makes the rounding carry properly: 0.12345 gives 123 and "12.3",
  // 0.9996 gives 1000 and "100.0". The text can thus read 100.0 slightly before the end.
  const auto tenths = static_cast<uint32_t>(std::lround(std::clamp(fraction, 0.0, 1.0) * 1000.0));
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string ProgressStatusText(std::string_view doneText, std::string_view totalText, double fraction) {
  // FillPlaceholders takes views, and the temporary string from PercentText lives until the call
  // has returned its own copy.
  return FillPlaceholders(transfer_text::kProgress, {doneText, totalText, PercentText(fraction)});
}

std::string ProgressStatusText(uint64_t done, uint64_t total) {
  return ProgressStatusText(FormatFileSize(done), FormatFileSize(total), ProgressFraction(done, total));
}

std::string TransferTitleText(bool download, uint32_t files, uint32_t folders) {
  return FillPlaceholders(transfer_text::kTransferTitle,
                          {download ? transfer_text::kDownload : transfer_text::kUpload, std::to_string(files),
                           std::to_string(folders)});
}

std::string TransferEndText(uint8_t result) {
  if (result == 0) return transfer_text::kFinished;
  // std::to_string promotes the byte to int, so 7 appears as the digit and not as a control
  // character.
  return FillPlaceholders(transfer_text::kFailed, {std::to_string(result)});
}

std::string FillPlaceholders(std::string_view format, std::initializer_list<std::string_view> values) {
  static constexpr std::string_view kPlaceholders[] = {"%s", "%d", "%.1f"};
  std::string out;
  auto next = values.begin();
  size_t i = 0;
  while (i < format.size()) {
    if (format[i] != '%') {
      out += format[i++];
      continue;
    }
    // Checked before the placeholders, so "%%s" comes out as the literal "%s" and uses up no
    // value.
    if (format.substr(i, 2) == "%%") {
      out += '%';
      i += 2;
      continue;
    }
    bool replaced = false;
    for (std::string_view p : kPlaceholders) {
      if (format.substr(i, p.size()) == p) {
        // The kind of placeholder is not matched against the value; each simply takes the next
        // one. When the values run out the placeholder disappears, and surplus values are ignored.
        if (next != values.end()) out += *next++;
        i += p.size();
        replaced = true;
        break;
      }
    }
    // A percent sign that starts no known placeholder is copied as it stands.
    if (!replaced) out += format[i++];
  }
  return out;
}

std::string OpenFolderFailedText(std::string_view path, uint8_t code) {
  return FillPlaceholders(transfer_text::kOpenFolderFailed, {path, std::to_string(code)});
}

std::string CreateFolderFailedText(std::string_view path, uint8_t code) {
  return FillPlaceholders(transfer_text::kCreateFolderFailed, {path, std::to_string(code)});
}

std::string TransferQuestionText(bool folder, std::string_view relativePath, bool local) {
  const char* format = folder ? transfer_text::kFolderExists : transfer_text::kFileExists;
  const std::string_view where = local ? transfer_text::kLocal : transfer_text::kRemote;
  const std::string text = FillPlaceholders(format, {relativePath, where});
  if (Utf8ToUtf16(text).size() <= kQuestionUnits) return text;
  // A long path gives way to the question: its end is kept, after "...".
  const size_t room = kQuestionUnits - Utf8ToUtf16(FillPlaceholders(format, {"...", where})).size();
  const std::u16string path = Utf8ToUtf16(relativePath);
  // If the sentence with "..." in place of the path takes 100 units, room is 160 and a path of 300
  // units is kept from index 140, which makes 260 in all.
  size_t from = path.size() - std::min(room, path.size());
  // Starting on a trail surrogate would leave half a character, so that unit is skipped and the
  // text ends up one unit shorter.
  if (from < path.size() && path[from] >= 0xDC00 && path[from] <= 0xDFFF) ++from;  // not half a pair
  return FillPlaceholders(format, {"..." + Utf16ToUtf8(std::u16string_view(path).substr(from)), where});
}

}  // namespace torvix
