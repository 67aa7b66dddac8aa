// printf-style formatting into a std::string, for the event texts whose
// wording is fixed as printf formats. Never truncates.
#pragma once

#include <string>

namespace platform {

[[gnu::format(printf, 1, 2)]] std::string format_text(const char* format, ...);

}  // namespace platform
