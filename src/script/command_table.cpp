/*
 * Holds every script command in one constexpr table, checks the table's consistency while it
 * compiles, and answers lookups by command word or by identifier. Each check scans the rows during
 * constant evaluation and returns the number of the first row, identifier or operand word that
 * breaks a rule. That number becomes the template argument of a static_assert, so the compiler's
 * message shows it. index_rows turns the table into an identifier-to-row index at compile time.
 * The public functions read only these two constant arrays, so they share no changing state and
 * need no call order.
 */
#include "script/command_table.h"

#include <cstdint>

#include "netmail/current_message.h"
#include "netmail/fido_address.h"
#include "netmail/msg_header.h"

namespace script {

namespace {

// These helpers build the operand a row carries; the attribute bit goes in unchanged, so
// operand_fits can look its word up again from the same value.
constexpr CommandOperand tests_attribute(std::uint16_t bit) { return {OperandKind::attribute_test, bit}; }
constexpr CommandOperand sets_attribute(std::uint16_t bit) { return {OperandKind::attribute_set, bit}; }
constexpr CommandOperand clears_attribute(std::uint16_t bit) { return {OperandKind::attribute_clear, bit}; }
// The flag's enum value is stored as a plain number so that operand_fits and
// first_operand_without_one_row can use it as an index into netmail::kludge_flag_words and compare
// it with kludge_flag_count.
constexpr CommandOperand tests_flag(netmail::KludgeFlag flag) {
  return {OperandKind::kludge_flag, static_cast<std::uint16_t>(flag)};
}

// Row order sets the row numbers the compile-time checks report, and find_command returns the
// first row whose word matches. A row without an argument list keeps an all-default args array,
// whose first null name ends the list at once. The fifth ArgSpec member is the upper bound of a
// number: 65535u for address parts, 4294967295u (the largest std::uint32_t) for MSGSIZE, 59u for
// SECOND and MINUTE, 23u for HOUR.
constexpr CommandRow command_rows[] = {
    {"OUTLOG", cmd_outlog, CommandGroup::control, {{{ArgForm::rest, true, ArgKind::text, "text"}}}},
    {"LOGSTART", cmd_logstart, CommandGroup::control, {{{ArgForm::rest, false, ArgKind::text, "text"}}}},
    {"LOGEND", cmd_logend, CommandGroup::control, {{{ArgForm::rest, false, ArgKind::text, "text"}}}},
    {"LOGDROP", cmd_logdrop, CommandGroup::control},
    {"BREAK", cmd_break, CommandGroup::control},
    {"NOBREAK", cmd_nobreak, CommandGroup::control},
    {"NOCASE", cmd_nocase, CommandGroup::control},
    {"REALCASE", cmd_realcase, CommandGroup::control},
    {"QUIT", cmd_quit, CommandGroup::control},
    {"GOTO", cmd_goto, CommandGroup::control, {{{ArgForm::rest, true, ArgKind::label, "label name"}}}},
    {"JMP", cmd_goto, CommandGroup::control, {{{ArgForm::rest, true, ArgKind::label, "label name"}}}},
    {"JE", cmd_je, CommandGroup::control, {{{ArgForm::rest, true, ArgKind::label, "label name"}}}},
    {"JNE", cmd_jne, CommandGroup::control, {{{ArgForm::rest, true, ArgKind::label, "label name"}}}},
    {"SUBJ", cmd_subj, CommandGroup::condition, {{{ArgForm::rest, false, ArgKind::text, "subject"}}}},
    {"INSUBJ", cmd_insubj, CommandGroup::condition, {{{ArgForm::rest, true, ArgKind::text, "text to look for"}}}},
    {"TONAME", cmd_toname, CommandGroup::condition, {{{ArgForm::rest, false, ArgKind::text, "name"}}}},
    {"FROMNAME", cmd_fromname, CommandGroup::condition, {{{ArgForm::rest, false, ArgKind::text, "name"}}}},
    {"FROMADR", cmd_fromadr, CommandGroup::condition, {{{ArgForm::words, true, ArgKind::address, "address"}}}},
    {"FROMADR3D", cmd_fromadr3d, CommandGroup::condition, {{{ArgForm::words, true, ArgKind::address, "address"}}}},
    {"TOADR", cmd_toadr, CommandGroup::condition, {{{ArgForm::words, true, ArgKind::address, "address"}}}},
    {"TOADR3D", cmd_toadr3d, CommandGroup::condition, {{{ArgForm::words, true, ArgKind::address, "address"}}}},
    {"TOZONE", cmd_tozone, CommandGroup::condition, {{{ArgForm::words, true, ArgKind::number, "number", 65535u}}}},
    {"TONET", cmd_tonet, CommandGroup::condition, {{{ArgForm::words, true, ArgKind::number, "number", 65535u}}}},
    {"TONODE", cmd_tonode, CommandGroup::condition, {{{ArgForm::words, true, ArgKind::number, "number", 65535u}}}},
    {"TOPOINT", cmd_topoint, CommandGroup::condition, {{{ArgForm::words, true, ArgKind::number, "number", 65535u}}}},
    {"FROMZONE", cmd_fromzone, CommandGroup::condition, {{{ArgForm::words, true, ArgKind::number, "number", 65535u}}}},
    {"FROMNET", cmd_fromnet, CommandGroup::condition, {{{ArgForm::words, true, ArgKind::number, "number", 65535u}}}},
    {"FROMNODE", cmd_fromnode, CommandGroup::condition, {{{ArgForm::words, true, ArgKind::number, "number", 65535u}}}},
    {"FROMPOINT", cmd_frompoint, CommandGroup::condition, {{{ArgForm::words, true, ArgKind::number, "number", 65535u}}}},
    {"LOOP", cmd_loop, CommandGroup::condition},
    {"DUPE", cmd_dupe, CommandGroup::condition},
    {"INTL", cmd_intl, CommandGroup::condition},
    {"MSGID", cmd_msgid, CommandGroup::condition},
    {"TOLISTED", cmd_tolisted, CommandGroup::condition},
    {"FROMLISTED", cmd_fromlisted, CommandGroup::condition},
    {"EMPTY", cmd_empty, CommandGroup::condition},
    {"INBODY", cmd_inbody, CommandGroup::condition, {{{ArgForm::rest, true, ArgKind::text, "text to look for"}}}},
    {"MSGSIZE", cmd_msgsize, CommandGroup::condition, {{{ArgForm::rest, true, ArgKind::number, "number", 4294967295u}}}},
    {"UUE", cmd_uue, CommandGroup::condition},
    {"PVT", cmd_pvt, CommandGroup::condition, {}, tests_attribute(netmail::attr_pvt)},
    {"CRA", cmd_cra, CommandGroup::condition, {}, tests_attribute(netmail::attr_cra)},
    {"RCV", cmd_rcv, CommandGroup::condition, {}, tests_attribute(netmail::attr_rcv)},
    {"SNT", cmd_snt, CommandGroup::condition, {}, tests_attribute(netmail::attr_snt)},
    {"ATT", cmd_att, CommandGroup::condition, {}, tests_attribute(netmail::attr_att)},
    {"TRS", cmd_trs, CommandGroup::condition, {}, tests_attribute(netmail::attr_trs)},
    {"ORP", cmd_orp, CommandGroup::condition, {}, tests_attribute(netmail::attr_orp)},
    {"K/S", cmd_ks, CommandGroup::condition, {}, tests_attribute(netmail::attr_ks)},
    {"LOC", cmd_loc, CommandGroup::condition, {}, tests_attribute(netmail::attr_loc)},
    {"HLD", cmd_hld, CommandGroup::condition, {}, tests_attribute(netmail::attr_hld)},
    {"FRQ", cmd_frq, CommandGroup::condition, {}, tests_attribute(netmail::attr_frq)},
    {"RRQ", cmd_rrq, CommandGroup::condition, {}, tests_attribute(netmail::attr_rrq)},
    {"RRC", cmd_rrc, CommandGroup::condition, {}, tests_attribute(netmail::attr_rrc)},
    {"ARQ", cmd_arq, CommandGroup::condition, {}, tests_attribute(netmail::attr_arq)},
    {"URQ", cmd_urq, CommandGroup::condition, {}, tests_attribute(netmail::attr_urq)},
    {"ZON", cmd_zon, CommandGroup::condition, {}, tests_flag(netmail::flag_zon)},
    {"DIR", cmd_dir, CommandGroup::condition, {}, tests_flag(netmail::flag_dir)},
    {"LOK", cmd_lok, CommandGroup::condition, {}, tests_flag(netmail::flag_lok)},
    {"KFS", cmd_kfs, CommandGroup::condition, {}, tests_flag(netmail::flag_kfs)},
    {"CFM", cmd_cfm, CommandGroup::condition, {}, tests_flag(netmail::flag_cfm)},
    {"XMA", cmd_xma, CommandGroup::condition, {}, tests_flag(netmail::flag_xma)},
    {"IMM", cmd_imm, CommandGroup::condition, {}, tests_flag(netmail::flag_imm)},
    {"TFS", cmd_tfs, CommandGroup::condition, {}, tests_flag(netmail::flag_tfs)},
    {"A/S", cmd_as, CommandGroup::condition, {}, tests_flag(netmail::flag_as)},
    {"HUB", cmd_hub, CommandGroup::condition, {}, tests_flag(netmail::flag_hub)},
    {"MOVE", cmd_move, CommandGroup::action, {{{ArgForm::rest, true, ArgKind::directory, "target directory"}}}},
    {"COPY", cmd_copy, CommandGroup::action, {{{ArgForm::rest, true, ArgKind::directory, "target directory"}}}},
    {"SEMAPHORE", cmd_semaphore, CommandGroup::action, {{{ArgForm::rest, true, ArgKind::file_in_directory, "semaphore file"}}}},
    {"DELETE", cmd_delete, CommandGroup::action},
    {"DELETEATTACH", cmd_deleteattach, CommandGroup::action},
    {"WRITETOJAMECHO", cmd_writetojamecho, CommandGroup::generated, {{{ArgForm::word, true, ArgKind::file_in_directory, "base path"}, {ArgForm::quoted, true, ArgKind::text, "from-name"}, {ArgForm::word, true, ArgKind::address, "origin address"}, {ArgForm::quoted, true, ArgKind::text, "to-name"}, {ArgForm::word, true, ArgKind::template_file, "template"}, {ArgForm::quoted, false, ArgKind::text, "subject"}}}},
    {"APPENDTOFILE", cmd_appendtofile, CommandGroup::generated, {{{ArgForm::word, true, ArgKind::template_file, "template"}, {ArgForm::word, true, ArgKind::file_in_directory, "target file"}}}},
    {"BOUNCE", cmd_bounce, CommandGroup::generated, {{{ArgForm::word, true, ArgKind::template_file, "template"}}}},
    {"FORWARD", cmd_forward, CommandGroup::generated, {{{ArgForm::word, true, ArgKind::address, "target address"}, {ArgForm::word, true, ArgKind::template_file, "template"}, {ArgForm::rest, false, ArgKind::text, "to-name"}}}},
    {"MAKEMSG", cmd_makemsg, CommandGroup::generated, {{{ArgForm::quoted, true, ArgKind::text, "from-name"}, {ArgForm::word, true, ArgKind::address, "from address"}, {ArgForm::quoted, true, ArgKind::text, "to-name"}, {ArgForm::word, true, ArgKind::address, "to address"}, {ArgForm::quoted, false, ArgKind::text, "subject"}, {ArgForm::word, true, ArgKind::template_file, "template"}}}},
    {"SETPVT", cmd_setpvt, CommandGroup::action, {}, sets_attribute(netmail::attr_pvt)},
    {"CLEARPVT", cmd_clearpvt, CommandGroup::action, {}, clears_attribute(netmail::attr_pvt)},
    {"SETCRA", cmd_setcra, CommandGroup::action, {}, sets_attribute(netmail::attr_cra)},
    {"CLEARCRA", cmd_clearcra, CommandGroup::action, {}, clears_attribute(netmail::attr_cra)},
    {"SETRCV", cmd_setrcv, CommandGroup::action, {}, sets_attribute(netmail::attr_rcv)},
    {"CLEARRCV", cmd_clearrcv, CommandGroup::action, {}, clears_attribute(netmail::attr_rcv)},
    {"SETSNT", cmd_setsnt, CommandGroup::action, {}, sets_attribute(netmail::attr_snt)},
    {"CLEARSNT", cmd_clearsnt, CommandGroup::action, {}, clears_attribute(netmail::attr_snt)},
    {"SETATT", cmd_setatt, CommandGroup::action, {}, sets_attribute(netmail::attr_att)},
    {"CLEARATT", cmd_clearatt, CommandGroup::action, {}, clears_attribute(netmail::attr_att)},
    {"SETTRS", cmd_settrs, CommandGroup::action, {}, sets_attribute(netmail::attr_trs)},
    {"CLEARTRS", cmd_cleartrs, CommandGroup::action, {}, clears_attribute(netmail::attr_trs)},
    {"SETORP", cmd_setorp, CommandGroup::action, {}, sets_attribute(netmail::attr_orp)},
    {"CLEARORP", cmd_clearorp, CommandGroup::action, {}, clears_attribute(netmail::attr_orp)},
    {"SETK/S", cmd_setks, CommandGroup::action, {}, sets_attribute(netmail::attr_ks)},
    {"CLEARK/S", cmd_clearks, CommandGroup::action, {}, clears_attribute(netmail::attr_ks)},
    {"SETLOC", cmd_setloc, CommandGroup::action, {}, sets_attribute(netmail::attr_loc)},
    {"CLEARLOC", cmd_clearloc, CommandGroup::action, {}, clears_attribute(netmail::attr_loc)},
    {"SETHLD", cmd_sethld, CommandGroup::action, {}, sets_attribute(netmail::attr_hld)},
    {"CLEARHLD", cmd_clearhld, CommandGroup::action, {}, clears_attribute(netmail::attr_hld)},
    {"SETFRQ", cmd_setfrq, CommandGroup::action, {}, sets_attribute(netmail::attr_frq)},
    {"CLEARFRQ", cmd_clearfrq, CommandGroup::action, {}, clears_attribute(netmail::attr_frq)},
    {"SETRRQ", cmd_setrrq, CommandGroup::action, {}, sets_attribute(netmail::attr_rrq)},
    {"CLEARRRQ", cmd_clearrrq, CommandGroup::action, {}, clears_attribute(netmail::attr_rrq)},
    {"SETRRC", cmd_setrrc, CommandGroup::action, {}, sets_attribute(netmail::attr_rrc)},
    {"CLEARRRC", cmd_clearrrc, CommandGroup::action, {}, clears_attribute(netmail::attr_rrc)},
    {"SETARQ", cmd_setarq, CommandGroup::action, {}, sets_attribute(netmail::attr_arq)},
    {"CLEARARQ", cmd_cleararq, CommandGroup::action, {}, clears_attribute(netmail::attr_arq)},
    {"SETURQ", cmd_seturq, CommandGroup::action, {}, sets_attribute(netmail::attr_urq)},
    {"CLEARURQ", cmd_clearurq, CommandGroup::action, {}, clears_attribute(netmail::attr_urq)},
    {"BUSYSYSTEMCHECK", cmd_busysystemcheck, CommandGroup::condition, {{{ArgForm::word, true, ArgKind::address, "address"}}}},
    {"BUSYSYSTEMSET", cmd_busysystemset, CommandGroup::outbound, {{{ArgForm::word, true, ArgKind::address, "address"}}}},
    {"BUSYSYSTEMUNSET", cmd_busysystemunset, CommandGroup::outbound, {{{ArgForm::word, true, ArgKind::address, "address"}}}},
    {"BUSYSYSTEMFLAGS", cmd_busysystemflags, CommandGroup::outbound},
    {"NOBUSYSYSTEMFLAGS", cmd_nobusysystemflags, CommandGroup::outbound},
    {"PACK", cmd_pack, CommandGroup::packing, {{{ArgForm::word, false, ArgKind::flavour, "flavour"}, {ArgForm::word, false, ArgKind::address, "address"}, {ArgForm::word, false, ArgKind::address, "origin address"}, {ArgForm::word, false, ArgKind::text, "password"}}}},
    {"PACKPKT", cmd_packpkt, CommandGroup::packing, {{{ArgForm::word, false, ArgKind::flavour, "flavour"}, {ArgForm::word, false, ArgKind::address, "address"}, {ArgForm::word, false, ArgKind::address, "origin address"}, {ArgForm::word, false, ArgKind::text, "password"}}}},
    {"ATTACH", cmd_attach, CommandGroup::outbound, {{{ArgForm::word, false, ArgKind::flavour, "flavour"}, {ArgForm::word, false, ArgKind::address, "address"}, {ArgForm::word, false, ArgKind::attach_mode, "K or T"}}}},
    {"FREQ", cmd_freq, CommandGroup::outbound, {{{ArgForm::word, false, ArgKind::address, "address"}}}},
    {"SETSUBJ", cmd_setsubj, CommandGroup::action, {{{ArgForm::rest, false, ArgKind::text, "subject"}}}},
    {"SETFROMNAME", cmd_setfromname, CommandGroup::action, {{{ArgForm::rest, false, ArgKind::text, "name"}}}},
    {"SETTONAME", cmd_settoname, CommandGroup::action, {{{ArgForm::rest, false, ArgKind::text, "name"}}}},
    {"MAKEPKT", cmd_makepkt, CommandGroup::packing, {{{ArgForm::quoted, true, ArgKind::text, "from-name"}, {ArgForm::word, true, ArgKind::address, "from address"}, {ArgForm::quoted, true, ArgKind::text, "to-name"}, {ArgForm::word, true, ArgKind::address, "to address"}, {ArgForm::quoted, false, ArgKind::text, "subject"}, {ArgForm::word, true, ArgKind::text, "area"}, {ArgForm::word, true, ArgKind::template_file, "template"}, {ArgForm::word, true, ArgKind::address, "packet destination address"}, {ArgForm::word, false, ArgKind::address, "packet origin address"}, {ArgForm::word, false, ArgKind::text, "password"}}}},
    {"VIA", cmd_via, CommandGroup::condition},
    {"INFROMNAME", cmd_infromname, CommandGroup::condition, {{{ArgForm::rest, true, ArgKind::text, "text to look for"}}}},
    {"INTONAME", cmd_intoname, CommandGroup::condition, {{{ArgForm::rest, true, ArgKind::text, "text to look for"}}}},
    {"EXEC", cmd_exec, CommandGroup::action, {{{ArgForm::word, true, ArgKind::program, "program"}, {ArgForm::rest, false, ArgKind::text, "arguments"}}}},
    {"WRITETOFILE", cmd_writetofile, CommandGroup::generated, {{{ArgForm::word, true, ArgKind::template_file, "template"}, {ArgForm::word, true, ArgKind::file_in_directory, "target file"}}}},
    {"EXISTATTACH", cmd_existattach, CommandGroup::condition},
    {"SECOND", cmd_second, CommandGroup::condition, {{{ArgForm::rest, true, ArgKind::number, "number", 59u}}}},
    {"MINUTE", cmd_minute, CommandGroup::condition, {{{ArgForm::rest, true, ArgKind::number, "number", 59u}}}},
    {"HOUR", cmd_hour, CommandGroup::condition, {{{ArgForm::rest, true, ArgKind::number, "number", 23u}}}},
    {"STRIPPATH", cmd_strippath, CommandGroup::action},
    {"SETFROMZONE", cmd_setfromzone, CommandGroup::action, {{{ArgForm::rest, true, ArgKind::number, "zone number", 65535u}}}},
    {"SETTOZONE", cmd_settozone, CommandGroup::action, {{{ArgForm::rest, true, ArgKind::number, "zone number", 65535u}}}},
    {"ANYLOOP", cmd_anyloop, CommandGroup::condition},
    {"EXISTFILE", cmd_existfile, CommandGroup::condition, {{{ArgForm::rest, true, ArgKind::path, "path"}}}},
};

// The element count is computed from the array itself, so the loops below and index_rows follow
// the table when rows are added or removed.
constexpr std::size_t row_count = sizeof(command_rows) / sizeof(command_rows[0]);

// The table checks itself when it compiles. Each check finds the first thing
// that is wrong, and a failed check names command_rows in its message and
// gives the number found as the argument of the template it instantiates,
// e.g. "[with int identifier = 39]" or "[with int row = 55]" (rows counted
// from 1, the OUTLOG row being 1).

constexpr int rows_with_id(int id) {
  // CommandId converts implicitly to int here, so the identifier can be compared with the loop
  // counter of first_id_without_one_row.
  int n = 0;
  for (const CommandRow& row : command_rows)
    if (row.id == id) ++n;
  return n;
}

// The first identifier that has no row or more than one (GOTO and JMP share
// cmd_goto; no row has cmd_unknown); 0 when every identifier has its row.
constexpr int first_id_without_one_row() {
  // The loop runs from cmd_unknown up to command_id_count - 1 and expects 0 rows for cmd_unknown,
  // 2 for cmd_goto (GOTO and JMP) and 1 for every other identifier. For example, an identifier
  // added to the enum without a row counts 0 and is returned.
  for (int id = cmd_unknown; id < command_id_count; ++id)
    if (rows_with_id(id) != (id == cmd_unknown ? 0 : id == cmd_goto ? 2 : 1)) return id;
  // The function signals success with -1 rather than 0, because 0 is cmd_unknown's own number and
  // is itself returned when some row uses cmd_unknown.
  return -1;
}
// The assertion depends on the template argument, so it is evaluated only when the template is
// instantiated, and the failing number appears in the instantiation note.
template <int identifier>
constexpr bool identifier_check() {
  static_assert(identifier == -1,
                "command_rows: this CommandId has no row or more than one (a new identifier needs its own row)");
  return true;
}
// Using the call's result as a template argument forces first_id_without_one_row to be evaluated
// while compiling.
static_assert(identifier_check<first_id_without_one_row()>());

// The first row whose word another row has too; 0 when the words are unique.
constexpr int first_repeated_word() {
  // Each row is compared with every earlier row, so the later row of a duplicate pair is the one
  // reported. The string_view comparison is exact, so case matters here even though find_command
  // ignores case. For example, a second "DUPE" placed at index 130 returns 131.
  for (std::size_t i = 0; i < row_count; ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (command_rows[i].word == command_rows[j].word) return static_cast<int>(i) + 1;
  // Row numbers start at 1, which leaves 0 free to mean "no duplicate".
  return 0;
}
template <int row>
constexpr bool word_check() {
  static_assert(row == 0, "command_rows: the word of this row has a row already");
  return true;
}
static_assert(word_check<first_repeated_word()>());

// This decides whether one row's operand agrees with its word and group. Rows of kind none always
// pass.
constexpr bool operand_fits(const CommandRow& row) {
  const CommandOperand& op = row.operand;
  // The attribute word is looked up for every kind but is read only in the three attribute cases.
  // A value that yields an empty word fails those cases.
  const std::string_view attribute = netmail::attribute_word(op.value);
  switch (op.kind) {
    case OperandKind::none: return true;
    case OperandKind::attribute_test:
      // A test row's word must equal the attribute word itself; for example, the PVT row with
      // attr_pvt.
      return row.group == CommandGroup::condition && !attribute.empty() && row.word == attribute;
    case OperandKind::attribute_set:
      // For example, "SETK/S" starts with "SET", and substr(3) gives "K/S", which must equal the
      // word of attr_ks.
      return row.group == CommandGroup::action && !attribute.empty() && row.word.starts_with("SET") &&
             row.word.substr(3) == attribute;
    case OperandKind::attribute_clear:
      // For example, "CLEARURQ" minus its five-letter prefix gives "URQ", which must be attr_urq's
      // word.
      return row.group == CommandGroup::action && !attribute.empty() && row.word.starts_with("CLEAR") &&
             row.word.substr(5) == attribute;
    case OperandKind::kludge_flag:
      // The range test comes first, so kludge_flag_words is indexed only with a valid flag number.
      return row.group == CommandGroup::condition && op.value < netmail::kludge_flag_count &&
             row.word == netmail::kludge_flag_words[op.value];
  }
  // This is reached only when kind holds a value outside the listed enumerators; such a row is
  // treated as wrong.
  return false;
}

// The first row whose operand does not match its word and group (PVT tests
// attr_pvt, SETPVT sets it, CLEARPVT clears it, ZON tests flag_zon); 0
// when all match.
constexpr int first_row_with_wrong_operand() {
  // The reported number is the row's position plus one, matching the 1-based numbering of the
  // other checks.
  for (std::size_t i = 0; i < row_count; ++i)
    if (!operand_fits(command_rows[i])) return static_cast<int>(i) + 1;
  return 0;
}
template <int row>
constexpr bool operand_check() {
  static_assert(row == 0, "command_rows: the operand of this row does not match its word or group");
  return true;
}
static_assert(operand_check<first_row_with_wrong_operand()>());

// A row counts only when both the kind and the value match, so SETPVT and CLEARPVT count
// separately even though they carry the same bit.
constexpr int rows_with_operand(OperandKind kind, std::uint16_t value) {
  int n = 0;
  for (const CommandRow& row : command_rows)
    if (row.operand.kind == kind && row.operand.value == value) ++n;
  return n;
}

// The first attribute word (counted from 1 in netmail::attribute_words) that
// lacks its test, SET or CLEAR row or has two, then the first FLAGS word
// (counted from 101 in netmail::kludge_flag_words) that lacks its test row
// or has two; 0 when each has its rows.
constexpr int first_operand_without_one_row() {
  // Each attribute word needs exactly one test row, one SET row and one CLEAR row. Removing a
  // CLEAR row, for instance, returns that attribute's position in attribute_words plus one.
  for (std::size_t i = 0; i < netmail::attribute_words.size(); ++i)
    for (OperandKind kind : {OperandKind::attribute_test, OperandKind::attribute_set, OperandKind::attribute_clear})
      if (rows_with_operand(kind, netmail::attribute_words[i].bit) != 1) return static_cast<int>(i) + 1;
  // Flag failures are reported as 101 plus the flag number, so a missing row for flag 0 gives 101.
  // The offset keeps flag numbers apart from attribute numbers while there are fewer than 101
  // attribute words.
  for (std::uint16_t flag = 0; flag < netmail::kludge_flag_count; ++flag)
    if (rows_with_operand(OperandKind::kludge_flag, flag) != 1) return 101 + flag;
  return 0;
}
template <int word>
constexpr bool operand_rows_check() {
  static_assert(word == 0,
                "command_rows: this attribute word (1..15) or FLAGS word (101..) lacks its row or has two");
  return true;
}
static_assert(operand_rows_check<first_operand_without_one_row()>());

// The place of each identifier's first row.
constexpr std::array<std::uint16_t, command_id_count> index_rows() {
  // The array starts zeroed, so any identifier no row names, such as cmd_unknown, maps to index 0.
  std::array<std::uint16_t, command_id_count> index{};
  // The walk goes backwards, so when an identifier has two rows the earlier one is written last
  // and kept. For cmd_goto that is GOTO, not JMP. Positions are stored as std::uint16_t, which
  // holds them while the table has fewer than 65536 rows.
  for (std::size_t i = row_count; i-- > 0;)
    index[static_cast<std::size_t>(command_rows[i].id)] = static_cast<std::uint16_t>(i);
  return index;
}
// The index is built entirely at compile time, so command_row needs no search and there is no
// start-up initialisation.
constexpr std::array<std::uint16_t, command_id_count> row_of_id = index_rows();

}  // namespace

// The span views the static array, so it and the rows it reaches stay valid for the whole run.
std::span<const CommandRow> script_commands() { return command_rows; }

// This is a linear scan that compares whole words without case; it does no trimming, so "&SUBJ" or
// an empty word finds no row. The returned pointer points into the static table.
const CommandRow* find_command(std::string_view word) {
  for (const CommandRow& row : command_rows)
    if (netmail::equal_ignoring_case(word, row.word)) return &row;
  return nullptr;
}

const CommandRow* command_row(int id) {
  // This bound test must come before the index is read: row_of_id holds 0 for cmd_unknown, which
  // would otherwise return the OUTLOG row. Negative and too-large values would index outside the
  // array.
  if (id <= cmd_unknown || id >= command_id_count) return nullptr;
  // For cmd_goto this gives the GOTO row, because index_rows keeps the first row of each
  // identifier.
  return &command_rows[row_of_id[static_cast<std::size_t>(id)]];
}

CommandOperand command_operand(int id) {
  const CommandRow* row = command_row(id);
  // A default CommandOperand has kind none and value 0, which is what an unknown identifier
  // reports.
  return row != nullptr ? row->operand : CommandOperand{};
}

int lookup_command(std::string_view word) {
  const CommandRow* row = find_command(word);
  // Because GOTO and JMP share an identifier, "jmp" yields cmd_goto; an unknown word yields
  // cmd_unknown.
  return row != nullptr ? row->id : cmd_unknown;
}

bool is_condition_command(int id) {
  const CommandRow* row = command_row(id);
  // Identifiers without a row, cmd_unknown among them, are never conditions.
  return row != nullptr && row->group == CommandGroup::condition;
}

}  // namespace script
