// SPDX-License-Identifier: MIT
#include "search/filters.h"

#include <algorithm>

#include "data/text_conversion.h"

namespace {

#include "search/kernels/byte_class_rule.h"

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kCtrlZ = 0x1A;

// Rough letter frequencies in names, for picking the rarest bytes to look
// for; lower is rarer. The first digits of a number are shared by many.
int Commonness(uint8_t c, int at, int length) {
  static constexpr const char* kByFrequency = "AISENURTOLKVMDGPJBZCYHFWXQ";
  for (int rank = 0; kByFrequency[rank] != '\0'; ++rank)
    if (kByFrequency[rank] == c) return 26 - rank;
  if (c >= '0' && c <= '9') return at < length / 2 ? 24 : 8;
  return c == ' ' ? 30 : 4;
}

// The tests that pick out every raw byte the key of the kind shows as c.
// False when that takes more tests than a class holds; the byte is then not
// looked for, whatever the fold table holds.
bool ClassOf(uint8_t c, SearchKind kind, ByteClass& out) {
  out.count = 0;
  if (!RulesOf(kind).folds) {
    out.count = 1;
    out.or_mask[0] = 0;
    out.value[0] = c;
    return true;
  }
  bool shown_as[256];
  for (int b = 0; b < 256; ++b) shown_as[b] = kSearchFoldTable[b] == c;
  for (int b = 0; b < 256; ++b) {
    if (!shown_as[b]) continue;
    shown_as[b] = false;
    uint8_t mask = 0, value = static_cast<uint8_t>(b);
    if (shown_as[b ^ 0x20]) {  // a letter and its other case in one test
      shown_as[b ^ 0x20] = false;
      mask = 0x20;
      value = static_cast<uint8_t>(b | 0x20);
    }
    if (out.count == ByteClass::kMostTests) return false;
    out.or_mask[out.count] = mask;
    out.value[out.count] = value;
    ++out.count;
  }
  return true;
}

constexpr int kWidePair = 3;

// Stored in the option: the bytes [from, to) of the query as its run, with
// `first` at `at` and `second` `distance` later (0: none).
void SetRun(FilterOption& option, const ByteClass* classes, int from, int to, int at,
            int distance) {
  ScanFilter& f = option.filter;
  f = NoFilter();
  f.any = true;
  for (int i = from; i < to; ++i) option.run[i - from] = classes[i];
  f.run = option.run;
  f.run_length = to - from;
  f.run_first = at - from;
  f.first = classes[at];
  if (distance > 0) {
    f.second = classes[at + distance];
    f.distance = distance;
  }
}

struct PairScore {
  long score;
  int i, j;  // j < 0: the byte at i alone
};

// Rarer first; of pairs as rare, the widest: fewer places in a field can hold it.
bool RarerPair(const PairScore& a, const PairScore& b) {
  if (a.score != b.score) return a.score < b.score;
  return (a.j < 0 ? 0 : a.j - a.i) > (b.j < 0 ? 0 : b.j - b.i);
}

// The most usable byte of query[from, to): the rarest by letter frequency.
int RarestIn(const Text& query, int from, int to) {
  int best = from;
  for (int i = from + 1; i < to; ++i)
    if (Commonness(static_cast<uint8_t>(query.bytes[i]), i, query.length) <
        Commonness(static_cast<uint8_t>(query.bytes[best]), best, query.length))
      best = i;
  return best;
}

// Digits are few, so any two of them are common: numbers are looked for by
// three, every byte compared as it is, unless the pair is wide enough to fit
// few places in a number. A third byte costs the scan more than the
// candidates it spares there.
void AddThirdDigit(const Text& query, const ByteClass* classes, int from, int to,
                   FilterOption& option) {
  ScanFilter& f = option.filter;
  const int best_i = from + f.run_first;
  if (f.distance == 0 || f.distance >= kWidePair) return;
  const int best_j = best_i + f.distance;
  int best_k = -1;
  long best_weight = 0;
  for (int k = from; k < to; ++k) {
    if (k == best_i || k == best_j) continue;
    const long weight = Commonness(static_cast<uint8_t>(query.bytes[k]), k, query.length);
    if (best_k < 0 || weight < best_weight) {
      best_k = k;
      best_weight = weight;
    }
  }
  if (best_k < 0) return;
  int at[3] = {best_i, best_j, best_k};
  std::sort(at, at + 3);
  f.first = classes[at[0]];
  f.second = classes[at[1]];
  f.distance = at[1] - at[0];
  f.third = classes[at[2]];
  f.third_distance = at[2] - at[0];
  f.run_first = at[0] - from;
}

// Every filter of two query bytes at a fixed distance (or one byte, when the
// query has no two that will do) that each matching record passes on one of
// its raw lines, the likeliest to be rare first. Where the key joins two
// lines (a name's), a blank in the query stands for the joint between them
// as often as for a stored blank, so no pair spans one: the pairs lie within the blank-free
// parts, and a part beside a blank is also looked for with the byte that a
// joint or a blank leaves beside it. After the first line's part that is a
// CR (a key has room for the joint only when the line is shorter than the
// key, so no cut lies there) or the end of the data; before the second
// line's part, a CR or the LF of a CR LF.
Plan ChooseOptions(const Text& query, SearchKind kind, FilterOption* options, int& count) {
  count = 0;
  const int n = query.length;
  if (n == 0) return Plan::kNothingMatches;
  ByteClass classes[kTextCapacity + 1];
  bool usable[kTextCapacity];
  int segment[kTextCapacity];
  int segments = 0;
  bool in_segment = false;
  for (int i = 0; i < n; ++i) {
    const uint8_t c = static_cast<uint8_t>(query.bytes[i]);
    if (c == kCr || c == kCtrlZ) return Plan::kNothingMatches;  // no key holds them
    usable[i] = ClassOf(c, kind, classes[i]);
    if (usable[i] && classes[i].count == 0) return Plan::kNothingMatches;
    const bool gap = JoinsLines(kind) && c == ' ';
    if (gap) usable[i] = false;
    if (!gap && !in_segment) ++segments;
    in_segment = !gap;
    segment[i] = segments;
  }
  PairScore pairs[kMostPairOptions + 1];  // the rarest, and room for one more or the widest
  int pair_count = 0;
  auto consider = [&](PairScore pair) {
    int at = pair_count < kMostPairOptions ? pair_count++ : kMostPairOptions;
    pairs[at] = pair;
    for (; at > 0 && RarerPair(pairs[at], pairs[at - 1]); --at) std::swap(pairs[at], pairs[at - 1]);
  };
  // Letter frequencies know nothing of the file: the widest pair, which few
  // places in a short field can hold, is tried beside the rarest ones.
  PairScore widest = {0, -1, -1};
  for (int i = 0; i < n; ++i) {
    if (!usable[i]) continue;
    const long wi = Commonness(static_cast<uint8_t>(query.bytes[i]), i, n) + 2;
    consider({wi * 40, i, -1});
    for (int j = i + 1; j < n && segment[j] == segment[i]; ++j) {
      if (!usable[j]) continue;
      consider({wi * (Commonness(static_cast<uint8_t>(query.bytes[j]), j, n) + 2), i, j});
      if (j - i > widest.j - widest.i) widest = {0, i, j};
    }
  }
  bool widest_listed = widest.i < 0;
  for (int p = 0; p < pair_count; ++p)
    widest_listed = widest_listed || (pairs[p].i == widest.i && pairs[p].j == widest.j);
  if (!widest_listed) pairs[pair_count++] = widest;
  if (pair_count == 0) {
    // Only blanks. The joint gives a key of two lines one blank; more in a
    // row need a blank stored in one of its lines.
    if (!JoinsLines(kind) || n < 2) return Plan::kEveryRecord;
    options[0].filter = NoFilter();
    options[0].filter.any = true;
    options[0].filter.first = {1, {0}, {' '}};
    count = 1;
    return Plan::kCandidates;
  }
  for (int p = 0; p < pair_count; ++p) {
    const int i = pairs[p].i;
    // The run: the bytes of the pair's segment, while they can be looked for.
    int from = i, to = i + 1;
    while (from > 0 && usable[from - 1] && segment[from - 1] == segment[i]) --from;
    while (to < n && usable[to] && segment[to] == segment[i]) ++to;
    FilterOption& option = options[count++];
    SetRun(option, classes, from, to, i, pairs[p].j < 0 ? 0 : pairs[p].j - i);
    if (RulesOf(kind).numeric) AddThirdDigit(query, classes, from, to, option);
  }
  if (!JoinsLines(kind)) return Plan::kCandidates;
  const ByteClass line_end_or_blank = {2, {0, 0}, {kCr, ' '}};
  const ByteClass line_start_or_blank = {3, {0, 0, 0}, {kCr, kLf, ' '}};
  for (int b = 0; b < n && count + 2 <= kMostOptions; ++b) {
    if (query.bytes[b] != ' ') continue;
    if (b > 0 && usable[b - 1]) {  // a part ends here
      int from = b - 1;
      while (from > 0 && usable[from - 1]) --from;
      const int at = RarestIn(query, from, b);
      classes[b] = line_end_or_blank;
      SetRun(options[count++], classes, from, b + 1, at, b - at);
      classes[b] = ByteClass{};
    }
    if (b + 1 < n && usable[b + 1]) {  // a part starts after it
      int to = b + 2;
      while (to < n && usable[to]) ++to;
      const int at = RarestIn(query, b + 1, to);
      classes[b] = line_start_or_blank;
      SetRun(options[count++], classes, b, to, b, at - b);
      classes[b] = ByteClass{};
    }
  }
  return Plan::kCandidates;
}

}  // namespace

ScanFilter NoFilter() {
  ScanFilter filter{};
  filter.any = false;
  filter.run = nullptr;
  return filter;
}

bool InClass(const ByteClass& c, uint8_t byte) { return ByteInClass(c, byte); }

void ChooseFilters(const Query& query, FilterChoice& choice) {
  choice.plan = ChooseOptions(query.wanted, query.kind, choice.options, choice.option_count);
}
