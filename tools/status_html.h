// The history as one HTML page: a table per day and three charts drawn as
// inline SVG (mail per day by action, mail per node, Errors and Warnings per
// day). No script and no outside resource: the page reads the same in any
// browser, offline and on paper. Every bar is a <rect> of class "bar" whose
// data-series, data-label and data-value attributes say what it draws, and
// whose height (or width, for the nodes) is its value times the chart's
// scale, so tests can check the drawing.
#pragma once

#include <string>
#include <vector>

#include "status_log.h"

namespace tools {

// The page of `log` over `days`, titled with the node's main address.
std::string history_html(const LogSummary& log, const std::vector<Day>& days, const std::string& title,
                         const std::string& generated_at);

// `text` with &, <, >, " escaped for HTML and SVG.
std::string html_escape(const std::string& text);

}  // namespace tools
