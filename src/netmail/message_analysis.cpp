#include "netmail/message_analysis.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <vector>

#include "platform/text_format.h"

namespace netmail {

const KeywordEntry control_keyword_table[] = {
    {"INTL", kludge_intl}, {"TOPT", kludge_topt},   {"FMPT", kludge_fmpt},
    {"FLAGS", kludge_flags}, {"MSGID:", kludge_msgid}, {"Via", kludge_via},
    {"", 0},
};

namespace {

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

void analyse_flags(CurrentMessage& msg, const AnalysisRules& rules, std::string_view line, std::size_t pos,
                   AnalysisNotes& notes) {
  std::string word;
  for (pos = split_token(line, word, pos, ' '); !word.empty(); pos = split_token(line, word, pos, ' ')) {
    const auto known = std::find(kludge_flag_words.begin(), kludge_flag_words.end(), word);
    if (known != kludge_flag_words.end()) {
      msg.kludge_flags[static_cast<std::size_t>(known - kludge_flag_words.begin())] = true;
      continue;
    }
    bool allowed = false;
    std::string item;
    const std::string& list = rules.allowed_flags;
    for (std::size_t at = split_token(list, item, 0, ','); !item.empty(); at = split_token(list, item, at, ',')) {
      if (item == word) {
        allowed = true;
        break;
      }
    }
    if (!allowed) notes.unknown_flags.push_back(word);
  }
}

// A Via line ("Via <address> <time stamp> <program> ...") whose address is
// one of this system's own marks a loop: for LOOP only when this program
// wrote it, for ANYLOOP whatever program did. Addresses are compared
// without their domains, ignoring case.
void analyse_via(CurrentMessage& msg, const AnalysisRules& rules, std::string_view line, std::size_t pos) {
  msg.has_via = true;
  std::string address;
  std::string stamp;
  pos = split_token(line, address, pos, ' ');
  pos = split_token(line, stamp, pos, ' ');
  const std::string cut = cut_at_domain(address);
  bool own = false;
  for (const std::string& mine : rules.own_addresses) own = own || equal_ignoring_case(cut, mine);
  if (!own) return;
  msg.has_own_via = true;
  if (line.substr(std::min(pos, line.size())).substr(0, 7) == "Veskaro") msg.is_loop = true;
}

void analyse_control_line(CurrentMessage& msg, const AnalysisRules& rules, std::string_view line,
                          AnalysisNotes& notes) {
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
      analyse_flags(msg, rules, line, pos, notes);
      break;
    case kludge_msgid:
      split_token(line, msg.msgid_text, pos, ' ');
      notes.msgid_lines.emplace_back(line);
      break;
    case kludge_via:
      analyse_via(msg, rules, line, pos);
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
    // The plain bytes up to the next CR, LF or NUL go in as one piece, as
    // far as the line limit allows.
    const std::size_t room = analysis_line_limit - line_.size();
    const std::size_t stop = std::min(data.size(), pos + room);
    // The first CR, LF or NUL, each found by a fast search over what is left.
    std::size_t end = stop;
    for (char special : {'\r', '\n', '\0'}) {
      const void* hit = std::memchr(data.data() + pos, special, end - pos);
      if (hit != nullptr) end = static_cast<std::size_t>(static_cast<const char*>(hit) - data.data());
    }
    line_.append(data.data() + pos, end - pos);
    pos = end;
    if (line_.size() >= analysis_line_limit) {
      ready_ = true;
      return pos;
    }
    if (pos == data.size()) break;
    const char c = data[pos++];
    if (c == '\0') {
      line_.clear();
      over_ = true;
      return pos;
    }
    if (c == '\r' && !line_.empty()) {
      ready_ = true;
      return pos;
    }
    // An LF, or a CR that ends an empty line: skipped.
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

void analyse_line(CurrentMessage& msg, const AnalysisRules& rules, std::string_view line, AnalysisNotes& notes) {
  if (line.empty()) return;
  if (line[0] == '\x01') {
    analyse_control_line(msg, rules, line, notes);
    return;
  }
  msg.is_empty = false;
  // The count stops at its ceiling rather than wrapping back to small numbers.
  if (looks_uuencoded(line) && msg.uue_lines < 0xFFFF) ++msg.uue_lines;
}

AnalysisRules make_analysis_rules(std::string_view allowed_flags, std::string_view main_address,
                                  const std::vector<AkaRecord>& aka_list) {
  AnalysisRules rules;
  rules.allowed_flags = std::string(allowed_flags);
  rules.own_addresses.push_back(cut_at_domain(main_address));
  for (const AkaRecord& aka : aka_list) rules.own_addresses.push_back(cut_at_domain(aka.address));
  return rules;
}

void analyse_text(CurrentMessage& msg, const AnalysisRules& rules, AnalysisNotes& notes) {
  std::string_view data = msg.stored.stored_text();
  LineSplitter splitter;
  std::size_t pos = 0;
  while (pos < data.size() && !splitter.text_over()) {
    pos = splitter.feed(data, pos);
    if (splitter.line_ready()) analyse_line(msg, rules, splitter.line(), notes);
  }
  // At the end of the file an unfinished line is dropped.
}

std::vector<const char*> derive_addresses(CurrentMessage& msg, const NodeIndex& node_index) {
  std::vector<const char*> warnings;
  const MsgHeader& h = msg.header();
  if (!msg.msgid_text.empty()) {
    msg.msgid_addr = parse_address(msg.msgid_text);
  } else {
    msg.msgid_addr = FidoAddress{};
    warnings.push_back(warning_no_msgid);
  }
  if (!msg.intl_orig.empty()) {
    msg.orig_text = msg.intl_orig;
  } else {
    msg.orig_text = platform::format_text("%u:%u/%u", unsigned{msg.msgid_addr.zone}, unsigned{h.orig_net},
                                          unsigned{h.orig_node});
  }
  append_point(msg.orig_text, msg.fmpt);
  msg.orig = parse_address(msg.orig_text);
  if (!node_index.is_listed(msg.orig)) warnings.push_back(warning_unlisted_from);

  if (!msg.intl_dest.empty()) {
    msg.dest_text = msg.intl_dest;
  } else {
    warnings.push_back(warning_no_intl);
    msg.dest_text = platform::format_text("%u:%u/%u", unsigned{msg.orig.zone}, unsigned{h.dest_net},
                                          unsigned{h.dest_node});
  }
  append_point(msg.dest_text, msg.topt);
  msg.dest = parse_address(msg.dest_text);
  if (!node_index.is_listed(msg.dest)) warnings.push_back(warning_unlisted_to);
  return warnings;
}

}  // namespace netmail
