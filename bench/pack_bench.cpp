// Packing and unpacking: PACK of 10,000 netmail messages addressed to 50
// nodes (each message analysed and run through a one-line PACK script), and
// the unpacker (/U) on 10,000 netmail messages in 20 packets. Both report
// messages per second. Everything lives in a temporary directory.
// bench/bso_vs_crashmail.py runs the same jobs with the real binary side by
// side with crashmail.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/scan.h"
#include "netmail/msg_header.h"
#include "platform/text_format.h"
#include "transport/packet.h"
#include "transport/packet_unpacker.h"

namespace {

namespace fs = std::filesystem;

// Both benchmarks cover the same 10,000 messages: PACK spreads them over 50 destination nodes (200
// each), and the unpacker gets 20 packets of 10,000 / 20 = 500 each. The message count checks only
// hold while area_messages divides evenly by packet_count.
constexpr int area_messages = 10'000;
constexpr int node_count = 50;
constexpr int packet_count = 20;

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Twenty CR-ended lines, each carrying n, so no two messages have the same text.
std::string body(int n) {
  std::string text;
  for (int line = 0; line < 20; ++line)
    text += "Some ordinary text of netmail message " + std::to_string(n) + ", line " + std::to_string(line) + ".\r";
  return text;
}

// Message n goes from 2:450/12 to 2:5020/(1 + n % 50).
std::string message_bytes(int n) {
  // The stored header is followed by INTL and MSGID kludges, the body and a closing NUL. The MSGID
  // is built from n in hex, so no message is a duplicate of another.
  netmail::MsgHeader h;
  h.from_name = "John Doe";
  h.to_name = "Sysop";
  h.subject = "Message " + std::to_string(n);
  h.date_time = "16 Dec 26  06:00:00";
  h.orig_net = 450;
  h.orig_node = 12;
  h.dest_net = 5020;
  // Gives 50 distinct nodes: n = 1 goes to node 2, n = 49 to node 50 and n = 50 to node 1. That is
  // why the check after the loop expects exactly 50 packets.
  h.dest_node = static_cast<std::uint16_t>(1 + n % node_count);
  h.attribute = 0x0101;
  netmail::MsgHeaderBytes b = netmail::encode_msg_header(h);
  std::string text(b.begin(), b.end());
  text += platform::format_text("\1INTL 2:5020/%u 2:450/12\r\1MSGID: 2:450/12 %08x\r", unsigned{h.dest_node},
                                static_cast<unsigned>(n));
  text += body(n);
  text.push_back('\0');
  return text;
}

// Owns a temporary directory named from the prefix and the process id. The destructor removes it
// along with everything the benchmark wrote there.
struct Node {
  Node(const char* name) {
    dir = fs::temp_directory_path() / (std::string(name) + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  ~Node() { fs::remove_all(dir); }
  // Called on each fresh Program. It sets the main address and time zone, and adds a domain record
  // whose outbound lies inside the temporary directory.
  void set_up(app::Program& program) const {
    // Only errors go to this file. The checks after the loops treat its existence as an error
    // having been logged.
    program.log.configure((dir / "veskaro.log").string(), 0x0001);  // errors only
    program.log.set_quiet(true);
    core::Config& config = program.settings.config;
    config.main_address = "2:450/12";
    config.utc_offset = "+01";
    program.settings.domain_list.push_back(
        core::DomainRecord{"@fidonet", (dir / "outbound").string(), 1, 1, 2, "2"});
  }
  fs::path dir;
};

void BM_PackToFiftyNodes(benchmark::State& state) {
  Node node("veskaro-pack-bench-");
  std::vector<std::string> paths;
  fs::create_directories(node.dir / "netmail");
  for (int n = 1; n <= area_messages; ++n) {
    fs::path p = node.dir / "netmail" / (std::to_string(n) + ".msg");
    write_file(p, message_bytes(n));
    paths.push_back(p.string());
  }
  write_file(node.dir / "pack.scr", "PACK\n");
  for (auto _ : state) {
    // Removing the outbound before each timed pass means every pass writes its packets from
    // nothing. A new Program means no state carries over from the previous pass.
    state.PauseTiming();
    fs::remove_all(node.dir / "outbound");
    app::Program program;
    node.set_up(program);
    program.settings.script_list.push_back((node.dir / "pack.scr").string());
    state.ResumeTiming();
    for (const std::string& p : paths) {
      program.msg.msg_path = p;
      app::analyse_message(program);
    }
  }
  // Counts what the last iteration left in the outbound: one entry per destination node is
  // expected.
  std::size_t packets = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(node.dir / "outbound")) ++packets;
  if (packets != node_count) state.SkipWithError("unexpected number of packets");
  if (fs::exists(node.dir / "veskaro.log")) state.SkipWithError("errors were logged");
  state.counters["msgs_per_s"] = benchmark::Counter(
      static_cast<double>(area_messages) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Real time is reported, so time spent waiting on file I/O is included. The number of iterations
// is fixed at three.
BENCHMARK(BM_PackToFiftyNodes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_UnpackTwentyPackets(benchmark::State& state) {
  Node node("veskaro-unpack-bench-");
  fs::create_directories(node.dir / "packets");
  const int per_packet = area_messages / packet_count;
  // All 20 packets are built once, outside the timed loop, and kept in "packets" as the pristine
  // originals.
  for (int p = 0; p < packet_count; ++p) {
    std::string bytes;
    transport::write_packet_header(bytes, {2, 5020, 1, 0}, {2, 450, 12, 0}, "", {2026, 12, 16, 6, 0, 0});
    for (int i = 0; i < per_packet; ++i) {
      int n = p * per_packet + i;
      transport::PackedFixed fixed;
      fixed.orig_node = 1;
      fixed.orig_net = 5020;
      fixed.dest_node = 12;
      fixed.dest_net = 450;
      fixed.attribute = 0x0001;
      transport::append_packed_fixed(bytes, fixed);
      // The date is appended raw with its NUL. "16 Dec 26  06:00:00" is 19 characters, plus the
      // NUL gives 20 bytes.
      bytes += std::string("16 Dec 26  06:00:00") + '\0';
      transport::append_packed_string(bytes, "Sysop");
      transport::append_packed_string(bytes, "John Doe");
      transport::append_packed_string(bytes, "Message " + std::to_string(n));
      // The kludges are appended without a terminator, so they run straight into the body text
      // that follows.
      bytes += platform::format_text("\1INTL 2:450/12 2:5020/1\r\1MSGID: 2:5020/1 %08x\r", static_cast<unsigned>(n));
      transport::append_packed_string(bytes, body(n));
    }
    // Two zero bytes close the packet after its last message.
    bytes.append(2, '\0');
    // Names run from 00000000.pkt to 00000013.pkt.
    write_file(node.dir / "packets" / platform::format_text("%08x.pkt", static_cast<unsigned>(p)), bytes);
  }
  for (auto _ : state) {
    // Before each pass, "in" is refilled from the originals and "netmail" starts empty. The
    // afterward check expects the unpacker to leave "in" empty.
    state.PauseTiming();
    fs::remove_all(node.dir / "in");
    fs::remove_all(node.dir / "netmail");
    fs::create_directories(node.dir / "netmail");
    fs::copy(node.dir / "packets", node.dir / "in");
    app::Program program;
    node.set_up(program);
    state.ResumeTiming();
    transport::unpack_packets(program.log, program.settings.config, program.counters, (node.dir / "in").string(),
                              (node.dir / "netmail").string());
  }
  std::size_t messages = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(node.dir / "netmail")) ++messages;
  // 20 packets of 500 messages should leave exactly 10,000 .msg entries.
  if (messages != area_messages) state.SkipWithError("unexpected number of messages");
  if (!fs::is_empty(node.dir / "in")) state.SkipWithError("packets were left");
  state.counters["msgs_per_s"] = benchmark::Counter(
      static_cast<double>(area_messages) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UnpackTwentyPackets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
