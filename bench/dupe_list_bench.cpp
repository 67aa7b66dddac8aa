// The duplicate set over a long run: every message's MSGID line is analysed,
// then tested against all lines seen before and added, the way the scan
// records it. The time per line must stay flat from 20,000 to 200,000 lines
// (no quadratic growth).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/run_counters.h"
#include "netmail/current_message.h"
#include "netmail/message_analysis.h"
#include "platform/text_format.h"

namespace {

// One line as one message: analysed, and its MSGID line recorded in the
// duplicate set as the scan records it. True when it was seen before.
bool analyse_and_record(netmail::CurrentMessage& msg, const netmail::AnalysisRules& rules,
                        core::RunCounters& counters, const std::string& line) {
  netmail::AnalysisNotes notes;
  netmail::analyse_line(msg, rules, line, notes);
  bool dupe = false;
  for (const std::string& msgid : notes.msgid_lines) dupe |= !counters.dupe_list.insert(msgid).second;
  return dupe;
}

void BM_MsgidLines(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> lines;
  lines.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    lines.push_back(platform::format_text("\x01MSGID: 2:%u/%u %08zx", unsigned(450 + i % 97),
                                          unsigned(1 + i % 313), i));
  for (auto _ : state) {
    core::RunCounters counters;
    netmail::CurrentMessage msg;
    const netmail::AnalysisRules rules;
    for (const std::string& line : lines) analyse_and_record(msg, rules, counters, line);
    // The second pass finds every line again.
    std::size_t dupes = 0;
    for (const std::string& line : lines) dupes += analyse_and_record(msg, rules, counters, line) ? 1 : 0;
    if (dupes != count) state.SkipWithError("a repeated line was not found");
  }
  state.counters["time_per_line"] = benchmark::Counter(
      static_cast<double>(count) * 2 * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MsgidLines)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
