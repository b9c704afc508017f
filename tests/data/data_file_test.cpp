// SPDX-License-Identifier: MIT
#include "data/data_file.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "data/system_calls.h"
#include "tests/support/fault_plan.h"
#include "tests/support/temp_dir.h"

namespace {

using Fields = std::vector<std::string>;  // the five fields of one record

// One input and what must come of it: the exact bytes of the file, then the records in order, each
// with five strings. Fields the file has no line for are expected as empty strings, not left out.
struct ReadCase {
  const char* what;
  std::string file;
  std::vector<Fields> records;
};

// Copies the bytes out, so the result stays good when the Text is overwritten by the next read.
// NUL bytes survive, because the view carries its length.
std::string S(const Text& text) { return std::string(View(text)); }

class DataFileTest : public TempDirTest {
 protected:
  // The system calls and the read-ahead size are set for the whole process, so without this a
  // planted fault or a 7-byte read-ahead would leak into the next test.
  void TearDown() override {
    SetSystemCallsForTests(SystemCallsOfTheSystem());
    SetReadAheadSize(kDefaultReadAhead);
    TempDirTest::TearDown();
  }

  // Reads from the present position to the end of the data; the file must be open. A read fault
  // also ends the loop, so a short list alone does not tell a fault from the end, and callers that
  // care check ReadFailure as well.
  static std::vector<Fields> ReadAll() {
    std::vector<Fields> records;
    StudentRecord record;
    while (!AtEndOfData()) {
      ReadRecord(record);
      records.push_back({S(record.name1), S(record.name2), S(record.lsp_number), S(record.group),
                         S(record.username)});
    }
    return records;
  }
};

// Exactly as long as a field can be, so nothing is cut.
const std::string k255(255, 'x');
// The letters change at the cut: a field that kept any byte past the 255th would show a z.
const std::string k300 = std::string(255, 'y') + std::string(45, 'z');

// A CR that is the last byte of a 128-byte block, its LF the first of the next.
const std::string kCrAt127 = std::string(127, 'a') + "\r\nB\r\n1\r\nG\r\nu\r\n";
// The same at the edge of the real read-ahead.
const std::string kCrAtBlockEdge =
    std::string(kDefaultReadAhead - 1, 'a') + "\r\nB\r\n1\r\nG\r\nu\r\n";

}  // namespace

