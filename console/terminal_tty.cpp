// SPDX-License-Identifier: MIT
// The real terminal: termios modes, signals, window size, the diff renderer's
// output and the key decoder's input. Only the program links this file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/key_decoder.h"
#include "console/renderer.h"
#include "console/terminal.h"
#include "signals/fatal_signals.h"

namespace {

int screen_fd = -1;   // where the screen is drawn
int keyboard_fd = 0;  // where keys come from: standard input
int modes_fd = -1;    // the terminal whose modes we change
termios saved_modes;
termios program_modes;
// Read and cleared by the signal handlers as well.
volatile sig_atomic_t modes_changed = 0;
bool terminal_lost = false;
bool input_ended = false;  // the keyboard is at its end: no byte will ever come

TerminalView view;
KeyDecoder decoder;
std::string output;
uint8_t input[256];
int input_length = 0;
int input_next = 0;

volatile sig_atomic_t break_pending = 0;
volatile sig_atomic_t size_changed = 0;
volatile sig_atomic_t resumed = 0;
// A key went to the program and nothing was shown since: what it wrote in
// answer may not be on the terminal yet.
bool key_unanswered = false;

// Written by the suspend handler, which may not format numbers: the cursor
// position on the terminal's last row, updated whenever the size is read.
char suspend_text[32] = "\r\n";
int suspend_text_length = 2;

void WriteRaw(const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t n = write(screen_fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the terminal is gone: there is no one left to show or tell
    bytes += n;
    length -= static_cast<size_t>(n);
  }
}

// tcsetattr from a stopped or background job raises SIGTTOU; blocked, it goes through.
void SetModes(const termios& modes) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTTOU);
  sigprocmask(SIG_BLOCK, &block, &old);
  tcsetattr(modes_fd, TCSADRAIN, &modes);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

// Async-signal-safe: used by the signal handlers as well.
void GiveTerminalBack() {
  if (!modes_changed) return;
  if (modes_fd >= 0) SetModes(saved_modes);
  static const char kReset[] = "\x1b[0m\x1b[?25h";
  WriteRaw(kReset, sizeof kReset - 1);
  modes_changed = 0;
}

void ReadWindowSize() {
  winsize size{};
  int width = kScreenWidth, height = kScreenHeight;
  if (ioctl(screen_fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    width = size.ws_col;
    height = size.ws_row;
  }
  view.width = width;
  view.height = height;
  std::string text = "\x1b[" + std::to_string(height) + ";1H\r\n";
  // A suspension in the middle of the copy would write half of each text.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTSTP);
  sigprocmask(SIG_BLOCK, &block, &old);
  std::memcpy(suspend_text, text.data(), text.size());
  suspend_text_length = static_cast<int>(text.size());
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

[[noreturn]] void EndWithoutKeyboard() {
  terminal_lost = true;
  GiveTerminalBack();
  std::exit(255);
}

// Started or sent on in the background (&, bg): the terminal is the shell's.
// Stop until fg, as a write from the background would, rather than take it.
void StopWhileInBackground() {
  if (modes_fd < 0) return;
  const pid_t owner = tcgetpgrp(modes_fd);
  if (owner > 0 && owner != getpgrp()) raise(SIGTTOU);
}

void ServeSignals() {
  if (resumed) {
    StopWhileInBackground();
    resumed = 0;
    SetModes(program_modes);
    modes_changed = 1;
    size_changed = 1;
  }
  if (size_changed) {
    size_changed = 0;
    ReadWindowSize();
    InvalidateView(view);
  }
}

void Show(const ScreenModel& model) {
  if (terminal_lost) return;
  ServeSignals();
  key_unanswered = false;
  output.clear();
  RenderFrame(model, view, output);
  WriteRaw(output.data(), output.size());
}

void OnBreak(int) { break_pending = 1; }
void OnResize(int) { size_changed = 1; }
void OnContinue(int) { resumed = 1; }

void OnSuspend(int) {
  int saved_errno = errno;
  WriteRaw(suspend_text, static_cast<size_t>(suspend_text_length));
  GiveTerminalBack();
  signal(SIGTSTP, SIG_DFL);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(SIGTSTP);  // stops here until fg
  struct sigaction again {};
  again.sa_handler = OnSuspend;
  sigemptyset(&again.sa_mask);
  sigaction(SIGTSTP, &again, nullptr);
  resumed = 1;  // modes and a full repaint at the next console call
  errno = saved_errno;
}

void Install(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read must wake up for us
  sigaction(signal_number, &action, nullptr);
}

void Ignore(int signal_number) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(signal_number, &ignore, nullptr);
}

void RestoreAtExit() { GiveTerminalBack(); }

int OpenScreen() {
  if (isatty(STDOUT_FILENO)) return STDOUT_FILENO;
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0 && isatty(fd)) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// Waits until the keyboard has a byte or the timeout passes. Signals wake
// the wait; they are only unblocked inside ppoll, so none is missed between
// the check of the flags and the wait.
enum class Wait { kReadable, kTimeout, kSignal };

Wait WaitForInput(int timeout_ms) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGWINCH);
  sigaddset(&block, SIGCONT);
  sigaddset(&block, SIGTSTP);
  sigprocmask(SIG_BLOCK, &block, &old);
  if (break_pending || size_changed || resumed) {
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return Wait::kSignal;
  }
  pollfd wanted = {keyboard_fd, POLLIN, 0};
  timespec timeout = {timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
  int ready = ppoll(&wanted, 1, timeout_ms < 0 ? nullptr : &timeout, &old);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (ready < 0) {
    if (errno == EINTR) return Wait::kSignal;
    EndWithoutKeyboard();
  }
  if (ready == 0) return Wait::kTimeout;
  // A hang-up or a fault too: the read that follows finds the end.
  return Wait::kReadable;
}

