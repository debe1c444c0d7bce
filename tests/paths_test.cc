#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform.h"
#include "tool_run.h"

namespace {

// A path taken apart gives its folder and its name, which join puts back.
TEST(Paths, FolderAndNameMakeThePathAgain) {
  struct Case {
    const char* path;
    const char* folder;
    const char* name;
  };
  const Case cases[] = {
      {"TOSS.ASC", "", "TOSS.ASC"},
      {"bbs/TOSS.ASC", "bbs/", "TOSS.ASC"},
      {"/srv/bbs/TOSS.ASC", "/srv/bbs/", "TOSS.ASC"},
      {"/TOSS.ASC", "/", "TOSS.ASC"},
      {"bbs/", "bbs/", ""},
      // A backslash is a letter of a name on POSIX systems.
      {"bbs\\TOSS.ASC", "", "bbs\\TOSS.ASC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kel::folder_of(c.path), c.folder) << c.path;
    EXPECT_EQ(kel::name_of(c.path), c.name) << c.path;
  }
  EXPECT_EQ(kel::join("", "TOSS.ASC"), "TOSS.ASC");
  EXPECT_EQ(kel::join("bbs", "TOSS.ASC"), "bbs/TOSS.ASC");
  EXPECT_EQ(kel::join("bbs/", "TOSS.ASC"), "bbs/TOSS.ASC");
  EXPECT_EQ(kel::join("/", "TOSS.ASC"), "/TOSS.ASC");
  EXPECT_EQ(kel::join("bbs\\", "TOSS.ASC"), "bbs\\/TOSS.ASC");
}

// A link that leads nowhere takes its name, but leads to nothing.
TEST(Paths, ALinkToNothingTakesItsNameOnly) {
  kel_test::TempDir dir;
  const std::string file = dir / "file", link = dir / "link", gone = dir / "gone";
  kel_test::write_file(file, "x");
  ASSERT_EQ(symlink(gone.c_str(), link.c_str()), 0);
  struct Case {
    std::string path;
    bool taken, leads;
  };
  const Case cases[] = {
      {file, true, true},
      {link, true, false},
      {gone, false, false},
      {dir.path, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kel::name_taken(c.path), c.taken) << c.path;
    EXPECT_EQ(kel::leads_somewhere(c.path.c_str()), c.leads) << c.path;
  }
}

}  // namespace
