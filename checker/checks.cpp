// SPDX-License-Identifier: MIT
#include "checker/checks.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "checker/byte_masks.h"
#include "checker/chunks.h"
#include "checker/windows_1257.h"
#include "console/glyphs.h"
#include "data/data_file.h"
#include "data/text_conversion.h"

const char* const kProblemKindNames[kProblemKindCount] = {
    "encoding",           "line-ends",       "blank-line", "shifted-record",
    "blank-at-field-end", "shown-otherwise", "ctrl-z",     "longer-than-screen",
    "longer-than-reader", "file-names"};

const char* const kFieldNames[5] = {"first name part", "second name part", "LSP number", "group",
                                    "username"};

namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kCtrlZ = 0x1A;
constexpr uint8_t kTab = 0x09;

// What the pass needs to know of each byte; a line's flags are the OR of its bytes'.
constexpr uint32_t kStop = 1;               // CR, LF or Ctrl-Z: the line ends here
constexpr uint32_t kHigh = 2;               // 0x80 and up
constexpr uint32_t kShownOtherwiseBit = 4;  // the screen shows another character
constexpr uint32_t kDigit = 8;
constexpr uint32_t kBlank = 16;  // a blank or a tab
constexpr uint32_t kTabBit = 32;
constexpr uint32_t kNonDigit = 64;  // anything else

// The screen's field is 24 columns; a name is its two parts joined by a blank.
constexpr uint64_t kScreenColumns = 24;
constexpr uint64_t kReaderKeeps = kTextCapacity;
constexpr size_t kLineKept = 256;

// The glyph the screen shows for a byte of the file: the 18 Lithuanian
// letters go through their conversion first, as the result view does.
std::string_view ShownGlyph(uint8_t byte) {
  Text one = MakeText(std::string_view(reinterpret_cast<const char*>(&byte), 1));
  return GlyphUtf8(static_cast<uint8_t>(ToConsoleCodePage(one).bytes[0]));
}

bool ShownAsAnotherCharacter(uint8_t byte) {
  if (byte < 0x20 || byte == 0x7F) return true;  // a control byte has no character to show
  if (byte < 0x80) return false;
  const uint32_t meant = Windows1257CodePoint(byte);
  if (meant == 0) return true;
  std::string utf8;
  AppendUtf8(utf8, meant);
  return utf8 != ShownGlyph(byte);
}

std::array<uint32_t, 256> BuildClasses() {
  std::array<uint32_t, 256> classes{};
  for (int b = 0; b < 256; ++b) {
    const uint8_t byte = static_cast<uint8_t>(b);
    uint32_t c = 0;
    if (byte == kCr || byte == kLf || byte == kCtrlZ) {
      c = kStop;
    } else if (byte == ' ' || byte == kTab) {
      c = kBlank | (byte == kTab ? kTabBit : 0);
    } else if (byte >= '0' && byte <= '9') {
      c = kDigit;
    } else {
      c = kNonDigit;
      if (byte >= 0x80) c |= kHigh;
      if (ShownAsAnotherCharacter(byte)) c |= kShownOtherwiseBit;
    }
    classes[b] = c;
  }
  return classes;
}

const std::array<uint32_t, 256> kClasses = BuildClasses();

HighByteSet BuildShownOtherwiseHigh() {
  HighByteSet set{};
  for (int b = 0x80; b < 256; ++b)
    if (kClasses[b] & kShownOtherwiseBit)
      for (int copy = 0; copy < 4; ++copy) set.bits[16 * copy + ((b >> 3) & 15)] |= 1 << (b & 7);
  return set;
}

const HighByteSet kShownOtherwiseHigh = BuildShownOtherwiseHigh();

std::string_view Kept(const Checker& c) { return {c.line_kept, c.kept_length}; }

bool IsBlank(uint8_t byte) { return byte == ' ' || byte == kTab; }

std::string Hex(uint8_t byte) {
  const char* digits = "0123456789ABCDEF";
  return std::string("0x") + digits[byte >> 4] + digits[byte & 15];
}

