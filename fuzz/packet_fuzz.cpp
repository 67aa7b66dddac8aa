// libFuzzer target for the packet unpacker: the input is one inbound packet.
// It is written as the only *.pkt of a scratch inbound directory and unpacked
// into an empty netmail directory, the way /U does it. The outcome is then
// compared with a small reader of its own, written from the packet layout:
// which messages must come out, with which fixed fields and text, and whether
// the packet must stay. Any difference, or a stored message that breaks the
// stored-message layout, aborts.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_log.h"
#include "core/run_counters.h"
#include "core/settings.h"
#include "netmail/msg_header.h"
#include "platform/bytes.h"
#include "transport/packet_unpacker.h"

namespace {

namespace fs = std::filesystem;

void check(bool holds) {
  if (!holds) std::abort();
}

fs::path scratch;

std::uint16_t u16_at(std::string_view data, std::size_t pos) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(data[pos]) |
                                    (static_cast<unsigned char>(data[pos + 1]) << 8));
}

// A NUL-ended string at `pos`; `pos` moves past its NUL or to the end (and
// then `cut` is set).
std::string_view packed_string(std::string_view data, std::size_t& pos, bool& cut) {
  std::size_t end = std::min(data.find('\0', pos), data.size());
  if (end == data.size()) cut = true;
  std::string_view text = data.substr(pos, end - pos);
  pos = end < data.size() ? end + 1 : end;
  return text;
}

// What becomes of the packet: gone (every message unpacked), kept as it is
// (not a Type-2 packet, or echomail), or kept as .bad (it ends inside a
// message).
enum class Fate { gone, stays, bad };

struct Expected {
  std::uint16_t orig_node, dest_node, orig_net, dest_net, attribute, cost;
  std::string date, to_name, from_name, subject;
  std::string text;
};

// What the unpacker must make of `data`: the messages, and what becomes of
// the packet.
std::vector<Expected> expected_messages(std::string_view data, Fate& fate) {
  std::vector<Expected> out;
  fate = data.size() < 58 || u16_at(data, 18) != 2 ? Fate::stays : Fate::gone;
  if (fate == Fate::stays) return out;
  std::size_t pos = 58;
  for (;;) {
    const std::size_t left = data.size() - pos;
    if (left == 0) return out;
    if (left < 14) {
      // Its closing zeros (and padding), or the start of a cut message.
      if (left < 2 || data[pos] != 0 || data[pos + 1] != 0) fate = Fate::bad;
      return out;
    }
    if (u16_at(data, pos) == 0) return out;
    bool cut = false;
    Expected m;
    m.orig_node = u16_at(data, pos + 2);
    m.dest_node = u16_at(data, pos + 4);
    m.orig_net = u16_at(data, pos + 6);
    m.dest_net = u16_at(data, pos + 8);
    m.attribute = static_cast<std::uint16_t>(u16_at(data, pos + 10) & 0x7413);
    m.cost = u16_at(data, pos + 12);
    pos += 14;
    std::string_view date = data.substr(pos, 20);
    if (date.size() < 20) cut = true;
    pos += date.size();
    m.date = std::string(date.substr(0, std::min(date.find('\0'), std::size_t{19})));
    m.to_name = std::string(packed_string(data, pos, cut).substr(0, 35));
    m.from_name = std::string(packed_string(data, pos, cut).substr(0, 35));
    m.subject = std::string(packed_string(data, pos, cut));
    std::string_view rest = data.substr(pos);
    if (rest.size() >= 4) {
      std::string head(rest.substr(0, 4));
      for (char& c : head) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      if (head == "AREA") {
        fate = Fate::stays;
        return out;
      }
    }
    m.text = std::string(packed_string(data, pos, cut));
    if (cut) {
      fate = Fate::bad;
      return out;
    }
    out.push_back(std::move(m));
  }
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::error_code ec;
  fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  scratch = base / ("veskaro-packet-fuzz-" + std::to_string(::getpid()));
  fs::create_directories(scratch / "in", ec);
  fs::create_directories(scratch / "net", ec);
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view packet(reinterpret_cast<const char*>(data), size);
  const fs::path in = scratch / "in";
  const fs::path net = scratch / "net";
  for (const fs::path& dir : {in, net})
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
  const fs::path packet_path = in / "0000abcd.pkt";
  std::ofstream(packet_path, std::ios::binary).write(packet.data(), static_cast<std::streamsize>(packet.size()));

  core::Config config;
  core::EventLog log;  // never configured: nothing is written anywhere
  log.set_quiet(true);
  core::RunCounters counters;
  transport::unpack_packets(log, config, counters, in.string(), net.string());

  Fate fate = Fate::gone;
  std::vector<Expected> expected = expected_messages(packet, fate);
  const fs::path bad_path = in / "0000abcd.pkt.bad";
  check(fs::exists(packet_path) == (fate == Fate::stays));
  check(fs::exists(bad_path) == (fate == Fate::bad));
  if (fate == Fate::stays) check(read_all(packet_path) == packet);
  if (fate == Fate::bad) check(read_all(bad_path) == packet);
  // No progress record is left beside a packet that is gone or kept as .bad.
  if (fate != Fate::stays) check(!fs::exists(in / ".0000abcd.pkt.vsk"));

  std::size_t found = 0;
  for (const auto& entry : fs::directory_iterator(net))
    if (entry.path().extension() == ".msg") ++found;
  check(found == expected.size());

  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Expected& m = expected[i];
    std::string bytes = read_all(net / (std::to_string(i + 1) + ".msg"));
    // The header, the text without any NUL, and one closing NUL.
    check(bytes.size() >= netmail::msg_header_size + 1);
    check(bytes.back() == '\0');
    std::string_view text = std::string_view(bytes).substr(netmail::msg_header_size);
    text.remove_suffix(1);
    check(text.find('\0') == std::string_view::npos);
    check(text == m.text);

    platform::Bytes view(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // Every text field ends with a NUL inside its width.
    for (auto [offset, width] : {std::pair{0, 36}, {36, 36}, {72, 72}, {144, 20}})
      check(std::find(bytes.begin() + offset, bytes.begin() + offset + width, '\0') != bytes.begin() + offset + width);
    netmail::MsgHeader h;
    check(netmail::decode_msg_header(view, h));
    check(h.from_name == m.from_name && h.to_name == m.to_name && h.date_time == m.date);
    check(h.orig_node == m.orig_node && h.dest_node == m.dest_node && h.orig_net == m.orig_net &&
          h.dest_net == m.dest_net && h.cost == m.cost && h.attribute == m.attribute);
    check(h.times_read == 0 && h.reply_to == 0 && h.next_reply == 0);
    check(std::all_of(h.fill.begin(), h.fill.end(), [](std::uint8_t b) { return b == 0; }));
    check(h.subject.size() <= 71);
    if (m.attribute & 0x0010) {
      // Attached files point into the inbound, word by word, whole words only.
      std::string prefix = in.string() + "/";
      std::size_t start = 0;
      while (start < h.subject.size()) {
        std::size_t end = std::min(h.subject.find(' ', start), h.subject.size());
        std::string_view word = std::string_view(h.subject).substr(start, end - start);
        check(word.substr(0, prefix.size()) == prefix);
        check(word.find_first_of("\\/", prefix.size()) == std::string_view::npos);
        start = end + 1;
      }
    } else {
      check(h.subject == m.subject.substr(0, 71));
    }
  }
  return 0;
}
