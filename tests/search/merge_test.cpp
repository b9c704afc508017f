// SPDX-License-Identifier: MIT
#include "search/merge.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "search/chunk_scan.h"
#include "search/kernels/scan_kernel.h"
#include "search/search.h"
#include "search/tuning.h"
#include "tests/support/plain_scan.h"
#include "tests/support/temp_dir.h"

namespace {

// The merge fed as a search on one thread feeds it: each round's chunks read
// from the open data file and scanned, in rounds of `chunks` chunks of
// `chunk` bytes, the query's filter `pick` (counted round) looked for.
struct Player {
  FilterChoice filters;  // the scanner's filter points into it: never copied
  ChunkScanner scanner;
  std::vector<uint8_t> buffer;
  std::vector<ChunkSlot> slots;
  std::vector<Candidate> candidates;
  RoundReads reads;
  uint64_t offset = 0;
};

std::unique_ptr<Player> NewPlayer(const Query& query, size_t chunk, int chunks, int pick) {
  auto p = std::make_unique<Player>();
  ChooseFilters(query, p->filters);
  ScanFilter filter = NoFilter();
  if (p->filters.option_count > 0)
    filter = p->filters.options[pick % p->filters.option_count].filter;
  p->scanner = {ChosenScanKernel(), filter, p->filters.plan, query, false};
  const size_t room = chunk / 2 + 2 + kTextCapacity;
  p->buffer.resize(chunk * static_cast<size_t>(chunks));
  p->slots.resize(static_cast<size_t>(chunks));
  p->candidates.resize(room * static_cast<size_t>(chunks));
  for (int k = 0; k < chunks; ++k) p->slots[k].candidates = &p->candidates[room * k];
  p->reads = {};
  p->reads.fd = DataFileDescriptor();
  p->reads.chunks = chunks;
  p->reads.chunk = chunk;
  p->reads.buffer = p->buffer.data();
  p->reads.slots = p->slots.data();
  p->reads.round_bytes = p->reads.buffer;
  return p;
}

void StartMerge(Merge& merge, const Player& p) {
  merge.query = p.scanner.query;
  merge.plan = p.filters.plan;
}

// The next round read, scanned and gathered.
void ReadRound(Player& p, uint64_t lines, RoundData& round) {
  AskForRound(p.reads, p.offset);
  for (int k = 0; k < p.reads.chunks; ++k) {
    ChunkSlot& slot = p.slots[k];
    uint8_t* bytes = ChunkBuffer(p.reads, k);
    ReadChunk(p.reads.fd, bytes, slot.read);
    ScanChunk(p.scanner, bytes, slot.read.got, slot.candidates, slot.scan);
  }
  GatherRound(p.reads, p.scanner.filter, lines, round);
}

Found FoundOf(Merge& merge) {
  Found found;
  for (const ResultNode* node = merge.list.first; node != nullptr; node = node->next)
    found.records.push_back(Describe(node->record));
  ReleaseResults(merge.list);
  if (merge.error != 0) return Failure(merge.error, merge.place);
  return found;
}

Found Play(const char* query, SearchKind kind, size_t chunk, int chunks, int pick) {
  auto p = NewPlayer({NormaliseQuery(MakeText(query)), kind}, chunk, chunks, pick);
  Merge merge;
  StartMerge(merge, *p);
  RoundData round;
  for (;;) {
    ReadRound(*p, merge.lines, round);
    if (MatchRound(merge, p->reads, round)) break;
    CarryOver(merge, round);
    p->offset += round.limit;
  }
  return FoundOf(merge);
}

int OptionCount(const char* query, SearchKind kind) {
  FilterChoice choice;
  ChooseFilters({NormaliseQuery(MakeText(query)), kind}, choice);
  return choice.option_count > 0 ? choice.option_count : 1;
}

class MergeTest : public TempDirTest {
 protected:
  void TearDown() override {
    PlantReadFault(-1, 0);
    SetSearchTuningForTests(SearchTuning{});
    TempDirTest::TearDown();
  }

