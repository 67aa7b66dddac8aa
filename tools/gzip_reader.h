// Reading gzip files (rotated event logs compressed by logrotate): the gzip
// member framing and the DEFLATE decoder (stored, fixed and dynamic Huffman
// blocks). Pure byte work, no file access; damaged input gives an error text,
// never a crash or a read past the input.
#pragma once

#include <string>
#include <string_view>

namespace tools {

// Decodes every gzip member of `in` one after the other into `out`
// (replacing it). False with a reason in `error` on damaged or cut input;
// `out` then holds what was decoded before the fault. A CRC-32 or length
// that does not match the decoded bytes is a fault as well.
bool gunzip(std::string_view in, std::string& out, std::string& error);

// Decodes one raw DEFLATE stream starting at `in[pos]`; on success `pos` is
// the first byte after the stream. Appends to `out`.
bool inflate_raw(std::string_view in, std::size_t& pos, std::string& out, std::string& error);

// True when the bytes start with the gzip magic (1f 8b).
bool looks_gzipped(std::string_view bytes);

}  // namespace tools
