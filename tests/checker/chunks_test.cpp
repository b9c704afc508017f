// SPDX-License-Identifier: MIT
// The fast path and the chunks on threads against the byte-at-a-time pass:
// the same report, to the last message, on files built to hit their edges.
#include "checker/chunks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "checker/byte_masks.h"
#include "checker/checks.h"
#include "tests/support/temp_dir.h"

namespace {

// Everything a report holds, as text, so that a difference shows where it is.
std::string Described(const CheckReport& r) {
  std::string text = std::to_string(r.bytes) + " bytes, " + std::to_string(r.lines) + " lines, " +
                     std::to_string(r.records) + " records, utf8 " + std::to_string(r.utf8) +
                     ", mark " + std::to_string(r.byte_order_mark) + ", counts";
  for (uint64_t n : r.count) text += " " + std::to_string(n);
  text += "\n";
  for (const Problem& p : r.kept)
    text += std::to_string(p.line) + " " + std::to_string(p.record) + " " +
            std::to_string(p.field) + " " + kProblemKindNames[p.kind] + ": " + p.message + "\n";
  return text;
}

const std::string kRecord = "Aist\xEBs\r\nKazlauskas\r\n20051000\r\nIF-05/1\r\nAisKaz1\r\n";

std::string Times(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

// Bytes drawn from those that change what the checks see, with a fixed seed.
std::string Scrambled(unsigned seed, size_t length) {
  const std::string alphabet =
      std::string("\r\n\x1A \t09aZ-/\x7F\x01\xC0\xEB\xC7\xD5\xC3\xA9", 20) + "\xC4\x84\xEF\xBB\xBF";
  std::mt19937 random(seed);
  std::string out;
  while (out.size() < length) {
    if (random() % 3 == 0) {
      out += kRecord.substr(0, random() % kRecord.size());
    } else {
      out += alphabet[random() % alphabet.size()];
    }
  }
  return out;
}

struct FileCase {
  std::string what;
  std::string bytes;
};

// Records whose lengths sweep across a window's 64 bytes, and each field's
// length up to its limit and past it, the other fields short.
std::string LengthSweep() {
  std::string out;
  auto record = [&out](const std::string& name1, const std::string& name2,
                       const std::string& number, const std::string& group,
                       const std::string& username) {
    out += name1 + "\r\n" + name2 + "\r\n" + number + "\r\n" + group + "\r\n" + username + "\r\n";
  };
  for (int n = 1; n <= 26; ++n) {
    record(std::string(n, 'a'), std::string(n < 22 ? 23 - n : 1, 'b'), "2005", "G1", "u");
    record("A", std::string(n, 'b'), "1", "G1", "u");
    record("A", "B", std::string(n, '1'), "G1", "u");
    record("A", "B", "1", "IF-" + std::string(n, '5'), "u");
    record("A", "B", "1", "G1", std::string(n, 'u'));
    record("Ona", "Jonaitis", std::string(n, '1'), "IF-" + std::string(n / 2, '5'),
           std::string(n, 'u'));
    // Its last line ended by a CR alone, which comes to the window's last byte for n = 5.
    out += "Aaaaaaaaaa\r\nBbbbbbbbbb\r\n" + std::string(15, '1') + "\r\nG" + std::string(14, '1') +
           "\r\n" + std::string(n, 'u') + "\r" + kRecord;
  }
  return out;
}

// One slip a record, in each of its places in turn, between clean records:
// each thing the look at a whole record must see, at each place.
std::vector<FileCase> SlipInEachPlace() {
  std::vector<FileCase> files;
  for (char slip : std::string("\r\n \t1a-\x01\x7F\xC0\xEB\x1A", 13)) {
    std::string bytes = Times(kRecord, 2);
    for (size_t at = 0; at < kRecord.size(); ++at) {
      std::string record = kRecord;
      record[at] = slip;
      bytes += record + kRecord;
    }
    files.push_back(
        {"byte " + std::to_string(static_cast<uint8_t>(slip)) + " in each place", bytes});
  }
  return files;
}

std::vector<FileCase> Files() {
  const std::string clean = Times(kRecord, 40);
  std::string lf = clean;
  for (size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.erase(at, 1);
  std::string cr = clean;
  for (size_t at; (at = cr.find("\r\n")) != std::string::npos;) cr.erase(at + 1, 1);
  std::vector<FileCase> files = {
      {"empty", ""},
      {"clean records", clean},
      {"no final line end", clean.substr(0, clean.size() - 2)},
      {"a CR with its LF in the next piece", clean.substr(0, clean.size() - 1)},
      {"LF ends", lf},
      {"lone CR ends", cr},
      {"CR LF, CR and LF mixed", Times(kRecord, 7) + cr.substr(0, 300) + lf.substr(0, 300) + clean},
      {"a blank line between records", Times(kRecord, 13) + "\r\n" + Times(kRecord, 30)},
      {"blanks at ends and inside", Times(" Ona\r\nJon aitis \r\n2005 1000\r\nIF\r\na b\r\n", 25)},
      {"tabs", Times("O\tna\r\n\tJonaitis\r\n1\r\nG1\r\nab\t\r\n", 25)},
      {"control bytes and 0x7F", Times("O\x01na\r\nJ\x7F\r\n1\r\nG1\r\nab\r\n", 25)},
      {"Windows-1257 shown otherwise", Times("\xC7riks\r\n\xD5ie\r\n1\r\nG1\r\nab\r\n", 25)},
      {"UTF-8", Times("\xC4\x84\xC5\xBEuolas\r\nJos\xC3\xA9\r\n1\r\nG1\r\nab\r\n", 25)},
      {"UTF-8 broken late", Times("\xC4\x84uolas\r\nB\r\n1\r\nG1\r\nab\r\n", 30) + "\xC0\r\n"},
      {"a UTF-8 sequence cut by a line end", Times("\xC4\r\n\x84\r\n1\r\nG1\r\nab\r\n", 5)},
      {"a byte-order mark", "\xEF\xBB\xBF" + clean},
      {"an early Ctrl-Z", Times(kRecord, 20) + "\x1A" + Times(kRecord, 20)},
      {"a Ctrl-Z after a CR", Times(kRecord, 20) + "Ona\r\x1A" + "rest"},
      {"a Ctrl-Z as the last byte", clean + "\x1A"},
      {"long fields",
       Times(std::string(30, 'a') + "\r\n" + std::string(70, 'b') + "\r\n" + std::string(300, '1') +
                 "\r\nG" + std::string(100, '1') + "\r\n" + std::string(64, 'u') + "\r\n",
             12)},
      {"names joined longer than the screen",
       Times("Aaaaaaaaaaaa\r\nBbbbbbbbbbbb\r\n1\r\nG1\r\nu\r\n", 25)},
      {"digits in names, letters in numbers", Times("A1\r\nB\r\nx1\r\nG\r\nu\r\n", 25)},
      {"a group without a digit, alone in its record",
       Times("Ona\r\nJonaitis\r\n1\r\nIF\r\nab\r\n", 25)},
      {"an extra line", Times(kRecord, 3) + "x\r\n" + Times(kRecord, 30)},
      {"one line, long", std::string(5000, 'x')},
      {"scrambled 1", Scrambled(1, 6000)},
      {"scrambled 2", Scrambled(2, 6000)},
      {"scrambled 3", Scrambled(3, 20000)},
      {"record lengths across a window", LengthSweep()},
  };
  for (FileCase& file : SlipInEachPlace()) files.push_back(std::move(file));
  return files;
}

// Runs `test` with each instruction set's window kernels this CPU has.
template <typename Test>
void WithEachKernel(Test test) {
  const WindowKernels* kernels[8];
  const int n = UsableWindowKernels(kernels, 8);
  for (int k = 0; k < n; ++k) {
    SCOPED_TRACE(kernels[k]->name);
    UseWindowKernelsForTests(kernels[k]);
    test();
  }
  UseWindowKernelsForTests(nullptr);
}

}  // namespace

TEST(CheckFastPath, AgreesWithTheByteAtATimePassInAnyPieces) {
  WithEachKernel([] {
    for (const FileCase& file : Files()) {
      const std::string expected = Described(CheckText(file.bytes, 1 << 20, true));
      for (size_t piece : {size_t{1}, size_t{7}, size_t{64}, size_t{100}, size_t{1} << 20})
        EXPECT_EQ(Described(CheckText(file.bytes, piece)), expected)
            << file.what << ", pieces of " << piece;
    }
  });
}

// Whole records are looked at over runs of up to 65 windows, eight windows
// to a vector: a slip after clean records, at every place of the run, of
// its vectors and of a window, must still be seen where the byte-at-a-time
// pass sees it, and the records before it taken whole.
TEST(CheckFastPath, SeesASlipAtAnyPlaceOfALongRunOfRecords) {
  // Each changes what one check sees: a digit in a name, a blank in a
  // username, a letter in a number, a group with no digit, a field one byte
  // too long, a lone LF, a lone CR, an empty line.
  const std::vector<std::string> slipped = {
      "Ona1\r\nJonaitis\r\n1\r\nG1\r\nu\r\n",
      "Ona\r\nJonaitis\r\n1\r\nG1\r\nu u\r\n",
      "Ona\r\nJonaitis\r\n1x\r\nG1\r\nu\r\n",
      "Ona\r\nJonaitis\r\n1\r\nG\r\nu\r\n",
      "Ona\r\nJonaitis\r\n" + std::string(25, '1') + "\r\nG1\r\nu\r\n",
      "Ona\r\nJonaitis\r\n1\nG1\r\nu\r\n",
      "Ona\r\nJonaitis\r\n1\r\nG1\ru\r\n",
      "Ona\r\n\r\n1\r\nG1\r\nu\r\n",
  };
  const std::string clean = Times(kRecord, 120);  // 96 windows of 64 bytes
  WithEachKernel([&] {
    for (const std::string& slip : slipped) {
      for (size_t shift = 0; shift < 64; shift += 3) {
        // Clean records before it whose first name parts, longer by `shift`
        // bytes in all, move it within a window.
        std::string first;
        for (size_t left = shift; left > 0; left -= std::min<size_t>(left, 12))
          first += std::string(1 + std::min<size_t>(left, 12), 'a') + kRecord.substr(6);
        for (size_t records = 0; records < 120; records += 7) {
          const std::string bytes =
              first + clean.substr(0, records * kRecord.size()) + slip + Times(kRecord, 3);
          EXPECT_EQ(Described(CheckText(bytes)), Described(CheckText(bytes, 1 << 20, true)))
              << "\"" << slip << "\" after " << records << " records, moved by " << shift;
        }
      }
    }
  });
}

TEST(CheckChunks, AgreeWithOnePassOnAnyThreads) {
  WithEachKernel([] {
    for (const FileCase& file : Files()) {
      const std::string expected = Described(CheckText(file.bytes, 1 << 20, true));
      for (uint64_t chunk : {1, 2, 3, 5, 64, 1000}) {
        // Chunks of a few bytes cost a check each: the large sweeps take
        // the chunk edges at every byte already, from the larger chunks.
        if (chunk < 64 && file.bytes.size() > 4096) continue;
        for (int threads : {1, 2, 7}) {
          // A chunk's start guessed as it comes, guessed always, and
          // guessed wrong always: a wrong guess is found and checked again.
          for (int guess : {0, 1, 2}) {
            for (bool byte_by_byte : {false, true}) {
              if (byte_by_byte && guess != 0) continue;  // the guess is the chunks', not the pass's
              CheckTuning tuning;
              tuning.chunk = chunk;
              tuning.threads = threads;
              tuning.byte_by_byte = byte_by_byte;
              tuning.guess = guess;
              EXPECT_EQ(Described(CheckTextInChunks(file.bytes, tuning)), expected)
                  << file.what << ", chunks of " << chunk << " on " << threads << " threads"
                  << ", guess " << guess << (byte_by_byte ? ", byte by byte" : "");
            }
          }
        }
      }
    }
  });
}

class CheckMapped : public TempDirTest {};

// A file is mapped where the page cache holds it in huge pages: its check
// must be the one of the file read into buffers, chunk edges and all.
TEST_F(CheckMapped, AsTheFileReadIntoBuffers) {
  for (const FileCase& file : Files()) {
    WriteFile("data.dat", file.bytes);
    for (uint64_t chunk : {64, 1000, 4 << 20}) {
      for (int threads : {1, 3}) {
        for (int guess : {0, 2}) {
          CheckTuning tuning;
          tuning.chunk = chunk;
          tuning.threads = threads;
          tuning.guess = guess;
          tuning.map = -1;
          Checker read, mapped;
          ASSERT_EQ(CheckFile("data.dat", read, tuning), 0);
          tuning.map = 1;
          ASSERT_EQ(CheckFile("data.dat", mapped, tuning), 0);
          EXPECT_EQ(Described(mapped.report), Described(read.report))
              << file.what << ", chunks of " << chunk << " on " << threads << " threads, guess "
              << guess;
        }
      }
    }
  }
}

// A file cut short after its size was taken: the mapping's pages past its
// new end are lost, and each chunk that meets one reads its bytes instead,
// as a check that never mapped it does.
TEST_F(CheckMapped, PagesTheFileLostAreReadInstead) {
  const std::string records = Times(kRecord, 4 * 4096 / kRecord.size() + 1).substr(0, 4 * 4096);
  WriteFile("data.dat", records);
  const int fd = open("data.dat", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ByteSource source;
  source.fd = fd;
  source.size = 3 * records.size();  // as if it had been three times as long
  for (int threads : {1, 4}) {
    CheckTuning tuning;
    tuning.chunk = 3000;
    tuning.threads = threads;
    tuning.guess = 2;  // chunks checked again after their pages are lost, too
    tuning.map = -1;
    Checker read, mapped;
    ASSERT_EQ(CheckInChunks(source, tuning, read), 0);
    tuning.map = 1;
    ASSERT_EQ(CheckInChunks(source, tuning, mapped), 0);
    FinishCheck(read);
    FinishCheck(mapped);
    EXPECT_EQ(mapped.report.lines, CheckText(records).lines);
    EXPECT_EQ(Described(mapped.report), Described(read.report)) << threads << " threads";
  }
  close(fd);
}

namespace {

// The file pages the process has mapped now, from /proc/self/status.
uint64_t MappedFileKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("RssFile:", 0) == 0) return std::stoull(line.substr(8));
  return 0;
}

uint64_t most_mapped_while_held_kib = 0;

// Holds the first chunk's check up for a while, as the system may put its
// thread off, and sees how much of the file the others map meanwhile.
void HoldTheFirstChunk(uint64_t chunk) {
  if (chunk != 0) return;
  const uint64_t before = MappedFileKib();
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const uint64_t now = MappedFileKib();
    if (now > before)
      most_mapped_while_held_kib = std::max(most_mapped_while_held_kib, now - before);
  }
}

}  // namespace

// Pages are given back behind the chunks checked, in file order, so a chunk
// held up keeps every later one's pages mapped: the others must not run far
// ahead of it, or the whole file comes to be held.
TEST_F(CheckMapped, AChunkHeldUpKeepsTheOthersNearIt) {
  WriteFile("data.dat", Times(kRecord, (96 << 20) / static_cast<int>(kRecord.size())));
  CheckTuning tuning;
  tuning.chunk = 1 << 20;
  tuning.threads = 4;
  tuning.map = 1;
  tuning.before_chunk = HoldTheFirstChunk;
  Checker checker;
  ASSERT_EQ(CheckFile("data.dat", checker, tuning), 0);
  EXPECT_EQ(ProblemTotal(checker.report), 0u);
  // Two rounds of the threads' chunks and a stretch given back at once: 32 MiB.
  EXPECT_LE(most_mapped_while_held_kib, 40u << 10);
}