void AddProblem(CheckReport& report, ProblemKind kind, uint64_t line, int field,
                std::string message) {
  if (report.count[kind]++ >= kProblemsKeptPerKind) return;
  const uint64_t record = line == 0 ? 0 : (line - 1) / 5 + 1;
  report.kept.push_back({kind, line, record, line == 0 ? -1 : field, std::move(message)});
}

// Past a kind's first problems only the count grows: no message is built.
bool CountedOnly(CheckReport& report, ProblemKind kind) {
  if (report.count[kind] < kProblemsKeptPerKind) return false;
  report.count[kind]++;
  return true;
}

void AddLineProblem(Checker& c, ProblemKind kind, std::string message) {
  const uint64_t line = c.report.lines;
  AddProblem(c.report, kind, line, static_cast<int>((line - 1) % 5), std::move(message));
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(static_cast<uint8_t>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && IsBlank(static_cast<uint8_t>(text.back()))) text.remove_suffix(1);
  return text;
}

bool HasBlankInside(std::string_view text) {
  for (char byte : Trimmed(text))
    if (IsBlank(static_cast<uint8_t>(byte))) return true;
  return false;
}

// Why a field's text cannot be what its place in the record says, or nullptr.
// Names hold no digits, an LSP number digits alone, a group a digit and no
// blank, a username no blank.
const char* WhyNotThisField(int field, uint32_t flags, std::string_view text) {
  const bool blank_inside = (flags & kBlank) && HasBlankInside(text);
  switch (field) {
    case 0:
    case 1:
      return (flags & kDigit) ? "it holds digits" : nullptr;
    case 2:
      return ((flags & kNonDigit) || blank_inside) ? "it is not all digits" : nullptr;
    case 3:
      if (!(flags & kDigit)) return "it holds no digit";
      return blank_inside ? "it holds a blank" : nullptr;
    default:
      return blank_inside ? "it holds a blank" : nullptr;
  }
}

void CheckFieldEnds(Checker& c) {
  const bool starts = IsBlank(c.first_byte);
  const bool ends = IsBlank(c.last_byte);
  if (!starts && !ends) return;
  std::string what;
  if (starts) what = std::string(c.first_byte == kTab ? "a tab" : "a blank") + " at the start";
  if (starts && ends) what += " and ";
  if (ends) what += std::string(c.last_byte == kTab ? "a tab" : "a blank") + " at the end";
  if (!CountedOnly(c.report, kBlankAtFieldEnd))
    AddLineProblem(c, kBlankAtFieldEnd,
                   what + " of \"" + FieldForReport(Kept(c)) +
                       "\": the screen shows it and a name query across it finds nothing");
}

void CheckShownOtherwise(Checker& c) {
  if (c.shown_otherwise_in_line > 0) {
    const uint8_t byte = c.shown_otherwise_byte;
    const uint32_t meant = Windows1257CodePoint(byte);
    std::string message = "byte " + Hex(byte);
    if (byte < 0x20 || byte == 0x7F) {
      message += ", a control byte,";
    } else if (meant == 0) {
      message += ", no Windows-1257 character,";
    } else {
      message += " (Windows-1257 \"";
      AppendUtf8(message, meant);
      message += "\")";
    }
    message += " shows as \"" + std::string(ShownGlyph(byte)) + "\"";
    if (c.shown_otherwise_in_line > 1)
      message += ", and " + std::to_string(c.shown_otherwise_in_line - 1) + " more in the line";
    if (!CountedOnly(c.report, kShownOtherwise)) AddLineProblem(c, kShownOtherwise, message);
  }
  if ((c.line_flags & kTabBit) && HasBlankInside(Kept(c))) {
    for (char byte : Trimmed(Kept(c))) {
      if (byte != kTab) continue;
      if (!CountedOnly(c.report, kShownOtherwise))
        AddLineProblem(c, kShownOtherwise,
                       "a tab inside \"" + FieldForReport(Kept(c)) + "\" shows as \"" +
                           std::string(ShownGlyph(kTab)) + "\"");
      break;
    }
  }
}

