/*
 * Reads the setup file, one keyword and its value per line, into a SetupConfig, collecting errors
 * and warnings with their line numbers, and writes a SetupConfig back out in the same form.
 * parse_setup_text splits the text into lines and feeds each one to a Parser. The Parser sends
 * once-only keywords to single() and repeatable ones to the Script, Domain and Aka handlers, then
 * finish() checks the whole file. The helpers for quoting, numbers, addresses, log levels and
 * attribute words each work in both directions. The dump quotes its values so that parsing it
 * again gives the same values back.
 */
#include "setup_config.h"

#include <array>
#include <cctype>
#include <charconv>

#include "netmail/fido_address.h"
#include "netmail/msg_header.h"
#include "platform/text_format.h"

#include "nearest_word.h"

namespace tools {

namespace {

using netmail::equal_ignoring_case;

// The longest value that is accepted. It is one less than core::text_field_width, and the
// diagnostic calls it 254 characters.
constexpr std::size_t text_limit = core::text_field_width - 1;

// Selects how single() reads a once-only keyword's value. Script, Domain and Aka are marked text,
// but single() never sees them because they have their own handlers.
enum class Kind { text, address, number, flag, levels, attributes };

struct Keyword {
  const char* word;
  Kind kind;
};

// The single keywords in the order the dump writes them.
enum KeywordId {
  kw_scan_mask, kw_log_file, kw_log_levels, kw_address, kw_sysop_name, kw_utc_offset,
  kw_attach_dir, kw_pkt_dir, kw_allowed_flags, kw_uue_line_limit, kw_stop_mode,
  kw_kill_sent_created, kw_add_intl, kw_update_lastread, kw_packed_clear_attrs,
  kw_packed_set_attrs, kw_single_count,
  kw_script = kw_single_count, kw_domain, kw_aka, kw_count,
};

// Indexed by KeywordId. line() searches this table to match words, and the dump takes its
// spellings from it.
constexpr std::array<Keyword, kw_count> keywords = {{
    {"ScanMask", Kind::text},
    {"LogFile", Kind::text},
    {"LogLevels", Kind::levels},
    {"Address", Kind::address},
    {"SysopName", Kind::text},
    {"UtcOffset", Kind::text},
    {"AttachDir", Kind::text},
    {"PktDir", Kind::text},
    {"AllowedFlags", Kind::text},
    {"UueLineLimit", Kind::number},
    {"StopMode", Kind::number},
    {"KillSentCreated", Kind::flag},
    {"AddIntl", Kind::flag},
    {"UpdateLastread", Kind::flag},
    {"PackedClearAttrs", Kind::attributes},
    {"PackedSetAttrs", Kind::attributes},
    {"Script", Kind::text},
    {"Domain", Kind::text},
    {"Aka", Kind::text},
}};

struct LevelName {
  const char* name;
  std::uint16_t bit;
};
// One bit per log level. parse_log_levels and format_log_levels both walk this table, so the order
// here is the order in which the dump writes the names.
constexpr LevelName level_names[] = {
    {"Error", 0x0001}, {"Warning", 0x0002}, {"User", 0x0004},   {"Netmail", 0x0008},
    {"BSO", 0x0010},   {"Semaphore", 0x0020}, {"File", 0x0040}, {"Debug", 0x0080},
    {"External", 0x0100},
};
// The OR of all nine bits above.
constexpr std::uint16_t all_levels = 0x01FF;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// CR counts as a blank here, so a file with CRLF line ends parses the same as one with LF.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (is_blank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (is_blank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A whole value in double quotes keeps blanks at its ends and may be empty.
std::string unquote(std::string_view value) {
  // A single '"' is too short to count as a quoted value and is kept as it is. Only the two outer
  // quotes are removed, and any quotes inside stay.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    return std::string(value.substr(1, value.size() - 2));
  return std::string(value);
}

std::string quote_if_needed(const std::string& value) {
  // This is the inverse of unquote, kept so that the dump parses back to the same value. An empty
  // value is written as "" so that it does not read as a missing value. Blanks at the ends would
  // be trimmed, so such a value is quoted. A value already wrapped in quotes gets another pair:
  // "x" with its quotes is written as ""x"", and unquote then gives back "x".
  bool needs = value.empty() || is_blank(value.front()) || is_blank(value.back()) ||
               (value.front() == '"' && value.back() == '"');
  return needs ? "\"" + value + "\"" : value;
}

// Tokens of a multi-word value: split at blanks; a token that begins with a
// double quote runs to the next double quote. False on a missing closing quote.
bool split_tokens(std::string_view value, std::vector<std::string>& tokens) {
  std::size_t i = 0;
  while (i < value.size()) {
    if (is_blank(value[i])) {
      ++i;
      continue;
    }
    // A quote opens a token only at the token's start; a quote in the middle of a bare token is
    // part of it. After the closing quote, the next token may start at once with no blank: "a"b
    // gives the tokens a and b.
    if (value[i] == '"') {
      std::size_t end = value.find('"', i + 1);
      if (end == std::string_view::npos) return false;
      tokens.emplace_back(value.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    std::size_t start = i;
    while (i < value.size() && !is_blank(value[i])) ++i;
    tokens.emplace_back(value.substr(start, i - start));
  }
  return true;
}

std::string token_text(const std::string& token) {
  // A token is quoted exactly when split_tokens would otherwise cut it at a blank, read it as a
  // quoted token, or drop it because it is empty.
  bool needs = token.empty() || token.find_first_of(" \t") != std::string::npos || token.front() == '"';
  return needs ? "\"" + token + "\"" : token;
}

enum class NumberResult { ok, not_a_number, out_of_range };

// Only plain digits pass the first check, so a sign, a blank or an empty string is not_a_number.
// Digit strings too large for from_chars or above 0xFFFF are out_of_range. For example, "00012"
// gives 12 and "70000" gives out_of_range. out is written only on ok.
NumberResult parse_u16(std::string_view text, std::uint16_t& out) {
  if (text.empty()) return NumberResult::not_a_number;
  for (char c : text)
    if (c < '0' || c > '9') return NumberResult::not_a_number;
  unsigned long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 0xFFFF)
    return NumberResult::out_of_range;
  out = static_cast<std::uint16_t>(value);
  return NumberResult::ok;
}

std::optional<bool> parse_flag(std::string_view text) {
  // The match ignores case, so "Yes", "ON" and "y" all count as true.
  for (const char* yes : {"yes", "y", "true", "on", "1"})
    if (equal_ignoring_case(text, yes)) return true;
  for (const char* no : {"no", "n", "false", "off", "0"})
    if (equal_ignoring_case(text, no)) return false;
  return std::nullopt;
}

// Words of a list value, separated by blanks or commas.
std::vector<std::string_view> list_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_blank(text[i]) || text[i] == ',') {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < text.size() && !is_blank(text[i]) && text[i] != ',') ++i;
    words.push_back(text.substr(start, i - start));
  }
  return words;
}

