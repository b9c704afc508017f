// SPDX-License-Identifier: MIT
#include "tests/support/temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "data/data_file.h"

void TempDirTest::SetUp() {
  previous_dir_ = std::filesystem::current_path();
  std::string pattern = (std::filesystem::temp_directory_path() / "zorvek-test.XXXXXX").string();
  // mkdtemp fills in the X's in place, so pattern holds the real name afterwards.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
  std::filesystem::current_path(dir_);
  ResetDataFile();
  SetReadAheadSize(kDefaultReadAhead);
}

void TempDirTest::TearDown() {
  ResetDataFile();
  // Moved out first, so that the process does not stay in a removed directory.
  std::filesystem::current_path(previous_dir_);
  std::filesystem::remove_all(dir_);
}

void TempDirTest::WriteFile(const std::string& name, const std::string& bytes) {
  std::string temporary = name + ".new";
  // The unnamed stream closes at the end of this statement, so the bytes are written out before
  // the rename.
  std::ofstream(temporary, std::ios::binary) << bytes;
  std::filesystem::rename(temporary, name);  // replaced whole, as an editor would save it
}
