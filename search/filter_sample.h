// SPDX-License-Identifier: MIT
// Which of the filters a query allows the file's own bytes pass least: a few
// pieces spread over it, or all of a small file, as far as the page cache
// holds them, scanned with each.
#pragma once

#include <cstdint>

#include "search/filters.h"
#include "search/kernels/scan_kernel.h"

// The option to use; -1 when no memory for the sample can be had.
int PickFilter(const FilterChoice& choice, ScanKernel kernel, int fd, uint64_t file_size);
