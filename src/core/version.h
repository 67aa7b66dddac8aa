// The version text peers read in Via lines, tearlines and origin lines.
#pragma once

namespace core {

inline constexpr char banner_version[] = "3.08/Win32";

}  // namespace core