// Holds the state for one file: the line now being read (line_), the line where each once-only
// keyword was first given, and whether any Domain line has appeared. Call line() once per line in
// order, then call finish().
class Parser {
 public:
  Parser(const std::string& file, ParseResult& result) : file_(file), result_(result) {}

  void line(int number, std::string_view raw) {
    line_ = number;
    std::string_view text = trim(raw);
    // '#' is tested after trimming, so an indented comment is still a comment.
    if (text.empty() || text.front() == '#') return;
    std::size_t end = 0;
    while (end < text.size() && !is_blank(text[end])) ++end;
    std::string_view word = text.substr(0, end);
    std::string_view value = trim(text.substr(end));
    int id = -1;
    // The keyword is matched ignoring case. Every word in the table is different, so at most one
    // row can match.
    for (int i = 0; i < kw_count; ++i)
      if (equal_ignoring_case(word, keywords[static_cast<std::size_t>(i)].word)) id = i;
    if (id < 0) {
      std::vector<std::string_view> known;
      for (const Keyword& k : keywords) known.push_back(k.word);
      // The hint offers the nearest of all 19 keywords and is left out when nearest_word returns
      // nothing.
      std::string nearest = nearest_word(word, known);
      error("unknown keyword '" + std::string(word) + "'" +
            (nearest.empty() ? "" : "; did you mean '" + nearest + "'?"));
      return;
    }
    const char* name = keywords[static_cast<std::size_t>(id)].word;
    // A quoted empty value "" is not empty here, so it passes this test. A once-only keyword then
    // stores an empty string, while Script rejects it after unquoting.
    if (value.empty()) {
      error(std::string("missing value for ") + name);
      return;
    }
    if (id < kw_single_count) {
      // A zero slot means the keyword has not been seen. Line numbers start at 1, so 0 never
      // clashes with a real line.
      int& first = first_line_[static_cast<std::size_t>(id)];
      if (first != 0) {
        error(platform::format_text("duplicate keyword %s (first given on line %d)", name, first));
        return;
      }
      // The line is recorded before the value is checked. A repeat is therefore reported as a
      // duplicate even when the first value was rejected.
      first = number;
      single(static_cast<KeywordId>(id), name, unquote(value));
    } else if (id == kw_script) {
      std::string path = unquote(value);
      if (path.empty()) {
        error(std::string("missing value for ") + name);
      } else if (check_length(name, path)) {
        result_.setup.scripts.push_back(path);
        result_.lines.script_lines.push_back(number);
      }
    } else if (id == kw_domain) {
      domain(value);
    } else {
      aka(value);
    }
  }

