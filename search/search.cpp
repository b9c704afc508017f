// SPDX-License-Identifier: MIT
#include "search/search.h"

#include <fcntl.h>
#include <setjmp.h>

#include <atomic>
#include <new>

#include "search/chunk_scan.h"
#include "search/filter_sample.h"
#include "search/filters.h"
#include "search/mapped_fault_landing.h"
#include "search/merge.h"
#include "search/own_memory.h"
#include "search/pool.h"
#include "search/read_order.h"
#include "search/read_plan.h"
#include "search/reads.h"
#include "search/system_calls.h"
#include "search/tuning.h"

namespace {

// The chunks in flight are never more than twice the threads.
constexpr int kMostChunks = 2 * kMostForcedThreads;
// The console hears Ctrl-C, suspension and resizes at least this often.
constexpr uint64_t kServeEvery = 4 * 1024 * 1024;

// One search's state, stage by stage.
struct Search {
  ChunkScanner scanner;
  FilterChoice filters;
  // Round r in reads[r % rounds_in_flight], each in its own part of one
  // buffer; a search on one thread has one.
  RoundReads reads[kMostRoundsInFlight];
  int rounds_in_flight;
  int threads;                               // the calling thread among them
  uint64_t offered_ns[kMostRoundsInFlight];  // when each round was offered to the pool
  ReadOrder order;
  Merge merge;
  JobPool pool;
  std::atomic<uint64_t> finished[kMostChunks];  // the pool's
  uint64_t served;                              // bytes since the console last heard its events
  void (*serve_events)();
};

// The filter the kernels look for: the option the tuning names, or the one
// the file's sample passes least; the first, the rarest by the letters'
// counts, when no memory for the sample can be had.
int ChooseOption(const Search& s, ScanKernel kernel, uint64_t file_size) {
  const int count = s.filters.option_count;
  if (count >= 2 && Tuning().filter_pick >= 0) return Tuning().filter_pick % count;
  const int picked = PickFilter(s.filters, kernel, s.reads[0].fd, file_size);
  return picked < 0 ? 0 : picked;
}

void ReadAndScanChunk(const ChunkScanner& scanner, RoundReads& reads, int k) {
  ChunkSlot& slot = reads.slots[k];
  uint8_t* buffer = ChunkBuffer(reads, k);
  if (!reads.in_order) ReadChunk(reads.fd, buffer, slot.read);
  ScanChunk(scanner, buffer, slot.read.got, slot.candidates, slot.scan);
}

uint64_t RoundBytes(const RoundReads& reads) {
  return static_cast<uint64_t>(reads.chunks) * reads.chunk;
}

// A search of a large file must still hear Ctrl-C, Ctrl-Z and fg. Ending the
// program here is safe: the pool's threads touch only the search's own
// memory, which nothing gives back on the way out, and the file.
void ServeEventsNowAndThen(Search& s, uint64_t offset) {
  if (offset != 0 && s.served < kServeEvery) return;
  if (s.serve_events != nullptr) s.serve_events();
  s.served = 0;
}

// --- One thread: the file read or mapped round by round.

// A chunk that loses a page is marked, and read again once no thread
// touches the mapping.
void ScanMappedChunk(Search& s) {
  RoundReads& reads = s.reads[0];
  ChunkSlot& slot = reads.slots[0];
  sigjmp_buf landing;
  sigjmp_buf* const outer = FaultLanding();
  if (sigsetjmp(landing, 0) != 0) {
    AfterFaultLanding();
    SetFaultLanding(outer);
    slot.read.lost = true;
    return;
  }
  SetFaultLanding(&landing);
  ScanChunk(s.scanner, reads.round_bytes, slot.read.got, slot.candidates, slot.scan);
  SetFaultLanding(outer);
}

// The round read and scanned, then matched; true when the search is over.
bool PlayReadRound(Search& s, RoundData& round) {
  ReadAndScanChunk(s.scanner, s.reads[0], 0);
  GatherRound(s.reads[0], s.scanner.filter, s.merge.lines, round);
  if (MatchRound(s.merge, s.reads[0], round)) return true;
  CarryOver(s.merge, round);
  return false;
}

// The round from the mapping; false when it lost a page, in the scan or in
// the matching, and is to be undone. `over` says whether the search is.
bool PlayMappedRound(Search& s, RoundData& round, bool& over) {
  sigjmp_buf landing;  // for the matching; the mask is not saved, as in the chunk's
  if (sigsetjmp(landing, 0) != 0) {
    AfterFaultLanding();
    return false;
  }
  ScanMappedChunk(s);
  if (AChunkWasLost(s.reads[0])) return false;
  SetFaultLanding(&landing);
  GatherRound(s.reads[0], s.scanner.filter, s.merge.lines, round);
  over = MatchRound(s.merge, s.reads[0], round);
  // The round's last bytes are carried over from the mapping too, so a page
  // lost there must land here rather than end the program.
  if (!over) CarryOver(s.merge, round);
  SetFaultLanding(nullptr);
  return true;
}

// Reads or maps, scans and matches the round asked for; true when the search is over.
bool PlayRound(Search& s, RoundData& round) {
  RoundReads& reads = s.reads[0];
  if (reads.mapped) MapRound(reads, Tuning().after_mapping);
  if (reads.mapped) {
    const RoundStart start = Remember(s.merge);
    bool over = false;
    if (PlayMappedRound(s, round, over)) return over;
    // A page the file no longer has: the rest of the search reads, this round first.
    GoBackTo(s.merge, start);
    StopMapping(reads);
  }
  return PlayReadRound(s, round);
}

void SearchOnOneThread(Search& s) {
  if (s.reads[0].mapped) StartLandingMappedFaults();
  RoundData round;
  for (uint64_t offset = 0;; offset += round.limit) {
    ServeEventsNowAndThen(s, offset);
    AskForRound(s.reads[0], offset);
    if (PlayRound(s, round)) break;
    s.served += round.limit;
  }
  Unmap(s.reads[0].window);
  StopLandingMappedFaults();  // the search may have gone back to reading meanwhile
}

// --- The pool: rounds in flight, matched one by one in file order.

// A job of the pool: chunk `job % chunks` of round `job / chunks`, read
// (unless the calling thread read the round in order) and scanned.
void ReadAndScanChunkOfRound(void* context, uint64_t job, int) {
  Search& s = *static_cast<Search*>(context);
  const uint64_t chunks = static_cast<uint64_t>(s.reads[0].chunks);
  const uint64_t number = job / chunks;
  RoundReads& reads = s.reads[number % static_cast<uint64_t>(s.rounds_in_flight)];
  ReadAndScanChunk(s.scanner, reads, static_cast<int>(job % chunks));
}

// Lets the pool read and scan the round `number`. A round the page cache
// lacks is read here first, chunk by chunk, for the kernel's read-ahead.
void OfferRound(Search& s, uint64_t number) {
  const int part = static_cast<int>(number % static_cast<uint64_t>(s.rounds_in_flight));
  RoundReads& reads = s.reads[part];
  const uint64_t round_bytes = RoundBytes(reads);
  AskForRound(reads, number * round_bytes);
  reads.in_order = ReadRoundInOrder(s.order, reads.fd, s.threads, reads.offset, round_bytes);
  if (reads.in_order) ReadChunksInOrder(reads);
  s.offered_ns[part] = NowNs();
  OfferJobsBefore(s.pool, (number + 1) * static_cast<uint64_t>(reads.chunks));
}

// Matches the round `number` once the pool has it; true when the search is over.
bool MatchPooledRound(Search& s, RoundData& round, uint64_t number) {
  const int part = static_cast<int>(number % static_cast<uint64_t>(s.rounds_in_flight));
  RoundReads& reads = s.reads[part];
  const uint64_t chunks = static_cast<uint64_t>(reads.chunks);
  for (uint64_t job = number * chunks; job < (number + 1) * chunks; ++job) WaitForJob(s.pool, job);
  // The time runs from the round's offer, with the rounds before it in flight.
  NoteRoundTime(s.order, s.threads, static_cast<uint64_t>(s.rounds_in_flight) * RoundBytes(reads),
                NowNs() - s.offered_ns[part]);
  GatherRound(reads, s.scanner.filter, s.merge.lines, round);
  return MatchRound(s.merge, reads, round);
}

// The rounds in flight are read and scanned by the pool, and by the calling
// thread while it waits; it matches them one by one, in file order, and
// offers the next once a round's part of the buffer is free.
void SearchWithThePool(Search& s) {
  const int in_flight = s.rounds_in_flight;
  const int chunks = s.reads[0].chunks;
  s.pool.before_job = Tuning().before_pool_job;
  StartJobPool(s.pool, s.threads - 1, static_cast<uint64_t>(in_flight * chunks), s.finished,
               ReadAndScanChunkOfRound, &s);
  for (int r = 0; r < in_flight; ++r) OfferRound(s, static_cast<uint64_t>(r));
  RoundData round;
  for (uint64_t number = 0;; ++number) {
    ServeEventsNowAndThen(s, number * RoundBytes(s.reads[0]));
    if (MatchPooledRound(s, round, number)) break;
    CarryOver(s.merge, round);
    s.served += round.limit;
    OfferRound(s, number + static_cast<uint64_t>(in_flight));
  }
  StopJobPool(s.pool);
}

// The memory of the rounds in flight: one buffer, and each chunk's slot and
// candidates.
struct RoundMemory {
  OwnMemory buffer, slots, candidates;
  Search* search;
};

// Takes the memory for the shape and shares it out among the rounds in
// flight; false when the system has not enough.
bool TakeRoundMemory(void* context, RoundShape shape) {
  RoundMemory& memory = *static_cast<RoundMemory*>(context);
  Search& s = *memory.search;
  for (OwnMemory* m : {&memory.buffer, &memory.slots, &memory.candidates}) GiveMemoryBack(*m);
  const RoundLayout layout = RoundLayoutFor(shape.threads);
  const size_t chunks = static_cast<size_t>(layout.in_flight * layout.chunks);
  const size_t candidate_room = shape.chunk / 2 + 2 + kTextCapacity;
  auto* buffer = static_cast<uint8_t*>(TakeBufferMemory(memory.buffer, chunks * shape.chunk));
  auto* slots = static_cast<ChunkSlot*>(TakeMemory(memory.slots, sizeof(ChunkSlot) * chunks));
  auto* candidates = static_cast<Candidate*>(
      TakeMemory(memory.candidates, sizeof(Candidate) * candidate_room * chunks));
  if (buffer == nullptr || slots == nullptr || candidates == nullptr) return false;
  for (size_t k = 0; k < chunks; ++k) slots[k].candidates = candidates + candidate_room * k;
  s.rounds_in_flight = layout.in_flight;
  s.threads = shape.threads;
  for (int part = 0; part < layout.in_flight; ++part) {
    RoundReads& reads = s.reads[part];
    const size_t first = static_cast<size_t>(part * layout.chunks);
    reads.fd = s.reads[0].fd;
    reads.chunks = layout.chunks;
    reads.chunk = shape.chunk;
    reads.buffer = buffer + first * shape.chunk;
    reads.slots = slots + first;
    reads.round_bytes = reads.buffer;
    reads.mapped = false;
    reads.in_order = false;
  }
  return true;
}

SearchOutcome Failed(int error, ErrorPlace place) {
  SearchOutcome outcome;
  outcome.error = error;
  outcome.place = place;
  return outcome;
}

SearchOutcome OutOfMemory() { return Failed(kErrorOutOfMemory, kPlaceResultNode); }

}  // namespace