// Every row runs at every read-ahead size, since block edges must not change the result. Lines are
// counted off in fives whatever they hold: with 7 lines the second record gets C and D and three
// empty fields. A line ends at CR, with an LF straight after it swallowed; an LF elsewhere is
// data. So the LF-only row is one line, cut to 100 + 1 + 154 = 255 bytes.
TEST_F(DataFileTest, GroupsEveryFiveLinesIntoARecord) {
  // clang-format off
  const ReadCase cases[] = {
      {"empty file", "", {}},
      {"Ctrl-Z first", "\x1A" "A\r\nB\r\n1\r\nG\r\nu\r\n", {}},
      {"one record", "A\r\nB\r\n1\r\nG\r\nu\r\n", {{"A", "B", "1", "G", "u"}}},
      {"no final line end", "A\r\nB\r\n1\r\nG\r\nu", {{"A", "B", "1", "G", "u"}}},
      {"an empty last line is one more record", "A\r\nB\r\n1\r\nG\r\nu\r\n\r\n",
       {{"A", "B", "1", "G", "u"}, {"", "", "", "", ""}}},
      {"5n + 2 lines", "A\r\nB\r\n1\r\nG\r\nu\r\nC\r\nD\r\n",
       {{"A", "B", "1", "G", "u"}, {"C", "D", "", "", ""}}},
      {"an empty line shifts every later field", "A\r\n\r\nB\r\n1\r\nG\r\nu\r\nC\r\nD\r\n2\r\nH\r\n",
       {{"A", "", "B", "1", "G"}, {"u", "C", "D", "2", "H"}}},
      {"a 300-byte line keeps 255", k300 + "\r\nB\r\n1\r\nG\r\nu\r\n",
       {{k300.substr(0, 255), "B", "1", "G", "u"}}},
      {"a 255-byte line is whole and ends there", k255 + "\r\nB\r\n1\r\nG\r\nu\r\n",
       {{k255, "B", "1", "G", "u"}}},
      {"a lone CR ends a line", "A\rB\r1\rG\ru\r", {{"A", "B", "1", "G", "u"}}},
      {"CR and CR LF mixed", "A\rB\r\n1\rG\r\nu", {{"A", "B", "1", "G", "u"}}},
      {"LF alone is a byte", "A\nB\n1\nG\nu\n", {{"A\nB\n1\nG\nu\n", "", "", "", ""}}},
      {"LF only, longer than a field", std::string(100, 'a') + "\n" + std::string(200, 'b') + "\n",
       {{(std::string(100, 'a') + "\n" + std::string(200, 'b')).substr(0, 255), "", "", "", ""}}},
      {"CR CR is an empty line", "A\r\rB\r1\rG\r", {{"A", "", "B", "1", "G"}}},
      // "\x1A" "2" is split on purpose: "\x1A2" would be one hex escape.
      {"Ctrl-Z in line 3", "A\r\nB\r\n1\x1A" "2\r\nG\r\nu\r\nA\r\nB\r\n", {{"A", "B", "1", "", ""}}},
      {"Ctrl-Z right after a line end", "A\r\nB\r\n\x1A" "1\r\n", {{"A", "B", "", "", ""}}},
      {"Ctrl-Z between records", "A\r\nB\r\n1\r\nG\r\nu\r\n\x1A" "C\r\n", {{"A", "B", "1", "G", "u"}}},
      {"blanks, tabs, NUL and high bytes stay",
       std::string(" a \r\n\tb\t\r\n\0x\r\n\xE0\xFF\x80\r\n\xC0 \r\n", 23),
       {{" a ", "\tb\t", std::string("\0x", 2), "\xE0\xFF\x80", "\xC0 "}}},
      {"CR LF across a 128-byte block edge", kCrAt127, {{std::string(127, 'a'), "B", "1", "G", "u"}}},
      {"CR LF across the real block edge", kCrAtBlockEdge, {{std::string(255, 'a'), "B", "1", "G", "u"}}},
  };
  // clang-format on
  for (int read_ahead : {128, 1, 7, kDefaultReadAhead}) {
    // A size of 1 parts every CR from its LF. At 128, kCrAt127 has its CR at offset 127 and its LF
    // at 128, in the next block.
    SetReadAheadSize(read_ahead);
    for (const ReadCase& c : cases) {
      WriteFile("ZORVEK~1.dat", c.file);
      ASSERT_EQ(OpenDataFile(), 0);
      EXPECT_EQ(ReadAll(), c.records) << c.what << ", read-ahead " << read_ahead;
    }
  }
}

// The 40 records take 10 * 39 + 30 * 42 = 1650 bytes, so a 128-byte read-ahead needs at least 13
// reads, and faults planted after the first few calls still fall inside the data.
TEST_F(DataFileTest, AnInterruptedOrShortReadIsReadOnAndNotReported) {
  std::string file;
  std::vector<Fields> records;
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    file += "Name" + n + "\r\nSurname\r\n2005" + n + "\r\nIF-05/1\r\nuser" + n + "\r\n";
    records.push_back({"Name" + n, "Surname", "2005" + n, "IF-05/1", "user" + n});
  }
  const struct {
    const char* what;
    // Changes a table of calls that is not yet installed. The lambdas capture nothing, which lets
    // them convert to this plain pointer.
    void (*plant)(SearchSystemCalls&);
  } cases[] = {
      {"the first reads interrupted",
       [](SearchSystemCalls& c) {
         PlantFault(c, Call::kPread, {1, 3, EINTR});
       }},
      {"reads interrupted further on",
       [](SearchSystemCalls& c) {
         PlantFault(c, Call::kPread, {4, 5, EINTR});
       }},
      {"every read short", [](SearchSystemCalls& c) { PlantShortReads(c, 5); }},
      {"short and interrupted",
       [](SearchSystemCalls& c) {
         PlantShortReads(c, 3);
         PlantFault(c, Call::kPread, {2, 4, EINTR});
       }},
  };
  WriteFile("ZORVEK~1.dat", file);
  for (int read_ahead : {128, 7, kDefaultReadAhead}) {
    SetReadAheadSize(read_ahead);
    for (const auto& c : cases) {
      // A fresh copy for each case, so faults planted by the case before do not add up.
      SearchSystemCalls calls = SystemCallsOfTheSystem();
      c.plant(calls);
      // Installed before the opening, so that the reads of this pass go through the planted calls
      // from the start.
      SetSystemCallsForTests(calls);
      ASSERT_EQ(OpenDataFile(), 0);
      EXPECT_EQ(ReadAll(), records) << c.what << ", read-ahead " << read_ahead;
      // Matching records are not enough: an interruption that was retried must leave no error
      // behind either.
      EXPECT_EQ(ReadFailure().error, 0) << c.what << ", read-ahead " << read_ahead;
    }
  }
}