  void finish(int last_line) {
    line_ = last_line < 1 ? 1 : last_line;
    if (!domain_seen_) {
      error("no Domain line: Veskaro needs at least one domain for its outbound");
      return;
    }
    bool any_default = false;
    for (const core::DomainRecord& d : result_.setup.domains) any_default = any_default || d.is_default != 0;
    // The warning is given only when there is at least one domain and none of them is marked
    // Default.
    if (!any_default && !result_.setup.domains.empty())
      warning("no default domain: mail to a zone that no domain lists finds no outbound");
  }

 private:
  // Warnings are stored with is_error false. ok() looks only at errors, so warnings alone do not
  // fail a parse.
  void error(const std::string& message) { result_.diagnostics.push_back({file_, line_, message, true}); }
  void warning(const std::string& message) { result_.diagnostics.push_back({file_, line_, message, false}); }

  bool check_length(const char* name, const std::string& text) {
    if (text.size() <= text_limit) return true;
    error(platform::format_text("value longer than 254 characters for %s", name));
    return false;
  }

  // Turns the result of parse_u16 into a diagnostic that names the keyword. On failure the target
  // field keeps its earlier value, because parse_u16 writes it only on success.
  bool number(const char* name, std::string_view text, std::uint16_t& out) {
    switch (parse_u16(text, out)) {
      case NumberResult::ok:
        return true;
      case NumberResult::not_a_number:
        error(platform::format_text("'%s' is not a number for %s", std::string(text).c_str(), name));
        return false;
      case NumberResult::out_of_range:
        error(platform::format_text("number out of range for %s: %s (0 to 65535)", name,
                                    std::string(text).c_str()));
        return false;
    }
    return false;
  }

  void single(KeywordId id, const char* name, const std::string& value) {
    core::Config& c = result_.setup.config;
    switch (keywords[id].kind) {
      case Kind::text:
      case Kind::address: {
        if (!check_length(name, value)) return;
        if (keywords[id].kind == Kind::address && !is_valid_address(value)) {
          error("malformed address '" + value + "' for " + name);
          return;
        }
        // allowed_flags is the last branch, because AllowedFlags is the only text keyword the
        // tests above do not name.
        std::string* field = id == kw_scan_mask     ? &c.scan_mask
                             : id == kw_log_file    ? &c.log_path
                             : id == kw_address     ? &c.main_address
                             : id == kw_sysop_name  ? &c.sysop_name
                             : id == kw_utc_offset  ? &c.utc_offset
                             : id == kw_attach_dir  ? &c.attach_dir
                             : id == kw_pkt_dir     ? &c.pkt_dir
                                                    : &c.allowed_flags;
        *field = value;
        // The lines of ScanMask, LogFile and LogLevels are kept in result_.lines next to their
        // values.
        if (id == kw_scan_mask) result_.lines.scan_mask_line = line_;
        if (id == kw_log_file) result_.lines.log_file_line = line_;
        return;
      }
      case Kind::number:
        // UueLineLimit and StopMode are the only number keywords, so any other id here means
        // StopMode.
        number(name, value, id == kw_uue_line_limit ? c.uue_line_limit : c.stop_mode);
        return;
      case Kind::flag: {
        std::optional<bool> flag = parse_flag(value);
        if (!flag) {
          error("'" + value + "' is not yes or no for " + name);
          return;
        }
        std::uint8_t& field = id == kw_kill_sent_created ? c.kill_sent_created
                              : id == kw_add_intl        ? c.add_intl
                                                         : c.update_lastread;
        field = *flag ? 1 : 0;
        return;
      }
      case Kind::levels: {
        std::string bad;
        std::optional<std::uint16_t> mask = parse_log_levels(value, bad);
        if (!mask) {
          error("unknown log level '" + bad + "' for " + name);
          return;
        }
        c.log_mask = *mask;
        result_.lines.log_levels_line = line_;
        return;
      }
      case Kind::attributes: {
        std::string bad;
        std::optional<std::uint16_t> code = parse_attribute_code(value, bad);
        if (!code) {
          error("unknown attribute '" + bad + "' for " + name);
          return;
        }
        (id == kw_packed_clear_attrs ? c.packed_clear_attrs : c.packed_set_attrs) = *code;
        return;
      }
    }
  }