SearchOutcome CollectMatches(const Text& query, SearchKind kind, void (*serve_events)()) {
  OwnMemory search_memory;
  void* search_room = TakeMemory(search_memory, sizeof(Search));
  if (search_room == nullptr) return OutOfMemory();
  Search& s = *new (search_room) Search;
  const int reopened = System().reopen();
  if (reopened != 0) return Failed(reopened, kPlaceReopenDataFile);
  const int fd = DataFileDescriptor();
  s.reads[0].fd = fd;
  // Read from first to last: a file not in memory comes off the disk ahead
  // of the reads.
  System().fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  s.merge.query = {NormaliseQuery(query), kind};
  ChooseFilters(s.merge.query, s.filters);
  s.merge.plan = s.filters.plan;
  const ScanKernel kernel = Tuning().kernel != nullptr ? Tuning().kernel : ChosenScanKernel();
  const uint64_t size = FileSize(fd);
  s.order.size_at_start = size;
  ScanFilter filter = NoFilter();
  if (s.filters.option_count > 0) filter = s.filters.options[ChooseOption(s, kernel, size)].filter;
  s.scanner = {kernel, filter, s.filters.plan, s.merge.query, false};

  const ThreadPlan plan = PlanThreads(fd, size);
  const int wanted = plan.threads;
  RoundMemory memory{{}, {}, {}, &s};
  const RoundShape shape =
      FitRoundInMemory({wanted, ChunkFor(wanted, size)}, kLeastChunk, TakeRoundMemory, &memory);
  if (shape.threads == 0) return OutOfMemory();
  const int threads = shape.threads;
  s.scanner.drops_candidates = threads > 1;
  s.serve_events = serve_events;
  if (threads > 1) {
    SearchWithThePool(s);
  } else {
    s.reads[0].mapped = MapsTheFile(size, plan.in_huge_pages);
    s.reads[0].window.file_size = size;
    SearchOnOneThread(s);
  }
  if (s.merge.error != 0) {
    ReleaseResults(s.merge.list);
    return Failed(s.merge.error, s.merge.place);
  }
  SearchOutcome outcome;
  outcome.list = s.merge.list;
  return outcome;
}