void CheckLength(Checker& c, int field) {
  if (c.line_length > kReaderKeeps) {
    if (!CountedOnly(c.report, kLongerThanReader))
      AddLineProblem(c, kLongerThanReader,
                     std::to_string(c.line_length) + " bytes: zorvek keeps the first 255");
    return;
  }
  if (field == 0) return;  // a name is measured whole, with its second part
  if (field == 1) {
    if (c.name1_length > kReaderKeeps) return;
    const uint64_t joined = c.name1_length + 1 + c.line_length;
    if (joined > kScreenColumns)
      if (!CountedOnly(c.report, kLongerThanScreen))
        AddLineProblem(c, kLongerThanScreen,
                       "the name is " + std::to_string(joined) +
                           " bytes with its blank: the screen shows 21 and \"...\"");
    return;
  }
  if (c.line_length > kScreenColumns)
    if (!CountedOnly(c.report, kLongerThanScreen))
      AddLineProblem(c, kLongerThanScreen,
                     std::to_string(c.line_length) + " bytes: the screen shows 21 and \"...\"");
}

// A line is done: its checks, in the record's place it has.
void CloseLine(Checker& c) {
  const uint64_t line = ++c.report.lines;
  const int field = static_cast<int>((line - 1) % 5);
  if (field == 0) {
    c.report.records++;
    c.record_reported_shifted = false;
  }
  CheckLength(c, field);
  if (field == 0) c.name1_length = c.line_length;
  const bool blank = (c.line_flags & ~(kBlank | kTabBit)) == 0;
  if (blank) {
    if (!CountedOnly(c.report, kBlankLine))
      AddLineProblem(c, kBlankLine,
                     field == 0 ? "a blank line: if it stands between records, every later record "
                                  "is read one line off"
                                : "a blank line: the field is empty");
  } else {
    CheckFieldEnds(c);
    CheckShownOtherwise(c);
    const char* why = WhyNotThisField(field, c.line_flags, Kept(c));
    if (why != nullptr && !c.record_reported_shifted) {
      c.record_reported_shifted = true;
      if (!CountedOnly(c.report, kShiftedRecord))
        AddLineProblem(c, kShiftedRecord,
                       "\"" + FieldForReport(Kept(c)) + "\" cannot be the " + kFieldNames[field] +
                           " (" + why + "): a blank or extra line before it shifts the record");
    }
  }
  c.in_line = false;
  c.line_length = 0;
  c.line_flags = 0;
  c.first_byte = c.last_byte = 0;
  c.kept_length = 0;
  c.shown_otherwise_in_line = 0;
}

void Utf8Byte(Checker& c, uint8_t byte) {
  if (c.utf8_continuations > 0) {
    if ((byte & 0xC0) == 0x80) {
      if (--c.utf8_continuations == 0 && c.utf8_characters++ == 0)
        c.utf8_first_line = c.report.lines + 1;
      return;
    }
    c.utf8_broken = true;
    c.utf8_continuations = 0;
  }
  if (byte < 0x80) return;
  if (byte >= 0xC2 && byte <= 0xDF) {
    c.utf8_continuations = 1;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    c.utf8_continuations = 2;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    c.utf8_continuations = 3;
  } else {
    c.utf8_broken = true;
  }
}

// The slower look at a piece of a line that holds bytes beyond ASCII, or
// continues a UTF-8 sequence.
void LookAtHighBytes(Checker& c, const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const uint8_t byte = bytes[i];
    if (!c.utf8_broken) Utf8Byte(c, byte);
    if ((kClasses[byte] & kShownOtherwiseBit) && c.shown_otherwise_in_line++ == 0)
      c.shown_otherwise_byte = byte;
  }
}