  // Domain <name> <outbound> [Main <zone>] [Zones <list>] [Default]
  void domain(std::string_view value) {
    // This is set before any check, so a malformed Domain line does not also bring the "no Domain
    // line" error from finish().
    domain_seen_ = true;
    std::vector<std::string> t;
    if (!split_tokens(value, t)) {
      error("missing closing quote in Domain");
      return;
    }
    if (t.size() < 2) {
      error("missing value for Domain: it needs a name and an outbound directory");
      return;
    }
    core::DomainRecord d;
    d.name = t[0];
    d.outbound = t[1];
    if (!check_length("Domain", d.name) || !check_length("Domain", d.outbound)) return;
    // An outbound can be empty only when it was given as the quoted token "".
    if (d.outbound.empty()) return error("missing value for Domain: the outbound directory is empty");
    bool seen_main = false, seen_zones = false, seen_default = false;
    // Main (or MainZone) and Zones take the next token as their value and move i past it. Each
    // option may appear once, and the first error ends the line with nothing added.
    for (std::size_t i = 2; i < t.size(); ++i) {
      const std::string& option = t[i];
      if (equal_ignoring_case(option, "Default")) {
        if (seen_default) return error("Default given twice in Domain");
        seen_default = true;
        d.is_default = 1;
      } else if (equal_ignoring_case(option, "Main") || equal_ignoring_case(option, "MainZone")) {
        if (seen_main) return error("Main given twice in Domain");
        seen_main = true;
        if (i + 1 >= t.size()) return error("missing value for Main in Domain");
        if (!number("Main in Domain", t[++i], d.main_zone)) return;
        d.has_main_zone = 1;
      } else if (equal_ignoring_case(option, "Zones")) {
        if (seen_zones) return error("Zones given twice in Domain");
        seen_zones = true;
        if (i + 1 >= t.size()) return error("missing value for Zones in Domain");
        d.zones = t[++i];
        if (!check_length("Domain", d.zones)) return;
        // Each zone must be a number from 0 to 65535. A quoted list may still contain blanks, as
        // in "1, 2", so blanks are rejected after the numbers are checked. That keeps the list in
        // the one-token form the dump writes.
        for (std::string_view zone : list_words(d.zones)) {
          std::uint16_t unused = 0;
          if (!number("Zones in Domain", zone, unused)) return;
        }
        if (d.zones.find_first_of(" \t") != std::string::npos)
          return error("Zones in Domain wants a comma-separated list without blanks");
      } else {
        return error("unknown word '" + option + "' in Domain (Main, Zones or Default)");
      }
    }
    // The domain is still added after this warning, which only explains why it will never match.
    if (!d.name.empty() && d.name.front() != '@')
      warning("domain name '" + d.name +
              "' does not begin with '@' and never matches the domain part of an address");
    result_.setup.domains.push_back(std::move(d));
    result_.lines.domain_lines.push_back(line_);
  }

  // Aka <address>, or Aka <zone>:<net> <address>
  void aka(std::string_view value) {
    // With one token, zone and net are taken from the address itself. With two tokens, the first
    // is split at its first colon, so "Aka 2:5020 2:463/20" gives zone "2" and net "5020". Each
    // part must be a number.
    std::vector<std::string> t;
    if (!split_tokens(value, t)) return error("missing closing quote in Aka");
    if (t.empty() || t.size() > 2) return error("Aka wants an address, or a zone:net and an address");
    netmail::AkaRecord a;
    a.address = t.back();
    if (!check_length("Aka", a.address)) return;
    if (!is_valid_address(a.address)) return error("malformed address '" + a.address + "' for Aka");
    if (t.size() == 1) {
      netmail::FidoAddress parsed = netmail::parse_address(a.address);
      a.zone = std::to_string(parsed.zone);
      a.net = std::to_string(parsed.net);
    } else {
      std::size_t colon = t[0].find(':');
      if (colon == std::string::npos) return error("malformed zone:net '" + t[0] + "' for Aka");
      a.zone = t[0].substr(0, colon);
      a.net = t[0].substr(colon + 1);
      std::uint16_t unused = 0;
      if (!number("the zone of Aka", a.zone, unused) || !number("the net of Aka", a.net, unused)) return;
    }
    result_.setup.akas.push_back(std::move(a));
  }

