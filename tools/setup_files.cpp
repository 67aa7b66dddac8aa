/*
 * Serializes a SetupConfig into four record files in the working directory, parses them back, and
 * checks configured paths against the file system. Writing runs in three passes driven by the same
 * file table in the same order. The first pass writes every file that is not skipped to a
 * temporary name. The second renames each temporary over its target. The third deletes the old
 * file of each optional list that is now empty. Reading resets the config, requires the
 * configuration and domain files, treats the script and AKA files as optional, and slices each
 * data file into fixed-size records. The warning function only inspects the file system and ties
 * each warning to the parsed line that set the value.
 */
#include "setup_files.h"

#include "netmail/message_area.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/path.h"

namespace tools {

namespace {

// One target file: its name in the working directory, its full encoded contents, and whether an
// empty list means deleting the file instead of writing a zero-length one.
struct OutputFile {
  const char* name;
  std::string bytes;
  bool remove_when_empty;
};

// Returns `size` bytes of `data` from `offset`, taken through a string_view; every caller passes a
// range that lies inside `data`.
platform::Bytes as_bytes(const std::string& data, std::size_t offset, std::size_t size) {
  return platform::as_bytes(std::string_view(data).substr(offset, size));
}

// Opening truncates any existing file. Close is attempted even after a failed write, and success
// needs both, so an error that only shows up at close also counts as failure.
bool write_whole_file(const std::string& path, const std::string& bytes) {
  platform::File file;
  if (!file.open(path, platform::OpenMode::create_truncate).ok()) return false;
  bool written = file.write(bytes).ok();
  return file.close().ok() && written;
}

}  // namespace

bool write_setup_files(const SetupConfig& setup, std::string& error) {
  // The loops below fill files[1], files[2] and files[3] by position, so these entries must keep
  // this order. The configuration file is never skipped, and the domain file is written even when
  // it has no records.
  std::vector<OutputFile> files = {
      {"veskaro.cfg", core::encode_config(setup.config), false},
      {"veskaro.msk", "", true},
      {"veskaro.dmn", "", false},
      {"veskaro.aka", "", true},
  };
  // Each list becomes its records back to back; for example, three scripts give three script
  // records in a row, which read_setup_files slices apart again.
  for (const std::string& script : setup.scripts) files[1].bytes += core::encode_script_record(script);
  for (const core::DomainRecord& d : setup.domains) files[2].bytes += core::encode_domain_record(d);
  for (const netmail::AkaRecord& a : setup.akas) files[3].bytes += core::encode_aka_record(a);

  std::vector<std::string> written;
  for (const OutputFile& f : files) {
    // A skipped list gets no temporary. The same test appears in the two later passes, which keeps
    // all three loops in step.
    if (f.remove_when_empty && f.bytes.empty()) continue;
    std::string temporary = std::string(f.name) + ".new";
    // On a failed write, the partial temporary and every earlier one are deleted, so no ".new"
    // file is left over for a rename. The real files have not been touched at this point.
    if (!write_whole_file(temporary, f.bytes)) {
      error = "cannot write " + temporary;
      (void)platform::remove_file(temporary);
      for (const std::string& t : written) (void)platform::remove_file(t);
      return false;
    }
    written.push_back(temporary);
  }
  // Renames begin only after every temporary has been written.
  for (const OutputFile& f : files) {
    if (f.remove_when_empty && f.bytes.empty()) continue;
    if (!platform::rename_file(std::string(f.name) + ".new", f.name).ok()) {
      error = std::string("cannot rename ") + f.name + ".new to " + f.name;
      return false;
    }
  }
  // A list without records leaves no file behind, so that no stale list of
  // an earlier configuration stays in force.
  for (const OutputFile& f : files) {
    if (!f.remove_when_empty || !f.bytes.empty()) continue;
    // A failed remove is only an error when the file still exists afterwards, so an empty list
    // that had no file before passes.
    if (!platform::remove_file(f.name).ok() && platform::file_info(f.name).exists) {
      error = std::string("cannot remove the old ") + f.name;
      return false;
    }
  }
  return true;
}

bool read_setup_files(SetupConfig& setup, std::string& error) {
  // Starts from a default SetupConfig so that every list is filled from empty.
  setup = SetupConfig{};
  std::string data;
  if (!platform::read_file("veskaro.cfg", data).ok()) {
    error = "cannot read veskaro.cfg";
    return false;
  }
  if (!core::decode_config(as_bytes(data, 0, data.size()), setup.config)) {
    error = "veskaro.cfg is not a Veskaro configuration file";
    return false;
  }
  // Only the one known version is accepted. A file that decodes but carries another version stops
  // the read before any other file is opened.
  if (setup.config.version != core::config_version) {
    error = "veskaro.cfg has another version than 1";
    return false;
  }
  if (!platform::read_file("veskaro.dmn", data).ok()) {
    error = "cannot read veskaro.dmn";
    return false;
  }
  // Reads whole records only; if a record were 100 bytes, a 250-byte file would give records at
  // offsets 0 and 100, and the last 50 bytes would be ignored.
  for (std::size_t at = 0; at + core::domain_record_size <= data.size(); at += core::domain_record_size) {
    core::DomainRecord d;
    core::decode_domain_record(as_bytes(data, at, core::domain_record_size), d);
    setup.domains.push_back(std::move(d));
  }
  // Unlike the domain file, a read failure here is not an error; the script list simply stays
  // empty. The AKA file below is handled the same way.
  if (platform::read_file("veskaro.msk", data).ok()) {
    for (std::size_t at = 0; at + core::script_record_size <= data.size(); at += core::script_record_size)
      setup.scripts.push_back(platform::get_text(as_bytes(data, at, core::script_record_size), 0,
                                                 core::script_record_size));
  }
  if (platform::read_file("veskaro.aka", data).ok()) {
    for (std::size_t at = 0; at + core::aka_record_size <= data.size(); at += core::aka_record_size) {
      netmail::AkaRecord a;
      core::decode_aka_record(as_bytes(data, at, core::aka_record_size), a);
      setup.akas.push_back(std::move(a));
    }
  }
  return true;
}

std::vector<Diagnostic> path_warnings(const ParseResult& parsed, const std::string& file_name,
                                      bool with_scripts) {
  std::vector<Diagnostic> warnings;
  const SetupConfig& s = parsed.setup;
  // The scan mask is classified first. For a message directory, the directory part of the mask
  // itself is checked; otherwise the directory part of the parsed message base path is checked.
  const netmail::AreaText scan_area = netmail::parse_area_text(s.config.scan_mask);
  if (scan_area.kind == netmail::AreaKind::msg_directory) {
    std::string scan_dir = platform::directory_part(s.config.scan_mask);
    // An empty directory part, as for a bare name, is not checked at all.
    if (!scan_dir.empty() && !platform::is_directory(scan_dir))
      warnings.push_back({file_name, parsed.lines.scan_mask_line,
                          "scan directory '" + scan_dir + "' does not exist", false});
  } else {
    const std::string folder = platform::directory_part(scan_area.path);
    if (!folder.empty() && !platform::is_directory(folder))
      warnings.push_back({file_name, parsed.lines.scan_mask_line,
                          "folder '" + folder + "' of the message base " + s.config.scan_mask + " does not exist",
                          false});
  }
  // Veskaro cannot open its log there, and a run that cannot log ends.
  if (s.config.log_mask != 0) {
    // Reached only when some log level is set; a zero mask skips both log warnings.
    std::string log_dir = platform::directory_part(s.config.log_path);
    if (s.config.log_path.empty())
      warnings.push_back({file_name, parsed.lines.log_levels_line,
                          "LogLevels without a LogFile: every run that logs an event ends with exit code 7",
                          false});
    else if (!log_dir.empty() && !platform::is_directory(log_dir))
      warnings.push_back({file_name, parsed.lines.log_file_line,
                          "log directory '" + log_dir +
                              "' does not exist: every run that logs an event ends with exit code 7",
                          false});
  }
  // domain_lines and script_lines are indexed in step with the domains and scripts lists. The
  // outbound path is checked as a whole, not by its directory part.
  for (std::size_t i = 0; i < s.domains.size(); ++i) {
    const std::string& outbound = s.domains[i].outbound;
    if (!platform::is_directory(outbound))
      warnings.push_back({file_name, parsed.lines.domain_lines[i],
                          "outbound directory '" + outbound + "' does not exist", false});
  }
  // Because with_scripts sits in the loop condition, false skips the whole loop. A script path
  // that names a directory counts as missing.
  for (std::size_t i = 0; with_scripts && i < s.scripts.size(); ++i) {
    platform::FileInfo info = platform::file_info(s.scripts[i]);
    if (!info.exists || info.is_directory)
      warnings.push_back({file_name, parsed.lines.script_lines[i],
                          "script file '" + s.scripts[i] + "' does not exist", false});
  }
  return warnings;
}

std::vector<Diagnostic> node_index_warnings() {
  // The checks are ordered: a missing file, or a directory, is reported first, then a file shorter
  // than one record, which includes a zero-length file. A file at least one record long gets no
  // warning, whatever its contents.
  platform::FileInfo info = platform::file_info("veskaro.ndx");
  if (!info.exists || info.is_directory)
    return {{"veskaro.ndx", 0,
             "file not found: TOLISTED and FROMLISTED will be false for every node; run veskaro-nodelist", false}};
  if (info.size < core::node_index_record_size)
    return {{"veskaro.ndx", 0, "empty or corrupt: every run ends with exit code 4; run veskaro-nodelist", false}};
  return {};
}

}  // namespace tools
