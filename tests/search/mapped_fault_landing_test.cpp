// SPDX-License-Identifier: MIT
#include "search/mapped_fault_landing.h"

#include <gtest/gtest.h>
#include <setjmp.h>
#include <signal.h>

#include <cstdint>

namespace {

// Whether the landing takes a SIGBUS with this code at this address: it
// jumps back here when it does.
bool Lands(const void* address, int code, bool landing_set) {
  sigjmp_buf landing;
  // The direct call returns 0 and goes on to the setup; a jump from LandMappedFault returns here a
  // second time with a nonzero value. The 0 leaves the signal mask unsaved, which is enough
  // because no signal is delivered in this test.
  if (sigsetjmp(landing, 0) != 0) {
    AfterFaultLanding();
    return true;
  }
  SetFaultLanding(landing_set ? &landing : nullptr);
  // The fault is only described, never raised: LandMappedFault is called as a plain function, so
  // no handler has to be installed.
  siginfo_t info{};
  info.si_signo = SIGBUS;
  info.si_code = code;
  info.si_addr = const_cast<void*>(address);
  const bool landed = LandMappedFault(info);
  // `landing` lives in this stack frame, so the pointer to it must not outlast a return without a
  // jump.
  SetFaultLanding(nullptr);
  return landed;
}

}  // namespace

TEST(MappedFaultLanding, OnlyAPageTheFileLostInsideTheWindowLands) {
  // The window is the middle page of three, bytes 4096 to 8191, so the addresses just outside it,
  // 4095 and 8192, still lie in the array.
  alignas(4096) static uint8_t window[3 * 4096];
  const uint8_t* const start = window + 4096;
  const size_t length = 4096;
  SetMappedWindow(start, length);
  const struct {
    const char* what;
    const uint8_t* address;
    int code;
    bool landing_set;
    bool lands;
  } kCases[] = {
      {"the window's first byte, a page the file no longer has", start, BUS_ADRERR, true, true},
      {"its last byte, a page the disk cannot read", start + length - 1, BUS_OBJERR, true, true},
      {"one byte past the window", start + length, BUS_ADRERR, true, false},
      {"one byte before it", start - 1, BUS_ADRERR, true, false},
      {"a memory error inside it", start + 8, BUS_MCEERR_AR, true, false},
      {"a memory error reported ahead", start + 8, BUS_MCEERR_AO, true, false},
      {"a misaligned access inside it", start + 8, BUS_ADRALN, true, false},
      {"sent by kill", start + 8, SI_USER, true, false},
      {"no landing on this thread", start + 8, BUS_ADRERR, false, false},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(Lands(c.address, c.code, c.landing_set), c.lands) << c.what;
  SetMappedWindow(nullptr, 0);
  // The address and code of the first case, which landed there: only the window has changed.
  EXPECT_FALSE(Lands(start, BUS_ADRERR, true)) << "no window";
}
