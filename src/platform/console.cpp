/*
 * Writes text to standard output or standard error and flushes after every call.
 */
#include "platform/console.h"

#include <cstdio>

namespace platform {

void console_write(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void console_error(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace platform
