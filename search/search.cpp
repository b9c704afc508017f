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
  // buffer.
  RoundReads reads[kMostRoundsInFlight];
  int rounds_in_flight;
  int threads;                               // the calling thread among them
  uint64_t offered_ns[kMostRoundsInFlight];  // when each round was offered to the pool
  uint64_t rounds_offered;                   // the rounds before this one were
  // Whether the rounds offered from now on are mapped: chosen at the start,
  // and given up for good once the file will not be mapped or loses a page.
  bool maps;
  FileWindow window;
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

// A chunk that loses a page under the scan is marked, and its round read
// again by the calling thread.
void ScanMappedChunk(const ChunkScanner& scanner, RoundReads& reads, int k) {
  ChunkSlot& slot = reads.slots[k];
  sigjmp_buf landing;
  sigjmp_buf* const outer = FaultLanding();  // the calling thread's, in the matching
  if (sigsetjmp(landing, 0) != 0) {
    AfterFaultLanding();
    SetFaultLanding(outer);
    slot.read.lost = true;
    return;
  }
  SetFaultLanding(&landing);
  const uint8_t* bytes = reads.round_bytes + static_cast<size_t>(k) * reads.chunk;
  ScanChunk(scanner, bytes, slot.read.got, slot.candidates, slot.scan);
  SetFaultLanding(outer);
}

// A job of the pool: chunk `job % chunks` of round `job / chunks`, read
// (unless the calling thread read the round in order) or mapped, and scanned.
void ScanChunkOfRound(void* context, uint64_t job, int) {
  Search& s = *static_cast<Search*>(context);
  const uint64_t chunks = static_cast<uint64_t>(s.reads[0].chunks);
  RoundReads& reads = s.reads[job / chunks % static_cast<uint64_t>(s.rounds_in_flight)];
  const int k = static_cast<int>(job % chunks);
  if (reads.mapped) {
    ScanMappedChunk(s.scanner, reads, k);
  } else {
    ReadAndScanChunk(s.scanner, reads, k);
  }
}

uint64_t RoundBytes(const RoundReads& reads) {
  return static_cast<uint64_t>(reads.chunks) * reads.chunk;
}

RoundReads& ReadsOf(Search& s, uint64_t number) {
  return s.reads[number % static_cast<uint64_t>(s.rounds_in_flight)];
}

// A search of a large file must still hear Ctrl-C, Ctrl-Z and fg. Ending the
// program here is safe: the pool's threads touch only the search's own
// memory, which nothing gives back on the way out, and the file.
void ServeEventsNowAndThen(Search& s, uint64_t offset) {
  if (offset != 0 && s.served < kServeEvery) return;
  if (s.serve_events != nullptr) s.serve_events();
  s.served = 0;
}

// Lets the pool read or map, and scan, the round `number`, the first not
// yet offered; false when it is to wait until the rounds before it are
// matched, for the window to move. A round the page cache lacks is read
// here first, chunk by chunk, for the kernel's read-ahead.
bool OfferRound(Search& s, uint64_t number, uint64_t next_to_match) {
  RoundReads& reads = ReadsOf(s, number);
  const uint64_t round_bytes = RoundBytes(reads);
  AskForRound(reads, number * round_bytes);
  if (s.maps) {
    const Mapped mapped = MapRound(reads, s.window, next_to_match * round_bytes,
                                   number == next_to_match, Tuning().after_mapping);
    if (mapped == Mapped::kNotYet) return false;
    if (mapped == Mapped::kNo) s.maps = false;
  }
  if (!reads.mapped && ReadRoundInOrder(s.order, reads.fd, s.threads, reads.offset, round_bytes))
    ReadChunksInOrder(reads);
  s.offered_ns[number % static_cast<uint64_t>(s.rounds_in_flight)] = NowNs();
  s.rounds_offered = number + 1;
  OfferJobsBefore(s.pool, s.rounds_offered * static_cast<uint64_t>(reads.chunks));
  return true;
}

// Offers the rounds after those matched as far as there is room for them.
void OfferRoundsAhead(Search& s, uint64_t next_to_match) {
  const uint64_t room = next_to_match + static_cast<uint64_t>(s.rounds_in_flight);
  while (s.rounds_offered < room && OfferRound(s, s.rounds_offered, next_to_match)) {
  }
}

// Waits for the pool to have scanned the round, running the unclaimed
// chunks of this round and of the next on the calling thread meanwhile:
// on 8 threads, claiming the next round's too took 0.9 of the time of
// claiming this round's alone, where the caller waited for the last chunk
// while the others had nothing left; no further, or the offer they wait
// for would come late.
void AwaitRound(Search& s, uint64_t number) {
  RoundReads& reads = ReadsOf(s, number);
  const uint64_t chunks = static_cast<uint64_t>(reads.chunks);
  const uint64_t last = (number + 1) * chunks - 1;
  for (uint64_t job = number * chunks; job <= last; ++job) WaitForJob(s.pool, job, last + chunks);
  if (reads.mapped) return;
  // The time runs from the round's offer, with the rounds before it in flight.
  const uint64_t offered = s.offered_ns[number % static_cast<uint64_t>(s.rounds_in_flight)];
  NoteRoundTime(s.order, s.threads, static_cast<uint64_t>(s.rounds_in_flight) * RoundBytes(reads),
                NowNs() - offered);
}

