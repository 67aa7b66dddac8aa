// The rule-script command table: one row per command word with everything
// the program knows of it: its identifier (GOTO and JMP share one), the group
// that performs it, and the arguments it reads in order with their forms and
// kinds. The runner dispatches by the row, the script checker checks each
// argument by it, and the documentation test finds every word in the docs.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace script {

// The identifiers number on from 1 without a gap and without a value given
// by hand, so a new one never takes the number of another wherever it is
// placed. command_table.cpp checks when it compiles that each one has
// exactly one row (GOTO and JMP share cmd_goto).
enum CommandId {
  cmd_unknown = 0,
  cmd_outlog, cmd_logstart, cmd_logend, cmd_logdrop, cmd_break, cmd_nobreak, cmd_nocase,
  cmd_realcase, cmd_quit, cmd_goto, cmd_je, cmd_jne, cmd_subj, cmd_insubj, cmd_toname,
  cmd_fromname, cmd_fromadr, cmd_fromadr3d, cmd_toadr, cmd_toadr3d, cmd_tozone, cmd_tonet,
  cmd_tonode, cmd_topoint, cmd_fromzone, cmd_fromnet, cmd_fromnode, cmd_frompoint, cmd_loop,
  cmd_dupe, cmd_intl, cmd_msgid, cmd_tolisted, cmd_fromlisted, cmd_empty, cmd_inbody, cmd_msgsize,
  cmd_uue, cmd_pvt, cmd_cra, cmd_rcv, cmd_snt, cmd_att, cmd_trs, cmd_orp, cmd_ks, cmd_loc, cmd_hld,
  cmd_frq, cmd_rrq, cmd_rrc, cmd_arq, cmd_urq, cmd_zon, cmd_dir, cmd_lok, cmd_kfs, cmd_cfm,
  cmd_xma, cmd_imm, cmd_tfs, cmd_as, cmd_hub, cmd_move, cmd_copy, cmd_semaphore, cmd_delete,
  cmd_deleteattach, cmd_writetojamecho, cmd_appendtofile, cmd_bounce, cmd_forward, cmd_makemsg,
  cmd_setpvt, cmd_clearpvt, cmd_setcra, cmd_clearcra, cmd_setrcv, cmd_clearrcv, cmd_setsnt,
  cmd_clearsnt, cmd_setatt, cmd_clearatt, cmd_settrs, cmd_cleartrs, cmd_setorp, cmd_clearorp,
  cmd_setks, cmd_clearks, cmd_setloc, cmd_clearloc, cmd_sethld, cmd_clearhld, cmd_setfrq,
  cmd_clearfrq, cmd_setrrq, cmd_clearrrq, cmd_setrrc, cmd_clearrrc, cmd_setarq, cmd_cleararq,
  cmd_seturq, cmd_clearurq, cmd_busysystemcheck, cmd_busysystemset, cmd_busysystemunset,
  cmd_busysystemflags, cmd_nobusysystemflags, cmd_pack, cmd_packpkt, cmd_attach, cmd_freq,
  cmd_setsubj, cmd_setfromname, cmd_settoname, cmd_makepkt, cmd_via, cmd_infromname, cmd_intoname,
  cmd_exec, cmd_writetofile, cmd_existattach, cmd_second, cmd_minute, cmd_hour, cmd_strippath,
  cmd_setfromzone, cmd_settozone, cmd_existfile, cmd_anyloop, command_id_count,
};

// Who performs a command. Conditions set the condition register; the other
// groups act (or, for control, steer the run).
enum class CommandGroup : std::uint8_t { control, condition, action, generated, outbound, packing };

// How an argument is read from the line (see script_run.h).
enum class ArgForm : std::uint8_t {
  rest,    // the rest of the line
  word,    // the next blank-separated word
  quoted,  // the text up to the next double quote
  words,   // every remaining word
};

// What an argument names, for the checks of the script checker.
enum class ArgKind : std::uint8_t {
  text,               // anything
  label,              // a label of the same script
  address,            // a FidoNet address, zone:net/node[.point][@domain]
  number,             // a decimal number within 0..max
  flavour,            // crash, direct, hold, immediate, normal
  attach_mode,        // K (kill after sending) or T (truncate after sending)
  template_file,      // an existing template file
  program,            // an existing program file
  directory,          // an existing directory
  file_in_directory,  // a file whose directory exists
  path,               // a path the command only tests
};

struct ArgSpec {
  ArgForm form = ArgForm::rest;
  bool required = false;
  ArgKind kind = ArgKind::text;
  const char* name = nullptr;  // as the checker names it; nullptr ends the list
  std::uint32_t max = 0;       // the largest value of a number
};

inline constexpr std::size_t max_command_args = 10;

// What a command of a family works on, given in its row so that the family's
// code never works it out from the place of the identifier in the enum.
enum class OperandKind : std::uint8_t {
  none,
  attribute_test,   // PVT .. URQ: true when the attribute bit `value` is set
  attribute_set,    // SETPVT ..: sets the attribute bit `value`
  attribute_clear,  // CLEARPVT ..: clears the attribute bit `value`
  kludge_flag,      // ZON .. HUB: true when the FLAGS word `value` (netmail::KludgeFlag) is there
};

struct CommandOperand {
  OperandKind kind = OperandKind::none;
  std::uint16_t value = 0;
};

struct CommandRow {
  std::string_view word;
  CommandId id;
  CommandGroup group;
  std::array<ArgSpec, max_command_args> args{};
  CommandOperand operand{};

  // The arguments the command reads, in order.
  std::span<const ArgSpec> arguments() const {
    std::size_t n = 0;
    while (n < args.size() && args[n].name != nullptr) ++n;
    return std::span<const ArgSpec>(args.data(), n);
  }
};

// Every command word, one row each.
std::span<const CommandRow> script_commands();

// The row of a command word (case ignored); nullptr for an unknown word.
const CommandRow* find_command(std::string_view word);
// The first row of an identifier; nullptr for an unknown one.
const CommandRow* command_row(int id);
// What the command of an identifier works on (kind none for an unknown one).
CommandOperand command_operand(int id);

// The identifier of a command word (case ignored); cmd_unknown when none.
int lookup_command(std::string_view word);

// True for the commands that set the condition register.
bool is_condition_command(int id);

}  // namespace script
