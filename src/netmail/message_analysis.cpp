#include "netmail/message_analysis.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <vector>

#include "platform/text_format.h"
#include "run/event_log.h"
#include "run/program.h"
#include "script/script_runner.h"

namespace netmail {

const KeywordEntry control_keyword_table[] = {
    {"INTL", kludge_intl}, {"TOPT", kludge_topt},   {"FMPT", kludge_fmpt},
    {"FLAGS", kludge_flags}, {"MSGID:", kludge_msgid}, {"Via", kludge_via},
    {"", 0},
};

const KeywordEntry flags_word_table[] = {
    {"ZON", 1}, {"DIR", 2}, {"LOK", 3}, {"KFS", 4}, {"CFM", 5},
    {"XMA", 6}, {"IMM", 7}, {"TFS", 8}, {"A/S", 9}, {"HUB", 10},
    {"", 0},
};

namespace {

// Bytes read from the message file at a time; lines may span reads.
constexpr std::size_t read_chunk_size = 32768;

// The part of an address text before its domain ('@').
std::string cut_at_domain(std::string_view address) {
  std::string cut;
  split_token(address, cut, 0, '@');
  return cut;
}

// Appends ".point" to an address text, keeping it within the field width.
void append_point(std::string& address, const std::string& point) {
  if (point.empty()) return;
  address += '.';
  address += point;
  if (address.size() > token_limit) address.resize(token_limit);
}

void analyse_flags(run::Program& program, std::string_view line, std::size_t pos) {
  CurrentMessage& msg = program.msg;
  std::string word;
  for (pos = split_token(line, word, pos, ' '); !word.empty(); pos = split_token(line, word, pos, ' ')) {
    int id = lookup_keyword(flags_word_table, word, 0, true);
    if (id != 0) {
      msg.kludge_flags[static_cast<std::size_t>(id - 1)] = true;
      continue;
    }
    bool allowed = false;
    std::string item;
    const std::string& list = program.config.allowed_flags;
    for (std::size_t at = split_token(list, item, 0, ','); !item.empty(); at = split_token(list, item, at, ',')) {
      if (item == word) {
        allowed = true;
        break;
      }
    }
    if (!allowed) run::log_event(program, '^', "Unknown flag " + word);
  }
}

void record_msgid_line(run::Program& program, std::string_view line) {
  bool inserted = false;
  try {
    inserted = program.dupe_list.emplace(line).second;
  } catch (const std::bad_alloc&) {
    run::log_event(program, '!', "Not Enough memmory to add dupe base record\n");
    run::quit_program(program, 2);
  }
  if (!inserted) program.msg.is_dupe = true;
}

// A Via line of this program ("Via <address> <time stamp> Veskaro ...")
// that names one of this system's own addresses marks a loop. Addresses are
// compared without their domains, ignoring case.
void analyse_via(run::Program& program, std::string_view line, std::size_t pos) {
  CurrentMessage& msg = program.msg;
  msg.has_via = true;
  if (msg.is_loop) return;
  std::string address;
  std::string stamp;
  pos = split_token(line, address, pos, ' ');
  pos = split_token(line, stamp, pos, ' ');
  if (line.substr(std::min(pos, line.size())).substr(0, 7) != "Veskaro") return;
  std::string cut = cut_at_domain(address);
  if (equal_ignoring_case(cut, cut_at_domain(program.config.main_address))) {
    msg.is_loop = true;
    return;
  }
  for (const AkaRecord& aka : program.aka_list) {
    if (equal_ignoring_case(cut, cut_at_domain(aka.address))) {
      msg.is_loop = true;
      return;
    }
  }
}

void analyse_control_line(run::Program& program, std::string_view line) {
  CurrentMessage& msg = program.msg;
  std::string keyword;
  std::size_t pos = split_token(line, keyword, 1, ' ');
  switch (lookup_keyword(control_keyword_table, keyword, 0, true)) {
    case kludge_intl:
      pos = split_token(line, msg.intl_dest, pos, ' ');
      split_token(line, msg.intl_orig, pos, ' ');
      break;
    case kludge_topt:
      split_token(line, msg.topt, pos, ' ');
      break;
    case kludge_fmpt:
      split_token(line, msg.fmpt, pos, ' ');
      break;
    case kludge_flags:
      analyse_flags(program, line, pos);
      break;
    case kludge_msgid:
      split_token(line, msg.msgid_text, pos, ' ');
      record_msgid_line(program, line);
      break;
    case kludge_via:
      analyse_via(program, line, pos);
      break;
    default:
      break;
  }
}

}  // namespace

std::size_t LineSplitter::feed(std::string_view data, std::size_t pos) {
  if (ready_) {
    line_.clear();
    ready_ = false;
  }
  while (pos < data.size()) {
    char c = data[pos++];
    if (c == '\0') {
      line_.clear();
      over_ = true;
      return pos;
    }
    if (c == '\n') continue;
    if (c == '\r') {
      if (line_.empty()) continue;
      ready_ = true;
      return pos;
    }
    line_.push_back(c);
    if (line_.size() >= analysis_line_limit) {
      ready_ = true;
      return pos;
    }
  }
  return pos;
}

bool looks_uuencoded(std::string_view line) {
  if (line.size() <= 15 || line[0] != 'M') return false;
  for (char c : line)
    if (static_cast<unsigned char>(c) > 0x60) return false;
  std::size_t blank = line.find(' ');
  return blank == std::string_view::npos || line.find_first_not_of(' ', blank) == std::string_view::npos;
}

void analyse_line(run::Program& program, std::string_view line) {
  if (line.empty()) return;
  if (line[0] == '\x01') {
    analyse_control_line(program, line);
    return;
  }
  CurrentMessage& msg = program.msg;
  msg.is_empty = false;
  // The count stops at its ceiling rather than wrapping back to small numbers.
  if (looks_uuencoded(line) && msg.uue_lines < 0xFFFF) ++msg.uue_lines;
}

void derive_addresses(run::Program& program) {
  CurrentMessage& msg = program.msg;
  const MsgHeader& h = msg.header;
  if (!msg.msgid_text.empty()) {
    msg.msgid_addr = parse_address(msg.msgid_text);
  } else {
    msg.msgid_addr = FidoAddress{};
    run::log_event(program, '^', "No MSGID Kludge");
  }
  if (!msg.intl_orig.empty()) {
    msg.orig_text = msg.intl_orig;
  } else {
    msg.orig_text = platform::format_text("%u:%u/%u", unsigned{msg.msgid_addr.zone}, unsigned{h.orig_net},
                                          unsigned{h.orig_node});
  }
  append_point(msg.orig_text, msg.fmpt);
  msg.orig = parse_address(msg.orig_text);
  if (!program.node_index.is_listed(msg.orig)) run::log_event(program, '^', "Unlisted From Address");

  if (!msg.intl_dest.empty()) {
    msg.dest_text = msg.intl_dest;
  } else {
    run::log_event(program, '^', "No INTL Kludge");
    msg.dest_text = platform::format_text("%u:%u/%u", unsigned{msg.orig.zone}, unsigned{h.dest_net},
                                          unsigned{h.dest_node});
  }
  append_point(msg.dest_text, msg.topt);
  msg.dest = parse_address(msg.dest_text);
  if (!program.node_index.is_listed(msg.dest)) run::log_event(program, '^', "Unlisted To Address");
}

void analyse_message(run::Program& program) {
  CurrentMessage& msg = program.msg;
  msg.reset_for_next();
  if (!msg.file.open(msg.msg_path, platform::OpenMode::read_write)) {
    run::log_event(program, '!', "Can't open this message");
    msg.message_gone = true;
    return;
  }
  MsgHeaderBytes bytes{};
  std::uint64_t offset = msg.file.read(bytes.data(), bytes.size());
  decode_msg_header(platform::Bytes(bytes.data(), bytes.size()), msg.header);

  std::vector<char> chunk(read_chunk_size);
  LineSplitter splitter;
  while (!splitter.text_over()) {
    std::size_t got = msg.file.read(chunk.data(), chunk.size());
    if (got == 0) break;  // end of file: an unfinished line is dropped
    std::string_view data(chunk.data(), got);
    std::size_t pos = 0;
    while (pos < data.size() && !splitter.text_over()) {
      pos = splitter.feed(data, pos);
      if (splitter.line_ready()) analyse_line(program, splitter.line());
    }
    offset += pos;
  }
  // The scripts find the file where the reading of the text stopped.
  (void)msg.file.seek(offset);

  derive_addresses(program);
  script::run_scripts(program);
  if (!msg.message_gone) msg.file.close();
  msg.message_gone = true;
}

}  // namespace netmail
