// SPDX-License-Identifier: MIT
// The built zorvek-check, run as the clerk runs it: its exit status and the
// lines it prints.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

// Runs the built checker in a child process and compares its exit status and standard output with
// what each test expects. A test writes its input with WriteFile, hands RunChecker an argument
// string and examines the CheckerRun it gets back. File names carry no directory, so the child
// must inherit the working directory that the files were written to.
struct CheckerRun {
  int status;
  std::string out;
};

CheckerRun RunChecker(const std::string& arguments) {
  // The shell splits the arguments, so a file name with a blank would need quotes. Standard error
  // is dropped, so an expected "" means only that nothing went to standard output.
  const std::string command = std::string(ZORVEK_CHECK) + " " + arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char chunk[4096];
  while (size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

const char* const kClean = "A\r\nB\r\n20051000\r\nIF-05/1\r\nab\r\n";

class CheckerCli : public TempDirTest {};

}  // namespace

TEST_F(CheckerCli, ExitStatusSaysCleanProblemsOrUnreadable) {
  WriteFile("clean.dat", kClean);
  // Five bare LF endings and the blank after A make the six problems expected below.
  WriteFile("slips.dat", "A \nB\n1\nG1\nu\n");
  const struct {
    const char* arguments;
    int status;
    const char* last_line;
  } cases[] = {
      {"clean.dat", 0, "clean.dat: 1 record, no problems\n"},
      {"slips.dat", 1, "slips.dat: 1 record, 6 problems: 5 line-ends, 1 blank-at-field-end\n"},
      {"missing.dat", 2, ""},
      {".", 2, ""},
      {"--no-such-option", 2, ""},
      {"--force clean.dat", 2, ""},  // --force without --convert
  };
  for (const auto& c : cases) {
    const CheckerRun run = RunChecker(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments;
    // The search starts before the final newline, so it finds the one ending the previous line:
    // for "a\nb\n" it starts at index 2, finds 1 and leaves "b\n". With a single line or no output
    // it finds none, and the whole string is compared.
    const size_t last = run.out.rfind('\n', run.out.size() >= 2 ? run.out.size() - 2 : 0);
    EXPECT_EQ(run.out.substr(last == std::string::npos ? 0 : last + 1), c.last_line) << c.arguments;
  }
}

TEST_F(CheckerCli, WithoutAFileChecksTheOneZorvekOpensAndSaysSo) {
  WriteFile("ZORVEK_2006.dat", kClean);
  CheckerRun run = RunChecker("");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
            "checking ZORVEK_2006.dat (the file zorvek opens here)");
  // Both files now exist and this one is chosen. Its single line is no five-line record, hence
  // status 1.
  WriteFile("ZORVEK~1.dat", "stale\r\n");
  run = RunChecker("");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("checking ZORVEK~1.dat"), std::string::npos);
  EXPECT_NE(run.out.find("zorvek opens ZORVEK~1.dat"), std::string::npos);
}

TEST_F(CheckerCli, JsonCountsEveryKind) {
  WriteFile("slips.dat", "A \r\nB\r\n1\r\nG1\r\nu\r\n");
  const CheckerRun run = RunChecker("--json slips.dat");
  EXPECT_EQ(run.status, 1);
  const nlohmann::json json = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_FALSE(json.is_discarded()) << run.out;
  EXPECT_EQ(json["records"], 1);
  EXPECT_EQ(json["problems"], 1);
  EXPECT_EQ(json["by_kind"]["blank-at-field-end"], 1);
  EXPECT_EQ(json["details"][0]["line"], 1);
  EXPECT_EQ(json["details"][0]["field"], "first name part");
}

TEST_F(CheckerCli, ConvertWritesACleanCopyOrNothing) {
  WriteFile("typed.txt",
            "\xC5\xA0"
            "ar\xC5\xABnas\nB\n1\nG1\nu\n");
  EXPECT_EQ(RunChecker("--convert ZORVEK~1.dat typed.txt").status, 0);
  EXPECT_EQ(RunChecker("ZORVEK~1.dat").status, 0);
  EXPECT_EQ(RunChecker("--convert ZORVEK~1.dat typed.txt").status, 2);  // it exists
  // Windows-1257 has no byte for á, so converting fails until --lossy names a substitute.
  WriteFile("accent.txt", "Jos\xC3\xA1\nB\n1\nG1\nu\n");
  EXPECT_EQ(RunChecker("--convert out.dat accent.txt").status, 1);
  EXPECT_EQ(RunChecker("out.dat").status, 2);  // not written
  EXPECT_EQ(RunChecker("--convert out.dat --lossy a accent.txt").status, 0);
}