// The bytes of a line up to (not including) its stop, or the end of the piece.
void TakeLineBytes(Checker& c, const uint8_t* bytes, size_t length, uint32_t flags) {
  if (length == 0) return;
  if (!c.in_line) {
    c.in_line = true;
    c.first_byte = bytes[0];
  }
  c.last_byte = bytes[length - 1];
  c.line_length += length;
  c.line_flags |= flags;
  if (c.kept_length < kLineKept) {
    const size_t room = kLineKept - c.kept_length;
    std::memcpy(c.line_kept + c.kept_length, bytes, length < room ? length : room);
    c.kept_length += length < room ? length : room;
  }
  // Once the file is known not to be UTF-8, only the bytes the screen shows
  // otherwise need a second look.
  if ((flags & kShownOtherwiseBit) ||
      (!c.utf8_broken && ((flags & kHigh) || c.utf8_continuations > 0)))
    LookAtHighBytes(c, bytes, length);
}

void CountPendingCr(Checker& c, bool followed_by_lf) {
  if (!c.pending_cr) return;
  c.pending_cr = false;
  if (followed_by_lf) {
    c.ends_crlf++;
  } else {
    c.ends_cr++;
  }
}

void SeeStop(Checker& c, uint8_t byte) {
  if (c.utf8_continuations > 0) {
    c.utf8_broken = true;
    c.utf8_continuations = 0;
  }
  if (byte == kLf && c.pending_cr) {  // the LF of a CR LF: the line is already closed
    CountPendingCr(c, true);
    return;
  }
  CountPendingCr(c, false);
  if (byte == kCtrlZ) {
    c.ctrl_z_line = c.report.lines + 1;
    if (c.in_line) CloseLine(c);
    c.data_ended = true;
    c.ctrl_z_offset = c.offset;
    return;
  }
  CloseLine(c);
  if (byte == kCr) {
    c.pending_cr = true;
    return;
  }
  c.ends_lf++;
  if (!CountedOnly(c.report, kLineEnds))
    AddLineProblem(c, kLineEnds,
                   "the line ends with an LF alone, which zorvek takes for a byte of the line: it "
                   "reads this line and the next as one");
}

// What a plain line's place in the record asks of it, as the properties of
// PlainLineProperties that it must lack and must have.
struct FieldRule {
  uint32_t forbidden;
  uint32_t required;
};

constexpr uint32_t kHasDigit = 1;
constexpr uint32_t kHasBlank = 2;  // inside: a blank at an end is unusual
constexpr uint32_t kHasOther = 4;  // neither digit nor blank
constexpr uint32_t kUnusual = 8;   // something to report whatever the field, or a doubt
constexpr uint32_t kTooLong = 16;  // longer than the screen's field

constexpr FieldRule kFieldRules[5] = {
    {kHasDigit | kUnusual, 0},             // a name's first part: measured with its second
    {kHasDigit | kUnusual | kTooLong, 0},  // the second: the joined name is measured
    {kHasOther | kHasBlank | kUnusual | kTooLong, 0},  // LSP number
    {kHasBlank | kUnusual | kTooLong, kHasDigit},      // group
    {kHasBlank | kUnusual | kTooLong, 0},              // username
};

// The properties of the line at window[at, stop), which a CR ends. `odd`
// marks the bytes that always need the byte-at-a-time pass.
uint32_t PlainLineProperties(const uint8_t* window, size_t at, size_t stop, const ByteMasks& masks,
                             uint64_t odd, size_t most) {
  if (stop == at) return kUnusual;  // an empty line
  const uint64_t line_bits = ((uint64_t{1} << stop) - 1) & (~uint64_t{0} << at);
  uint32_t properties = 0;
  if (masks.digit & line_bits) properties |= kHasDigit;
  if (masks.blank & line_bits) properties |= kHasBlank;
  if (line_bits & ~masks.digit & ~masks.blank) properties |= kHasOther;
  if ((odd & line_bits) || IsBlank(window[at]) || IsBlank(window[stop - 1])) properties |= kUnusual;
  if (stop - at > most) properties |= kTooLong;
  return properties;
}

// The bytes of a window that always need the byte-at-a-time pass: control
// bytes, bytes the screen shows otherwise, and while the file may still be
// UTF-8, every byte from 0x80 up.
uint64_t OddBytes(const Checker& c, const ByteMasks& masks) {
  if (!c.utf8_broken) return masks.unusual;
  return (masks.unusual & ~masks.high) | masks.shown_high;
}