// Matches the scanned round, and carries over what the next needs where
// the search goes on; true when it is over.
bool MatchScannedRound(Search& s, RoundReads& reads, RoundData& round) {
  GatherRound(reads, s.scanner.filter, s.merge.lines, round);
  const bool over = MatchRound(s.merge, reads, round);
  if (!over) CarryOver(s.merge, round);
  return over;
}

// The mapped round matched; false when it lost a page, in the scan or in
// the matching, and is to be undone. `over` says whether the search is.
// The round's last bytes are carried over from the mapping too, so a page
// lost there lands here rather than ends the program.
bool MatchMappedRound(Search& s, RoundReads& reads, RoundData& round, bool& over) {
  if (AChunkWasLost(reads)) return false;
  sigjmp_buf landing;  // the mask is not saved, as in the chunk's
  if (sigsetjmp(landing, 0) != 0) {
    AfterFaultLanding();
    return false;
  }
  SetFaultLanding(&landing);
  over = MatchScannedRound(s, reads, round);
  SetFaultLanding(nullptr);
  return true;
}

// Once the search no longer maps, the window goes as soon as no round in
// flight after `number` lies in it: a file that lost a page is not held
// mapped while it is read.
void LetGoOfTheWindowOnceUnused(Search& s, uint64_t number) {
  if (s.maps || s.window.start == nullptr) return;
  for (uint64_t later = number + 1; later < s.rounds_offered; ++later)
    if (ReadsOf(s, later).mapped) return;
  Unmap(s.window);
}

// Matches the round `number` once it is scanned; true when the search is
// over. A mapped round that lost a page is undone and read again here,
// and the rest of the search reads.
bool PlayRound(Search& s, RoundData& round, uint64_t number) {
  AwaitRound(s, number);
  RoundReads& reads = ReadsOf(s, number);
  if (!reads.mapped) {
    LetGoOfTheWindowOnceUnused(s, number);
    return MatchScannedRound(s, reads, round);
  }
  const RoundStart start = Remember(s.merge);
  bool over = false;
  if (MatchMappedRound(s, reads, round, over)) return over;
  GoBackTo(s.merge, start);
  s.maps = false;
  ReadRoundInstead(reads);
  LetGoOfTheWindowOnceUnused(s, number);
  for (int k = 0; k < reads.chunks; ++k) ReadAndScanChunk(s.scanner, reads, k);
  return MatchScannedRound(s, reads, round);
}

// Every search, on one thread or many: the rounds in flight are read or
// mapped, and scanned, by the pool's threads and by the calling thread
// while it waits; it matches them one by one, in file order, and offers
// the next once a round's part of the buffer is free. On one thread the
// pool has no threads of its own, and the calling thread runs every job.
void PlayRounds(Search& s) {
  s.pool.before_job = Tuning().before_pool_job;
  const uint64_t slots = static_cast<uint64_t>(s.rounds_in_flight * s.reads[0].chunks);
  // Threads the system refuses leave their chunks to the calling thread; the
  // rounds keep the layout taken for them.
  s.threads = 1 + StartJobPool(s.pool, s.threads - 1, slots, s.finished, ScanChunkOfRound, &s);
  if (s.maps) StartLandingMappedFaults();
  RoundData round;
  for (uint64_t number = 0;; ++number) {
    ServeEventsNowAndThen(s, number * RoundBytes(s.reads[0]));
    OfferRoundsAhead(s, number);
    if (PlayRound(s, round, number)) break;
    s.served += round.limit;
  }
  StopJobPool(s.pool);
  Unmap(s.window);
  StopLandingMappedFaults();  // the search may have gone back to reading meanwhile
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
  const int fd = s.reads[0].fd;
  for (int part = 0; part < layout.in_flight; ++part) {
    const size_t first = static_cast<size_t>(part * layout.chunks);
    LayOutRound(s.reads[part], fd, layout.chunks, shape.chunk, buffer + first * shape.chunk,
                slots + first);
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
  s.maps = MapsTheFile(size, plan.in_huge_pages);
  const RoundShape shape = FitRoundInMemory({wanted, ChunkFor(wanted, size, s.maps)}, kLeastChunk,
                                            TakeRoundMemory, &memory);
  if (shape.threads == 0) return OutOfMemory();
  s.scanner.drops_candidates = shape.threads > 1;
  s.serve_events = serve_events;
  s.window.file_size = size;
  s.window.let_go_stretch = LetGoStretchFor(shape.threads);
  PlayRounds(s);
  if (s.merge.error != 0) {
    ReleaseResults(s.merge.list);
    return Failed(s.merge.error, s.merge.place);
  }
  SearchOutcome outcome;
  outcome.list = s.merge.list;
  return outcome;
}
