// Scanning a netmail area: 10,000 generated messages, each analysed and run
// through a 40-line rule script of condition commands (NOBREAK, so every line
// runs). Reports messages per second and the peak resident memory of the
// process. The area and the script live in a temporary directory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/scan.h"
#include "netmail/msg_header.h"
#include "platform/text_format.h"

namespace {

// The expected duplicate count is area_messages / 50 = 200.
constexpr int area_messages = 10'000;

// Forty rule lines, each ended by \n. Some values match parts of the generated messages and
// others, such as nosuchfile.txt or FROMNAME Nobody, match none.
const char* const rule_script =
    "NOBREAK\nNOCASE\nSUBJ Hello world\nINSUBJ report\nTONAME Sysop\nFROMNAME John Doe\n"
    "INTONAME sys\nINFROMNAME doe\nFROMADR 2:450/12 2:460/5.1\nFROMADR3D 2:450/12\n"
    "TOADR 2:5020/1\nTOADR3D 2:5020/1\nTOZONE 1 2 3\nTONET 5020\nTONODE 1\nTOPOINT 0\n"
    "FROMZONE 2\nFROMNET 450\nFROMNODE 12\nFROMPOINT 0\nLOOP\nDUPE\nINTL\nMSGID\nTOLISTED\n"
    "FROMLISTED\nEMPTY\nUUE\nVIA\nPVT\nCRA\nK/S\nDIR\nA/S\nMSGSIZE 4000\nINBODY secret word\n"
    "EXISTFILE nosuchfile.txt\nHOUR 12\nEXISTATTACH\nFROMNAME Nobody\n";

// Message n varies in several ways. Every third is from John Doe, and every fifth has the subject
// "Weekly report". The origin runs over nets 450 to 459 and nodes 1 to 100, the attribute
// alternates between two values, and every fourth message gets an FMPT kludge.
std::string message_bytes(int n) {
  netmail::MsgHeader h;
  h.from_name = n % 3 == 0 ? "John Doe" : "Jane Roe";
  h.to_name = "Sysop";
  h.subject = n % 5 == 0 ? "Weekly report" : "Hello world";
  h.date_time = "16 Dec 26  06:00:00";
  h.orig_net = static_cast<std::uint16_t>(450 + n % 10);
  h.orig_node = static_cast<std::uint16_t>(1 + n % 100);
  h.dest_net = 5020;
  h.dest_node = 1;
  h.attribute = static_cast<std::uint16_t>(n % 2 ? 0x0101 : 0x0181);
  netmail::MsgHeaderBytes b = netmail::encode_msg_header(h);
  std::string text(b.begin(), b.end());
  text += platform::format_text("\x01INTL 2:5020/1 2:%u/%u\r", unsigned{h.orig_net}, unsigned{h.orig_node});
  if (n % 4 == 0) text += "\x01" "FMPT 1\r";
  // Every 50th message repeats an earlier MSGID.
  int id = n % 50 == 49 ? n - 1 : n;
  // The net, node and serial all come from id, so the repeated MSGID line is byte for byte that of
  // message n - 1. For n = 49, id is 48. In 1..10,000 this happens for 49, 99, …, 9999, which is
  // 200 times.
  text += platform::format_text("\x01MSGID: 2:%u/%u %08x\r", unsigned(450 + id % 10), unsigned(1 + id % 100),
                                static_cast<unsigned>(id));
  text += "\x01" "FLAGS DIR IMM\r";
  for (int line = 0; line < 20; ++line)
    text += "Some ordinary text of a netmail message, line " + std::to_string(line) + ".\r\n";
  // Every tenth message gets 8 lines of 61 characters starting with M. That is more lines than the
  // uue_line_limit of 5 set in BM_ScanArea.
  if (n % 10 == 0)
    for (int line = 0; line < 8; ++line) text += "M" + std::string(60, 'A') + "\r";
  text += "--- \r * Origin: A test system (2:450/12)\r";
  text += "\x01Via 2:5020/1 @20261216.060000.UTC+01 binkd 1.1\r";
  text.push_back('\0');
  return text;
}

// Writes all 10,000 messages and rules.scr once in the constructor, so file creation stays outside
// the timed loop. The destructor removes the directory.
struct Area {
  Area() {
    dir = std::filesystem::temp_directory_path() / ("veskaro-scan-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "netmail");
    for (int n = 1; n <= area_messages; ++n) {
      std::string bytes = message_bytes(n);
      std::ofstream(dir / "netmail" / (std::to_string(n) + ".msg"), std::ios::binary)
          .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      paths.push_back((dir / "netmail" / (std::to_string(n) + ".msg")).string());
    }
    std::ofstream(dir / "rules.scr", std::ios::binary) << rule_script;
  }
  ~Area() { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
  std::vector<std::string> paths;
};

// On Linux, ru_maxrss is in kibibytes and is the peak over the whole process so far, not just this
// benchmark.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_ScanArea(benchmark::State& state) {
  Area area;
  std::size_t dupes = 0;
  for (auto _ : state) {
    // A new Program per iteration starts each scan with fresh state, so the duplicate count at the
    // end reflects one pass over the area.
    app::Program program;
    program.log.configure((area.dir / "veskaro.log").string(), 0x0001);  // errors only
    program.log.set_quiet(true);
    core::Settings& settings = program.settings;
    settings.config.main_address = "2:5020/1";
    settings.config.uue_line_limit = 5;
    settings.script_list.push_back((area.dir / "rules.scr").string());
    // 10 nets × 100 nodes cover every origin the messages use. The line after adds the destination
    // 2:5020/1, for 1,001 listed entries.
    for (std::uint16_t net = 450; net < 460; ++net)
      for (std::uint16_t node = 1; node <= 100; ++node) settings.node_index.add({2, net, node, 0});
    settings.node_index.add({2, 5020, 1, 0});
    dupes = 0;
    for (const std::string& p : area.paths) {
      program.msg.msg_path = p;
      app::analyse_message(program);
      dupes += program.msg.is_dupe ? 1 : 0;
    }
  }
  if (dupes != area_messages / 50) state.SkipWithError("unexpected number of duplicates");
  if (std::filesystem::exists(area.dir / "veskaro.log")) state.SkipWithError("errors were logged");
  state.counters["msgs_per_s"] = benchmark::Counter(
      static_cast<double>(area_messages) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // Dividing the kibibyte figure by 1024 gives MiB.
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
}
BENCHMARK(BM_ScanArea)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
