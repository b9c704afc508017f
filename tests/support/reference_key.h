// SPDX-License-Identifier: MIT
// What a search compares a query with, built from the rules apart from the
// search's own code, for the tests and the fuzzer to check the search by.
#pragma once

#include <string>

#include "data/data_file.h"
#include "search/keys.h"

// The key by the rules, built apart from the search's own code from the
// kind's row alone: its lines joined by one blank and cut at 255 bytes, and
// where the kind folds, a-z and the 18 Lithuanian letters to plain capitals.
std::string ReferenceKey(const StudentRecord& r, SearchKind kind);
