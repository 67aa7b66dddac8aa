// The control lines this system writes into messages it originates or
// packs, each "\1...\r" without a NUL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "netmail/fido_address.h"

namespace netmail {

// "\1INTL <to z:n/f> <from z:n/f>\r", destination first.
std::string intl_line(const FidoAddress& destination, const FidoAddress& origin);
// "\1FMPT <from point>\r" and "\1TOPT <to point>\r", each only for a point.
std::string point_lines(const FidoAddress& origin, const FidoAddress& destination);
// "\1MSGID: <from address><suffix> <serial as eight lower-case hex digits>\r".
std::string msgid_line(const FidoAddress& origin, std::string_view suffix, std::uint32_t serial);

}  // namespace netmail