// What a look at a whole record needs of the 64 bytes from its start.
struct RecordBits {
  uint64_t cr, lf, blank, digit;
  uint64_t odd;  // always needs the byte-at-a-time pass: a control byte, or as OddBytes says
};

// A whole record at the window's start whose five lines each end with CR LF
// and leave nothing to report, looked at all at once: its length, or 0.
// `name1_length` is then its first line's.
[[gnu::always_inline]] inline size_t PlainRecordLength(const RecordBits& bits,
                                                       uint64_t& name1_length) {
  uint64_t crs = bits.cr;
  int e[5];
  for (int& at : e) {
    at = std::countr_zero(crs);
    crs &= crs - 1;
  }
  if (e[4] >= static_cast<int>(kMaskedBytes) - 1) return 0;  // the record or its last LF goes on
  const int length = e[4] + 2;
  const uint64_t record = length == 64 ? ~uint64_t{0} : (uint64_t{1} << length) - 1;
  const uint64_t ends = bits.cr & record;
  // Each CR with its LF, and no other line end; a Ctrl-Z is a control byte, odd.
  if ((bits.lf & record) != ends << 1) return 0;
  auto below = [](int at) { return (uint64_t{1} << at) - 1; };
  const uint64_t names = below(e[1]) & ~(ends | ends << 1);
  const uint64_t number = below(e[2]) & ~below(e[1] + 2);
  const uint64_t group = below(e[3]) & ~below(e[2] + 2);
  const uint64_t username = below(e[4]) & ~below(e[3] + 2);
  const uint64_t firsts = (1 | ends << 2) & record;
  const uint64_t lasts = ends >> 1;
  const int length1 = e[0];
  const int length2 = e[1] - e[0] - 2;
  const bool lengths_ok = length1 > 0 && length2 > 0 && e[2] > e[1] + 2 && e[3] > e[2] + 2 &&
                          e[4] > e[3] + 2 &&
                          static_cast<uint64_t>(length1 + 1 + length2) <= kScreenColumns &&
                          static_cast<uint64_t>(e[2] - e[1] - 2) <= kScreenColumns &&
                          static_cast<uint64_t>(e[3] - e[2] - 2) <= kScreenColumns &&
                          static_cast<uint64_t>(e[4] - e[3] - 2) <= kScreenColumns;
  const uint64_t faults = (bits.odd & record & ~(ends | ends << 1)) |
                          (bits.blank & (firsts | lasts | number | group | username)) |
                          (bits.digit & names) | (number & ~bits.digit);
  if (!lengths_ok || faults != 0 || (bits.digit & group) == 0) return 0;
  name1_length = static_cast<uint64_t>(length1);
  return static_cast<size_t>(length);
}

// Whole plain records one after another, from rows of masks taken for runs
// of windows, each run from the last record taken. Returns where the records
// stopped.
const uint8_t* TakePlainRecords(const Checker& c, const WindowKernels& kernels, const uint8_t* p,
                                const uint8_t* end, uint64_t& records, uint64_t& name1_length) {
  // A file with a slip in every few records stops a run soon: its rows are
  // taken for a few windows first, more after each run that went on to their end.
  size_t most = 4;
  for (;;) {
    const size_t windows = std::min(most, static_cast<size_t>(end - p) / kMaskedBytes);
    if (windows < 2) break;
    const RecordRun run = kernels.records(p, windows, kShownOtherwiseHigh, !c.utf8_broken);
    if (run.records != 0) {
      records += run.records;
      name1_length = run.name1_length;
      p += run.bytes;
    }
    if (run.stopped || run.records == 0) break;
    most = std::min(kMostRows, 2 * most);
  }
  return p;
}

