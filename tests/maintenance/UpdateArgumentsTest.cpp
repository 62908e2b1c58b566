// What the updater accepts from its command line: the download path goes into a request
// line and the target name names the file that is replaced and started.
#include "maintenance/UpdateArguments.h"

#include <gtest/gtest.h>

#include <string>

namespace torvix {
namespace {

// Tables of strings run through two checks, one for download paths and one for target names, each
// row's name being printed when its expectation fails. The last test covers the function that
// joins a mode flag, a path and a target into one quoted command line. It must give no result for
// input of the kinds the tables refuse, nor for a line beyond kUpdaterArgumentsLimit.
struct PathCase {
  const char* name;
  std::string path;
  bool accepted;
};

TEST(UpdateArguments, DownloadPaths) {
  // The NUL row gives its length, 12, to keep the NUL and the x behind it: without it the string
  // would end at ".exe" and be an acceptable path.
  const PathCase cases[] = {
      {"plain", "/u/new.exe", true},
      {"query", "/download?file=torvix-3.2.exe&v=2", true},
      {"root", "/", true},
      {"empty", "", false},
      {"relative", "u/new.exe", false},
      {"full URL", "https://elsewhere.test/new.exe", false},
      {"quote ends the argument", "/u/new.exe\" --updating_service \"/x", false},
      {"blank splits the argument", "/u/new file.exe", false},
      {"tab", "/u/new\t.exe", false},
      {"CR LF adds a header", "/u/new.exe HTTP/1.1\r\nHost: elsewhere.test\r\n", false},
      {"LF alone", "/u/new.exe\nX: y", false},
      {"NUL", std::string("/u/new.exe\0x", 12), false},
      {"DEL", "/u/new\x7f.exe", false},
  };
  for (const PathCase& c : cases) EXPECT_EQ(IsAcceptableDownloadPath(c.path), c.accepted) << c.name;
}

TEST(UpdateArguments, TargetNames) {
  const PathCase cases[] = {
      {"installed", "Torvix.exe", true},
      {"portable copy", "Torvix (2).exe", true},
      {"upper case", "TORVIX.EXE", true},
      {"not an executable", "Torvix.dll", false},
      {"only the extension", ".exe", false},
      {"folder", "..\\Windows\\explorer.exe", false},
      {"sub folder", "bin\\Torvix.exe", false},
      {"slash", "bin/Torvix.exe", false},
      {"drive", "C:Torvix.exe", false},
      {"dots", "a..exe", false},
      {"quote", "a\".exe", false},
      {"line end", "a\r\n.exe", false},
      {"leading blank", " Torvix.exe", false},
      {"the updater's copy", "TorvixUpdater.exe", false},
      {"the download", "UPDATE.exe", false},
  };
  for (const PathCase& c : cases) EXPECT_EQ(IsAcceptableTargetName(c.path), c.accepted) << c.name;
}

TEST(UpdateArguments, CommandLineFitsItsRoom) {
  EXPECT_EQ(UpdaterArguments(false, "/u/new.exe", "Torvix.exe"), R"(--updating_portable "/u/new.exe" "Torvix.exe")");
  EXPECT_EQ(UpdaterArguments(true, "/u/new.exe", "Torvix.exe"), R"(--updating_service "/u/new.exe" "Torvix.exe")");
  // The longest path that fits, and one more character.
  const std::string fixed = R"(--updating_service "" "Torvix.exe")";
  // The fixed part has 34 characters, so the path may have the limit less 34, its leading slash
  // being one of them.
  const std::string longest = "/" + std::string(kUpdaterArgumentsLimit - fixed.size() - 1, 'p');
  // An assertion, because the next line reads through the result and needs one to be there.
  ASSERT_TRUE(UpdaterArguments(true, longest, "Torvix.exe"));
  EXPECT_EQ(UpdaterArguments(true, longest, "Torvix.exe")->size(), kUpdaterArgumentsLimit);
  EXPECT_FALSE(UpdaterArguments(true, longest + "p", "Torvix.exe"));
  EXPECT_FALSE(UpdaterArguments(false, "/" + std::string(600, 'p'), "Torvix.exe"));
  EXPECT_FALSE(UpdaterArguments(false, "/u/new exe", "Torvix.exe"));
  // Lower case here and "UPDATE.exe" in the table above: the name is refused in either spelling.
  EXPECT_FALSE(UpdaterArguments(false, "/u/new.exe", "update.exe"));
}

}  // namespace
}  // namespace torvix
