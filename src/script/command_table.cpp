#include "script/command_table.h"

#include "netmail/fido_address.h"

namespace script {

namespace {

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
    {"PVT", cmd_pvt, CommandGroup::condition},
    {"CRA", cmd_cra, CommandGroup::condition},
    {"RCV", cmd_rcv, CommandGroup::condition},
    {"SNT", cmd_snt, CommandGroup::condition},
    {"ATT", cmd_att, CommandGroup::condition},
    {"TRS", cmd_trs, CommandGroup::condition},
    {"ORP", cmd_orp, CommandGroup::condition},
    {"K/S", cmd_ks, CommandGroup::condition},
    {"LOC", cmd_loc, CommandGroup::condition},
    {"HLD", cmd_hld, CommandGroup::condition},
    {"FRQ", cmd_frq, CommandGroup::condition},
    {"RRQ", cmd_rrq, CommandGroup::condition},
    {"RRC", cmd_rrc, CommandGroup::condition},
    {"ARQ", cmd_arq, CommandGroup::condition},
    {"URQ", cmd_urq, CommandGroup::condition},
    {"ZON", cmd_zon, CommandGroup::condition},
    {"DIR", cmd_dir, CommandGroup::condition},
    {"LOK", cmd_lok, CommandGroup::condition},
    {"KFS", cmd_kfs, CommandGroup::condition},
    {"CFM", cmd_cfm, CommandGroup::condition},
    {"XMA", cmd_xma, CommandGroup::condition},
    {"IMM", cmd_imm, CommandGroup::condition},
    {"TFS", cmd_tfs, CommandGroup::condition},
    {"A/S", cmd_as, CommandGroup::condition},
    {"HUB", cmd_hub, CommandGroup::condition},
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
    {"SETPVT", cmd_setpvt, CommandGroup::action},
    {"CLEARPVT", cmd_clearpvt, CommandGroup::action},
    {"SETCRA", cmd_setcra, CommandGroup::action},
    {"CLEARCRA", cmd_clearcra, CommandGroup::action},
    {"SETRCV", cmd_setrcv, CommandGroup::action},
    {"CLEARRCV", cmd_clearrcv, CommandGroup::action},
    {"SETSNT", cmd_setsnt, CommandGroup::action},
    {"CLEARSNT", cmd_clearsnt, CommandGroup::action},
    {"SETATT", cmd_setatt, CommandGroup::action},
    {"CLEARATT", cmd_clearatt, CommandGroup::action},
    {"SETTRS", cmd_settrs, CommandGroup::action},
    {"CLEARTRS", cmd_cleartrs, CommandGroup::action},
    {"SETORP", cmd_setorp, CommandGroup::action},
    {"CLEARORP", cmd_clearorp, CommandGroup::action},
    {"SETK/S", cmd_setks, CommandGroup::action},
    {"CLEARK/S", cmd_clearks, CommandGroup::action},
    {"SETLOC", cmd_setloc, CommandGroup::action},
    {"CLEARLOC", cmd_clearloc, CommandGroup::action},
    {"SETHLD", cmd_sethld, CommandGroup::action},
    {"CLEARHLD", cmd_clearhld, CommandGroup::action},
    {"SETFRQ", cmd_setfrq, CommandGroup::action},
    {"CLEARFRQ", cmd_clearfrq, CommandGroup::action},
    {"SETRRQ", cmd_setrrq, CommandGroup::action},
    {"CLEARRRQ", cmd_clearrrq, CommandGroup::action},
    {"SETRRC", cmd_setrrc, CommandGroup::action},
    {"CLEARRRC", cmd_clearrrc, CommandGroup::action},
    {"SETARQ", cmd_setarq, CommandGroup::action},
    {"CLEARARQ", cmd_cleararq, CommandGroup::action},
    {"SETURQ", cmd_seturq, CommandGroup::action},
    {"CLEARURQ", cmd_clearurq, CommandGroup::action},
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

}  // namespace

std::span<const CommandRow> script_commands() { return command_rows; }

const CommandRow* find_command(std::string_view word) {
  for (const CommandRow& row : command_rows)
    if (netmail::equal_ignoring_case(word, row.word)) return &row;
  return nullptr;
}

const CommandRow* command_row(int id) {
  for (const CommandRow& row : command_rows)
    if (row.id == id) return &row;
  return nullptr;
}

int lookup_command(std::string_view word) {
  const CommandRow* row = find_command(word);
  return row != nullptr ? row->id : cmd_unknown;
}

bool is_condition_command(int id) {
  const CommandRow* row = command_row(id);
  return row != nullptr && row->group == CommandGroup::condition;
}

}  // namespace script
