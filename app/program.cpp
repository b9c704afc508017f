// SPDX-License-Identifier: MIT
#include "app/program.h"

#include "console/console.h"
#include "screen/box.h"
#include "screen/frame.h"
#include "views/search_options_menu.h"
#include "views/start_screen.h"

namespace {

// Draws the start screen once, then calls the menu again whenever it returns.
constexpr int kLogoX = 21, kLogoY = 8;
constexpr int kLoadingBarX = 21, kLoadingBarY = 17;

// The colour comes first because ClearScreen fills with the current attribute.
void ClearToBlue() {
  SetTextBackground(kBlue);
  ClearScreen();
}

}  // namespace

void RunProgram() {
  ClearToBlue();
  ShowStatusBars(1, 2);
  ShowLogo(kLogoX, kLogoY);
  ShowLoadingBar(kLoadingBarX, kLoadingBarY);
  // This clear also takes the status bars, so they are drawn again.
  ClearToBlue();
  ShowStatusBars(1, 2);
  for (;;) SearchOptionsMenu(kBoxX, kBoxY);
}
