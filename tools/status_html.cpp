/*
 * Builds one self-contained HTML page with inline SVG charts from a log summary over a list of
 * days. history_html lays out the page in a fixed order: a heading, stacked bars of mail actions
 * per day, horizontal bars of the nodes that top_nodes returns, side-by-side bars of errors and
 * warnings, and a table of every counter per day. Both day charts share one plot frame. Each chart
 * rounds its largest value up with nice_top, scales bars by plot size over that top, and records
 * the scale in the svg's data-scale attribute. Days absent from the summary count as zero.
 */
#include "status_html.h"

#include <algorithm>

#include "platform/text_format.h"
#include "status_report.h"

namespace tools {

namespace {

// Pixel geometry of the day charts. The plot starts 50 pixels from the left to leave room for the
// right-aligned axis labels, and a 10-pixel margin on the right makes plot_width 700.
constexpr int chart_width = 760;
constexpr int plot_left = 50;
constexpr int plot_top = 20;
constexpr int plot_height = 200;
constexpr int plot_width = chart_width - plot_left - 10;

// A named, coloured counter of DayCounts, picked by a pointer to member, so that one chart routine
// can draw any list of counters.
struct Series {
  const char* name;
  const char* colour;
  std::uint64_t DayCounts::*field;
};
constexpr Series mail_series[] = {
    {"moved", "#1f77b4", &DayCounts::moved},         {"packed", "#2ca02c", &DayCounts::packed},
    {"bounced", "#d62728", &DayCounts::bounced},     {"forwarded", "#9467bd", &DayCounts::forwarded},
    {"unpacked", "#8c564b", &DayCounts::unpacked},
};
constexpr Series trouble_series[] = {
    {"errors", "#d62728", &DayCounts::errors},
    {"warnings", "#ff7f0e", &DayCounts::warnings},
};

// Every SVG coordinate is written with two decimals; num(plot_left) gives "50.00".
std::string num(double v) { return platform::format_text("%.2f", v); }

// A day without log entries reads as all-zero counts; the map is only searched, never changed.
DayCounts counts_of(const LogSummary& log, const Day& d) {
  auto it = log.days.find(d);
  return it == log.days.end() ? DayCounts{} : it->second;
}

std::string short_day(const Day& d) { return platform::format_text("%02d-%02d", d.month, d.day); }

std::string bar(const char* series, const std::string& label, std::uint64_t value, double x, double y, double w,
                double h, const char* colour) {
  // The label is escaped wherever it appears. Series names and colours come from the constant
  // tables and are inserted unchanged.
  return "<rect class=\"bar\" data-series=\"" + std::string(series) + "\" data-label=\"" + html_escape(label) +
         "\" data-value=\"" + std::to_string(value) + "\" x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" +
         num(w) + "\" height=\"" + num(h) + "\" fill=\"" + colour + "\"><title>" + html_escape(label) + ": " +
         std::to_string(value) + " " + series + "</title></rect>\n";
}

// The axis, grid lines and day labels of a chart over `days` whose top is
// `max`.
std::string day_axis(const std::vector<Day>& days, std::uint64_t max, double slot) {
  std::string out;
  // Draws five grid lines at 0, 1/4, 2/4, 3/4 and all of max. For example, max 40 gives labels 0,
  // 10, 20, 30 and 40 at y positions 220, 170, 120, 70 and 20.
  for (int k = 0; k <= 4; ++k) {
    double y = plot_top + plot_height - plot_height * k / 4.0;
    out += "<line x1=\"" + num(plot_left) + "\" x2=\"" + num(plot_left + plot_width) + "\" y1=\"" + num(y) +
           "\" y2=\"" + num(y) + "\" stroke=\"#ddd\"/>\n";
    out += "<text x=\"" + num(plot_left - 4) + "\" y=\"" + num(y + 4) + "\" text-anchor=\"end\">" +
           platform::format_text("%g", static_cast<double>(max) * k / 4.0) + "</text>\n";
  }
  // Keeps the day labels to about a dozen: 14 days give a step of 1, so every day is labelled,
  // while 30 days give a step of 2. Each label is centred in its day's slot.
  const std::size_t step = std::max<std::size_t>(1, days.size() / 12);
  for (std::size_t i = 0; i < days.size(); i += step)
    out += "<text x=\"" + num(plot_left + slot * (static_cast<double>(i) + 0.5)) + "\" y=\"" +
           num(plot_top + plot_height + 16) + "\" text-anchor=\"middle\">" + short_day(days[i]) + "</text>\n";
  return out;
}

std::string legend(const Series* series, std::size_t n) {
  std::string out = "<p class=\"legend\">";
  for (std::size_t i = 0; i < n; ++i)
    out += std::string("<span><svg width=\"12\" height=\"12\" aria-hidden=\"true\"><rect width=\"12\" height=\"12\" "
                       "fill=\"") +
           series[i].colour + "\"/></svg> " + series[i].name + "</span> ";
  return out + "</p>\n";
}

std::string svg_open(const char* id, double scale, int height) {
  return std::string("<svg id=\"") + id + "\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
         std::to_string(chart_width) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
         std::to_string(chart_width) + " " + std::to_string(height) + "\" data-scale=\"" +
         platform::format_text("%.6f", scale) + "\" role=\"img\">\n";
}

// Rounds the chart top up in steps of 4 until 20, then by doubling: 3 gives 4, 13 gives 16, 21
// gives 40, and 50 gives 80. Zero still gives 4, so the scale below never divides by zero.
std::uint64_t nice_top(std::uint64_t max) {
  if (max == 0) return 4;
  std::uint64_t top = 4;
  while (top < max) top = top < 20 ? top + 4 : top * 2;
  return top;
}

// Stacked bars (`stacked`) or bars side by side per day.
std::string day_chart(const char* id, const LogSummary& log, const std::vector<Day>& days, const Series* series,
                      std::size_t n, bool stacked) {
  // The chart top is the largest daily sum of the series for stacked bars, or the largest single
  // value for side-by-side bars.
  std::uint64_t max = 0;
  for (const Day& d : days) {
    DayCounts c = counts_of(log, d);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
      sum = stacked ? sum + c.*(series[i].field) : std::max(sum, c.*(series[i].field));
    }
    max = std::max(max, sum);
  }
  const std::uint64_t top = nice_top(max);
  const double scale = static_cast<double>(plot_height) / static_cast<double>(top);
  // Each day gets an equal slot of the plot width, and each bar fills the middle 80% of its slot.
  // With 14 days, the slot is 50 pixels and the bar is 40 pixels wide, starting 5 pixels into the
  // slot. An empty day list still produces a valid chart.
  const double slot = static_cast<double>(plot_width) / static_cast<double>(std::max<std::size_t>(1, days.size()));
  std::string out = svg_open(id, scale, plot_top + plot_height + 24);
  out += day_axis(days, top, slot);
  for (std::size_t k = 0; k < days.size(); ++k) {
    DayCounts c = counts_of(log, days[k]);
    double base = plot_top + plot_height;
    const double x0 = plot_left + slot * static_cast<double>(k) + slot * 0.1;
    const double width = slot * 0.8;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t v = c.*(series[i].field);
      // A zero value draws nothing. In stacked mode the base stays where it is; side by side, the
      // other series keep their sub-column positions, so a gap remains.
      if (v == 0) continue;
      const double h = static_cast<double>(v) * scale;
      // Stacked segments grow upward from base, which rises after each one. With scale 5 and
      // values 4 and 6, the segments are 20 and 30 pixels high; the first starts at y 200 and the
      // second at y 170.
      if (stacked) {
        out += bar(series[i].name, day_text(days[k]), v, x0, base - h, width, h, series[i].colour);
        base -= h;
      } else {
        const double w = width / static_cast<double>(n);
        out += bar(series[i].name, day_text(days[k]), v, x0 + w * static_cast<double>(i), base - h, w, h,
                   series[i].colour);
      }
    }
  }
  // The baseline is drawn after the bars so that it lies over their bottom edges.
  out += "<line x1=\"" + num(plot_left) + "\" x2=\"" + num(plot_left + plot_width) + "\" y1=\"" +
         num(plot_top + plot_height) + "\" y2=\"" + num(plot_top + plot_height) + "\" stroke=\"#333\"/>\n";
  return out + "</svg>\n";
}

