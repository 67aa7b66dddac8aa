/*
 * Serial numbers are the current Unix time plus a counter that grows with each call.
 */
#include "core/run_counters.h"

#include "platform/clock.h"

namespace core {

std::uint32_t RunCounters::next_serial() {
  std::uint32_t serial = static_cast<std::uint32_t>(platform::unix_now()) + msgid_serial;
  ++msgid_serial;
  return serial;
}

}  // namespace core
