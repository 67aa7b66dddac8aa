// The duplicate set over a long run: every message's MSGID line is tested
// against all lines seen before and then added. The time per line must stay
// flat from 20,000 to 200,000 lines (no quadratic growth).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "netmail/message_analysis.h"
#include "platform/text_format.h"
#include "run/program.h"

namespace {

void BM_MsgidLines(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> lines;
  lines.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    lines.push_back(platform::format_text("\x01MSGID: 2:%u/%u %08zx", unsigned(450 + i % 97),
                                          unsigned(1 + i % 313), i));
  for (auto _ : state) {
    run::Program program;
    program.config.log_mask = 0;
    for (const std::string& line : lines) netmail::analyse_line(program, line);
    // The second pass finds every line again.
    std::size_t dupes = 0;
    for (const std::string& line : lines) {
      program.msg.is_dupe = false;
      netmail::analyse_line(program, line);
      dupes += program.msg.is_dupe ? 1 : 0;
    }
    if (dupes != count) state.SkipWithError("a repeated line was not found");
  }
  state.counters["time_per_line"] = benchmark::Counter(
      static_cast<double>(count) * 2 * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MsgidLines)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
