// SPDX-License-Identifier: MIT
// The real terminal (terminal_tty.cpp) on a pseudo-terminal: its modes while
// the program runs and after it ends, suspension and fg, resizing, and the
// fatal signals. The program runs in its own process group under a small
// stand-in for a job-control shell, so that a stop really stops it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "console/console.h"
#include "signals/fatal_signals.h"

namespace {

constexpr int kDeadlineMs = 10000;

struct Session {
  int master = -1;
  int slave = -1;  // kept open here, so the modes can be read at any time
  pid_t shell = -1;
  pid_t program = -1;
  std::string output;           // everything the program wrote
  termios before{};             // the terminal's modes before the program started
  termios after{};              // and once it has ended
  int left_for_the_shell = -1;  // bytes typed and never read, once it has ended
  int report = -1;              // from the shell: the two above
};

// Runs body as the foreground job of a fresh terminal. body ends the program
// itself (ConsoleExit); the shell ends with the program's exit code, or 128 +
// the signal that ended it.
void Start(Session& s, const std::function<void()>& body) {
  winsize size = {25, 80, 0, 0};
  ASSERT_EQ(openpty(&s.master, &s.slave, nullptr, nullptr, &size), 0);
  ASSERT_EQ(tcgetattr(s.slave, &s.before), 0);
  int pid_pipe[2];
  ASSERT_EQ(pipe(pid_pipe), 0);
  std::fflush(nullptr);  // or the program's exit would write the test's buffered output
  s.shell = fork();
  ASSERT_GE(s.shell, 0);
  if (s.shell == 0) {
    close(s.master);
    close(pid_pipe[0]);
    if (login_tty(s.slave) != 0) _exit(120);
    pid_t program = fork();
    if (program == 0) {
      setpgid(0, 0);
      sigset_t block, old;
      sigemptyset(&block);
      sigaddset(&block, SIGTTOU);
      sigprocmask(SIG_BLOCK, &block, &old);
      tcsetpgrp(STDIN_FILENO, getpid());
      sigprocmask(SIG_SETMASK, &old, nullptr);
      alarm(30);                      // never outlive the test
      const rlimit no_core = {0, 0};  // the fatal signals' cores are of no use here
      setrlimit(RLIMIT_CORE, &no_core);
      body();
      _exit(121);  // body must end the program
    }
    setpgid(program, program);
    if (write(pid_pipe[1], &program, sizeof program) != sizeof program) _exit(122);
    int status = 0;
    while (waitpid(program, &status, 0) < 0 && errno == EINTR) {
    }
    // As a shell would find the terminal: its modes, and the bytes still
    // queued for it to read (counted without the line rule, lines or not).
    termios after{};
    tcgetattr(STDIN_FILENO, &after);
    termios raw = after;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    int left = 0;
    ioctl(STDIN_FILENO, FIONREAD, &left);
    if (write(pid_pipe[1], &after, sizeof after) != sizeof after ||
        write(pid_pipe[1], &left, sizeof left) != sizeof left)
      _exit(123);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  close(pid_pipe[1]);
  ASSERT_EQ(read(pid_pipe[0], &s.program, sizeof s.program),
            static_cast<ssize_t>(sizeof s.program));
  s.report = pid_pipe[0];
}

// Reads what the program wrote until the text shows after offset `from`.
bool ReadUntil(Session& s, const std::string& text, size_t from = 0) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
  while (s.output.find(text, from) == std::string::npos) {
    const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          end - std::chrono::steady_clock::now())
                                          .count());
    if (left <= 0) return false;
    pollfd wanted = {s.master, POLLIN, 0};
    if (poll(&wanted, 1, left) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(s.master, buffer, sizeof buffer);
    if (n <= 0) return false;
    s.output.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

// True once the check holds, false when the deadline passes first.
bool Eventually(const std::function<bool()>& check) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
  while (!check()) {
    if (std::chrono::steady_clock::now() > end) return false;
    usleep(5000);
  }
  return true;
}

char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close_paren = line.rfind(')');
  return close_paren == std::string::npos || close_paren + 2 >= line.size() ? '?'
                                                                            : line[close_paren + 2];
}

termios Modes(const Session& s) {
  termios modes{};
  tcgetattr(s.slave, &modes);
  return modes;
}

