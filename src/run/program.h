// The whole state of one run: Config and the four lists loaded at start-up,
// the run and log state, the current message, and the run-long duplicate set
// and serial counter. One record, handed down by reference; no hidden globals.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "netmail/current_message.h"
#include "netmail/fido_address.h"
#include "run/config_files.h"

namespace run {

struct RunState {
  bool quiet = false;           // /Q: no console echo of events, no progress line
  bool progress_shown = false;  // a progress line waits on the console without its newline
  std::string scan_dir;         // drive and directory part of scan_mask
  bool holds_busy_flag = false; // this run created "veskaro.bsy" and removes it at its end
};

struct LogState {
  std::string log_prefix;  // written before the text of the next written event
  std::string log_suffix;  // written after it
};

// The highest message number last found in a message directory, valid while
// the directory (device, inode) keeps its modification time (message_area).
struct MessageNumberMemo {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t mtime_ns = 0;
  std::uint16_t highest = 0;
};

struct Program {
  Config config;
  netmail::NodeIndex node_index;
  std::vector<std::string> script_list;
  std::vector<DomainRecord> domain_list;
  std::vector<netmail::AkaRecord> aka_list;

  RunState run;
  LogState log;
  netmail::CurrentMessage msg;

  // Every MSGID control line seen in this run, byte for byte.
  std::unordered_set<std::string> dupe_list;
  // Added to the clock for every serial number handed out (MSGIDs, packet names).
  std::uint32_t msgid_serial = 0;
  // Highest message numbers of the directories written to (a few at most).
  std::vector<MessageNumberMemo> msg_numbers;
};

// Thrown by quit_program and caught only by the program entry, which turns it
// into the process's exit code. The one door out for fatal ends.
struct QuitProgram {
  int exit_code;
};

// Deletes "veskaro.bsy" when this run created it (the outcome ignored) and
// ends the run with `exit_code`.
[[noreturn]] void quit_program(Program& program, int exit_code);

// True when the path, which may hold wildcards, matches at least one entry
// (a directory counts as well as a file).
bool file_exists(const std::string& path);

// The next serial number: the clock in seconds plus the run's counter, which
// then grows by one.
std::uint32_t next_serial(Program& program);

}  // namespace run