  const std::string& file_;
  ParseResult& result_;
  int line_ = 0;
  std::array<int, kw_single_count> first_line_{};
  bool domain_seen_ = false;
};

}  // namespace

std::string format_diagnostic(const Diagnostic& d) {
  // A line of 0 leaves out the number, giving "file: message". Warnings carry a "warning: "
  // prefix, and errors have none.
  const char* kind = d.is_error ? "" : "warning: ";
  if (d.line == 0) return platform::format_text("%s: %s%s", d.file.c_str(), kind, d.message.c_str());
  return platform::format_text("%s:%d: %s%s", d.file.c_str(), d.line, kind, d.message.c_str());
}

bool ParseResult::ok() const {
  for (const Diagnostic& d : diagnostics)
    if (d.is_error) return false;
  return true;
}

ParseResult parse_setup_text(std::string_view text, const std::string& file_name) {
  ParseResult result;
  Parser parser(file_name, result);
  int number = 0;
  std::size_t pos = 0;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;  // a UTF-8 byte order mark
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    parser.line(++number, text.substr(pos, end - pos));
    pos = end + 1;
  }
  parser.finish(number);
  return result;
}

// The form is zone:net/node[.point][@domain], each number from 0 to 65535. "2:463/20.1@fidonet"
// passes, while "2:463" (no slash), "463/20" (no colon) and "2:463/20x" fail. The domain must not
// be empty and must not hold blanks or a second '@'.
bool is_valid_address(std::string_view text) {
  std::size_t at = text.find('@');
  if (at != std::string_view::npos) {
    std::string_view domain = text.substr(at + 1);
    if (domain.empty() || domain.find_first_of(" \t@") != std::string_view::npos) return false;
    text = text.substr(0, at);
  }
  std::size_t colon = text.find(':');
  std::size_t slash = text.find('/');
  if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon) return false;
  // The point's dot is looked for only after the slash. A dot in the zone or net makes that part
  // fail as not a number.
  std::size_t dot = text.find('.', slash);
  std::uint16_t unused = 0;
  if (parse_u16(text.substr(0, colon), unused) != NumberResult::ok) return false;
  if (parse_u16(text.substr(colon + 1, slash - colon - 1), unused) != NumberResult::ok) return false;
  std::string_view node = text.substr(slash + 1, dot == std::string_view::npos ? std::string_view::npos : dot - slash - 1);
  if (parse_u16(node, unused) != NumberResult::ok) return false;
  if (dot != std::string_view::npos && parse_u16(text.substr(dot + 1), unused) != NumberResult::ok) return false;
  return true;
}

std::optional<std::uint16_t> parse_log_levels(std::string_view text, std::string& bad) {
  std::uint16_t mask = 0;
  for (std::string_view word : list_words(text)) {
    bool found = false;
    // All adds every bit and None adds nothing, so "None Error" gives Error alone. The first
    // unknown word is returned in bad.
    if (equal_ignoring_case(word, "All")) {
      mask |= all_levels;
      found = true;
    } else if (equal_ignoring_case(word, "None")) {
      found = true;
    }
    for (const LevelName& level : level_names) {
      if (equal_ignoring_case(word, level.name)) {
        mask |= level.bit;
        found = true;
      }
    }
    if (!found) {
      bad = std::string(word);
      return std::nullopt;
    }
  }
  return mask;
}

std::string format_log_levels(std::uint16_t mask) {
  // Bits outside the nine levels are dropped. The names come out in table order, separated by
  // blanks, which parse_log_levels reads back.
  mask &= all_levels;
  if (mask == 0) return "None";
  if (mask == all_levels) return "All";
  std::string out;
  for (const LevelName& level : level_names) {
    if ((mask & level.bit) == 0) continue;
    if (!out.empty()) out += ' ';
    out += level.name;
  }
  return out;
}

