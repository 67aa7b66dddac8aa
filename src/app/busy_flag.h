// The instance busy flag "veskaro.bsy" in the working directory: made
// atomically with the process id of the run as one line of text, so that of
// two runs started at once only one goes on, and a flag left by a run that
// was killed does not stop mail for good.
#pragma once

#include <string>

namespace app {

inline constexpr char busy_flag_name[] = "veskaro.bsy";

enum class BusyFlag {
  taken,      // this run made the flag and removes it at its end
  busy,       // another run holds it (or a sysop made it by hand, empty)
  not_taken,  // it could not be made for another reason (a read-only directory): the run goes on
};

struct BusyFlagResult {
  BusyFlag state = BusyFlag::not_taken;
  int stale_pid = 0;  // the process whose flag was found stale and removed (0: none)
};

// Takes the flag. A flag that names a process no longer alive on this
// machine is removed and taken over; an empty flag, one that does not name
// a process, and one of a live process mean busy.
BusyFlagResult take_busy_flag();

// Removes the flag this run made.
void release_busy_flag();

}  // namespace app
