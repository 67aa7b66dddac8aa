/*
 * Builds the INTL, FMPT/TOPT and MSGID control lines with platform::format_text, widening each
 * 16-bit number to unsigned for the %u and %x conversions.
 */
#include "netmail/control_lines.h"

#include "platform/text_format.h"

namespace netmail {

std::string intl_line(const FidoAddress& destination, const FidoAddress& origin) {
  return platform::format_text("\1INTL %u:%u/%u %u:%u/%u\r", unsigned{destination.zone},
                               unsigned{destination.net}, unsigned{destination.node}, unsigned{origin.zone},
                               unsigned{origin.net}, unsigned{origin.node});
}

std::string point_lines(const FidoAddress& origin, const FidoAddress& destination) {
  std::string lines;
  // A point of 0 marks a plain node, so no line is written for it.
  if (origin.point != 0) lines += platform::format_text("\1FMPT %u\r", unsigned{origin.point});
  if (destination.point != 0) lines += platform::format_text("\1TOPT %u\r", unsigned{destination.point});
  return lines;
}

std::string msgid_line(const FidoAddress& origin, std::string_view suffix, std::uint32_t serial) {
  // %08x pads with zeros: serial 0x1A2B gives 00001a2b.
  return "\1MSGID: " + format_address(origin) + std::string(suffix) +
         platform::format_text(" %08x\r", static_cast<unsigned>(serial));
}

}  // namespace netmail