std::optional<std::uint16_t> parse_attribute_code(std::string_view text, std::string& bad) {
  std::uint16_t mask = 0;
  for (std::string_view word : list_words(text)) {
    // None is skipped, so "None" on its own gives an empty mask. The collected bits are then
    // stored as whatever core::attribute_code_from_mask makes of them.
    if (equal_ignoring_case(word, "None")) continue;
    bool found = false;
    for (const netmail::AttributeWord& attribute : netmail::attribute_words) {
      if (equal_ignoring_case(word, attribute.word)) {
        mask |= attribute.bit;
        found = true;
      }
    }
    if (!found) {
      bad = std::string(word);
      return std::nullopt;
    }
  }
  return core::attribute_code_from_mask(mask);
}

std::string format_attribute_code(std::uint16_t code) {
  // This is the inverse of parse_attribute_code by way of core::attribute_mask_from_code. An empty
  // result is written as "None", which the parser skips, so the value survives a round trip.
  std::uint16_t mask = core::attribute_mask_from_code(code);
  std::string out;
  for (const netmail::AttributeWord& attribute : netmail::attribute_words) {
    if ((mask & attribute.bit) == 0) continue;
    if (!out.empty()) out += ' ';
    out += attribute.word;
  }
  return out.empty() ? "None" : out;
}

std::string dump_setup_text(const SetupConfig& setup) {
  const core::Config& c = setup.config;
  std::string out = "# Veskaro configuration, as written by veskaro-setup --dump\n";
  auto put = [&out](KeywordId id, const std::string& value) {
    std::string word = keywords[id].word;
    // Keywords are padded with blanks to 18 columns, with at least one blank: "Aka" gets 15 blanks
    // and "PackedClearAttrs" gets 2.
    word.resize(std::max<std::size_t>(word.size() + 1, 18), ' ');
    out += word + value + "\n";
  };
  auto flag = [](std::uint8_t value) { return std::string(value != 0 ? "yes" : "no"); };
  put(kw_scan_mask, quote_if_needed(c.scan_mask));
  put(kw_log_file, quote_if_needed(c.log_path));
  put(kw_log_levels, format_log_levels(c.log_mask));
  // An empty Address is left out. It would be written as "", and parsing that back would fail
  // is_valid_address.
  if (!c.main_address.empty()) put(kw_address, quote_if_needed(c.main_address));
  put(kw_sysop_name, quote_if_needed(c.sysop_name));
  put(kw_utc_offset, quote_if_needed(c.utc_offset));
  put(kw_attach_dir, quote_if_needed(c.attach_dir));
  put(kw_pkt_dir, quote_if_needed(c.pkt_dir));
  put(kw_allowed_flags, quote_if_needed(c.allowed_flags));
  put(kw_uue_line_limit, std::to_string(c.uue_line_limit));
  put(kw_stop_mode, std::to_string(c.stop_mode));
  put(kw_kill_sent_created, flag(c.kill_sent_created));
  put(kw_add_intl, flag(c.add_intl));
  put(kw_update_lastread, flag(c.update_lastread));
  put(kw_packed_clear_attrs, format_attribute_code(c.packed_clear_attrs));
  put(kw_packed_set_attrs, format_attribute_code(c.packed_set_attrs));
  // Blank lines set Script, Domain and Aka apart from the single keywords and from each other.
  if (!setup.scripts.empty()) out += "\n";
  for (const std::string& script : setup.scripts) put(kw_script, quote_if_needed(script));
  out += "\n";
  for (const core::DomainRecord& d : setup.domains) {
    // The tokens are rebuilt in the order domain() reads them. The Main option is always written
    // as Main, even if it was read as MainZone.
    std::string value = token_text(d.name) + " " + token_text(d.outbound);
    if (d.has_main_zone != 0) value += " Main " + std::to_string(d.main_zone);
    if (!d.zones.empty()) value += " Zones " + token_text(d.zones);
    if (d.is_default != 0) value += " Default";
    put(kw_domain, value);
  }
  if (!setup.akas.empty()) out += "\n";
  for (const netmail::AkaRecord& a : setup.akas) {
    netmail::FidoAddress parsed = netmail::parse_address(a.address);
    // The one-token form is written when the zone and net match those of the address, as they
    // always do after a one-token Aka. Otherwise both tokens are written out.
    bool short_form = a.zone == std::to_string(parsed.zone) && a.net == std::to_string(parsed.net);
    put(kw_aka, short_form ? token_text(a.address)
                           : token_text(a.zone + ":" + a.net) + " " + token_text(a.address));
  }
  return out;
}

}  // namespace tools