// Reads what the keyboard has into the room left after the unread bytes.
void FillInput() {
  if (input_next > 0) {
    std::memmove(input, input + input_next, static_cast<size_t>(input_length - input_next));
    input_length -= input_next;
    input_next = 0;
  }
  if (input_length == static_cast<int>(sizeof input)) return;
  ssize_t n =
      read(keyboard_fd, input + input_length, sizeof input - static_cast<size_t>(input_length));
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {  // end of file, or the terminal went away
    input_ended = true;
    return;
  }
  input_length += static_cast<int>(n);
}

// A closed standard descriptor would be taken by the next file opened, and
// the data file read as the keyboard or written as the screen: each one that
// is closed is opened on /dev/null first.
void OpenClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {  // only if a lower one could not be opened
      dup2(opened, fd);
      close(opened);
    }
  }
}

[[noreturn]] void EndBeforeStart(const char* message) {
  // Without standard error there is nowhere to say it; the exit code still does.
  if (write(STDERR_FILENO, message, std::strlen(message)) < 0) {
  }
  std::exit(1);
}

// A terminal that cannot place the cursor, such as an editor's shell buffer.
bool CannotPlaceCursor() {
  const char* term = getenv("TERM");
  return term != nullptr && std::strcmp(term, "dumb") == 0;
}

termios ProgramModes(const termios& saved) {
  termios modes = saved;
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  // ISIG keeps Ctrl-C and Ctrl-Z signals; NOFLSH keeps our queued output on a Ctrl-C.
  modes.c_lflag |= ISIG | NOFLSH;
  modes.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
  modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  modes.c_cc[VQUIT] = _POSIX_VDISABLE;  // Ctrl-\ is a plain byte, as on DOS
  return modes;
}

// With almost no address space left (ulimit -v) the first allocation fails,
// and the C++ runtime aborts, saying only that terminate was called. What
// the screens, the renderer and a search of a small file take at once is
// well below this much.
constexpr size_t kMemoryToStart = 256 * 1024;

bool HasMemoryToStart() {
  void* room =
      mmap(nullptr, kMemoryToStart, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (room == MAP_FAILED) return false;
  munmap(room, kMemoryToStart);
  return true;
}

long long NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

}  // namespace

