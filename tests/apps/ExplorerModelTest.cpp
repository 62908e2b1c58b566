// The file explorer's bookkeeping without windows: the order of the list lines, the paths the
// panels move along, the texts of a transfer row and of the dialogs.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "apps/ExplorerModel.h"
#include "core/ConstantTables.h"
#include "core/Text.h"

namespace torvix {
namespace {

// Checks the explorer's sorting, path, icon, progress and text functions mainly against tables of
// inputs and expected results. For sorting, Listing builds entries through this helper,
// SortExplorerEntries reorders them in place, and Names reduces them to strings that can be
// compared. The helper fills sortName with the name in lower case, converting A to Z alone, so
// names that differ just in the case of these letters tie. A second sorting test uses random
// entries with many ties to check the comparison itself.
std::unique_ptr<ExplorerEntry> Line(const std::string& name, bool folder, uint64_t size, uint64_t time) {
  auto e = std::make_unique<ExplorerEntry>();
  e->name = name;
  e->folder = folder;
  e->type = folder ? path_type::kFolder : path_type::kFile;
  e->size = size;
  e->time = time;
  std::u16string lower = Utf8ToUtf16(name);
  for (char16_t& c : lower) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  e->sortName = lower;
  return e;
}

std::vector<std::string> Names(const std::vector<std::unique_ptr<ExplorerEntry>>& lines) {
  std::vector<std::string> names;
  for (const auto& e : lines) names.push_back(e->name);
  return names;
}

// The order here is part of the test: "A.txt" stands before "a.txt", and a sort by name has to
// keep it so. Times are all different, as are the sizes of the files, so the other columns have no
// ties.
std::vector<std::unique_ptr<ExplorerEntry>> Listing() {
  std::vector<std::unique_ptr<ExplorerEntry>> lines;
  lines.push_back(Line("b.txt", false, 300, 20));
  lines.push_back(Line("A.txt", false, 100, 30));
  lines.push_back(Line("Zeta", true, 0, 5));
  lines.push_back(Line("a.txt", false, 200, 10));
  lines.push_back(Line("alpha", true, 0, 50));
  return lines;
}

TEST(ExplorerModel, SortsFoldersTogetherByEveryColumnBothWays) {
  struct Case {
    SortColumn column;
    bool ascending;
    std::vector<std::string> order;
  };
  // Descending by size gives the files 300, 200, 100 and then the folders by time, 50 before 5.
  // Descending by name is not the ascending list reversed, because the two equal names do not
  // swap.
  const Case cases[] = {
      // "A.txt" and "a.txt" are equal by name: they keep the listing's order either way.
      {SortColumn::kName, true, {"alpha", "Zeta", "A.txt", "a.txt", "b.txt"}},
      {SortColumn::kName, false, {"b.txt", "A.txt", "a.txt", "Zeta", "alpha"}},
      {SortColumn::kDate, true, {"Zeta", "alpha", "a.txt", "b.txt", "A.txt"}},
      {SortColumn::kDate, false, {"A.txt", "b.txt", "a.txt", "alpha", "Zeta"}},
      // Folders have no size: they go by their time.
      {SortColumn::kSize, true, {"Zeta", "alpha", "A.txt", "a.txt", "b.txt"}},
      {SortColumn::kSize, false, {"b.txt", "a.txt", "A.txt", "alpha", "Zeta"}},
  };
  for (const Case& c : cases) {
    // Built anew for each case, since sorting in place would otherwise hand the previous case's
    // order to the ties.
    auto lines = Listing();
    SortExplorerEntries(lines, c.column, c.ascending);
    EXPECT_EQ(Names(lines), c.order) << "column " << int(c.column) << " ascending " << c.ascending;
  }
}

TEST(ExplorerModel, OrderIsStrictSoSortingNeverBreaks) {
  // A strict weak order: irreflexive and asymmetric for every pair, in both directions, with
  // many lines equal except for case.
  std::vector<std::unique_ptr<ExplorerEntry>> lines;
  // Five names in two spellings, four sizes and four times over 300 lines make ties frequent. The
  // order in which the arguments below draw their numbers is left open by the language, so the
  // checks must not depend on particular lines.
  std::mt19937 random(7);
  for (int i = 0; i < 300; ++i) {
    std::string name = (random() % 2 ? "Datei" : "datei") + std::to_string(random() % 5);
    lines.push_back(Line(name, random() % 3 == 0, random() % 4, random() % 4));
  }
  for (SortColumn column : {SortColumn::kName, SortColumn::kDate, SortColumn::kSize}) {
    for (bool ascending : {true, false}) {
      for (const auto& a : lines) {
        // A line must not come before itself. A comparison that answered true for equal lines
        // would break the requirements of the standard sort functions.
        EXPECT_FALSE(EntryComesBefore(*a, *a, column, ascending));
        for (const auto& b : lines) {
          if (EntryComesBefore(*a, *b, column, ascending)) {
            // Fatal, so that a broken order stops at the first bad pair instead of reporting many
            // of the 90,000 pairs.
            ASSERT_FALSE(EntryComesBefore(*b, *a, column, ascending)) << a->name << " / " << b->name;
          }
        }
      }
      SortExplorerEntries(lines, column, ascending);
      const bool sorted = std::is_sorted(lines.begin(), lines.end(), [&](const auto& a, const auto& b) {
        return EntryComesBefore(*a, *b, column, ascending);
      });
      EXPECT_TRUE(sorted);
      // Folders stay together: at the top ascending, at the bottom descending.
      const auto firstFile = std::find_if(lines.begin(), lines.end(), [](const auto& e) { return !e->folder; });
      // Ascending, no folder may follow the first file. Descending, the files lead and folders
      // must follow, so none_of is expected to be false.
      EXPECT_EQ(std::none_of(firstFile, lines.end(), [](const auto& e) { return e->folder; }), ascending);
    }
  }
}

TEST(ExplorerModel, IconsOfFoldersAndDrives) {
  EXPECT_EQ(FolderOrDriveIcon(path_type::kFolder), 3);
  EXPECT_EQ(FolderOrDriveIcon(path_type::kFixedDrive), 7);
  EXPECT_EQ(FolderOrDriveIcon(path_type::kRemovableDrive), 7);
  EXPECT_EQ(FolderOrDriveIcon(path_type::kNetworkDrive), 8);
  EXPECT_EQ(FolderOrDriveIcon(path_type::kCdRomDrive), 11);
  // A file has no icon here, which is reported as -1.
  EXPECT_EQ(FolderOrDriveIcon(path_type::kFile), -1);
}

TEST(ExplorerModel, ParentAndChildPaths) {
  struct Case {
    const char* path;
    const char* parent;
  };
  // Trailing separators go first, then the last component. A drive and a \\server\share are their
  // own parents, so going up stops there, while a single relative name leads to the empty path.
  // Both kinds of slash count as separators.
  const Case cases[] = {
      {"C:\\Users\\anna", "C:\\Users"},  {"C:\\Users\\anna\\", "C:\\Users"}, {"C:\\Users", "C:"},
      {"C:\\", "C:"},                    {"C:", "C:"},                       {"D:/Daten/2024", "D:/Daten"},
      {"\\\\server\\share\\dir", "\\\\server\\share"},                      {"\\\\server\\share", "\\\\server\\share"},
      {"Ordner\\Datei", "Ordner"},       {"Ordner", ""},                     {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ParentPath(c.path), c.parent) << c.path;

  // A separator is added only where the parent does not already end in one, and an empty parent
  // leaves the child's name as it is.
  EXPECT_EQ(ChildPath("C:", "Users"), "C:\\Users");
  EXPECT_EQ(ChildPath("C:\\", "Users"), "C:\\Users");
  EXPECT_EQ(ChildPath("", "C:"), "C:");
  EXPECT_EQ(TrimTrailingSeparators("C:\\Daten\\\\/"), "C:\\Daten");
}

TEST(ExplorerModel, PathBoxPlaces) {
  // Listed in the order of transfer_text::kPlaces, so a change to that order needs the same change
  // here. An index outside the list on either side gives 0, a value that none of the lines uses.
  const uint8_t kinds[] = {4, 2, 5, 3, 1};
  for (int line = 0; line < 5; ++line) EXPECT_EQ(PlaceOfPathBoxLine(line), kinds[line]) << transfer_text::kPlaces[line];
  EXPECT_EQ(PlaceOfPathBoxLine(-1), 0);
  EXPECT_EQ(PlaceOfPathBoxLine(5), 0);
}

TEST(ExplorerModel, ProgressStaysWithinTheBar) {
  struct Case {
    uint64_t done;
    uint64_t total;
    int32_t position;
    const char* status;
  };
  // The position is the fraction of 60000: 1 of 3 gives 20000. The text rounds separately, so 2999
  // of 3000 already reads 100.0% while the bar stands at 59980. A total of 0 gives the fraction 0,
  // and more done than the total is held at 1, though the text still shows both real amounts.
  const Case cases[] = {
      {0, 0, 0, "0 B / 0 B (0.0%)"},              // the totals are not known yet
      {5000, 0, 0, "4.9 KB / 0 B (0.0%)"},        // progress before the totals
      {1536, 3072, 30000, "1.5 KB / 3 KB (50.0%)"},
      {1, 3, 20000, "1 B / 3 B (33.3%)"},
      {2999, 3000, 59980, "2.9 KB / 2.9 KB (100.0%)"},
      {4096, 1024, 60000, "4 KB / 1 KB (100.0%)"},  // a file that grew while it was sent
      {~uint64_t{0}, ~uint64_t{0}, 60000, "17179869184 GB / 17179869184 GB (100.0%)"},
  };
  for (const Case& c : cases) {
    const double f = ProgressFraction(c.done, c.total);
    EXPECT_GE(f, 0.0);
    EXPECT_LE(f, 1.0);
    EXPECT_EQ(ProgressPosition(f), c.position) << c.done << " of " << c.total;
    EXPECT_EQ(ProgressStatusText(c.done, c.total), c.status);
  }
}

TEST(ExplorerModel, RowAndDialogTexts) {
  EXPECT_EQ(TransferTitleText(true, 2, 1), "Download von 2 Dateien und 1 Ordnern");
  EXPECT_EQ(TransferTitleText(false, 0, 0), "Upload von 0 Dateien und 0 Ordnern");
  EXPECT_EQ(TransferEndText(0), "Beendet");
  EXPECT_EQ(TransferEndText(7), "Fehler: 7");
  EXPECT_EQ(OpenFolderFailedText("C:\\fehlt", 3), "Der Pfad \"C:\\fehlt\" konnte nicht geöffnet werden.\nFehler: 3");
  EXPECT_EQ(CreateFolderFailedText("C:\\da", 2), "Der Ordner \"C:\\da\" konnte nicht erstellt werden.\nFehler: 2");
  // A partner's path is text, never a format.
  EXPECT_EQ(OpenFolderFailedText("%s%d%n%%", 6), "Der Pfad \"%s%d%n%%\" konnte nicht geöffnet werden.\nFehler: 6");
  // The first argument chooses between remote and local, the last one between file and folder.
  EXPECT_EQ(TransferQuestionText(true, "Bilder", false),
            "Der Ordner \"Bilder\" ist bereits remote vorhanden.\nWie soll fortgefahren werden?");
  EXPECT_EQ(TransferQuestionText(false, "a\\b.txt", true),
            "Die Datei \"a\\b.txt\" ist bereits lokal vorhanden.\nWie soll fortgefahren werden?");

  // A long path gives way: the question stays whole within 260 UTF-16 units, the path's end kept.
  const std::string longPath = std::string(400, 'x') + "\\ende.txt";
  // The fixed words take 71 of the 260 units. That leaves 189 for the path: three dots and its
  // last 186 characters, so the file name survives and the start is cut.
  const std::string question = TransferQuestionText(false, longPath, true);
  EXPECT_EQ(Utf8ToUtf16(question).size(), 260u);
  EXPECT_NE(question.find("...x"), std::string::npos);
  EXPECT_NE(question.find("ende.txt\" ist bereits lokal vorhanden.\nWie soll fortgefahren werden?"), std::string::npos);
}

}  // namespace
}  // namespace torvix
