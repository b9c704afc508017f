// SPDX-License-Identifier: MIT
// The search's calls to the system go through the table in data/, which the
// data file's reader shares, so that one planted fault meets both.
#pragma once

#include <string>

#include "data/system_calls.h"

// The start of a small file of the system's own, as text, read through the
// table; empty when it cannot be read.
std::string SystemFileText(const std::string& path);