// The fast path: whole lines ended by a CR that leave nothing to report are
// only counted, 64 bytes' masks at a time. Returns where the byte-at-a-time
// pass must take over: a line with something to report, or unusual, or one
// that the piece cuts.
const uint8_t* TakePlainLines(Checker& c, const uint8_t* p, const uint8_t* end) {
  // Kept in locals: the bytes are read through a byte pointer, which the
  // compiler must assume may point at the checker's own fields.
  uint64_t lines = c.report.lines;
  uint64_t records = c.report.records;
  uint64_t name1_length = c.name1_length;
  uint64_t ends_crlf = c.ends_crlf;
  uint64_t ends_cr = c.ends_cr;
  bool pending_cr = c.pending_cr;
  bool reset_shifted = false;
  int field = static_cast<int>(lines % 5);
  const WindowKernels& kernels = ChosenWindowKernels();
  while (p < end) {
    if (pending_cr && *p == kLf) {  // the LF of a CR LF
      pending_cr = false;
      ends_crlf++;
      ++p;
      continue;
    }
    if (c.in_line || pending_cr || c.utf8_continuations > 0) break;
    if (field == 0 && end - p >= static_cast<ptrdiff_t>(2 * kMaskedBytes)) {
      const uint64_t records_before = records;
      p = TakePlainRecords(c, kernels, p, end, records, name1_length);
      if (records != records_before) {
        lines += 5 * (records - records_before);
        ends_crlf += 5 * (records - records_before);
        reset_shifted = true;
        continue;
      }
    }
    const size_t n = std::min<size_t>(kMaskedBytes, static_cast<size_t>(end - p));
    const ByteMasks masks = n == kMaskedBytes ? kernels.mask(p, kShownOtherwiseHigh)
                                              : MaskBytes(p, n, kShownOtherwiseHigh);
    const uint64_t odd = OddBytes(c, masks);
    if (field == 0 && n == kMaskedBytes) {
      const RecordBits bits = {masks.cr, masks.lf, masks.blank, masks.digit, odd};
      if (const size_t length = PlainRecordLength(bits, name1_length); length != 0) {
        lines += 5;
        records++;
        ends_crlf += 5;
        reset_shifted = true;
        p += length;
        continue;
      }
    }
    size_t at = 0;  // where the line being looked at starts
    bool stopped = false;
    for (;;) {
      const uint64_t stops = at < kMaskedBytes ? masks.stop & (~uint64_t{0} << at) : 0;
      if (stops == 0) break;
      const size_t stop = static_cast<size_t>(std::countr_zero(stops));
      const size_t most =
          field == 1 ? (name1_length + 1 < kScreenColumns ? kScreenColumns - name1_length - 1 : 0)
                     : kScreenColumns;
      const uint32_t properties = PlainLineProperties(p, at, stop, masks, odd, most);
      const FieldRule& rule = kFieldRules[field];
      // A lone LF is a problem of its own, but once its kind has its first
      // problems kept, one more is only counted.
      const bool lone_lf = p[stop] == kLf && c.report.count[kLineEnds] >= kProblemsKeptPerKind;
      if ((p[stop] != kCr && !lone_lf) || (properties & rule.forbidden) != 0 ||
          (properties & rule.required) != rule.required) {
        stopped = true;
        break;
      }
      lines++;
      if (field == 0) {
        records++;
        reset_shifted = true;
        name1_length = stop - at;
      }
      field = field == 4 ? 0 : field + 1;
      at = stop + 1;
      if (lone_lf) {
        c.ends_lf++;
        c.report.count[kLineEnds]++;
        continue;
      }
      if (at == n) {  // the LF, if there is one, is in the next window or piece
        pending_cr = true;
        break;
      }
      if (p[at] == kLf) {
        ends_crlf++;
        ++at;
      } else {
        ends_cr++;
      }
      if (field == 0) break;  // the next record may go whole, from a window of its own
    }
    p += at;
    if (stopped || at == 0) break;  // at 0: a line longer than the window
  }
  c.report.lines = lines;
  c.report.records = records;
  c.name1_length = name1_length;
  c.ends_crlf = ends_crlf;
  c.ends_cr = ends_cr;
  c.pending_cr = pending_cr;
  if (reset_shifted) c.record_reported_shifted = false;
  return p;
}

}  // namespace

uint64_t ProblemTotal(const CheckReport& report) {
  uint64_t total = 0;
  for (uint64_t n : report.count) total += n;
  return total;
}

