// MOVE into a large message area: 10,000 messages moved one by one into a
// directory that already holds 10,000, the way a scan hands them to the
// script. The numbering must not list the growing directory for every
// message.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "core/event_log.h"
#include "core/run_counters.h"
#include "transport/outbound_state.h"
#include "core/settings.h"
#include "netmail/current_message.h"
#include "netmail/msg_header.h"
#include "script/command_table.h"
#include "script/script_run.h"

namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

void move_into_large_area(benchmark::State& state) {
  const int existing = 10000;
  const int moved = static_cast<int>(state.range(0));
  const bool remember = state.range(1) != 0;
  std::random_device rd;
  const fs::path root = fs::temp_directory_path() / ("veskaro-move-bench-" + std::to_string(rd()));

  netmail::MsgHeader header;
  header.from_name = "Bench";
  header.to_name = "Sysop";
  header.subject = "Moving";
  header.attribute = 0x0101;
  netmail::MsgHeaderBytes header_bytes = netmail::encode_msg_header(header);
  const std::string message = std::string(header_bytes.begin(), header_bytes.end()) +
                              "\x01INTL 2:5020/1 2:450/3\rSome text of a usual length.\r" + std::string(400, 'x');

  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(root);
    fs::create_directories(root / "netmail");
    fs::create_directories(root / "area");
    for (int n = 1; n <= existing; ++n) write_file(root / "area" / (std::to_string(n) + ".msg"), message);
    for (int n = 1; n <= moved; ++n) write_file(root / "netmail" / (std::to_string(n) + ".msg"), message);
    core::Settings settings;
    core::EventLog log;
    log.configure((root / "bench.log").string(), 0x0001);  // errors only
    log.set_quiet(true);
    core::RunCounters counters;
    transport::OutboundState outbound;
    netmail::CurrentMessage msg;
    script::MessageContext context{settings, log, counters, outbound, msg};
    const std::string area = (root / "area").string();
    state.ResumeTiming();

    for (int n = 1; n <= moved; ++n) {
      if (!remember) counters.message_numbers.memos.clear();
      msg.reset_for_next();
      msg.msg_path = (root / "netmail" / (std::to_string(n) + ".msg")).string();
      if (!msg.stored.open(msg.msg_path)) state.SkipWithError("open");
      script::ScriptRun run(context);
      run.line = "MOVE " + area;
      run.arg_pos = 5;
      script::run_action_command(run, script::cmd_move);
    }

    state.PauseTiming();
    if (!fs::exists(root / "area" / (std::to_string(existing + moved) + ".msg"))) state.SkipWithError("not moved");
    if (fs::exists(root / "bench.log")) state.SkipWithError("errors were logged");
    fs::remove_all(root);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * moved);
}

// Arguments: messages moved, and 1 to remember the area's highest number
// between calls (the program's way) or 0 to list the area for every message.
BENCHMARK(move_into_large_area)->Args({10000, 1})->Args({100, 0})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
