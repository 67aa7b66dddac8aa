/*
 * Converts the wall clock to local calendar fields, sleeps, and reads a monotonic millisecond
 * counter through POSIX time calls.
 */
#include "platform/clock.h"

#include <time.h>

namespace platform {

LocalTime local_time_of(std::int64_t unix_seconds) {
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm_local {};
  localtime_r(&t, &tm_local);
  LocalTime lt;
  lt.year = tm_local.tm_year + 1900;
  // tm_mon counts from 0 and tm_year from 1900, so both are shifted to the ranges LocalTime keeps.
  lt.month = tm_local.tm_mon + 1;
  lt.day = tm_local.tm_mday;
  lt.hour = tm_local.tm_hour;
  lt.minute = tm_local.tm_min;
  lt.second = tm_local.tm_sec;
  return lt;
}

LocalTime local_now() { return local_time_of(unix_now()); }

std::int64_t unix_now() { return static_cast<std::int64_t>(::time(nullptr)); }

void sleep_ms(unsigned milliseconds) {
  struct timespec ts;
  ts.tv_sec = milliseconds / 1000;
  ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // A signal makes nanosleep return early with the time left stored back into ts, so the loop
  // sleeps only the rest.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

std::int64_t monotonic_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Nanoseconds are truncated: 5 s and 999999999 ns give 5999.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace platform
