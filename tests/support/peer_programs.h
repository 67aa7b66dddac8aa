// Where Debian installs the peers and helpers that the interoperability tests
// run. A test skips itself when the peer it needs is missing.
#pragma once

namespace testing_support {

inline constexpr char binkd_program[] = "/usr/sbin/binkd";
inline constexpr char crashmail_program[] = "/usr/bin/crashmail";
inline constexpr char crashwrite_program[] = "/usr/bin/crashwrite";
inline constexpr char jamnntpd_program[] = "/usr/sbin/jamnntpd";
inline constexpr char timeout_program[] = "/usr/bin/timeout";
inline constexpr char unshare_program[] = "/usr/bin/unshare";

}  // namespace testing_support