// Draws one 22-pixel row per node, in the order given: a right-aligned label, a bar starting at x
// 180 and scaled against 520 pixels, and the count written just past the bar's end. With no nodes,
// the chart keeps the height of one row and shows a message instead.
std::string node_chart(const std::vector<std::pair<std::string, std::uint64_t>>& nodes) {
  constexpr int row = 22;
  constexpr int label_width = 180;
  const int width = chart_width - label_width - 60;
  std::uint64_t max = 0;
  for (const auto& n : nodes) max = std::max(max, n.second);
  const std::uint64_t top = nice_top(max);
  const double scale = static_cast<double>(width) / static_cast<double>(top);
  const int height = static_cast<int>(std::max<std::size_t>(1, nodes.size())) * row + 10;
  std::string out = svg_open("nodes", scale, height);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const double y = 5 + row * static_cast<double>(i);
    out += "<text x=\"" + num(label_width - 6) + "\" y=\"" + num(y + 15) + "\" text-anchor=\"end\">" +
           html_escape(nodes[i].first) + "</text>\n";
    const double w = static_cast<double>(nodes[i].second) * scale;
    out += bar("packed", nodes[i].first, nodes[i].second, label_width, y + 3, w, row - 6, "#2ca02c");
    out += "<text x=\"" + num(label_width + w + 4) + "\" y=\"" + num(y + 15) + "\">" +
           std::to_string(nodes[i].second) + "</text>\n";
  }
  if (nodes.empty()) out += "<text x=\"10\" y=\"20\">No mail was packed in these days.</text>\n";
  return out + "</svg>\n";
}

}  // namespace

