// The text configuration of the setup utility: one keyword and its value per
// line, keywords in any case, `#` comment lines, repeated Script, Domain and
// Aka lines in file order. Parsed into the records of "veskaro.cfg",
// "veskaro.msk", "veskaro.dmn" and "veskaro.aka" (layouts in
// run/config_files.h), and written back as text by the dump.
// Pure text work: nothing here touches a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netmail/fido_address.h"
#include "core/settings.h"

namespace tools {

// Everything the four files hold.
struct SetupConfig {
  core::Config config;
  std::vector<std::string> scripts;
  std::vector<core::DomainRecord> domains;
  std::vector<netmail::AkaRecord> akas;
};

// One finding of the parser or of a later check: "file:line: message", or
// "file: message" for a whole file (line 0).
struct Diagnostic {
  std::string file;
  int line = 0;
  std::string message;
  bool is_error = true;
};

std::string format_diagnostic(const Diagnostic& d);

// Where each repeated entry came from, for later warnings.
struct SourceLines {
  std::vector<int> script_lines;
  std::vector<int> domain_lines;
  int scan_mask_line = 0;
  int log_file_line = 0;
  int log_levels_line = 0;
};

struct ParseResult {
  SetupConfig setup;
  SourceLines lines;
  std::vector<Diagnostic> diagnostics;
  bool ok() const;
};

// Parses the text of a configuration file named `file_name` (used in the
// diagnostics). Every error is collected; the result is usable only when
// ok(). Warnings that need no file system (no default domain, a domain name
// without '@') are added as well.
ParseResult parse_setup_text(std::string_view text, const std::string& file_name);

// The text configuration equivalent to `setup`: compiling it gives the same
// records. Attribute code bit 15 and log_mask bits above 0x0100 have no
// meaning and are not shown.
std::string dump_setup_text(const SetupConfig& setup);

// Value helpers, shared with the tests.
// A FidoNet address "zone:net/node[.point][@domain]", every number 0..65535.
bool is_valid_address(std::string_view text);
// Log level names (Error ... External, All, None), separated by blanks or
// commas; nullopt and the offending word in `bad` when one is unknown.
std::optional<std::uint16_t> parse_log_levels(std::string_view text, std::string& bad);
std::string format_log_levels(std::uint16_t mask);
// Attribute words (PVT ... URQ, None) to an attribute mask code.
std::optional<std::uint16_t> parse_attribute_code(std::string_view text, std::string& bad);
std::string format_attribute_code(std::uint16_t code);

}  // namespace tools
