// SPDX-License-Identifier: MIT
// The program takes no arguments and reads no settings: the data file's name,
// the positions and the texts are all its own constants.
#include "app/program.h"
#include "console/console.h"

int main() {
  ConsoleSetUp();
  RunProgram();
}
