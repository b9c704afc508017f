// SPDX-License-Identifier: MIT
#include "search/search.h"

#include <fcntl.h>
#include <sched.h>
#include <setjmp.h>

#include <algorithm>
#include <new>

#include "search/chunk_scan.h"
#include "search/filter_sample.h"
#include "search/filters.h"
#include "search/mapped_fault_landing.h"
#include "search/merge.h"
#include "search/own_memory.h"
#include "search/pool.h"
#include "search/read_order.h"
#include "search/reads.h"
#include "search/system_calls.h"
#include "search/tuning.h"

namespace {

// Each thread's share of a round, and the whole share of a search on one
// thread. Big enough that a round's hand-over costs little, small enough to
// stay in the CPU's cache between the read and the scan: 128 KiB on 14
// threads took 0.55 of the time of 512 KiB on 8, in a third less memory.
constexpr size_t kDefaultChunk = 128 * 1024;
constexpr size_t kDefaultSingleChunk = 1024 * 1024;
// Files smaller than this are read on one thread: starting others costs more.
constexpr uint64_t kThreadsFrom = 16 * 1024 * 1024;
// With fewer CPUs than this a search takes one thread, which maps the file
// instead of copying it: on 1 GiB held in huge pages, one thread took 0.050 s
// where two copying took 0.104 and four 0.067; held in small pages, one
// thread mapping and two copying came out even (0.12-0.15 s).
constexpr int kPoolFromCpus = 4;
// More threads than this would only wait for memory: copies from the page
// cache still gained from 8 threads to 14, the most measured.
constexpr int kMostThreads = 16;
// The console hears Ctrl-C, suspension and resizes at least this often.
constexpr uint64_t kServeEvery = 4 * 1024 * 1024;

// One search's state, stage by stage.
struct Search {
  ChunkScanner scanner;
  FilterChoice filters;
  RoundReads reads;
  ReadOrder order;
  Merge merge;
  Pool pool;
  uint64_t served;  // bytes since the console last heard its events
};

int UsableCpus() {
  cpu_set_t cpus;
  int usable = 1;
  if (System().sched_getaffinity(&cpus) == 0) usable = CPU_COUNT(&cpus);
  return usable < 1 ? 1 : usable;
}

int ThreadsFor(uint64_t file_size) {
  const int forced = Tuning().threads;
  if (forced > 0) return std::min(forced, kMostForcedThreads);
  if (file_size < kThreadsFrom) return 1;
  const int usable = UsableCpus();
  if (usable < kPoolFromCpus) return 1;
  return std::min(usable, kMostThreads);
}

size_t ChunkFor(int threads, uint64_t file_size) {
  if (Tuning().chunk > 0) return Tuning().chunk;
  const size_t chunk = threads > 1 ? kDefaultChunk : kDefaultSingleChunk;
  // A small file gets a buffer its size (one that grows meanwhile takes more rounds).
  return file_size < chunk ? static_cast<size_t>(file_size / 4096 + 1) * 4096 : chunk;
}

// The filter the kernels look for: the option the tuning names, or the one
// the file's sample passes least; without memory for the sample, the first,
// the rarest by the letters' counts: the sample only makes a search faster.
int ChooseOption(const Search& s, ScanKernel kernel, uint64_t file_size) {
  const int count = s.filters.option_count;
  if (count >= 2 && Tuning().filter_pick >= 0) return Tuning().filter_pick % count;
  const int picked = PickFilter(s.filters, kernel, s.reads.fd, file_size);
  return picked < 0 ? 0 : picked;
}

void ReadAndScanChunk(Search& s, int k) {
  ChunkSlot& slot = s.reads.slots[k];
  uint8_t* buffer = ChunkBuffer(s.reads, k);
  if (!s.reads.in_order) ReadChunk(s.reads.fd, buffer, slot.read);
  ScanChunk(s.scanner, buffer, slot.read.got, slot.candidates, slot.scan);
}

// A chunk that loses a page is marked, and read again once no thread
// touches the mapping.
void ScanMappedChunk(Search& s, int k) {
  ChunkSlot& slot = s.reads.slots[k];
  sigjmp_buf landing;
  sigjmp_buf* const outer = FaultLanding();
  if (sigsetjmp(landing, 0) != 0) {
    AfterFaultLanding();
    SetFaultLanding(outer);
    slot.read.lost = true;
    return;
  }
  SetFaultLanding(&landing);
  const uint8_t* bytes = s.reads.round_bytes + static_cast<size_t>(k) * s.reads.chunk;
  ScanChunk(s.scanner, bytes, slot.read.got, slot.candidates, slot.scan);
  SetFaultLanding(outer);
}

void RunChunk(void* context, int k) {
  Search& s = *static_cast<Search*>(context);
  if (s.reads.mapped) {
    ScanMappedChunk(s, k);
  } else {
    ReadAndScanChunk(s, k);
  }
}

uint64_t RoundBytes(const RoundReads& reads) {
  return static_cast<uint64_t>(reads.threads) * reads.chunk;
}

// The round read and scanned by the pool, then matched; true when the search is over.
bool PlayReadRound(Search& s, RoundData& round) {
  const uint64_t started = NowNs();
  if (s.reads.in_order) ReadChunksInOrder(s.reads);
  RunRound(s.pool);
  NoteRoundTime(s.order, s.reads.threads, RoundBytes(s.reads), NowNs() - started);
  GatherRound(s.reads, s.scanner.filter, s.merge.lines, round);
  if (MatchRound(s.merge, s.reads, round)) return true;
  CarryOver(s.merge, round);
  return false;
}

// The round from the mapping; false when it lost a page, in the scan or in
// the matching, and is to be undone. `over` says whether the search is.
bool PlayMappedRound(Search& s, RoundData& round, bool& over) {
  sigjmp_buf landing;  // for the calling thread's matching; the mask is not saved, as in a chunk's
  if (sigsetjmp(landing, 0) != 0) {
    AfterFaultLanding();
    return false;
  }
  RunRound(s.pool);
  if (AChunkWasLost(s.reads)) return false;
  SetFaultLanding(&landing);
  GatherRound(s.reads, s.scanner.filter, s.merge.lines, round);
  over = MatchRound(s.merge, s.reads, round);
  // The round's last bytes are carried over from the mapping too, so a page
  // lost there must land here rather than end the program.
  if (!over) CarryOver(s.merge, round);
  SetFaultLanding(nullptr);
  return true;
}

// Reads, scans and matches the round asked for; true when the search is over.
bool PlayRound(Search& s, RoundData& round) {
  s.reads.in_order =
      ReadRoundInOrder(s.order, s.reads.fd, s.reads.threads, s.reads.offset, RoundBytes(s.reads));
  if (s.reads.mapped) MapRound(s.reads, Tuning().after_mapping);
  if (s.reads.mapped) {
    const RoundStart start = Remember(s.merge);
    bool over = false;
    if (PlayMappedRound(s, round, over)) return over;
    // A page the file no longer has: the rest of the search reads, this round first.
    GoBackTo(s.merge, start);
    StopMapping(s.reads);
  }
  return PlayReadRound(s, round);
}

// The smallest chunk a search on one thread reads before it gives up for
// want of memory: a page.
constexpr size_t kLeastChunk = 4096;

// A round's memory: the buffer, and each chunk's slot, candidates and worker.
struct RoundMemory {
  OwnMemory buffer, slots, candidates, workers;
  Search* search;
  PoolWorker* worker_room;
};

bool TakeRoundMemory(void* context, RoundShape shape) {
  RoundMemory& memory = *static_cast<RoundMemory*>(context);
  RoundReads& reads = memory.search->reads;
  for (OwnMemory* m : {&memory.buffer, &memory.slots, &memory.candidates, &memory.workers})
    GiveMemoryBack(*m);
  const size_t chunks = static_cast<size_t>(shape.threads);
  const size_t candidate_room = shape.chunk / 2 + 2 + kTextCapacity;
  reads.chunk = shape.chunk;
  reads.buffer = static_cast<uint8_t*>(TakeBufferMemory(memory.buffer, chunks * shape.chunk));
  reads.slots = static_cast<ChunkSlot*>(TakeMemory(memory.slots, sizeof(ChunkSlot) * chunks));
  auto* candidates = static_cast<Candidate*>(
      TakeMemory(memory.candidates, sizeof(Candidate) * candidate_room * chunks));
  memory.worker_room =
      static_cast<PoolWorker*>(TakeMemory(memory.workers, sizeof(PoolWorker) * chunks));
  if (reads.buffer == nullptr || reads.slots == nullptr || candidates == nullptr ||
      memory.worker_room == nullptr)
    return false;
  for (size_t k = 0; k < chunks; ++k) reads.slots[k].candidates = candidates + candidate_room * k;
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
  s.reads.fd = DataFileDescriptor();
  // Read from first to last: a file not in memory comes off the disk ahead
  // of the reads.
  System().fadvise(s.reads.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  s.merge.query = {NormaliseQuery(query), kind};
  ChooseFilters(s.merge.query, s.filters);
  s.merge.plan = s.filters.plan;
  const ScanKernel kernel = Tuning().kernel != nullptr ? Tuning().kernel : ChosenScanKernel();
  const uint64_t size = FileSize(s.reads.fd);
  s.order.size_at_start = size;
  ScanFilter filter = NoFilter();
  if (s.filters.option_count > 0) {
    filter = s.filters.options[ChooseOption(s, kernel, size)].filter;
  }
  s.scanner = {kernel, filter, s.filters.plan, s.merge.query, false};

  RoundMemory memory{{}, {}, {}, {}, &s, nullptr};
  const int wanted_threads = ThreadsFor(size);
  const RoundShape shape = FitRoundInMemory({wanted_threads, ChunkFor(wanted_threads, size)},
                                            kLeastChunk, TakeRoundMemory, &memory);
  if (shape.threads == 0) return OutOfMemory();
  const int threads = shape.threads;
  s.reads.threads =
      StartPool(s.pool, {RunChunk, &s}, threads, memory.worker_room, threads > UsableCpus());
  s.scanner.drops_candidates = s.reads.threads > 1;

  // Only one thread maps. With threads on other CPUs, giving back the pages
  // behind the search costs a TLB shootdown on each of them, and their faults
  // meet on one lock: mapped, the pool took 1.3 times as long as it takes to
  // copy (1.6 times with each round's pages mapped ahead by the calling
  // thread). Its threads block SIGBUS, as every other signal.
  s.reads.mapped = s.reads.threads == 1 && Tuning().mapping_allowed;
  s.reads.round_bytes = s.reads.buffer;
  s.reads.window.file_size = size;
  if (s.reads.mapped) StartLandingMappedFaults();
  RoundData round;
  for (uint64_t offset = 0;; offset += round.limit) {
    // A search of a large file must still hear Ctrl-C, Ctrl-Z and fg. The
    // other threads wait meanwhile, so ending the program here is safe.
    if (offset == 0 || s.served >= kServeEvery) {
      if (serve_events != nullptr) serve_events();
      s.served = 0;
    }
    AskForRound(s.reads, offset);
    if (PlayRound(s, round)) break;
    s.served += round.limit;
  }
  Unmap(s.reads.window);
  StopLandingMappedFaults();  // the search may have gone back to reading meanwhile
  StopPool(s.pool);
  if (s.merge.error != 0) {
    ReleaseResults(s.merge.list);
    return Failed(s.merge.error, s.merge.place);
  }
  SearchOutcome outcome;
  outcome.list = s.merge.list;
  return outcome;
}
