// Console output to standard output. Written at once (no buffering across
// calls) so that the progress line and the events interleave as they happen.
#pragma once

#include <string_view>

namespace platform {

void console_write(std::string_view text);

// The same to standard error (the tools' diagnostics).
void console_error(std::string_view text);

}  // namespace platform
