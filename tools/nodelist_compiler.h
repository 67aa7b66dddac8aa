// The nodelist compiler: St. Louis format nodelists (comma-separated fields,
// the first a keyword: Zone, Region, Host, Hub, Pvt, Hold, Down or empty;
// `;` comment lines; CR LF or LF line ends; a trailing 0x1A) into the records
// of "veskaro.ndx" (layout in run/config_files.h), in nodelist order.
// A Zone line lists Z:Z/0, a Region line Z:R/0, a Host line Z:N/0, every
// other line its node under the current net.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "netmail/fido_address.h"

namespace tools {

struct NodelistOptions {
  bool skip_down = false;  // leave out Down nodes
  bool skip_hold = false;  // leave out Hold nodes
  // The zone in force before the first Zone line (0: none; a line before any
  // Zone line is then an error). Lets a net's segment be compiled alone.
  std::uint16_t start_zone = 0;
};

struct NodelistProblem {
  std::string file;
  int line = 0;
  std::string message;
};

// Appends the records of one nodelist text to `out`; malformed lines are
// added to `problems` and skipped.
void compile_nodelist(std::string_view text, const std::string& file, const NodelistOptions& options,
                      std::vector<netmail::NodeIndexRecord>& out, std::vector<NodelistProblem>& problems);

std::string format_problem(const NodelistProblem& p);

}  // namespace tools