// The modes a full-screen program needs: keys one by one, unechoed, Ctrl-C
// and Ctrl-Z as signals, CR not turned into LF, output sent as it is.
bool InProgramModes(const termios& m) {
  return (m.c_lflag & (ICANON | ECHO)) == 0 && (m.c_lflag & ISIG) != 0 &&
         (m.c_iflag & (ICRNL | IXON)) == 0 && (m.c_oflag & OPOST) == 0 && m.c_cc[VMIN] == 1;
}

testing::AssertionResult SameModes(const termios& a, const termios& b) {
  if (a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
      std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0)
    return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << std::hex << "iflag " << a.c_iflag << " vs " << b.c_iflag << ", oflag " << a.c_oflag
         << " vs " << b.c_oflag << ", lflag " << a.c_lflag << " vs " << b.c_lflag;
}

// The shell's exit code: the program's, or 128 + the signal that ended it;
// -1 when it did not end in time.
int Finish(Session& s) {
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
  pid_t ended = 0;
  while (ended == 0 && std::chrono::steady_clock::now() < end) {
    // Keep reading, so that a program writing its last frame is never blocked.
    pollfd wanted = {s.master, POLLIN, 0};
    if (poll(&wanted, 1, 10) > 0) {
      char buffer[4096];
      ssize_t n = read(s.master, buffer, sizeof buffer);
      if (n > 0) s.output.append(buffer, static_cast<size_t>(n));
    }
    ended = waitpid(s.shell, &status, WNOHANG);
  }
  if (ended == 0) {
    kill(s.program, SIGKILL);
    waitpid(s.shell, &status, 0);
    status = -1;
  }
  if (read(s.report, &s.after, sizeof s.after) != sizeof s.after ||
      read(s.report, &s.left_for_the_shell, sizeof(int)) != sizeof(int))
    ADD_FAILURE() << "no report from the shell";
  close(s.report);
  close(s.master);
  close(s.slave);
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void SendKeys(const Session& s, const std::string& bytes) {
  ASSERT_EQ(write(s.master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Shows "ready", then for each key its code ("key:120") on a row of its own, until 'q' ends the
// program with exit code 3.
void EchoKeysUntilQ() {
  ConsoleSetUp();
  MoveTo(1, 1);
  WriteText("ready");
  for (int row = 2;; ++row) {
    int key = ReadKey();
    if (key == 'q') ConsoleExit(3);
    MoveTo(1, 2 + row % 20);
    WriteText("key:");
    WriteNumber(key);
  }
}

}  // namespace

TEST(TerminalTty, SetsTheProgramsModesAndGivesTheTerminalBackAtTheEnd) {
  Session s;
  Start(s, EchoKeysUntilQ);
  ASSERT_TRUE(ReadUntil(s, "ready")) << s.output;
  EXPECT_TRUE(InProgramModes(Modes(s)));
  SendKeys(s, "x\r\x1c");  // each key at once, Enter as 13, Ctrl-\\ a plain byte
  EXPECT_TRUE(ReadUntil(s, "key:120")) << s.output;
  EXPECT_TRUE(ReadUntil(s, "key:13")) << s.output;
  EXPECT_TRUE(ReadUntil(s, "key:28")) << s.output;
  SendKeys(s, "q");
  EXPECT_EQ(Finish(s), 3);
  EXPECT_TRUE(SameModes(s.after, s.before));
  // The last bytes reset the colours and show the cursor, whatever the last frame did.
  EXPECT_TRUE(s.output.ends_with("\x1b[0m\x1b[?25h")) << s.output.substr(s.output.size() - 40);
}

TEST(TerminalTty, AfterSuspensionAndFgTheModesAndTheScreenComeBack) {
  Session s;
  Start(s, EchoKeysUntilQ);
  ASSERT_TRUE(ReadUntil(s, "ready")) << s.output;
  const termios running = Modes(s);
  const size_t before_stop = s.output.size();
  kill(s.program, SIGTSTP);
  ASSERT_TRUE(Eventually([&] { return ProcessState(s.program) == 'T'; }));
  // The shell's prompt comes on a fresh line below the screen, not over it.
  EXPECT_TRUE(ReadUntil(s, "\x1b[25;1H\r\n", before_stop)) << s.output.substr(before_stop);
  EXPECT_TRUE(SameModes(Modes(s), s.before)) << "the shell gets its own modes while stopped";

  const size_t before_fg = s.output.size();
  kill(s.program, SIGCONT);  // fg
  EXPECT_TRUE(Eventually([&] { return SameModes(Modes(s), running); }))
      << "the program's modes are set again after fg";
  EXPECT_TRUE(ReadUntil(s, "\x1b[2J", before_fg)) << "a full repaint after fg";
  EXPECT_TRUE(ReadUntil(s, "ready", before_fg));
  SendKeys(s, "y");  // acted on without a line end
  EXPECT_TRUE(ReadUntil(s, "key:121", before_fg)) << s.output.substr(before_fg);
  SendKeys(s, "q");
  EXPECT_EQ(Finish(s), 3);
  EXPECT_TRUE(SameModes(s.after, s.before));
}

TEST(TerminalTty, ASmallerTerminalGetsTheNoticeAndGrowingBackRepaints) {
  Session s;
  Start(s, EchoKeysUntilQ);
  ASSERT_TRUE(ReadUntil(s, "ready")) << s.output;
  winsize small = {20, 60, 0, 0};
  ioctl(s.master, TIOCSWINSZ, &small);  // the kernel sends SIGWINCH
  size_t mark = s.output.size();
  SendKeys(s, "a");  // a frame after the resize
  EXPECT_TRUE(ReadUntil(s, "Needs a terminal of 80 x 25", mark)) << s.output.substr(mark);
  EXPECT_TRUE(ReadUntil(s, "key:97", mark));

  winsize whole = {25, 80, 0, 0};
  ioctl(s.master, TIOCSWINSZ, &whole);
  mark = s.output.size();
  SendKeys(s, "b");
  EXPECT_TRUE(ReadUntil(s, "key:98", mark));
  EXPECT_NE(s.output.find("\x1b[2J", mark), std::string::npos);
  EXPECT_EQ(s.output.find("Needs a terminal", mark), std::string::npos);
  SendKeys(s, "q");
  EXPECT_EQ(Finish(s), 3);
}

TEST(TerminalTty, FatalSignalsGiveTheTerminalBackAndEndByTheSignal) {
  // Every signal whose default ends the process but Ctrl-C's (Ctrl-Break);
  // SEGV, BUS, FPE and ILL sent by kill never come again as a real fault would.
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (!EndsProcessByDefault(signal_number) || signal_number == SIGINT) continue;
    Session s;
    Start(s, EchoKeysUntilQ);
    ASSERT_TRUE(ReadUntil(s, "ready")) << s.output;
    kill(s.program, signal_number);
    EXPECT_EQ(Finish(s), 128 + signal_number) << strsignal(signal_number);
    EXPECT_TRUE(SameModes(s.after, s.before)) << strsignal(signal_number);
    EXPECT_TRUE(s.output.ends_with("\x1b[0m\x1b[?25h")) << strsignal(signal_number);
  }
}

TEST(TerminalTty, CtrlCIsCtrlBreak) {
  Session s;
  Start(s, EchoKeysUntilQ);
  ASSERT_TRUE(ReadUntil(s, "ready")) << s.output;
  SendKeys(s,
           "\x03"
           "abc");  // the terminal turns the first into SIGINT
  EXPECT_EQ(Finish(s), 255);
  EXPECT_NE(s.output.find("^C"), std::string::npos);
  EXPECT_TRUE(SameModes(s.after, s.before));
  EXPECT_EQ(s.left_for_the_shell, 0) << "keys typed after Ctrl-C are not passed on";
}

TEST(TerminalTty, AKeyboardAtEndOfInputEndsWith255) {
  // Keys from /dev/null, the screen on the terminal: the first wait for a key
  // ends the program instead of spinning on a read that gives nothing.
  Session s;
  Start(s, [] {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    close(null);
    EchoKeysUntilQ();
  });
  EXPECT_EQ(Finish(s), 255);
  EXPECT_TRUE(SameModes(s.after, s.before));
}

TEST(TerminalTty, WithoutATerminalItSaysSoAndEndsWith1) {
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  std::fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setsid();  // no controlling terminal: /dev/tty cannot be opened either
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(err[0]);
    alarm(30);
    ConsoleSetUp();
    _exit(121);
  }
  close(err[1]);
  std::string message;
  char buffer[256];
  for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;)
    message.append(buffer, static_cast<size_t>(n));
  close(err[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(message.find("terminal"), std::string::npos) << message;
  EXPECT_EQ(message.back(), '\n');
  EXPECT_EQ(message.find('\n'), message.size() - 1) << "one line: " << message;
}
