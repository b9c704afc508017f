// SPDX-License-Identifier: MIT
// The order the data file's names are tried in, where the alias can be a
// short name: Windows gives every long name one, ZORVEK~1 to the first of its
// kind made in a folder. Wine makes up short names of its own, so the cases
// are stated here as what the folder lists; the rule runs on Linux as well.
#include <gtest/gtest.h>

#include <string>

#include "data/data_file.h"

TEST(DataFileNames, TheAliasCountsOnlyAsItsOwnFileOrTheLongFilesShortName) {
  const struct Case {
    const char* what;
    bool alias_there;
    const char* alias_listed_as;  // the long name the folder lists for the alias
    bool long_there;
    const char* opened;  // nullptr: neither, look further by letter case
  } kCases[] = {
      {"a file of the alias's own name, beside the long one", true, "ZORVEK~1.dat", true,
       "ZORVEK~1.dat"},
      {"a file of the alias's own name in other letters", true, "zorvek~1.DAT", false,
       "ZORVEK~1.dat"},
      {"the long file's own short name", true, "ZORVEK_2006.dat", true, "ZORVEK_2006.dat"},
      {"the long file's short name, the file named in other letters", true, "Zorvek_2006.DAT", true,
       "ZORVEK_2006.dat"},
      {"another file's short name, made before the long one took ZORVEK~2", true, "ZORVEK_2005.dat",
       true, "ZORVEK_2006.dat"},
      {"another file's short name and no long file: never the other file", true,
       "ZORVEK_2006.dat.bak", false, "ZORVEK_2006.dat"},
      {"the long file alone", false, "ZORVEK~1.dat", true, "ZORVEK_2006.dat"},
      {"neither", false, "ZORVEK~1.dat", false, nullptr},
  };
  for (const Case& c : kCases) {
    const char* opened = DataFileNameAmong(c.alias_there, c.alias_listed_as, c.long_there);
    EXPECT_EQ(opened == nullptr ? std::string("(none)") : std::string(opened),
              c.opened == nullptr ? std::string("(none)") : std::string(c.opened))
        << c.what;
  }
}
