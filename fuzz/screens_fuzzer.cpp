// SPDX-License-Identifier: MIT
// The menu, the query dialog and the result view on the cell model, driven by
// random keys over a random data file. Whenever a screen has just been drawn
// (the cursor parked on the frame's corner) the frame and both bars must be
// whole. An input is a data file, a 0xFF 0xFF separator, then the keys: each
// byte a key, 0xF0-0xFE extended keys.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "console/console.h"
#include "console/terminal.h"
#include "data/data_file.h"
#include "fuzz/work_dir.h"
#include "screen/frame.h"
#include "search/search.h"
#include "views/search_options_menu.h"

namespace {

struct ProgramEnded {};
struct OutOfKeys {};

const uint8_t* keys = nullptr;
size_t keys_left = 0;

const int kScans[] = {0x48, 0x50, 0x4B, 0x4D, 0x41, 0x44, 0x3B, 0x47,
                      0x4F, 0x53, 0x52, 0x49, 0x51, 0x03, 0x8D};

void CheckFrameWhole(const ScreenModel& s) {
  auto glyph = [&](int x, int y) { return s.cells[y - 1][x - 1].glyph; };
  bool whole =
      glyph(1, 2) == 0xC9 && glyph(80, 2) == 0xBB && glyph(1, 24) == 0xC8 && glyph(80, 24) == 0xBC;
  for (int y = 3; y <= 23; ++y) whole = whole && glyph(1, y) == 0xBA && glyph(80, y) == 0xBA;
  for (int x = 2; x <= 79; ++x) whole = whole && glyph(x, 24) == 0xCD;
  for (int x = 1; x <= 80; ++x) whole = whole && (s.cells[0][x - 1].attribute >> 4) == 7;
  for (int x = 1; x <= 80; ++x) whole = whole && (s.cells[24][x - 1].attribute >> 4) == 7;
  if (!whole) {
    std::fprintf(stderr, "the frame is broken on a screen just drawn\n");
    abort();
  }
}

// Leaving by an exception skips the release of a search's list, as ending
// the program does; the nodes still held are freed after each input here.
void* held_nodes[kMostMatchesHeld + 1];
int held = 0;

void ForgetNode(void* p) {
  for (int i = 0; i < held; ++i) {
    if (held_nodes[i] != p) continue;
    held_nodes[i] = held_nodes[--held];
    return;
  }
}

void FreeHeldNodes() {
  while (held > 0) std::free(held_nodes[--held]);
}

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  void* p = std::malloc(size);
  if (p != nullptr && size == sizeof(ResultNode) && held <= kMostMatchesHeld)
    held_nodes[held++] = p;
  return p;
}

// Every other allocation goes to malloc as well, so that each delete meets
// the allocator of its new.
void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

void operator delete(void* p) noexcept {
  ForgetNode(p);
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
  ForgetNode(p);
  std::free(p);
}

void TerminalStart() {}
void TerminalShow(const ScreenModel&) {}
void TerminalBeep(const ScreenModel&) {}
bool TerminalTakeBreak() { return false; }
void TerminalDropPendingKeys() {}

KeyPress TerminalReadKey(const ScreenModel& model) {
  if (model.cursor_x == kParkX && model.cursor_y == kParkY) CheckFrameWhole(model);
  if (keys_left == 0) throw OutOfKeys{};
  uint8_t byte = *keys++;
  --keys_left;
  if (byte >= 0xF0 && byte != 0xFF) return {0, kScans[(byte - 0xF0) % std::size(kScans)]};
  if (byte == 0) byte = 'a';
  return {byte, 0};
}

void TerminalDelay(int, const ScreenModel&) {}
void TerminalServeEvents(const ScreenModel&) {}
void TerminalRestore(const ScreenModel&) {}
void TerminalExit(int, const ScreenModel&) { throw ProgramEnded{}; }
void TerminalExitWithReport(int, const ScreenModel&, std::string_view) { throw ProgramEnded{}; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  EnterFreshWorkDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t separator = input.find("\xFF\xFF");
  const std::string file = input.substr(0, separator);
  const std::string key_bytes = separator == std::string::npos ? "" : input.substr(separator + 2);
  FILE* out = std::fopen("ZORVEK_2006.dat", "wb");
  if (out == nullptr) abort();
  std::fwrite(file.data(), 1, file.size(), out);
  std::fclose(out);
  ResetDataFile();
  if (OpenDataFile() != 0) abort();

  keys = reinterpret_cast<const uint8_t*>(key_bytes.data());
  keys_left = key_bytes.size();
  SetTextColor(7);
  SetTextBackground(kBlue);
  ClearScreen();
  ShowStatusBars(1, 2);
  try {
    for (;;) SearchOptionsMenu(21, 9);
  } catch (const OutOfKeys&) {
  } catch (const ProgramEnded&) {
  }
  FreeHeldNodes();
  return 0;
}
