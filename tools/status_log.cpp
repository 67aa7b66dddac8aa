/*
 * Parses veskaro's event log line by line, classifies each event by its level and by the action
 * its text names, and sums the events per day and per file into a LogSummary. add_log_text walks
 * one file's text and keys its days by a relative year, the number of new years seen since the
 * file began, because lines carry no year. After the last line it settles the year from the file's
 * modification date and resolves every key. Along the way it follows one open run and restarts it
 * wherever the log shows a new run begins, so the run still open at the end becomes the summary's
 * last run. log_files and add_log_file feed it files oldest first and gunzip compressed copies,
 * and each file replaces last_run, so the newest file must be added last.
 */
#include "status_log.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "gzip_reader.h"
#include "platform/clock.h"
#include "platform/dir_list.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/path.h"

namespace tools {

namespace {

constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads the characters at `at` and `at + 1` as a number from 00 to 99, and the caller has already
// checked that the line is long enough. A leading blank counts as 0, so " 7" gives 7. On false,
// value is left unchanged.
bool two_digits(std::string_view s, std::size_t at, int& value) {
  char a = s[at], b = s[at + 1];
  if (a == ' ') a = '0';  // "%2.2d" never pads with a blank, but be lenient
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  value = (a - '0') * 10 + (b - '0');
  return true;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Seconds of a time of day, for the pause between two lines.
int seconds_of(const LogLine& l) { return (l.hour * 60 + l.minute) * 60 + l.second; }

// One fatal Error text and the exit code it stands for: a prefix entry matches any text that
// starts with it, and the others must match the whole text.
struct FatalText {
  std::string_view text;
  bool prefix;
  int code;
};
// fatal_exit_code searches these in order. The "Node " entry is last and also needs the busy
// wording, so an unrelated "Node ..." text falls through to no code.
constexpr std::array<FatalText, 12> fatal_texts{{
    {"Not Enough memmory.", false, 2},
    {"Not Enough memmory to add dupe base record", true, 2},
    {"Not Enough memmory to load veskaro.ndx.", false, 2},
    {"Not Enough memmory to load veskaro.msk.", false, 2},
    {"Not Enough memmory to load veskaro.dmn.", false, 2},
    {"Not Enough memmory to load veskaro.aka.", false, 8},
    {"File veskaro.ndx is empty or corrupt, run nodelist compiler.", false, 4},
    {"Can't open veskaro.ndx, run nodelist compiler.", false, 4},
    {"Can't open script ", true, 5},
    {"Can't open veskaro.dmn, run setup utility.", false, 6},
    {"File veskaro.dmn is empty or corrupt, run setup utility.", false, 6},
    {"Node ", true, 9},  // "Node %s is still busy, giving up"
}};

// A key of a day whose year is not known yet: the number of new years seen
// in the file before it, the month and the day.
using RelativeDay = std::tuple<int, int, int>;

// The run being counted, with the relative keys of its first and latest days, which stay
// unresolved until the file's year is known.
struct RunState {
  LastRun run;
  RelativeDay started{}, ended{};
};

}  // namespace

// Month 1 gives "Jan" and 12 gives "Dec"; 0 or 13 give an empty view.
std::string_view month_name(int month) { return month >= 1 && month <= 12 ? months[month - 1] : ""; }

// Checks the fixed layout first: the level at 0, the day at 2, the month name at 5, the time at 9,
// 12 and 15, and the tag at 18, so the rest starts at 23. The length check of 24 also keeps every
// two_digits read inside the line. For "# 01 Jan 00:00:01 VESK  Unpacking x" the rest starts with
// a blank, so path is empty and text is "Unpacking x". path and text are views into line and live
// only as long as its buffer.
bool parse_log_line(std::string_view line, LogLine& out) {
  // "L DD Mon HH:MM:SS VESK " is 23 characters; the path and a blank follow.
  if (line.size() < 24 || line[1] != ' ' || line[4] != ' ' || line[8] != ' ' || line[11] != ':' ||
      line[14] != ':' || line[17] != ' ' || line.substr(18, 5) != "VESK ")
    return false;
  out.level = line[0];
  if (!two_digits(line, 2, out.day) || !two_digits(line, 9, out.hour) || !two_digits(line, 12, out.minute) ||
      !two_digits(line, 15, out.second))
    return false;
  std::string_view mon = line.substr(5, 3);
  out.month = 0;
  // Month names are matched exactly and case-sensitively, so "Foo" leaves month at 0 and the line
  // is rejected below.
  for (int m = 0; m < 12; ++m)
    if (months[m] == mon) out.month = m + 1;
  // An unknown month, or a day outside 1 to 31 such as 00, rejects the line.
  if (out.month == 0 || out.day < 1 || out.day > 31) return false;
  std::string_view rest = line.substr(23);
  std::size_t blank = rest.find(' ');
  if (blank == std::string_view::npos) {
    out.path = rest;
    out.text = {};
  } else {
    out.path = rest.substr(0, blank);
    out.text = rest.substr(blank + 1);
  }
  return true;
}

// Classifies a text by how it starts, tested in this order. A packed event must also contain "
// Packed to ", and "Erased" must be the whole text. Any other text is none and is counted only by
// its level.
LogAction action_of(std::string_view text) {
  if (starts_with(text, "Moved to ")) return LogAction::moved;
  if (starts_with(text, "Copied to ")) return LogAction::copied;
  if (starts_with(text, "Message From ") && text.find(" Packed to ") != std::string_view::npos)
    return LogAction::packed;
  if (starts_with(text, "Bounced to ")) return LogAction::bounced;
  if (starts_with(text, "Forwarded to ")) return LogAction::forwarded;
  if (starts_with(text, "Unpacking ")) return LogAction::unpacked;
  if (text == "Erased") return LogAction::erased;
  return LogAction::none;
}

// Takes what follows the last " Packed to " (11 characters), so "Message From 2:1/1 to 2:1/2
// Packed to 2:1/2" gives "2:1/2". Without that phrase it returns an empty view.
std::string_view packed_node(std::string_view text) {
  std::size_t at = text.rfind(" Packed to ");
  return at == std::string_view::npos ? std::string_view() : text.substr(at + 11);
}

// Returns the code of the first entry that matches. A "Node " text without " is still busy, giving
// up" skips that entry, so "Node 2:450/20 said hello" gives nullopt.
std::optional<int> fatal_exit_code(std::string_view text) {
  for (const FatalText& f : fatal_texts) {
    if (f.prefix ? starts_with(text, f.text) : text == f.text) {
      if (f.code == 9 && text.find(" is still busy, giving up") == std::string_view::npos) continue;
      return f.code;
    }
  }
  return std::nullopt;
}

// Adds every counter of o and merges its per-node counts by node, creating the nodes this side
// lacks.
void DayCounts::add(const DayCounts& o) {
  scanned += o.scanned;
  moved += o.moved;
  copied += o.copied;
  packed += o.packed;
  bounced += o.bounced;
  forwarded += o.forwarded;
  unpacked += o.unpacked;
  erased += o.erased;
  errors += o.errors;
  warnings += o.warnings;
  for (const auto& [node, n] : o.packed_by_node) packed_by_node[node] += n;
}

void add_log_text(std::string_view text, const Day& mtime_day, LogSummary& summary) {
  // Counts per relative day of this file only; they go into summary.days after the loop, once the
  // years are known.
  std::map<RelativeDay, DayCounts> days;
  // wraps counts the new years seen so far. previous is the last line that was not late, and
  // months and times are compared against it.
  int wraps = 0;
  bool have_previous = false;
  LogLine previous;
  std::string previous_path;
  // current caches the map entry of current_key, so consecutive lines of one day skip the lookup.
  // Pointers into a std::map stay valid as entries are added. Month 0 never matches a parsed line,
  // so the first line always looks its key up.
  RelativeDay current_key{-1, 0, 0};
  DayCounts* current = nullptr;
  RunState run;
  bool run_open = false;
  // Counted by the raw level byte, then merged into summary.by_level once after the loop, only for
  // levels that were seen.
  std::array<std::uint64_t, 256> level_counts{};

  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(pos, end - pos);
    pos = end + 1;
    // The CR of a CRLF line end is dropped, and blank lines are neither counted nor skipped.
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (raw.empty()) continue;
    LogLine line;
    // Lines of another shape only add to skipped; they take no part in dating or in telling runs
    // apart.
    if (!parse_log_line(raw, line)) {
      ++summary.skipped;
      continue;
    }
    ++summary.lines;

    // The year: a fall of more than six months is a new year; a rise of
    // more than six months is a late line of the year before.
    int offset = wraps;
    bool late = false;
    if (have_previous) {
      // For example, 31 Dec then 01 Jan gives 1 + 6 < 12, so wraps rises to 1. 01 Jan then 31 Dec
      // gives 12 > 1 + 6, so that line goes to the year before and is marked late. A step of
      // exactly six months, Jan to Jul, changes nothing.
      if (line.month + 6 < previous.month) offset = ++wraps;
      else if (line.month > previous.month + 6) {
        offset = wraps - 1;
        late = true;
      }
    }

    // A late line gets a key one year back, so it lands on the same day as earlier lines of that
    // date with the lower offset.
    RelativeDay key{offset, line.month, line.day};
    if (key != current_key) {
      current = &days[key];
      current_key = key;
    }
    DayCounts& day = *current;

    // A new run?
    bool new_run = !run_open;
    if (run_open && have_previous && !late) {
      // A new run begins on any of three signs: a line without a path after one with a path, a
      // path that sorts before the previous one, or a time gap. Lines that are not on the same or
      // the next calendar day count as a gap, whatever the clock says.
      bool was_in_message = !previous_path.empty();
      if (line.path.empty() && was_in_message) new_run = true;
      else if (!line.path.empty() && was_in_message && line.path != previous_path &&
               platform::listing_order_less(line.path, previous_path))
        new_run = true;
      else {
        const bool same_day = line.month == previous.month && line.day == previous.day;
        // The next day also covers a change of month onto day 1, including Dec to Jan through 12 %
        // 12 + 1 = 1.
        const bool next_day = (line.month == previous.month && line.day == previous.day + 1) ||
                              (line.day == 1 && line.month == previous.month % 12 + 1);
        // Across midnight the pause gets a day added: 23:59:59 then 00:00:01 gives 1 - 86399 +
        // 86400 = 2 seconds, so it stays one run. A jump back of more than run_pause_limit_s also
        // begins a run.
        int pause = seconds_of(line) - seconds_of(previous);
        if (next_day) pause += 24 * 3600;
        if ((!same_day && !next_day) || pause > run_pause_limit_s || pause < -run_pause_limit_s) new_run = true;
      }
    }
    if (new_run) {
      // A message of a new run is scanned again, also under the same name.
      previous_path.clear();
      // The whole RunState is reset, which drops the counts and texts of the run before.
      run = RunState{};
      run.run.found = true;
      run.started = key;
      run_open = true;
    }
    run.ended = key;
    run.run.ended_hour = line.hour;
    run.run.ended_minute = line.minute;
    run.run.ended_second = line.second;
    // This is reset on every line, so exit_status holds a code only when the run's latest line is
    // a fatal Error.
    run.run.exit_status = std::nullopt;

    ++level_counts[static_cast<unsigned char>(line.level)];
    // A message is counted once per stretch of consecutive lines that name it, and the same path
    // coming back after another one counts again.
    if (!line.path.empty() && line.path != previous_path) {
      ++day.scanned;
      ++run.run.messages;
    }
    if (line.level == '!') {
      ++day.errors;
      ++run.run.errors;
      run.run.exit_status = fatal_exit_code(line.text);
      // Only the first last_run_text_limit texts are kept, while errors keeps counting.
      if (run.run.error_texts.size() < last_run_text_limit)
        run.run.error_texts.push_back(line.path.empty() ? std::string(line.text)
                                                        : std::string(line.path) + ": " + std::string(line.text));
    } else if (line.level == '^') {
      ++day.warnings;
      ++run.run.warnings;
      if (run.run.warning_texts.size() < last_run_text_limit)
        run.run.warning_texts.push_back(line.path.empty() ? std::string(line.text)
                                                          : std::string(line.path) + ": " + std::string(line.text));
    }
    switch (action_of(line.text)) {
      case LogAction::moved: ++day.moved; break;
      case LogAction::copied: ++day.copied; break;
      case LogAction::packed:
        ++day.packed;
        {
          // The map compares with std::less<>, so find takes the string_view directly and a
          // std::string is built only for a node not yet seen.
          const std::string_view node = packed_node(line.text);
          auto it = day.packed_by_node.find(node);
          if (it == day.packed_by_node.end()) it = day.packed_by_node.emplace(std::string(node), 0).first;
          ++it->second;
        }
        break;
      case LogAction::bounced: ++day.bounced; break;
      case LogAction::forwarded: ++day.forwarded; break;
      case LogAction::unpacked: ++day.unpacked; break;
      case LogAction::erased: ++day.erased; break;
      case LogAction::none: break;
    }

    // A late line does not become previous, so the next line is compared with the last line that
    // was in order.
    if (!late) {
      previous = line;
      have_previous = true;
    }
    // previous_path is updated for late lines too, because it decides the scanned count.
    if (line.path != previous_path) previous_path.assign(line.path);
  }
  for (std::size_t level = 0; level < level_counts.size(); ++level)
    if (level_counts[level] != 0) summary.by_level[static_cast<char>(level)] += level_counts[level];
  // Without one parsed line there is no year to anchor and no run. days stays empty and last_run
  // keeps what an earlier file set.
  if (!have_previous) return;

