// SPDX-License-Identifier: MIT
// The data file over Win32's calls: what the Linux tests check through
// POSIX (a fork, sockets and FIFOs among them), checked again here with the
// kinds of name Windows has.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "data/data_file.h"
#include "tests/support/temp_dir.h"

namespace {

class DataFileWinTest : public TempDirTest {};

std::string S(const Text& text) { return std::string(View(text)); }

TEST_F(DataFileWinTest, ReadsTheRecordsOfTheFileFoundInAnyLetterCase) {
  WriteFile("zorvek_2006.DAT", "R\xfbta\r\nMockut\xeb\r\n20051074\r\nIS-05/1\r\nrutmoc\r\n\x1A");
  ASSERT_EQ(OpenDataFile(), 0);
  ASSERT_FALSE(AtEndOfData());
  StudentRecord record;
  ReadRecord(record);
  EXPECT_EQ(S(record.name1), "R\xfbta");
  EXPECT_EQ(S(record.name2), "Mockut\xeb");
  EXPECT_EQ(S(record.username), "rutmoc");
  EXPECT_TRUE(AtEndOfData());
  EXPECT_EQ(ReadFailure().error, 0);
}

// What the folder lists for the alias, looked up over Win32: a file of that
// very name is the alias's own, beside the long one or alone.
TEST_F(DataFileWinTest, TheAliasAsAFileOfItsOwnNameWinsOverTheLongOne) {
  const struct Case {
    const char* what;
    bool alias_file;
    std::string opened;  // whose first line is read
  } kCases[] = {
      {"both", true, kDataFileAlias},
      {"the long file alone", false, kDataFileLongName},
  };
  for (const Case& c : kCases) {
    WriteFile(kDataFileLongName, std::string(kDataFileLongName) + "\r\n");
    if (c.alias_file) WriteFile(kDataFileAlias, std::string(kDataFileAlias) + "\r\n");
    ResetDataFile();
    ASSERT_EQ(OpenDataFile(), 0) << c.what;
    EXPECT_EQ(S(ReadDataLine()), c.opened) << c.what;
    std::filesystem::remove(kDataFileAlias);
    std::filesystem::remove(kDataFileLongName);
  }
}

TEST_F(DataFileWinTest, ReadsAtAnOffsetAndFindsTheEnd) {
  WriteFile(kDataFileLongName, "0123456789");
  ASSERT_EQ(OpenDataFile(), 0);
  uint8_t bytes[8] = {};
  EXPECT_EQ(ReadDataFileAt(DataFileDescriptor(), bytes, 3, 5), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 3), "567");
  EXPECT_EQ(ReadDataFileAt(DataFileDescriptor(), bytes, 8, 8), 2);
  EXPECT_EQ(ReadDataFileAt(DataFileDescriptor(), bytes, 8, 10), 0);
  EXPECT_EQ(ReadDataFileAt(DataFileDescriptor(), bytes, 8, uint64_t{1} << 33), 0);
}

TEST_F(DataFileWinTest, AMissingFileAndADirectoryGiveTheirErrorNumbers) {
  EXPECT_EQ(OpenDataFile(), 2) << "no file";
  std::filesystem::create_directory(kDataFileLongName);
  EXPECT_EQ(OpenDataFile(), 5) << "a directory";
  std::filesystem::remove(kDataFileLongName);
  WriteFile(kDataFileLongName, "A\r\nB\r\n1\r\nG\r\nu\r\n");
  ASSERT_EQ(OpenDataFile(), 0);
  std::filesystem::remove(kDataFileLongName);
  EXPECT_EQ(RewindDataFile(), 2) << "removed after start-up";
}

}  // namespace
