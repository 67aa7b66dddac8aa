#include "app/busy_flag.h"

#include "netmail/fido_address.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/staged_file.h"

namespace app {

namespace {

// The process id a flag names, or 0 for an empty or foreign flag.
int flag_owner(const std::string& text) {
  if (text.empty() || text[0] < '1' || text[0] > '9') return 0;
  long pid = netmail::read_decimal(text);
  return pid > 0 && pid < 0x7fffffff ? static_cast<int>(pid) : 0;
}

// Makes the flag with this run's process id, whole or not at all
// (name_taken() when another flag is there).
platform::Status make_flag() {
  platform::StagedFile flag;
  if (platform::Status staged = flag.stage(".", std::to_string(platform::own_process_id()) + "\n"); !staged.ok())
    return staged;
  return flag.publish(busy_flag_name);
}

}  // namespace

BusyFlagResult take_busy_flag() {
  BusyFlagResult result;
  const platform::Status made = make_flag();
  if (made.ok()) {
    result.state = BusyFlag::taken;
    return result;
  }
  if (!made.name_taken()) return result;  // not_taken
  std::string text;
  if (!platform::read_file(busy_flag_name, text).ok()) {
    // Gone in the meantime: its run has just ended; try once more.
    result.state = make_flag().ok() ? BusyFlag::taken : BusyFlag::busy;
    return result;
  }
  const int owner = flag_owner(text);
  if (owner == 0 || owner == platform::own_process_id() || platform::process_exists(owner)) {
    result.state = BusyFlag::busy;
    return result;
  }
  // Removed only while it still names the same dead process, so that a flag
  // a quicker run has just made in its place is not taken away.
  std::string again;
  if (platform::read_file(busy_flag_name, again).ok() && again == text) (void)platform::remove_file(busy_flag_name);
  if (!make_flag().ok()) {
    result.state = BusyFlag::busy;
    return result;
  }
  result.state = BusyFlag::taken;
  result.stale_pid = owner;
  return result;
}

void release_busy_flag() { (void)platform::remove_file(busy_flag_name); }

}  // namespace app
