// libFuzzer target for the nodelist compiler: arbitrary bytes as a nodelist.
// Every problem must name a line of the input, and every record must come
// from a line (no more records than lines).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "nodelist_compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tools::NodelistOptions options;
  options.start_zone = size > 0 ? data[0] % 3 : 0;
  std::vector<netmail::NodeIndexRecord> records;
  std::vector<tools::NodelistProblem> problems;
  tools::compile_nodelist(text, "fuzz", options, records, problems);
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n' || c == '\r';
  if (records.size() > lines) std::abort();
  for (const auto& p : problems)
    if (p.line < 1 || static_cast<std::size_t>(p.line) > lines) std::abort();
  return 0;
}