// Replaces the four characters that matter in text and in double-quoted attributes. Single quotes
// pass through unchanged; every attribute written in this file uses double quotes.
std::string html_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string history_html(const LogSummary& log, const std::vector<Day>& days, const std::string& title,
                         const std::string& generated_at) {
  const std::string heading = "Veskaro history of " + title;
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + html_escape(heading) +
      "</title>\n<style>\n"
      "body { font-family: sans-serif; margin: 2em; color: #222; background: #fff; }\n"
      "h1 { font-size: 1.4em; } h2 { font-size: 1.1em; margin-top: 1.5em; }\n"
      "svg text { font-size: 11px; fill: #333; }\n"
      ".legend span { margin-right: 1em; }\n"
      "table { border-collapse: collapse; font-size: 0.9em; }\n"
      "th, td { border: 1px solid #bbb; padding: 2px 6px; text-align: right; }\n"
      "th:first-child, td:first-child { text-align: left; }\n"
      "@media print { body { margin: 0; } h2, svg { break-inside: avoid; } }\n"
      "</style>\n</head>\n<body>\n";
  // The date range runs from the first day in the list to the last, and is left out when the list
  // is empty.
  out += "<h1>" + html_escape(heading) + "</h1>\n<p>" + std::to_string(days.size()) + " days, " +
         (days.empty() ? std::string() : day_text(days.front()) + " to " + day_text(days.back())) +
         "; made " + html_escape(generated_at) + ".</p>\n";
  out += "<h2>Mail per day by action</h2>\n" + legend(mail_series, std::size(mail_series));
  out += day_chart("mail", log, days, mail_series, std::size(mail_series), true);
  out += "<h2>Mail per node (packed to)</h2>\n";
  out += node_chart(top_nodes(log, days, 10));
  out += "<h2>Errors and Warnings per day</h2>\n" + legend(trouble_series, std::size(trouble_series));
  out += day_chart("trouble", log, days, trouble_series, std::size(trouble_series), false);
  out += "<h2>Per day</h2>\n<table>\n<tr><th>Day</th><th>Scanned</th><th>Moved</th><th>Packed</th><th>Bounced</th>"
         "<th>Forwarded</th><th>Unpacked</th><th>Errors</th><th>Warnings</th></tr>\n";
  for (const Day& d : days) {
    DayCounts c = counts_of(log, d);
    out += "<tr><td>" + day_text(d) + "</td>";
    // The values follow the header row's column order. Scanned appears only in this table, not in
    // any chart.
    for (std::uint64_t v : {c.scanned, c.moved, c.packed, c.bounced, c.forwarded, c.unpacked, c.errors, c.warnings})
      out += "<td>" + std::to_string(v) + "</td>";
    out += "</tr>\n";
  }
  out += "</table>\n</body>\n</html>\n";
  return out;
}

}  // namespace tools
