// SPDX-License-Identifier: MIT
#include "checker/report.h"

#include <nlohmann/json.hpp>

namespace {

// Appended piece by piece: g++ 12 at -O3 with _FORTIFY_SOURCE takes a literal
// prepended to a temporary string (`":" + std::to_string(n)`) for an
// overlapping copy and warns (-Wrestrict), which fails the package build.
std::string Where(const std::string& file, const Problem& problem) {
  std::string where = file;
  if (problem.line > 0) where.append(":").append(std::to_string(problem.line));
  where.append(": ").append(kProblemKindNames[problem.kind]).append(": ");
  // Records count from 1 but field indexes from 0, hence the different tests; a negative field
  // means none and must not index the names.
  if (problem.record > 0 && problem.field >= 0)
    where.append("record ")
        .append(std::to_string(problem.record))
        .append(", ")
        .append(kFieldNames[problem.field])
        .append(": ");
  return where;
}

// How many problems of a kind were counted but not kept. The comparison guards the unsigned
// subtraction: if the limit were 10, a count of 12 would give 2, and a count of 3 gives 0 instead
// of wrapping round to a huge number.
uint64_t Left(const CheckReport& report, int kind) {
  const uint64_t kept = kProblemsKeptPerKind;
  return report.count[kind] > kept ? report.count[kind] - kept : 0;
}

}  // namespace

std::string SummaryLine(const CheckReport& report) {
  const uint64_t total = ProblemTotal(report);
  std::string line =
      std::to_string(report.records) + (report.records == 1 ? " record, " : " records, ") +
      (total == 0 ? "no" : std::to_string(total)) + (total == 1 ? " problem" : " problems");
  // The first kind listed follows a colon and later ones a comma; with no problems the loop adds
  // nothing and the line ends at "no problems".
  const char* joint = ": ";
  for (int kind = 0; kind < kProblemKindCount; ++kind) {
    if (report.count[kind] == 0) continue;
    line += joint + std::to_string(report.count[kind]) + " " + kProblemKindNames[kind];
    joint = ", ";
  }
  return line;
}

// Relies on report.kept holding the problems of one kind side by side. If kinds were interleaved,
// the "more not shown" line would be printed once for each stretch of a kind instead of once in
// all.
void PrintTextReport(std::FILE* out, const std::string& file, const std::string& how,
                     const CheckReport& report) {
  if (!how.empty()) std::fprintf(out, "checking %s (%s)\n", file.c_str(), how.c_str());
  for (size_t i = 0; i < report.kept.size(); ++i) {
    const Problem& problem = report.kept[i];
    std::fprintf(out, "%s%s\n", Where(file, problem).c_str(), problem.message.c_str());
    // The end of the list is tested first, so the entry after the last is not read. For kinds A,
    // A, B this is true at the second A and at B.
    const bool last_of_kind =
        i + 1 == report.kept.size() || report.kept[i + 1].kind != problem.kind;
    const uint64_t left = Left(report, problem.kind);
    if (last_of_kind && left > 0)
      std::fprintf(out, "%s: %s: %llu more not shown\n", file.c_str(),
                   kProblemKindNames[problem.kind], static_cast<unsigned long long>(left));
  }
  std::fprintf(out, "%s: %s\n", file.c_str(), SummaryLine(report).c_str());
}

void PrintJsonReport(std::FILE* out, const std::string& file, const std::string& how,
                     const CheckReport& report) {
  nlohmann::ordered_json json;
  json["file"] = file;
  if (!how.empty()) json["chosen_because"] = how;
  json["bytes"] = report.bytes;
  json["lines"] = report.lines;
  json["records"] = report.records;
  json["encoding"] = report.utf8 ? "UTF-8" : "Windows-1257";
  json["byte_order_mark"] = report.byte_order_mark;
  json["problems"] = ProblemTotal(report);
  // Created as objects, and the list below as an array, so that an empty one prints as {} or []
  // and not as null.
  nlohmann::ordered_json by_kind = nlohmann::ordered_json::object();
  nlohmann::ordered_json not_shown = nlohmann::ordered_json::object();
  // Scripts find every kind in by_kind, with 0 where there was no problem, while not_shown names
  // only the kinds that went over the limit.
  for (int kind = 0; kind < kProblemKindCount; ++kind) {
    by_kind[kProblemKindNames[kind]] = report.count[kind];
    if (Left(report, kind) > 0) not_shown[kProblemKindNames[kind]] = Left(report, kind);
  }
  json["by_kind"] = by_kind;
  json["not_shown"] = not_shown;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Problem& problem : report.kept) {
    nlohmann::ordered_json item;
    item["kind"] = kProblemKindNames[problem.kind];
    // Unlike the text report, a line or record of 0 is written out as 0; only a missing field
    // becomes null.
    item["line"] = problem.line;
    item["record"] = problem.record;
    item["field"] = problem.field >= 0 ? nlohmann::ordered_json(kFieldNames[problem.field])
                                       : nlohmann::ordered_json(nullptr);
    item["message"] = problem.message;
    list.push_back(item);
  }
  json["details"] = list;
  // A file name need not be UTF-8: replace what is not, rather than fail.
  std::fprintf(out, "%s\n",
               json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
}

// Has "file" in common with the full report; the "error" key is what tells a script that no check
// took place.
void PrintJsonError(std::FILE* out, const std::string& file, const std::string& error) {
  nlohmann::ordered_json json;
  json["file"] = file;
  json["error"] = error;
  std::fprintf(out, "%s\n",
               json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
}