void TerminalStart() {
  OpenClosedStandardDescriptors();
  screen_fd = OpenScreen();
  if (screen_fd < 0) EndBeforeStart("zorvek: this program needs a terminal to run in\n");
  if (CannotPlaceCursor())
    EndBeforeStart(
        "zorvek: this program needs a full-screen terminal; TERM=dumb cannot place the cursor\n");
  if (!HasMemoryToStart()) EndBeforeStart("zorvek: not enough memory to start\n");
  modes_fd = isatty(keyboard_fd) ? keyboard_fd : screen_fd;
  StopWhileInBackground();
  atexit(RestoreAtExit);
  SetTerminalRestorer(GiveTerminalBack);
  InstallFatalSignalHandlers();
  Install(SIGINT, OnBreak);
  Install(SIGWINCH, OnResize);
  Install(SIGCONT, OnContinue);
  Install(SIGTSTP, OnSuspend);
  if (tcgetattr(modes_fd, &saved_modes) != 0) modes_fd = -1;
  // From here on every way out gives the terminal back, the colours and the
  // cursor too where there are no modes to restore.
  modes_changed = 1;
  if (modes_fd >= 0) {
    program_modes = ProgramModes(saved_modes);
    SetModes(program_modes);
  }
  const char* term = getenv("TERM");
  view.bold_is_bright = term != nullptr && std::strcmp(term, "linux") == 0;
  ReadWindowSize();
  InvalidateView(view);
}

void TerminalShow(const ScreenModel& model) { Show(model); }

void TerminalBeep(const ScreenModel& model) {
  Show(model);
  if (!terminal_lost) WriteRaw("\a", 1);
}

bool TerminalTakeBreak() {
  if (!break_pending) return false;
  break_pending = 0;
  return true;
}

void TerminalDropPendingKeys() {
  if (isatty(keyboard_fd)) tcflush(keyboard_fd, TCIFLUSH);
  ResetKeyDecoder(decoder);
  input_length = input_next = 0;
}

KeyPress TerminalReadKey(const ScreenModel& model) {
  for (;;) {
    KeyPress key;
    if (TakeKey(decoder, &key)) {
      key_unanswered = true;
      return key;
    }
    if (break_pending) return kBreakPress;
    if (input_next < input_length) {
      FeedKeyByte(decoder, input[input_next++]);
      continue;
    }
    if (input_ended) {
      // Every key that came is used up; a last Esc needs no pause to count.
      FeedKeyPause(decoder);
      if (TakeKey(decoder, &key)) return key;
      Show(model);
      EndWithoutKeyboard();
    }
    Show(model);
    switch (WaitForInput(KeyPauseMilliseconds(decoder))) {
      case Wait::kReadable:
        FillInput();
        break;
      case Wait::kTimeout:
        FeedKeyPause(decoder);
        break;
      case Wait::kSignal:
        break;
    }
  }
}

void TerminalServeEvents(const ScreenModel& model) {
  // Keys typed ahead are taken without showing their echo; long work after
  // the last of them must not leave the terminal behind the screen.
  if (resumed || size_changed || key_unanswered) Show(model);
}

void TerminalDelay(int milliseconds, const ScreenModel& model) {
  Show(model);
  const long long end = NowMs() + (milliseconds > 0 ? milliseconds : 0);
  for (long long left = end - NowMs(); left > 0; left = end - NowMs()) {
    // Keys typed meanwhile are kept for later; waiting on the keyboard also
    // notices at once when it has gone.
    const bool room = input_length - input_next < static_cast<int>(sizeof input);
    // A Ctrl-Break waits for the next write, which comes after the pause.
    if (!room || break_pending || input_ended) {
      timespec pause = {static_cast<time_t>(left / 1000),
                        static_cast<long>(left % 1000) * 1000000L};
      nanosleep(&pause, nullptr);
    } else if (WaitForInput(static_cast<int>(left)) == Wait::kReadable) {
      FillInput();
    }
    Show(model);  // a resize or a resume repaints
  }
}

void TerminalRestore(const ScreenModel& model) {
  Show(model);
  GiveTerminalBack();
}

void TerminalExit(int code, const ScreenModel& model) {
  TerminalRestore(model);
  std::exit(code);
}

void TerminalExitWithReport(int code, const ScreenModel& model, std::string_view report) {
  TerminalRestore(model);
  // The report is on the screen already; standard output gets it as well
  // when it goes somewhere else, such as a file.
  if (screen_fd != STDOUT_FILENO) {
    // Ending anyway: a failed copy leaves the exit code to tell. Into a closed
    // pipe or past the file size limit the write would raise a signal that
    // ends the program with its own status instead; ignored, the write fails.
    Ignore(SIGPIPE);
    Ignore(SIGXFSZ);
    if (write(STDOUT_FILENO, report.data(), report.size()) < 0) {
    }
  }
  std::exit(code);
}
