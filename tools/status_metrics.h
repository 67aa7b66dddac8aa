// The status as metrics for monitoring: the text exposition format that
// node_exporter's textfile collector reads ("# HELP", "# TYPE", one sample
// per line), and writing such a file so that a reader never sees half of it.
#pragma once

#include <string>

#include "status_report.h"

namespace tools {

// The metrics of `status`: the queue per node, what needs the sysop by kind,
// the last run, and the live log's events by level, by action and packed by
// node. Every metric name begins with "veskaro_".
std::string prometheus_text(const Status& status);

// A label value with '\', '"' and newlines escaped.
std::string label_value(const std::string& text);

// Writes `bytes` to `path` through a hidden temporary file in the same
// folder (".<name>.<pid>.tmp", a name the textfile collector skips), renamed
// over `path` once it is complete. False with a reason when it cannot; the
// temporary file is then removed and `path` is as it was. Temporary files
// of earlier runs that were killed (their process is gone) are removed first.
bool write_file_whole(const std::string& path, const std::string& bytes, std::string& error);

}  // namespace tools
