#include "transport/packet_unpacker.h"

#include "run/event_log.h"
#include "run/program.h"

namespace transport {

void unpack_packets(run::Program& program, const std::string& from_dir, const std::string& to_dir) {
  // Placeholder until the packet reader lands: the request is only recorded.
  run::log_event(program, '~', "Packet unpacking from " + from_dir + " to " + to_dir + " is not available yet");
}

}  // namespace transport
