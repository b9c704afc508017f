// SPDX-License-Identifier: MIT
// A fresh working directory for each test, removed afterwards; the data file
// is looked up in the current directory, so the test moves into it.
#pragma once

#include <gtest/gtest.h>

#include <string>

class TempDirTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes (or replaces) a file in the test's directory.
  static void WriteFile(const std::string& name, const std::string& bytes);

  std::string dir_;

 private:
  std::string previous_dir_;
};
