// SPDX-License-Identifier: MIT
/* Preloaded by the fault test: malloc of exactly FAIL_MALLOC_SIZE bytes fails
   once FAIL_MALLOC_AFTER such allocations have succeeded. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>

void* malloc(size_t size) {
  static void* (*real_malloc)(size_t);
  static long fail_size = -1, after = 0, seen = 0;
  if (real_malloc == NULL) {
    real_malloc = (void* (*)(size_t))dlsym(RTLD_NEXT, "malloc");
    const char* s = getenv("FAIL_MALLOC_SIZE");
    const char* a = getenv("FAIL_MALLOC_AFTER");
    if (s != NULL) fail_size = atol(s);
    if (a != NULL) after = atol(a);
  }
  if ((long)size == fail_size && seen++ >= after) return NULL;
  return real_malloc(size);
}
