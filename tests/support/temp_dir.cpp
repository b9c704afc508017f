// SPDX-License-Identifier: MIT
#include "tests/support/temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "data/data_file.h"

void TempDirTest::SetUp() {
  previous_dir_ = std::filesystem::current_path().string();
  std::string pattern = (std::filesystem::temp_directory_path() / "zorvek-test.XXXXXX").string();
#ifdef _WIN32
  // No mkdtemp: the first name of the pattern's kind that is not taken yet.
  pattern.resize(pattern.size() - 6);
  for (unsigned n = static_cast<unsigned>(std::rand());; ++n) {
    const std::string name = pattern + std::to_string(n % 1000000);
    if (std::filesystem::create_directory(name)) {
      pattern = name;
      break;
    }
  }
#else
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
#endif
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
#ifdef _WIN32
  // Windows renames nothing over a file that is open, as the data file may
  // be: the bytes are written in place.
  std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
  return;
#endif
  std::string temporary = name + ".new";
  std::ofstream(temporary, std::ios::binary) << bytes;
  std::filesystem::rename(temporary, name);  // replaced whole, as an editor would save it
}