  void UseFile(const std::string& bytes) {
    WriteFile("ZORVEK~1.dat", bytes);
    ASSERT_EQ(OpenDataFile(), 0);
  }

  // The search's reads meet the faults PlantReadFault plants.
  static void ReadThroughPlantedFaults() {
    SearchTuning tuning;
    tuning.calls.pread = ReadWithPlantedFault;
    SetSearchTuningForTests(tuning);
  }
};

struct Query1 {
  const char* text;
  SearchKind kind;
};

// Every filter the query allows, as a name for a failure.
std::string Setting(const Query1& q, size_t chunk, int chunks, int pick) {
  return std::string("query '") + q.text + "' kind " + std::to_string(static_cast<int>(q.kind)) +
         ", chunk " + std::to_string(chunk) + " x " + std::to_string(chunks) + ", filter " +
         std::to_string(pick);
}

const size_t kChunks[] = {1, 2, 3, 5, 8, 13, 64, 4096};

}  // namespace

TEST_F(MergeTest, MatchesInFileOrderAcrossChunkAndRoundEdges) {
  const std::string rest = "\r\n1\r\nG\r\nu\r\n";
  const std::string other = "Other\r\nPerson\r\n2\r\nH\r\nv\r\n";
  const struct {
    const char* what;
    std::string file;
  } cases[] = {
      {"CR LF",
       other + "Tomas\r\nNas" + rest + other + "Tomas\r\nNo" + rest + "Tomas\r\nNe" + rest},
      {"lone CRs",
       "Other\rP\r2\rH\rv\rTomas\rNas\r1\rG\ru\rTomas\rNo\r1\rG\ru\rOther\rP\r2\rH\rv\r"},
      {"mixed, an LF at a record's start",
       "Tomas\rN\r\n1\rG\r\nu\r\n\nTomas\r\nNa\r1\r\nG\ru\r" + other + "\nTomas\rNu" + rest},
      {"a blank line between records", other + "\r\n" + "Tomas\r\nNas" + rest + "\r\n" + other},
      {"lines past 255 bytes", std::string(300, 'a') + "tomas\r\n" + std::string(250, 'b') +
                                   "tomas\r\n1\r\nG\r\nu\r\n" + "Tomas\r\nN" + rest},
      {"the data ends inside a record", other + "Tomas\r\nNas" + rest + "Tomas\r\nN"},
      {"the data ends on a name line", other + "Tomas"},
      {"a Ctrl-Z ends the data", "Tomas\r\nNas" + rest + "Tomas\r\nN\r\n1\x1A" + rest + other},
      {"an empty file", ""},
  };
  const Query1 queries[] = {{"tomas", SearchKind::ByName},  {"s n", SearchKind::ByName},
                            {"as ", SearchKind::ByName},    {" ", SearchKind::ByName},
                            {"1", SearchKind::ByLspNumber}, {"u", SearchKind::ByUsername},
                            {"", SearchKind::ByName}};
  int matches = 0;
  for (const auto& c : cases) {
    UseFile(c.file);
    for (const Query1& q : queries) {
      const Found expected = PlainScan(q.text, q.kind);
      matches += static_cast<int>(expected.records.size());
      for (size_t chunk : kChunks) {
        for (int chunks : {1, 2, 3}) {
          for (int pick = 0; pick < OptionCount(q.text, q.kind); ++pick) {
            ASSERT_EQ(Play(q.text, q.kind, chunk, chunks, pick), expected)
                << c.what << ", " << Setting(q, chunk, chunks, pick);
          }
        }
      }
    }
  }
  EXPECT_GT(matches, 30) << "the cases hold matches";
  EXPECT_EQ(LiveResultNodes(), 0);
}

