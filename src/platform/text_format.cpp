/*
 * Formats printf-style text into a std::string: first into a 256-byte stack buffer, again into a
 * string of the exact size only when that buffer is too small.
 */
#include "platform/text_format.h"

#include <cstdarg>
#include <cstdio>

namespace platform {

std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // The first vsnprintf uses up a va_list, so it gets a copy and args stays usable for a second
  // pass.
  va_copy(copy, args);
  // Most texts fit a line: formatted once into it.
  char line[256];
  int needed = std::vsnprintf(line, sizeof line, format, copy);
  va_end(copy);
  std::string out;
  if (needed >= 0 && static_cast<std::size_t>(needed) < sizeof line) {
    out.assign(line, static_cast<std::size_t>(needed));
  } else if (needed > 0) {
    // One extra byte holds the terminator vsnprintf writes: 300 needed gives 301, then 300. A
    // negative result leaves the text empty.
    out.resize(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(needed));
  }
  va_end(args);
  return out;
}

void append_digits(std::string& out, unsigned value, int width, unsigned base) {
  char digits[32];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value % base];
    value /= base;
  } while (value != 0 && n < static_cast<int>(sizeof digits));
  // Width counts digits: 42 in base 16 with width 4 gives "002a".
  for (int pad = n; pad < width; ++pad) out += '0';
  while (n > 0) out += digits[--n];
}

}  // namespace platform