// The same rule fills the missing fields of a last record that is cut short.
TEST_F(DataFileTest, ReadsPastTheEndGiveEmptyLines) {
  WriteFile("ZORVEK~1.dat", "A\r\n");
  ASSERT_EQ(OpenDataFile(), 0);
  EXPECT_EQ(S(ReadDataLine()), "A");
  EXPECT_EQ(S(ReadDataLine()), "");
  EXPECT_EQ(S(ReadDataLine()), "");
  EXPECT_TRUE(AtEndOfData());
}

// The first ReadAll leaves the reader at the end, so the rewind must undo that state too. Both
// contents are 15 bytes long, so only the bytes themselves can show that the old file was read.
TEST_F(DataFileTest, RewindStartsAgainFromTheFirstLineOfTheFileAsItIsNow) {
  WriteFile("ZORVEK~1.dat", "A\r\nB\r\n1\r\nG\r\nu\r\n");
  ASSERT_EQ(OpenDataFile(), 0);
  ReadAll();
  WriteFile("ZORVEK~1.dat", "C\r\nD\r\n2\r\nH\r\nv\r\n");  // replaced between two searches
  ASSERT_EQ(RewindDataFile(), 0);
  EXPECT_EQ(ReadAll(), (std::vector<Fields>{{"C", "D", "2", "H", "v"}}));
}

TEST_F(DataFileTest, FindsTheFileByAliasLongNameOrEitherInAnyCase) {
  struct NameCase {
    std::vector<std::string> present;
    std::string opened;                 // whose contents are read
    std::vector<std::string> dangling;  // links that lead nowhere: no file
  };
  const NameCase cases[] = {
      {{"ZORVEK~1.dat", "ZORVEK_2006.dat"}, "ZORVEK~1.dat", {}},
      {{"ZORVEK_2006.dat"}, "ZORVEK_2006.dat", {}},
      {{"zorvek_2006.DAT"}, "zorvek_2006.DAT", {}},
      {{"Zorvek~1.Dat", "zorvek_2006.dat"}, "Zorvek~1.Dat", {}},
      {{"ZORVEK_2006.dat"}, "ZORVEK_2006.dat", {"ZORVEK~1.dat"}},
      {{"zorvek_2006.dat"}, "zorvek_2006.dat", {"ZORVEK~1.dat", "ZORVEK_2006.dat", "zorvek~1.DAT"}},
  };
  for (const NameCase& c : cases) {
    // Each file holds its own name, so the first line read tells which one was opened.
    for (const std::string& name : c.present) WriteFile(name, name + "\r\n");
    for (const std::string& name : c.dangling) symlink("nowhere", name.c_str());
    // Keeps one row's lookup from bearing on the next; the unlinks below empty the folder for the
    // same reason.
    ResetDataFile();
    ASSERT_EQ(OpenDataFile(), 0) << c.opened;
    EXPECT_EQ(S(ReadDataLine()), c.opened);
    for (const std::string& name : c.present) unlink(name.c_str());
    for (const std::string& name : c.dangling) unlink(name.c_str());
  }
  // A link to itself leads to no file either.
  symlink("ZORVEK~1.dat", "ZORVEK~1.dat");
  WriteFile("ZORVEK_2006.dat", "long\r\n");
  ResetDataFile();
  ASSERT_EQ(OpenDataFile(), 0);
  EXPECT_EQ(S(ReadDataLine()), "long");
  unlink("ZORVEK~1.dat");
  unlink("ZORVEK_2006.dat");
  ResetDataFile();
  // With both names gone the answer is 2, file not found.
  EXPECT_EQ(OpenDataFile(), 2);
}

