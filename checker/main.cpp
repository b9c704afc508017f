// SPDX-License-Identifier: MIT
// zorvek-check: checks the data file that zorvek reads, or writes a corrected
// copy of it. Exit status 0 clean, 1 problems found, 2 the file cannot be
// read (or the command line is wrong).
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "checker/checks.h"
#include "checker/convert.h"
#include "checker/report.h"
#include "data/data_file.h"

namespace {

// Checks a data file, or writes a corrected copy of it and then checks the copy, and turns the
// result into the exit status. The command line picks one of the two paths, and what that path
// returns is what the process ends with. The conversion path reads the source twice, first to
// learn its encoding and then to convert it, and ends by running the plain check on the copy, so
// after a successful write the status describes the copy and not the source. Text about failures
// goes to standard error, reports to standard output.
constexpr int kClean = 0;
constexpr int kProblemsFound = 1;
constexpr int kCannotRead = 2;

// strerror would say only "Invalid argument" for EINVAL, so that code gets words of its own.
std::string Reason(int error) {
  if (error == EINVAL) return "not a regular file (zorvek refuses it as access denied)";
  return std::strerror(error);
}

// An empty `how` means the file was named by the user or has just been written by Convert; it
// leaves out the name check and the line on how the file was chosen.
int Check(const std::string& file, const std::string& how, bool json) {
  Checker checker;
  const int error = CheckFile(file.c_str(), checker);
  if (error != 0) {
    std::fprintf(stderr, "zorvek-check: cannot read %s: %s\n", file.c_str(), Reason(error).c_str());
    // A script reading standard output gets a JSON object on failure too; the plain message has
    // already gone to standard error.
    if (json) PrintJsonError(stdout, file, Reason(error));
    return kCannotRead;
  }
  // This has to come before the printing and the total below, so that whatever it puts in the
  // report is both shown and counted in the exit status.
  if (!how.empty()) CheckDataFileNames(checker.report, file.c_str());
  if (json) {
    PrintJsonReport(stdout, file, how, checker.report);
  } else {
    PrintTextReport(stdout, file, how, checker.report);
  }
  return ProblemTotal(checker.report) == 0 ? kClean : kProblemsFound;
}

void ListUnrepresentable(const std::string& file, const Converter& converter, bool replaced) {
  for (const Unrepresentable& u : converter.unrepresentable) {
    std::string character;
    AppendUtf8(character, u.code_point);
    std::fprintf(stderr, "%s:%llu: \"%s\" (U+%04X) has no Windows-1257 character%s\n", file.c_str(),
                 static_cast<unsigned long long>(u.line), character.c_str(),
                 static_cast<unsigned>(u.code_point), replaced ? ": replaced" : "");
  }
  // The count goes on after the list is full: with 130 such characters and 100 listed, this says
  // 30 more.
  if (converter.unrepresentable_count > converter.unrepresentable.size())
    std::fprintf(stderr, "%s: %llu more not shown\n", file.c_str(),
                 static_cast<unsigned long long>(converter.unrepresentable_count -
                                                 converter.unrepresentable.size()));
}

int Convert(const std::string& file, const std::string& target, bool force,
            const std::string& lossy, bool lossy_given) {
  Converter converter;
  // The separate flag tells an empty --lossy argument from an option that was not given.
  if (lossy_given) {
    converter.lossy_byte = LossyByteFor(lossy);
    // A -1 must not go on from here: in the converter it means that no replacement was chosen.
    if (converter.lossy_byte < 0) {
      std::fprintf(stderr, "zorvek-check: --lossy wants one character that Windows-1257 has\n");
      return kCannotRead;
    }
  }
  // The first pass learns the encoding, which decides how every byte is taken.
  Checker source;
  if (const int error = CheckFile(file.c_str(), source); error != 0) {
    std::fprintf(stderr, "zorvek-check: cannot read %s: %s\n", file.c_str(), Reason(error).c_str());
    return kCannotRead;
  }
  // Must be set before ConvertFile, since the converter otherwise takes the bytes for
  // Windows-1257.
  converter.source_is_utf8 = source.report.utf8;
  const ConvertOutcome outcome = ConvertFile(file.c_str(), target.c_str(), force, converter);
  // The two refusals are told by name, ahead of the errno test, because each has a message of its
  // own.
  if (std::strcmp(outcome.failed, "exists") == 0) {
    std::fprintf(stderr, "zorvek-check: %s exists: give --force to replace it\n", target.c_str());
    return kCannotRead;
  }
  if (std::strcmp(outcome.failed, "same file") == 0) {
    std::fprintf(stderr, "zorvek-check: %s is %s itself: the copy goes to another file\n",
                 target.c_str(), file.c_str());
    return kCannotRead;
  }
  if (outcome.error != 0) {
    std::fprintf(stderr, "zorvek-check: cannot %s %s: %s\n", outcome.failed,
                 std::strcmp(outcome.failed, "read") == 0 ? file.c_str() : target.c_str(),
                 Reason(outcome.error).c_str());
    return kCannotRead;
  }
  ListUnrepresentable(file, converter, converter.lossy_byte >= 0);
  // Status 1, not 2: the source could be read, and it is its characters that stand in the way.
  if (converter.unrepresentable_count > 0 && converter.lossy_byte < 0) {
    std::fprintf(stderr,
                 "zorvek-check: no copy written: --lossy CHAR puts CHAR in those characters' "
                 "place\n");
    return kProblemsFound;
  }
  std::printf(
      "wrote %s: %llu line(s) from %s, %llu blank lines between records dropped, %llu fields "
      "trimmed, %llu Ctrl-Z dropped\n",
      target.c_str(), static_cast<unsigned long long>(converter.lines_written),
      converter.source_is_utf8 ? "UTF-8" : "Windows-1257",
      static_cast<unsigned long long>(converter.blank_lines_dropped),
      static_cast<unsigned long long>(converter.fields_trimmed),
      static_cast<unsigned long long>(converter.ctrl_z_dropped));
  // What a conversion cannot mend (a field in the wrong place, a letter the
  // screen lacks) is still there: the copy is checked as any file would be.
  return Check(target, "", false);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Checks the data file zorvek reads for the slips of a file typed by hand, or writes a "
      "corrected copy of it.",
      "zorvek-check"};
  std::string file;
  std::string target;
  std::string lossy;
  bool json = false;
  bool force = false;
  app.add_option("FILE", file, "the data file (default: the one zorvek opens here)");
  app.add_flag("--json", json, "the report as JSON, for scripts");
  CLI::Option* convert =
      app.add_option("--convert", target, "write a corrected copy to OUT")->option_text("OUT");
  app.add_flag("--force", force, "let --convert replace an existing OUT")->needs(convert);
  CLI::Option* lossy_option =
      app.add_option("--lossy", lossy,
                     "put CHAR for each character Windows-1257 lacks, instead of failing")
          ->option_text("CHAR")
          ->needs(convert);
  // get_option throws for an unknown name, and this is outside the try below, so the --json flag
  // must be added before this line. With the two options exclusive, Convert can always ask Check
  // for text.
  convert->excludes(app.get_option("--json"));
  app.set_version_flag("--version", ZORVEK_VERSION);
  // CLI11 reports a wrong command line by throwing; it ends here, with its message.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    // Help and version requests also arrive as exceptions, with status 0. CLI11's own nonzero
    // codes become 2, to keep to the three statuses.
    return status == 0 ? kClean : kCannotRead;
  }
  std::string how;
  // The default file serves --convert as well; only Check uses `how`.
  if (file.empty()) {
    file = FindDataFileName();
    how = "the file zorvek opens here";
  }
  if (convert->count() > 0) return Convert(file, target, force, lossy, lossy_option->count() > 0);
  return Check(file, how, json);
}