TEST_F(MergeTest, HoldsThe22ndMatchAndStopsWhereTheReaderStops) {
  // After the 22nd match the reader still looks for the LF after its last
  // CR and at the next record's first byte: a fault there is met, one
  // further on is not. The 23rd match, in the same round, is not held.
  struct Layout {
    const char* what;
    const char* end;       // of each record
    const char* last_end;  // of the 22nd
    size_t records;
  } const layouts[] = {
      {"CR LF", "\r\n", "\r\n", 30},      {"the 22nd ends in a lone CR", "\r\n", "\r", 30},
      {"lone CRs", "\r", "\r", 30},       {"the data ends with the 22nd", "\r\n", "", 22},
      {"exactly 21", "\r\n", "\r\n", 21},
  };
  ReadThroughPlantedFaults();
  for (const Layout& l : layouts) {
    std::string file;
    size_t stop = 0;
    for (size_t i = 0; i < l.records; ++i) {
      const std::string end = i == 21 ? l.last_end : l.end;
      file += "Tomas\r\nN" + std::to_string(i) + "\r\n1\r\nG\r\nu" + end;
      if (i == 21) stop = file.size() - end.size();  // just after the 22nd record's last byte
    }
    UseFile(file);
    std::vector<long long> faults = {-1};
    for (size_t at = stop; at < stop + 4 && at <= file.size(); ++at)
      faults.push_back(static_cast<long long>(at));
    for (long long fault : faults) {
      PlantReadFault(fault, EIO);
      const Found expected = PlainScan("tomas", SearchKind::ByName);
      if (fault < 0) {
        ASSERT_EQ(expected.records.size(), std::min<size_t>(l.records, 22)) << l.what;
        if (l.records >= 22) {
          ASSERT_EQ(expected.records[21], "Tomas|N21|1|G|u");
        }
      }
      for (size_t chunk : kChunks) {
        for (int chunks : {1, 2}) {
          ASSERT_EQ(Play("tomas", SearchKind::ByName, chunk, chunks, 0), expected)
              << l.what << ", fault at " << fault << " (the 22nd ends at " << stop << "), chunk "
              << chunk << " x " << chunks;
        }
      }
    }
  }
}

TEST_F(MergeTest, MeetsAFailureWhereThe128ByteReaderWould) {
  // A fault at every byte: inside a record, at its first byte after a CR LF
  // or a lone CR, at an LF that may follow a CR, past the end.
  const std::string file =
      "Tomas\r\nN\r\n1\r\nG\r\nu\rOna\rM\r2\rH\rv\r\n\nTomas\rN\r1\r\nG\r\nu\r\n" +
      std::string(130, 'x') + "\r\nTomas\r\nN\r\n1\r\nG\r\nu\r\n";
  UseFile(file);
  ReadThroughPlantedFaults();
  for (size_t fault = 0; fault <= file.size(); ++fault) {
    for (const Query1& q : {Query1{"tomas", SearchKind::ByName}, Query1{"zzz", SearchKind::ByName},
                            Query1{" ", SearchKind::ByName}}) {
      PlantReadFault(static_cast<long long>(fault), EIO);
      const Found expected = PlainScan(q.text, q.kind);
      for (size_t chunk : {size_t{1}, size_t{3}, size_t{7}, size_t{64}, size_t{4096}}) {
        for (int chunks : {1, 2}) {
          ASSERT_EQ(Play(q.text, q.kind, chunk, chunks, 0), expected)
              << "fault at " << fault << ", " << Setting(q, chunk, chunks, 0);
        }
      }
    }
  }
}