void AppendUtf8(std::string& out, uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// True when the bytes hold a UTF-8 sequence and nothing else beyond ASCII:
// Windows-1257 text beyond ASCII almost never reads as UTF-8.
bool LooksLikeUtf8(std::string_view bytes) {
  Checker probe;
  for (char byte : bytes) {
    Utf8Byte(probe, static_cast<uint8_t>(byte));
    if (probe.utf8_broken) return false;
  }
  return probe.utf8_characters > 0 && probe.utf8_continuations == 0;
}

std::string FieldForReport(std::string_view bytes, size_t most) {
  std::string out;
  if (LooksLikeUtf8(bytes)) {
    out = bytes.substr(0, bytes.size() < most * 2 ? bytes.size() : most * 2);
    for (char& byte : out)
      if (static_cast<uint8_t>(byte) < 0x20) byte = '?';
    return out;
  }
  const size_t n = bytes.size() < most ? bytes.size() : most;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t byte = static_cast<uint8_t>(bytes[i]);
    const uint32_t meant = Windows1257CodePoint(byte);
    if (byte < 0x20 || byte == 0x7F) {
      out += GlyphUtf8(byte);  // as the screen shows it: a control byte never reaches the terminal
    } else {
      AppendUtf8(out, meant == 0 ? 0xFFFD : meant);
    }
  }
  if (bytes.size() > most) out += "...";
  return out;
}

void CheckBytes(Checker& c, const uint8_t* bytes, size_t length) {
  c.report.bytes += length;
  for (size_t i = 0; i < length && c.offset + i < 3; ++i) c.first_three[c.offset + i] = bytes[i];
  const uint8_t* p = bytes;
  const uint8_t* const end = bytes + length;
  while (p < end && !c.data_ended) {
    if (!c.byte_by_byte) p = TakePlainLines(c, p, end);
    if (p == end) break;
    const uint8_t* start = p;
    uint32_t flags = 0;
    uint32_t cls = 0;
    while (p < end && !((cls = kClasses[*p]) & kStop)) {
      flags |= cls;
      ++p;
    }
    if (p > start && c.pending_cr) CountPendingCr(c, false);
    TakeLineBytes(c, start, static_cast<size_t>(p - start), flags);
    if (p == end) break;
    c.offset = static_cast<uint64_t>(p - bytes) + (c.report.bytes - length);
    SeeStop(c, *p);
    ++p;
  }
  c.offset = c.report.bytes;
}

void FinishCheck(Checker& c) {
  CheckReport& r = c.report;
  CountPendingCr(c, false);
  if (c.in_line) CloseLine(c);
  if (c.utf8_continuations > 0) c.utf8_broken = true;
  const uint8_t kMark[3] = {0xEF, 0xBB, 0xBF};
  r.byte_order_mark = r.bytes >= 3 && std::memcmp(c.first_three, kMark, 3) == 0;
  r.utf8 = !c.utf8_broken && c.utf8_characters > 0;
  if (r.byte_order_mark)
    AddProblem(r, kEncoding, 1, 0,
               "the file begins with a UTF-8 byte-order mark, which the screen shows as \"" +
                   std::string(ShownGlyph(0xEF)) + std::string(ShownGlyph(0xBB)) +
                   std::string(ShownGlyph(0xBF)) +
                   "\" before the first name; zorvek-check --convert makes a Windows-1257 copy");
  if (r.utf8) {
    AddProblem(r, kEncoding, c.utf8_first_line, 0,
               "the file is UTF-8 (" + std::to_string(c.utf8_characters) +
                   " characters beyond ASCII, the first on this line), but zorvek reads "
                   "Windows-1257: each shows as two or three other characters and a name query "
                   "with Lithuanian letters finds nothing; zorvek-check --convert makes a "
                   "Windows-1257 copy");
    // Every byte of those characters shows otherwise; the encoding says it once.
    r.count[kShownOtherwise] = 0;
    std::erase_if(r.kept, [](const Problem& p) { return p.kind == kShownOtherwise; });
  }
  if (c.data_ended && c.ctrl_z_offset + 1 < r.bytes)
    AddProblem(r, kEarlyCtrlZ, c.ctrl_z_line, 0,
               "a Ctrl-Z ends the data here: zorvek never reads the " +
                   std::to_string(r.bytes - c.ctrl_z_offset - 1) + " bytes after it");
  const int styles = (c.ends_crlf > 0) + (c.ends_cr > 0) + (c.ends_lf > 0);
  if (styles > 1)
    AddProblem(r, kLineEnds, 0, -1,
               "the line ends are mixed: " + std::to_string(c.ends_crlf) + " CR LF, " +
                   std::to_string(c.ends_cr) + " CR alone, " + std::to_string(c.ends_lf) +
                   " LF alone");
  if (r.lines % 5 != 0)
    AddProblem(r, kShiftedRecord, r.lines, static_cast<int>((r.lines - 1) % 5),
               "the file holds " + std::to_string(r.lines) + (r.lines == 1 ? " line" : " lines") +
                   ", not a multiple of five: the last record has " + std::to_string(r.lines % 5) +
                   " of its five, the rest empty");
  // Each kind's problems in file order, the kinds in their order.
  std::stable_sort(r.kept.begin(), r.kept.end(), [](const Problem& a, const Problem& b) {
    return a.kind != b.kind ? a.kind < b.kind : a.line < b.line;
  });
}

