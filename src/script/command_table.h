// The rule-script command table: every command word with its identifier,
// looked up ignoring case. GOTO and JMP share one identifier. The table also
// tells which commands are conditions (they set the condition register).
#pragma once

#include <span>
#include <string_view>

#include "netmail/fido_address.h"

namespace script {

enum CommandId {
  cmd_unknown = 0,
  cmd_outlog = 1, cmd_logstart, cmd_logend, cmd_logdrop, cmd_break, cmd_nobreak, cmd_nocase,
  cmd_realcase, cmd_quit, cmd_goto, cmd_je, cmd_jne,
  cmd_subj = 13, cmd_insubj, cmd_toname, cmd_fromname, cmd_fromadr, cmd_fromadr3d, cmd_toadr,
  cmd_toadr3d, cmd_tozone, cmd_tonet, cmd_tonode, cmd_topoint, cmd_fromzone, cmd_fromnet,
  cmd_fromnode, cmd_frompoint, cmd_loop, cmd_dupe, cmd_intl, cmd_msgid, cmd_tolisted,
  cmd_fromlisted, cmd_empty, cmd_inbody, cmd_msgsize, cmd_uue,
  cmd_pvt = 39, cmd_cra, cmd_rcv, cmd_snt, cmd_att, cmd_trs, cmd_orp, cmd_ks, cmd_loc, cmd_hld,
  cmd_frq, cmd_rrq, cmd_rrc, cmd_arq, cmd_urq,
  cmd_zon = 54, cmd_dir, cmd_lok, cmd_kfs, cmd_cfm, cmd_xma, cmd_imm, cmd_tfs, cmd_as, cmd_hub,
  cmd_move = 64, cmd_copy, cmd_semaphore, cmd_delete, cmd_deleteattach,
  cmd_writetojamecho = 69, cmd_appendtofile, cmd_bounce, cmd_forward, cmd_makemsg,
  cmd_setpvt = 74, cmd_clearpvt, cmd_setcra, cmd_clearcra, cmd_setrcv, cmd_clearrcv, cmd_setsnt,
  cmd_clearsnt, cmd_setatt, cmd_clearatt, cmd_settrs, cmd_cleartrs, cmd_setorp, cmd_clearorp,
  cmd_setks, cmd_clearks, cmd_setloc, cmd_clearloc, cmd_sethld, cmd_clearhld, cmd_setfrq,
  cmd_clearfrq, cmd_setrrq, cmd_clearrrq, cmd_setrrc, cmd_clearrrc, cmd_setarq, cmd_cleararq,
  cmd_seturq, cmd_clearurq,
  cmd_busysystemcheck = 104, cmd_busysystemset, cmd_busysystemunset, cmd_busysystemflags,
  cmd_nobusysystemflags, cmd_pack, cmd_packpkt, cmd_attach, cmd_freq,
  cmd_setsubj = 113, cmd_setfromname, cmd_settoname, cmd_makepkt, cmd_via, cmd_infromname,
  cmd_intoname, cmd_exec, cmd_writetofile, cmd_existattach, cmd_second, cmd_minute, cmd_hour,
  cmd_strippath, cmd_setfromzone, cmd_settozone, cmd_existfile,
};

// The 130 command words and their identifiers, ended by an entry with id 0.
extern const netmail::KeywordEntry script_command_table[];
std::span<const netmail::KeywordEntry> script_commands();

// The identifier of a command word (case ignored); cmd_unknown when none.
int lookup_command(std::string_view word);

// True for the commands that set the condition register.
bool is_condition_command(int id);

}  // namespace script