namespace {

// What a merge carries from round to round, and what a round may change.
struct MergeState {
  uint64_t lines;
  bool record_open;
  std::string record;  // the reader's fields
  int field;
  bool lf_may_follow;
  uint64_t index;
  bool skip_lf;
  uint8_t before[2];
  std::vector<std::string> list;
  int count;
  int error;
  ErrorPlace place;  // only where there is an error
  int live_nodes;
};

MergeState StateOf(const Merge& m) {
  MergeState s = {m.lines,
                  m.record_open,
                  Describe(m.reader.record),
                  m.reader.field,
                  m.reader.lf_may_follow,
                  m.reader.index,
                  m.skip_lf,
                  {m.before[0], m.before[1]},
                  {},
                  m.list.count,
                  m.error,
                  m.error != 0 ? m.place : ErrorPlace{0, 0},
                  LiveResultNodes()};
  const ResultNode* previous = nullptr;
  for (const ResultNode* node = m.list.first; node != nullptr; node = node->next) {
    EXPECT_EQ(node->prev, previous);
    s.list.push_back(Describe(node->record));
    previous = node;
  }
  EXPECT_EQ(m.list.last, previous);
  return s;
}

// Field by field, so that a failure names what was left behind.
void ExpectSame(const MergeState& got, const MergeState& want, const std::string& where) {
  EXPECT_EQ(got.lines, want.lines) << where << ": the line count";
  EXPECT_EQ(got.record_open, want.record_open) << where << ": a record open";
  EXPECT_EQ(got.record, want.record) << where << ": the reader's record";
  EXPECT_EQ(got.field, want.field) << where << ": the reader's field";
  EXPECT_EQ(got.lf_may_follow, want.lf_may_follow) << where << ": the reader's LF to skip";
  EXPECT_EQ(got.index, want.index) << where << ": the reader's record index";
  EXPECT_EQ(got.skip_lf, want.skip_lf) << where << ": the LF skip";
  EXPECT_EQ(got.before[0], want.before[0]) << where << ": the last byte before";
  EXPECT_EQ(got.before[1], want.before[1]) << where << ": the byte before that";
  EXPECT_EQ(got.list, want.list) << where << ": the matches";
  EXPECT_EQ(got.count, want.count) << where << ": the count";
  EXPECT_EQ(got.error, want.error) << where << ": the error";
  EXPECT_TRUE(got.place == want.place) << where << ": the error's place";
  EXPECT_EQ(got.live_nodes, want.live_nodes) << where << ": nodes held";
}

}  // namespace

TEST_F(MergeTest, ARoundUndoneLeavesNoTraceAndPlaysAgainAsOnce) {
  // A mapped round that loses a page is undone and read again. Every round
  // here is played, undone and played again beside a merge that plays it
  // once: the undone one must be as before the round, the replayed one as
  // the other. Rounds of every size put a CR LF, a lone CR and a record's
  // middle at their edges, and one meets a fault after a match.
  std::string file;
  for (int i = 0; i < 12; ++i)
    file += i % 3 == 1 ? "Tomas\rN" + std::to_string(i) + "\r\n1\rG\r\nu\r"
                       : "Ona\r\nM\r\n2\r\nH\r\nTomas\r\n";
  const long long fault = static_cast<long long>(file.size()) - 20;
  file += "Tomas\r\nN\r\n1\r\nG\r\nu\r\n";
  UseFile(file);
  ReadThroughPlantedFaults();
  PlantReadFault(fault, EIO);
  int undone_matches = 0, undone_errors = 0, after_a_cr = 0, all_three = 0;
  for (const Query1& q : {Query1{"tomas", SearchKind::ByName}, Query1{" ", SearchKind::ByName},
                          Query1{"tomas", SearchKind::ByUsername}}) {
    const Found expected = PlainScan(q.text, q.kind);
    ASSERT_EQ(expected.error, 161) << q.text;
    for (size_t chunk = 1; chunk <= 40; ++chunk) {
      for (int chunks : {1, 2}) {
        const std::string setting = Setting(q, chunk, chunks, 0);
        const Query query = {NormaliseQuery(MakeText(q.text)), q.kind};
        auto p = NewPlayer(query, chunk, chunks, 0);
        Merge once, undone;
        StartMerge(once, *p);
        StartMerge(undone, *p);
        RoundData round;
        for (int number = 0;; ++number) {
          const std::string where = setting + ", round " + std::to_string(number);
          ReadRound(*p, once.lines, round);
          const MergeState before = StateOf(undone);
          const RoundStart start = Remember(undone);
          MatchRound(undone, p->reads, round);
          const bool matched = undone.list.count > before.count;
          const bool failed = undone.error != 0;
          const bool cr_before = before.skip_lf || (before.record_open && before.lf_may_follow);
          undone_matches += matched;
          undone_errors += failed;
          after_a_cr += cr_before;
          all_three += matched && failed && cr_before;
          GoBackTo(undone, start);
          ExpectSame(StateOf(undone), before, where + ", undone");
          const bool over = MatchRound(undone, p->reads, round);
          ASSERT_EQ(over, MatchRound(once, p->reads, round)) << where;
          MergeState replayed = StateOf(undone), played = StateOf(once);
          replayed.live_nodes = played.live_nodes = 0;  // both merges hold nodes
          ExpectSame(replayed, played, where + ", played again");
          if (testing::Test::HasFailure()) return;
          if (over) break;
          CarryOver(once, round);
          CarryOver(undone, round);
          p->offset += round.limit;
        }
        EXPECT_EQ(FoundOf(once), expected) << setting;
        EXPECT_EQ(FoundOf(undone), expected) << setting;
      }
    }
  }
  EXPECT_GT(undone_matches, 0);
  EXPECT_GT(undone_errors, 0);
  EXPECT_GT(after_a_cr, 0);
  EXPECT_GT(all_three, 0) << "a round with a match, an error and a CR LF at its start";
  EXPECT_EQ(LiveResultNodes(), 0);
}

