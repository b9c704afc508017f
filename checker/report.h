// SPDX-License-Identifier: MIT
// A check's report, as text for the clerk or as JSON for scripts.
#pragma once

#include <cstdio>
#include <string>

#include "checker/checks.h"

// `how` says how the file was chosen: empty when it was named on the command
// line, else the reason zorvek opens it.
void PrintTextReport(std::FILE* out, const std::string& file, const std::string& how,
                     const CheckReport& report);
void PrintJsonReport(std::FILE* out, const std::string& file, const std::string& how,
                     const CheckReport& report);
void PrintJsonError(std::FILE* out, const std::string& file, const std::string& error);

// "3 records, 2 problems: 1 blank-line, 1 shifted-record", or "..., no problems".
std::string SummaryLine(const CheckReport& report);
