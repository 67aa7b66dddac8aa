/*
 * Turns area texts into an AreaText by looking for a base prefix, builds and splits the "<area
 * text>#<number>" names of base messages, and makes the MessageArea implementation for an area's
 * kind.
 */
#include "netmail/message_area.h"

#include "netmail/fido_address.h"
#include "netmail/jam_area.h"
#include "netmail/msg_directory.h"
#include "netmail/squish_area.h"

namespace netmail {

namespace {

struct BasePrefix {
  std::string_view prefix;
  AreaKind kind;
};
constexpr BasePrefix base_prefixes[] = {{"JAM:", AreaKind::jam_base}, {"SQUISH:", AreaKind::squish_base}};

}  // namespace

AreaText parse_area_text(std::string_view text) {
  AreaText area;
  area.text = std::string(text);
  area.path = std::string(text);
  // The prefix is compared ignoring case, so "jam:/x" is a JAM base with path "/x"; the first
  // matching prefix wins.
  for (const BasePrefix& base : base_prefixes) {
    if (!starts_with_ignoring_case(text, base.prefix)) continue;
    area.kind = base.kind;
    area.path = std::string(text.substr(base.prefix.size()));
    break;
  }
  return area;
}

std::string base_message_name(std::string_view area_text, std::uint32_t number) {
  return std::string(area_text) + "#" + std::to_string(number);
}

bool parse_base_message_name(std::string_view name, AreaText& area, std::uint32_t& number) {
  const std::size_t hash = name.rfind('#');
  // Without a '#', or with nothing after it (e.g. "JAM:x#"), the name is no base message name.
  if (hash == std::string_view::npos || hash + 1 >= name.size()) return false;
  std::uint64_t value = 0;
  for (char c : name.substr(hash + 1)) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // The value is held in 64 bits and refused once past the u32 range, so "#4294967296" fails
    // instead of wrapping to 0.
    if (value > 0xFFFFFFFFu) return false;
  }
  area = parse_area_text(name.substr(0, hash));
  // A plain path containing '#' (e.g. "/mail/a#3") stays a file path; only prefixed area texts
  // name base messages.
  if (area.kind == AreaKind::msg_directory) return false;
  number = static_cast<std::uint32_t>(value);
  return true;
}

std::unique_ptr<MessageArea> make_message_area(const AreaText& area, bool update_lastread, MessageNumberMemos& memos) {
  switch (area.kind) {
    case AreaKind::jam_base: return std::make_unique<JamArea>(area, memos);
    case AreaKind::squish_base: return std::make_unique<SquishArea>(area);
    case AreaKind::msg_directory: break;
  }
  // update_lastread reaches only the folder; a Squish base takes neither it nor the memos.
  return std::make_unique<MsgDirectory>(area.path, update_lastread, memos);
}

}  // namespace netmail
