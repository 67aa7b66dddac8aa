// Local date and time (from the system clock and TZ), the clock in seconds
// since 1970, and sleeping.
#pragma once

#include <cstdint>

namespace platform {

struct LocalTime {
  int year = 1970;  // four digits
  int month = 1;    // 1 to 12
  int day = 1;      // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

LocalTime local_now();
LocalTime local_time_of(std::int64_t unix_seconds);
std::int64_t unix_now();
void sleep_ms(unsigned milliseconds);
// Milliseconds of a clock that only moves forward (not the wall clock), for
// measuring waits.
std::int64_t monotonic_ms();

}  // namespace platform
