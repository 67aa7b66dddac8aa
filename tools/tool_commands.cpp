/*
 * Implements the two command-line front ends. run_setup strips --strict from anywhere in its
 * arguments, then does one of three things: it compiles a text configuration, checks it together
 * with the scripts it names, or prints the compiled files. Compile and check share
 * load_text_config and findings_of, so they print the same diagnostics and differ only in which
 * ones count as errors. run_nodelist compiles one or more nodelists into a single node index,
 * written through a temporary file. Both return 2 after printing the usage text for bad arguments.
 */
#include "tool_commands.h"

#include "nodelist_compiler.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/text_format.h"
#include "core/settings.h"
#include "script_check.h"
#include "setup_config.h"
#include "setup_files.h"

namespace tools {

namespace {

const char setup_usage[] =
    "Usage: veskaro-setup [--strict] [CONFIG]  compile CONFIG (default veskaro.conf) into\n"
    "                                          veskaro.cfg, veskaro.msk, veskaro.dmn, veskaro.aka;\n"
    "                                          --strict: warnings are errors, nothing written\n"
    "       veskaro-setup --check [--strict] [CONFIG]\n"
    "                                          check CONFIG and every script it names\n"
    "       veskaro-setup --dump               print the configuration of the compiled files\n";

const char nodelist_usage[] =
    "Usage: veskaro-nodelist [--no-down] [--no-hold] [--zone N] NODELIST...\n"
    "Compiles St. Louis format nodelists into veskaro.ndx in the working directory.\n"
    "  --no-down   leave out Down nodes\n"
    "  --no-hold   leave out Hold nodes\n"
    "  --zone N    zone of the lines before the first Zone line (for net segments)\n";

// Prints each diagnostic on its own line to the error stream, in the order given.
void print_diagnostics(const std::vector<Diagnostic>& diagnostics) {
  for (const Diagnostic& d : diagnostics) platform::console_error(format_diagnostic(d) + "\n");
}

// Reads and parses the configuration; false (after printing why) when it
// cannot be read or holds errors.
bool load_text_config(const std::string& path, ParseResult& parsed) {
  std::string text;
  if (!platform::read_file(path, text).ok()) {
    platform::console_error("veskaro-setup: cannot read " + path + "\n");
    return false;
  }
  // When parsing fails, the parser's diagnostics are printed here, so callers only add their own
  // closing line.
  parsed = parse_setup_text(text, path);
  if (parsed.ok()) return true;
  print_diagnostics(parsed.diagnostics);
  return false;
}

// Everything short of an error in a configuration that parsed: its own
// warnings, paths that do not exist and the nodelist index (errors when
// `strict`), then per script a missing file or the checker's findings
// (errors when `strict` or in `check_mode`, the script check itself).
std::vector<Diagnostic> findings_of(const ParseResult& parsed, const std::string& path, bool check_mode,
                                    bool strict) {
  // Collected in order: the parser's diagnostics, path warnings, then node index warnings.
  std::vector<Diagnostic> all = parsed.diagnostics;
  std::vector<Diagnostic> more = path_warnings(parsed, path, !check_mode);
  all.insert(all.end(), more.begin(), more.end());
  more = node_index_warnings();
  all.insert(all.end(), more.begin(), more.end());
  // This overwrites every flag collected so far, so without strict even the parser's own
  // diagnostics count as warnings. It runs before the script findings, which get their own flag.
  for (Diagnostic& d : all) d.is_error = strict;
  const bool script_errors = strict || check_mode;
  // scripts and lines.script_lines are read by the same index, so a missing script is reported at
  // its line in the configuration.
  for (std::size_t i = 0; i < parsed.setup.scripts.size(); ++i) {
    const std::string& script = parsed.setup.scripts[i];
    platform::FileInfo info = platform::file_info(script);
    if (!info.exists || info.is_directory) {
      if (check_mode)  // else among the path warnings
        all.push_back({path, parsed.lines.script_lines[i], "script file '" + script + "' does not exist", true});
      continue;
    }
    // Only scripts that exist and are not directories are checked, against the configured sysop
    // name.
    for (const ScriptFinding& f : check_script_file(script, parsed.setup.config.sysop_name))
      all.push_back({f.script, f.line, f.message, script_errors});
  }
  return all;
}

// Writes the compiled files only after a clean parse and, with strict, only when there are no
// findings at all. Without strict, findings are printed and writing goes on.
int compile(const std::string& path, bool strict) {
  ParseResult parsed;
  if (!load_text_config(path, parsed)) {
    platform::console_error("veskaro-setup: nothing written\n");
    return 1;
  }
  std::vector<Diagnostic> findings = findings_of(parsed, path, false, strict);
  print_diagnostics(findings);
  if (strict && !findings.empty()) {
    platform::console_error("veskaro-setup: nothing written (--strict makes warnings errors)\n");
    return 1;
  }
  std::string error;
  if (!write_setup_files(parsed.setup, error)) {
    platform::console_error("veskaro-setup: " + error + "\n");
    return 1;
  }
  // The counts come from the parsed configuration, not from the files read back.
  platform::console_write(platform::format_text(
      "Wrote veskaro.cfg, veskaro.dmn (%zu domains), veskaro.msk (%zu scripts), veskaro.aka (%zu AKAs)\n",
      parsed.setup.domains.size(), parsed.setup.scripts.size(), parsed.setup.akas.size()));
  return 0;
}

// The configuration's warnings stay warnings (unless `strict`); a missing
// script and every finding in a script are problems.
int check(const std::string& path, bool strict) {
  ParseResult parsed;
  if (!load_text_config(path, parsed)) return 1;
  std::vector<Diagnostic> findings = findings_of(parsed, path, true, strict);
  // Only findings flagged as errors are counted. Without strict, a configuration warning is
  // printed but not counted, while every script finding is.
  std::size_t found = 0;
  for (const Diagnostic& d : findings)
    if (d.is_error) ++found;
  print_diagnostics(findings);
  platform::console_write(platform::format_text("Checked %zu scripts: %zu problems found\n",
                                                parsed.setup.scripts.size(), found));
  return found == 0 ? 0 : 1;
}

int dump() {
  SetupConfig setup;
  std::string error;
  // Reads the already compiled files, so no text configuration is needed; a read failure prints
  // the reason and returns 1.
  if (!read_setup_files(setup, error)) {
    platform::console_error("veskaro-setup: " + error + "\n");
    return 1;
  }
  platform::console_write(dump_setup_text(setup));
  return 0;
}

}  // namespace

int run_setup(const std::vector<std::string>& given) {
  std::vector<std::string> args;
  bool strict = false;
  // --strict is removed before dispatch, so its position does not matter: "--check --strict x" and
  // "--strict --check x" behave alike.
  for (const std::string& a : given) {
    if (a == "--strict") strict = true;
    else args.push_back(a);
  }
  // With no other argument, the default configuration is compiled, with or without --strict.
  if (args.empty()) return compile("veskaro.conf", strict);
  const std::string& first = args[0];
  // Help and dump refuse --strict, so "--dump --strict" falls through to the usage text and exit
  // 2.
  if ((first == "--help" || first == "-h") && !strict) {
    platform::console_write(setup_usage);
    return 0;
  }
  if (first == "--dump" && args.size() == 1 && !strict) return dump();
  // --check takes at most one configuration path and uses the default otherwise.
  if (first == "--check" && args.size() <= 2) return check(args.size() == 2 ? args[1] : "veskaro.conf", strict);
  // A single non-option argument is the configuration to compile; anything else, such as two
  // paths, is a usage error.
  if (args.size() == 1 && !first.starts_with("-")) return compile(first, strict);
  platform::console_error(setup_usage);
  return 2;
}

int run_nodelist(const std::vector<std::string>& args) {
  NodelistOptions options;
  std::vector<std::string> files;
  // Options and files may be mixed; --help anywhere returns at once and ignores what follows.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      platform::console_write(nodelist_usage);
      return 0;
    } else if (a == "--no-down") {
      options.skip_down = true;
    } else if (a == "--no-hold") {
      options.skip_hold = true;
    } else if (a == "--zone" && i + 1 < args.size()) {
      long zone = netmail::read_decimal(args[++i]);
      // The range check keeps the value within the 16-bit zone field before the cast.
      if (zone < 1 || zone > 65535) {
        platform::console_error("veskaro-nodelist: --zone wants a zone from 1 to 65535\n");
        return 2;
      }
      options.start_zone = static_cast<std::uint16_t>(zone);
    } else if (a.starts_with("-")) {
      platform::console_error(nodelist_usage);
      return 2;
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) {
    platform::console_error(nodelist_usage);
    return 2;
  }
  std::vector<netmail::NodeIndexRecord> records;
  std::vector<NodelistProblem> problems;
  // Records and problems from every file accumulate in one list. An unreadable file stops the run
  // before anything is written.
  for (const std::string& file : files) {
    std::string text;
    if (!platform::read_file(file, text).ok()) {
      platform::console_error("veskaro-nodelist: cannot read " + file + "; veskaro.ndx not written\n");
      return 1;
    }
    compile_nodelist(text, file, options, records, problems);
  }
  // Problems are only reported, one per skipped line; the index is still written if any record was
  // found.
  for (const NodelistProblem& p : problems) platform::console_error(format_problem(p) + " (line skipped)\n");
  if (records.empty()) {
    platform::console_error("veskaro-nodelist: no node found; veskaro.ndx not written\n");
    return 1;
  }
  std::string bytes;
  bytes.reserve(records.size() * core::node_index_record_size);
  // Records are encoded back to back at their fixed size, in the order they were compiled.
  for (const netmail::NodeIndexRecord& r : records) bytes += core::encode_node_index_record(r);
  platform::File out;
  // The index is written to a temporary file and renamed over the old one, so the old index stays
  // unless the new one was fully written.
  bool written = out.open("veskaro.ndx.new", platform::OpenMode::create_truncate).ok() && out.write(bytes).ok();
  // close is evaluated before the &&, so it runs even after a failed write, and a failed close
  // also counts as failure.
  written = out.close().ok() && written;
  if (!written || !platform::rename_file("veskaro.ndx.new", "veskaro.ndx").ok()) {
    (void)platform::remove_file("veskaro.ndx.new");
    platform::console_error("veskaro-nodelist: cannot write veskaro.ndx\n");
    return 1;
  }
  platform::console_write(platform::format_text("%zu nodes written to veskaro.ndx\n", records.size()));
  return 0;
}

}  // namespace tools
