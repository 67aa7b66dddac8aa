// The packet unpacker (/U): the netmail of every Type-2 packet of a source
// directory into new `*.msg` files of a target directory.
#pragma once

#include <string>

namespace run {
struct Program;
}

namespace transport {

// Unpacks every `*.pkt` of `from_dir` into `to_dir`.
void unpack_packets(run::Program& program, const std::string& from_dir, const std::string& to_dir);

}  // namespace transport