  // The last line was written at the file's modification time, or, when its
  // date lies after that day (a copy that got a new time), the year before.
  int last_year = mtime_day.year;
  // When the last line's month and day lie after the modification date, the line belongs to the
  // year before. For example, a last line of 31 Dec with an mtime of 1 Jan 2027 gives 2026.
  if (std::make_pair(previous.month, previous.day) > std::make_pair(mtime_day.month, mtime_day.day)) --last_year;
  auto resolve = [&](const RelativeDay& key) {
    // A key with offset k lies wraps - k new years before the last line. With wraps 2 and
    // last_year 2027, offset 0 gives 2025, and a late key at -1 gives one year earlier still.
    return Day{last_year - (wraps - std::get<0>(key)), std::get<1>(key), std::get<2>(key)};
  };
  // Several files may add the same calendar day, and add merges their counts.
  for (const auto& [key, counts] : days) {
    summary.days[resolve(key)].add(counts);
    summary.total.add(counts);
  }
  // This file's open run replaces last_run wholesale, which is why files must be added oldest
  // first.
  if (run_open) {
    summary.last_run = run.run;
    summary.last_run.started_day = resolve(run.started);
    summary.last_run.ended_day = resolve(run.ended);
  }
}

// Candidates are the names that start with the log's name. Directories, and names no longer than
// that name (the log itself), are skipped. The character right after the name must be '.' or '-',
// so "veskaro.logger" is left out.
std::vector<std::string> log_files(const std::string& log_path, bool with_rotated) {
  std::vector<std::string> files;
  if (with_rotated) {
    const std::string dir = platform::directory_part(log_path);
    const std::string name = platform::file_name_part(log_path);
    struct Rotated {
      std::int64_t mtime;
      std::string path;
    };
    std::vector<Rotated> rotated;
    for (const platform::DirEntry& e : platform::list_matching(dir + name + "*")) {
      if (e.is_directory || e.name.size() <= name.size()) continue;
      char sep = e.name[name.size()];
      if (sep != '.' && sep != '-') continue;
      std::string path = dir + e.name;
      rotated.push_back({platform::file_info(path).mtime_ns, path});
    }
    // Sorts oldest first, and stable_sort keeps the listing order among equal times. The order
    // matters because the last file added sets last_run.
    std::stable_sort(rotated.begin(), rotated.end(),
                     [](const Rotated& a, const Rotated& b) { return a.mtime < b.mtime; });
    for (Rotated& r : rotated) files.push_back(std::move(r.path));
  }
  // The live log goes last whatever its time, and only when it exists.
  if (platform::file_info(log_path).exists) files.push_back(log_path);
  return files;
}

bool add_log_file(const std::string& path, LogSummary& summary, std::string& error) {
  platform::FileInfo info = platform::file_info(path);
  // A file that is gone by the time it is read is no error.
  if (!info.exists) return true;
  std::string bytes;
  if (!platform::read_file(path, bytes).ok()) {
    error = "cannot read " + path;
    return false;
  }
  // Gzip is recognised by the content, not by a .gz name.
  if (looks_gzipped(bytes)) {
    std::string plain, why;
    if (!gunzip(bytes, plain, why)) {
      error = path + ": " + why;
      return false;
    }
    bytes.swap(plain);
  }
  // mtime_ns is cut to whole seconds and turned into a local date, which anchors the year of the
  // file's last line.
  platform::LocalTime t = platform::local_time_of(info.mtime_ns / 1000000000);
  add_log_text(bytes, Day{t.year, t.month, t.day}, summary);
  return true;
}

}  // namespace tools