TEST_F(DataFileTest, AnythingButARegularFileIsAccessDenied) {
  mkdir("ZORVEK~1.dat", 0755);
  EXPECT_EQ(OpenDataFile(), 5);
  rmdir("ZORVEK~1.dat");
  mkfifo("ZORVEK~1.dat", 0644);  // opening it must not wait for a writer
  ResetDataFile();
  EXPECT_EQ(OpenDataFile(), 5);
  unlink("ZORVEK~1.dat");
  // The link's target counts, and it is a device.
  symlink("/dev/null", "ZORVEK~1.dat");
  ResetDataFile();
  EXPECT_EQ(OpenDataFile(), 5);
  unlink("ZORVEK~1.dat");
  // Opening a socket fails with ENXIO ("drive not ready") before its type is seen.
  const int socket_fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "ZORVEK~1.dat");
  // Binding alone creates the socket's name in the folder; closing the descriptor does not remove
  // it, hence the unlink below.
  ASSERT_EQ(bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ResetDataFile();
  EXPECT_EQ(OpenDataFile(), 5) << "a socket";
  close(socket_fd);
  unlink("ZORVEK~1.dat");
  // A link that leads nowhere counts as a missing file, so 2 and not 5.
  symlink("nowhere", "ZORVEK~1.dat");
  ResetDataFile();
  EXPECT_EQ(OpenDataFile(), 2);
}

// Several errno values share a number. ENXIO gives 152 here, yet a socket must open with 5, so
// that answer cannot come from this mapping alone.
TEST(DataFileErrors, MapThisPlatformsCodes) {
  const std::pair<int, int> cases[] = {
      {ENOENT, 2},   {ENOTDIR, 3},     {ENAMETOOLONG, 3}, {ELOOP, 3},    {EMFILE, 4},
      {ENFILE, 4},   {EACCES, 5},      {EPERM, 5},        {EISDIR, 5},   {ENXIO, 152},
      {ENODEV, 152}, {ENOMEDIUM, 152}, {EIO, 161},        {EINVAL, 100}, {EOVERFLOW, 100},
  };
  for (auto [errno_value, code] : cases)
    EXPECT_EQ(DataFileErrorCode(errno_value), code) << errno_value;
}

// An unlinked file can still be read through an open descriptor on POSIX, so the 2 shows that
// rewinding looks the name up again.
TEST_F(DataFileTest, AFileRemovedAfterStartUpFailsTheNextRewindWith002) {
  WriteFile("ZORVEK~1.dat", "A\r\n");
  ASSERT_EQ(OpenDataFile(), 0);
  unlink("ZORVEK~1.dat");
  EXPECT_EQ(RewindDataFile(), 2);
}

TEST_F(DataFileTest, AReadFaultEndsTheDataWithTheDeviceFaultNumberAndItsPlace) {
  // The kernel refuses to read /proc/self/mem at offset 0 with EIO.
  symlink("/proc/self/mem", "ZORVEK~1.dat");
  ASSERT_EQ(OpenDataFile(), 0);
  // Opening reports no fault; it appears once AtEndOfData needs a byte.
  EXPECT_EQ(ReadFailure().error, 0);
  EXPECT_TRUE(AtEndOfData());
  EXPECT_EQ(ReadFailure().error, 161);
  EXPECT_EQ(ReadFailure().place, kPlaceReadBeforeRecord);
  // Inside a record, the same fault has the record's place.
  ASSERT_EQ(RewindDataFile(), 0);
  StudentRecord record;
  // Called without AtEndOfData first, so that the failing read happens inside the record and gets
  // the other place.
  ReadRecord(record);
  EXPECT_EQ(ReadFailure().error, 161);
  EXPECT_EQ(ReadFailure().place, kPlaceReadRecord);
}