CheckReport CheckText(const std::string& bytes, size_t piece, bool byte_by_byte) {
  Checker checker;
  checker.byte_by_byte = byte_by_byte;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  for (size_t at = 0; at < bytes.size(); at += piece)
    CheckBytes(checker, data + at, std::min(piece, bytes.size() - at));
  FinishCheck(checker);
  return checker.report;
}

CheckReport CheckTextInChunks(const std::string& bytes, const CheckTuning& tuning) {
  ByteSource source;
  source.bytes = reinterpret_cast<const uint8_t*>(bytes.data());
  source.size = bytes.size();
  Checker checker;
  CheckInChunks(source, tuning, checker);
  FinishCheck(checker);
  return checker.report;
}

int CheckFile(const char* path, Checker& checker, const CheckTuning& tuning) {
  // O_NONBLOCK: a FIFO must not hold the open until a writer comes; it is refused below.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat info;
  int error = 0;
  if (fstat(fd, &info) != 0) {
    error = errno;
  } else if (S_ISDIR(info.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(info.st_mode)) {
    error = EINVAL;
  }
  if (error == 0) {
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    ByteSource source;
    source.fd = fd;
    source.size = static_cast<uint64_t>(info.st_size);
    error = CheckInChunks(source, tuning, checker);
  }
  close(fd);
  if (error == 0) FinishCheck(checker);
  return error;
}

void CheckDataFileNames(CheckReport& report, const char* chosen) {
  struct Candidate {
    std::string name;
    dev_t device;
    ino_t inode;
  };
  std::vector<Candidate> found;
  DIR* directory = opendir(".");
  if (directory == nullptr) return;
  while (dirent* entry = readdir(directory)) {
    if (strcasecmp(entry->d_name, kDataFileAlias) != 0 &&
        strcasecmp(entry->d_name, kDataFileLongName) != 0)
      continue;
    struct stat info;
    if (stat(entry->d_name, &info) != 0) continue;  // a dangling link is no file to zorvek
    found.push_back({entry->d_name, info.st_dev, info.st_ino});
  }
  closedir(directory);
  std::string others;
  int distinct = 0;
  for (size_t i = 0; i < found.size(); ++i) {
    bool seen = false;
    for (size_t j = 0; j < i; ++j)
      seen = seen || (found[j].device == found[i].device && found[j].inode == found[i].inode);
    if (seen) continue;
    ++distinct;
  }
  if (distinct < 2) return;
  for (const Candidate& candidate : found) {
    if (candidate.name == chosen) continue;
    if (!others.empty()) others += ", ";
    others += candidate.name;
  }
  AddProblem(report, kFileNames, 0, -1,
             std::string("both ") + chosen + " and " + others +
                 " are here, and they are different files: zorvek opens " + chosen +
                 " and shows the name " + kDataFileLongName);
}
