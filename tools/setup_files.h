// The setup utility's file work in the working directory: writing
// "veskaro.cfg", "veskaro.msk", "veskaro.dmn" and "veskaro.aka" all at once
// (temporary files renamed only when every one was written), reading them
// back for the dump, and the warnings about paths that do not exist.
#pragma once

#include <string>
#include <vector>

#include "setup_config.h"

namespace tools {

// Writes the four files. Each goes to "<name>.new" first; only when all are
// written and closed are they renamed over the old files. A list without
// records removes its file (Veskaro then runs without scripts or AKAs).
// Returns false with a message in `error` when anything failed; the old
// files are then untouched (the temporary files are removed).
bool write_setup_files(const SetupConfig& setup, std::string& error);

// Reads the four files of the working directory. "veskaro.cfg" and
// "veskaro.dmn" must be there; a missing "veskaro.msk" or "veskaro.aka" means
// no records. A shorter piece at the end of a data file is dropped, as
// Veskaro does. Returns false with a message in `error`.
bool read_setup_files(SetupConfig& setup, std::string& error);

// Warnings for paths that do not exist: the directory of the scan mask, the
// directory of the log file (or no log file while LogLevels asks for
// events), the outbound directory of each domain, and each script file
// unless `with_scripts` is false.
std::vector<Diagnostic> path_warnings(const ParseResult& parsed, const std::string& file_name,
                                      bool with_scripts = true);

// Warnings about the nodelist index "veskaro.ndx" of the working directory:
// missing (a run only warns, and every node counts as unlisted) or too
// short to hold a record (a run ends with exit code 4).
std::vector<Diagnostic> node_index_warnings();

}  // namespace tools
