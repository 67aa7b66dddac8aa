// The nodelist test on a large index: 40,000 listed nodes, 100,000 look-ups
// per iteration, half of them for listed nodes (some as points) and half for
// unlisted ones. The whole batch must stay within milliseconds.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "netmail/fido_address.h"

namespace {

constexpr int index_nodes = 40'000;
constexpr int lookups = 100'000;

void BM_IsListed(benchmark::State& state) {
  netmail::NodeIndex index;
  for (int i = 0; i < index_nodes; ++i)
    index.add({static_cast<std::uint16_t>(1 + i % 6), static_cast<std::uint16_t>(100 + i / 200),
               static_cast<std::uint16_t>(1 + i % 200), 0});
  std::mt19937 random(42);
  std::vector<netmail::FidoAddress> wanted;
  wanted.reserve(lookups);
  for (int i = 0; i < lookups; ++i) {
    int n = static_cast<int>(random() % index_nodes);
    netmail::FidoAddress a{static_cast<std::uint16_t>(1 + n % 6), static_cast<std::uint16_t>(100 + n / 200),
                           static_cast<std::uint16_t>(1 + n % 200), static_cast<std::uint16_t>(random() % 3)};
    if (i % 2 == 1) a.node = static_cast<std::uint16_t>(a.node + 1000);  // not listed
    wanted.push_back(a);
  }
  std::size_t listed = 0;
  for (auto _ : state) {
    listed = 0;
    for (const netmail::FidoAddress& a : wanted) listed += index.is_listed(a) ? 1 : 0;
    benchmark::DoNotOptimize(listed);
  }
  if (listed != lookups / 2) state.SkipWithError("wrong number of listed addresses");
  state.counters["lookups_per_s"] =
      benchmark::Counter(static_cast<double>(lookups) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IsListed)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
