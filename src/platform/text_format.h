// printf-style formatting into a std::string, for the event texts whose
// wording is fixed as printf formats. Never truncates.
#pragma once

#include <string>

namespace platform {

[[gnu::format(printf, 1, 2)]] std::string format_text(const char* format, ...);

// Appends `value` in `base` (10 or 16, lower-case digits) with at least
// `width` digits, zeros in front: "%0*u" and "%0*x" for the hot paths.
void append_digits(std::string& out, unsigned value, int width, unsigned base = 10);

}  // namespace platform
