// SPDX-License-Identifier: MIT
#include "checker/convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "checker/windows_1257.h"

namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kCtrlZ = 0x1A;

bool IsBlank(char byte) { return byte == ' ' || byte == '\t'; }

// The code point of the UTF-8 sequence at text[at], and its length. A
// broken sequence, or a longer one than its code point needs, is taken a
// byte at a time: the check that found the source UTF-8 looked no further
// than a Ctrl-Z, whose text the copy keeps, and takes no count of those
// lengths, and decoded as it stands one could give a CR or an LF inside a
// line (E0 80 8A), or swallow the next character's bytes.
uint32_t DecodeAt(const std::string& text, size_t at, size_t& length) {
  const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(text[i])); };
  const uint32_t lead = b(at);
  length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (lead < 0xC2 || lead > 0xF4 || at + length > text.size()) {
    length = 1;
    return lead;
  }
  uint32_t point = lead & (0x3F >> (length - 1));
  for (size_t i = 1; i < length; ++i) {
    if ((b(at + i) & 0xC0) != 0x80) {
      length = 1;
      return lead;
    }
    point = (point << 6) | (b(at + i) & 0x3F);
  }
  constexpr uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < kLeast[length] || point > 0x10FFFF) {
    length = 1;
    return lead;
  }
  return point;
}

void Encode(Converter& c, const std::string& line) {
  c.encoded.clear();
  if (!c.source_is_utf8) {
    c.encoded = line;
    return;
  }
  size_t at = 0;
  if (c.line == 0 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) at = 3;  // the mark goes
  while (at < line.size()) {
    size_t length = 1;
    const uint32_t point = DecodeAt(line, at, length);
    at += length;
    const int byte = Windows1257ByteFor(point);
    if (byte >= 0) {
      c.encoded += static_cast<char>(byte);
      continue;
    }
    if (c.unrepresentable_count++ < kUnrepresentableListed)
      c.unrepresentable.push_back({c.line + 1, point});
    if (c.lossy_byte >= 0) c.encoded += static_cast<char>(c.lossy_byte);
  }
}

void CloseSourceLine(Converter& c, std::string& out) {
  Encode(c, c.current);
  c.line++;
  c.in_line = false;
  c.current.clear();
  size_t first = 0;
  size_t last = c.encoded.size();
  while (first < last && IsBlank(c.encoded[first])) ++first;
  while (last > first && IsBlank(c.encoded[last - 1])) --last;
  // A blank line where a record would begin stands between records; inside
  // a record it is an empty field, and dropping it would shift the rest.
  if (first == last && c.lines_written % 5 == 0) {
    c.blank_lines_dropped++;
    return;
  }
  if (first > 0 || last < c.encoded.size()) c.fields_trimmed++;
  out.append(c.encoded, first, last - first);
  out += "\r\n";
  c.lines_written++;
}

}  // namespace

void ConvertBytes(Converter& c, const uint8_t* bytes, size_t length, std::string& out) {
  for (size_t i = 0; i < length; ++i) {
    const uint8_t byte = bytes[i];
    if (c.pending_cr) {
      c.pending_cr = false;
      if (byte == kLf) continue;
    }
    if (byte == kCr || byte == kLf) {
      CloseSourceLine(c, out);
      c.pending_cr = byte == kCr;
    } else if (byte == kCtrlZ) {
      c.ctrl_z_dropped++;  // the clerk's text after it is kept: zorvek would stop there
    } else {
      c.current += static_cast<char>(byte);
      c.in_line = true;
    }
  }
  c.offset += length;
}

void FinishConversion(Converter& c, std::string& out) {
  if (c.in_line) CloseSourceLine(c, out);
}

std::string ConvertText(Converter& c, const std::string& bytes) {
  std::string out;
  ConvertBytes(c, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
  FinishConversion(c, out);
  return out;
}

int LossyByteFor(const std::string& utf8) {
  if (utf8.empty()) return -1;
  size_t length = 1;
  const uint32_t point = DecodeAt(utf8, 0, length);
  if (length != utf8.size() || point == '\r' || point == '\n' || point == kCtrlZ) return -1;
  return Windows1257ByteFor(point);
}

namespace {

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

ConvertOutcome ConvertFile(const char* source, const char* target, bool force, Converter& c) {
  struct stat source_info, target_info;
  errno = 0;
  const int in = open(source, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (in < 0) return {errno, "read"};
  if (fstat(in, &source_info) != 0 || !S_ISREG(source_info.st_mode)) {
    const int error = errno != 0 ? errno : EINVAL;
    close(in);
    return {error, "read"};
  }
  if (stat(target, &target_info) == 0) {
    if (target_info.st_dev == source_info.st_dev && target_info.st_ino == source_info.st_ino) {
      close(in);
      return {EEXIST, "same file"};
    }
    if (!force) {
      close(in);
      return {EEXIST, "exists"};
    }
  }
  std::string temporary = std::string(target) + ".XXXXXX";
  const int out = mkstemp(temporary.data());
  if (out < 0) {
    close(in);
    return {errno, "write"};
  }
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(out, 0666 & ~mask);  // as a file the clerk saved, not mkstemp's private one

  ConvertOutcome outcome;
  static constexpr size_t kBufferSize = 4 << 20;
  static uint8_t buffer[kBufferSize];
  std::string copy;
  for (;;) {
    const ssize_t n = read(in, buffer, kBufferSize);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) outcome = {errno, "read"};
    if (n <= 0) break;
    ConvertBytes(c, buffer, static_cast<size_t>(n), copy);
    if (copy.size() >= kBufferSize) {
      if (!WriteAll(out, copy)) outcome = {errno, "write"};
      copy.clear();
    }
    if (outcome.error != 0) break;
  }
  if (outcome.error == 0) {
    FinishConversion(c, copy);
    if (!WriteAll(out, copy) || fsync(out) != 0) outcome = {errno, "write"};
  }
  close(in);
  if (close(out) != 0 && outcome.error == 0) outcome = {errno, "write"};
  const bool wanted = outcome.error == 0 && (c.unrepresentable_count == 0 || c.lossy_byte >= 0);
  if (wanted) {
    // link() will not replace a file that appeared meanwhile; rename() does, as --force asks.
    const int placed = force ? rename(temporary.c_str(), target) : link(temporary.c_str(), target);
    if (placed != 0) outcome = {errno, errno == EEXIST ? "exists" : "write"};
  }
  unlink(temporary.c_str());  // after a rename, nothing there any more
  return outcome;
}
