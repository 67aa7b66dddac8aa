// The nodelist compiler on a nodelist of 40,000 lines: parsing every line
// and encoding the index records (what veskaro-nodelist does between reading
// the file and writing veskaro.ndx). The goal is well under a second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "nodelist_compiler.h"
#include "core/settings.h"

namespace {

// Zones of 4 regions, each of 10 nets of 99 nodes, in the St. Louis format
// with CR LF line ends, till `lines` lines are written.
std::string make_nodelist(int lines) {
  std::string text = ";A Generated nodelist for the benchmark\r\n";
  int written = 1;
  for (int zone = 1; written < lines; ++zone) {
    text += "Zone," + std::to_string(zone) + ",Zone_Name,Somewhere,Coordinator,-Unpublished-,300,CM\r\n";
    ++written;
    for (int region = 10; region < 14 && written < lines; ++region) {
      text += "Region," + std::to_string(region) + ",Region_Name,Somewhere,Coordinator,-Unpublished-,300\r\n";
      ++written;
      for (int net = 100; net < 110 && written < lines; ++net) {
        text += "Host," + std::to_string(region * 100 + net) + ",Net_Name,Town,Host_Sysop,7-495-555-0100,33600,CM,XA,V34\r\n";
        ++written;
        for (int node = 1; node < 100 && written < lines; ++node) {
          const char* keyword = node % 10 == 0 ? "Hub" : node % 17 == 0 ? "Down" : node % 13 == 0 ? "Pvt" : "";
          text += std::string(keyword) + "," + std::to_string(node) +
                  ",Node_Name,Town,Sysop_Name,7-495-555-0101,33600,CM,XA,V34,INA:node.example,IBN\r\n";
          ++written;
        }
      }
    }
  }
  return text + "\x1A";
}

void BM_CompileNodelist40000(benchmark::State& state) {
  std::string text = make_nodelist(40000);
  std::size_t nodes = 0;
  for (auto _ : state) {
    std::vector<netmail::NodeIndexRecord> records;
    std::vector<tools::NodelistProblem> problems;
    tools::compile_nodelist(text, "nodelist", tools::NodelistOptions{}, records, problems);
    std::string bytes;
    bytes.reserve(records.size() * core::node_index_record_size);
    for (const netmail::NodeIndexRecord& r : records) bytes += core::encode_node_index_record(r);
    nodes = records.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CompileNodelist40000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
