// A parser of the text exposition format of metrics (what node_exporter's
// textfile collector reads), with the rules promtool checks: names and
// labels well formed, one TYPE and HELP per family before its samples, the
// samples of a family together, no series twice, counters named "_total".
#pragma once

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace testing_support {

inline bool name_char(char c, bool first) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || (!first && c >= '0' && c <= '9');
}

inline bool valid_name(const std::string& n, bool label) {
  if (n.empty()) return false;
  for (std::size_t i = 0; i < n.size(); ++i)
    if (!name_char(n[i], i == 0) || (label && n[i] == ':')) return false;
  return true;
}

// Parses the text exposition format; an empty result means the text is
// well formed, otherwise the first fault with its line number.
inline std::string exposition_fault(const std::string& text) {
  if (text.empty() || text.back() != '\n') return "does not end with a newline";
  std::map<std::string, std::string> types;
  std::set<std::string> helps, series, finished;
  std::string current;  // the family whose samples come now
  int number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++number;
    const std::string where = "line " + std::to_string(number) + ": ";
    if (line.empty()) return where + "empty line";
    if (line[0] == '#') {
      std::istringstream in(line.substr(1));
      std::string keyword, name, rest;
      in >> keyword >> name;
      std::getline(in, rest);
      if (keyword != "HELP" && keyword != "TYPE") continue;  // a comment
      if (!valid_name(name, false)) return where + "bad metric name " + name;
      if (keyword == "HELP" && !helps.insert(name).second) return where + "second HELP for " + name;
      if (keyword == "TYPE") {
        if (types.count(name)) return where + "second TYPE for " + name;
        if (series.count(name) || finished.count(name)) return where + "TYPE after samples of " + name;
        rest = rest.substr(rest.find_first_not_of(' '));
        if (rest != "counter" && rest != "gauge" && rest != "untyped" && rest != "summary" && rest != "histogram")
          return where + "unknown type " + rest;
        types[name] = rest;
      }
      continue;
    }
    std::size_t name_end = line.find_first_of("{ ");
    if (name_end == std::string::npos) return where + "sample without value";
    std::string name = line.substr(0, name_end);
    if (!valid_name(name, false)) return where + "bad metric name " + name;
    std::size_t at = name_end;
    std::string labels;
    if (line[at] == '{') {
      ++at;
      std::set<std::string> names;
      while (at < line.size() && line[at] != '}') {
        std::size_t eq = line.find('=', at);
        if (eq == std::string::npos) return where + "label without value";
        std::string label = line.substr(at, eq - at);
        if (!valid_name(label, true) || !names.insert(label).second) return where + "bad label " + label;
        at = eq + 1;
        if (at >= line.size() || line[at] != '"') return where + "label value not quoted";
        ++at;
        const std::size_t value_start = at;
        while (at < line.size() && line[at] != '"') {
          if (line[at] == '\\') {
            if (at + 1 >= line.size()) return where + "escape at the end";
            char e = line[at + 1];
            if (e != '\\' && e != '"' && e != 'n') return where + "bad escape";
            at += 2;
          } else {
            ++at;
          }
        }
        if (at >= line.size()) return where + "unterminated label value";
        labels += label + "=" + line.substr(value_start, at - value_start) + ",";
        ++at;
        if (at < line.size() && line[at] == ',') ++at;
      }
      if (at >= line.size()) return where + "unterminated labels";
      ++at;
    }
    if (at >= line.size() || line[at] != ' ') return where + "no blank before the value";
    std::string value = line.substr(at + 1);
    char* stop = nullptr;
    std::strtod(value.c_str(), &stop);
    if (value.empty() || *stop != '\0') return where + "bad value " + value;
    // The family of a sample: its name (no histogram or summary suffixes here).
    if (name != current) {
      if (finished.count(name)) return where + "samples of " + name + " are not together";
      if (!current.empty()) finished.insert(current);
      current = name;
    }
    if (!series.insert(name + "{" + labels + "}").second) return where + "duplicate series";
    if (types[name] == "counter" && name.size() < 6) return where + "short counter name";
    if (types[name] == "counter" && name.substr(name.size() - 6) != "_total")
      return where + "counter " + name + " does not end in _total";
  }
  return "";
}

}  // namespace testing_support