TEST_F(MergeTest, ACandidateThatACrBeginsIsFoundAcrossAChunkEdgeUnderEveryFilter) {
  // A name query's blank is looked for as the CR of the joint, or the LF
  // after it; a candidate may then begin on that CR, in the last bytes of a
  // chunk, with the rest of its pair in the next. The CR is put at each
  // byte around a chunk edge, and every filter the query allows is forced.
  const struct {
    const char* what;
    std::string record;  // its joint is its first CR
  } bodies[] = {
      {"a lone CR", "Jonas\rKazys\r1\rG\ru\r"},
      {"CR LF", "Jonas\r\nKazys\r\n1\r\nG\r\nu\r\n"},
      {"a stored LF after the joint", "Jonas\r\n\nKazys\r\n1\r\nG\r\nu\r\n"},
  };
  const char* const queries[] = {"jonas kaz", "s k", "as kaz", " kaz", "jonas ", "s \nk"};
  const std::string rest = "\r\nP\r\n2\r\nH\r\nv\r\n";
  int begun_by_a_cr = 0;  // filters whose first byte may be the joint's CR
  for (const char* query : queries) {
    FilterChoice choice;
    ChooseFilters({NormaliseQuery(MakeText(query)), SearchKind::ByName}, choice);
    for (int k = 0; k < choice.option_count; ++k)
      begun_by_a_cr += InClass(choice.options[k].filter.first, '\r');
  }
  ASSERT_GE(begun_by_a_cr, 4);
  int searches = 0;
  for (const auto& body : bodies) {
    const size_t joint = body.record.find('\r');
    for (size_t chunk : {size_t{7}, size_t{64}, size_t{4096}}) {
      for (int d = -3; d <= 3; ++d) {
        // A first record long enough that the joint lies `d` bytes from an edge.
        size_t edge = chunk;
        while (edge + d < joint + rest.size() + 1 + chunk / 8) edge += chunk;
        const size_t filler = edge + d - joint - rest.size();
        UseFile(std::string(filler, '-') + rest + body.record + std::string(filler, '-') + rest);
        for (const char* query : queries) {
          const Found expected = PlainScan(query, SearchKind::ByName);
          for (auto [threads, maps] : {std::pair{1, true}, std::pair{1, false}, std::pair{2, false},
                                       std::pair{5, false}, std::pair{9, false}}) {
            for (int pick = 0; pick < OptionCount(query, SearchKind::ByName); ++pick) {
              SearchTuning tuning;
              tuning.threads = threads;
              tuning.chunk = chunk;
              tuning.mapping_allowed = maps;
              tuning.filter_pick = pick;
              SetSearchTuningForTests(tuning);
              SearchOutcome outcome = CollectMatches(MakeText(query), SearchKind::ByName);
              ++searches;
              ASSERT_EQ(FoundOf(outcome), expected)
                  << body.what << ", the CR " << d << " from an edge, query '" << query
                  << "', chunk " << chunk << ", " << threads << " threads"
                  << (maps ? " mapped" : "") << ", filter " << pick;
            }
          }
        }
      }
    }
  }
  std::printf("figure: %d searches with a CR at a chunk edge\n", searches);
}
