#include "script/command_table.h"

namespace script {

const netmail::KeywordEntry script_command_table[] = {
    {"OUTLOG", cmd_outlog}, {"LOGSTART", cmd_logstart}, {"LOGEND", cmd_logend},
    {"LOGDROP", cmd_logdrop}, {"BREAK", cmd_break}, {"NOBREAK", cmd_nobreak},
    {"NOCASE", cmd_nocase}, {"REALCASE", cmd_realcase}, {"QUIT", cmd_quit}, {"GOTO", cmd_goto},
    {"JMP", cmd_goto}, {"JE", cmd_je}, {"JNE", cmd_jne},
    {"SUBJ", cmd_subj}, {"INSUBJ", cmd_insubj}, {"TONAME", cmd_toname}, {"FROMNAME", cmd_fromname},
    {"FROMADR", cmd_fromadr}, {"FROMADR3D", cmd_fromadr3d}, {"TOADR", cmd_toadr},
    {"TOADR3D", cmd_toadr3d}, {"TOZONE", cmd_tozone}, {"TONET", cmd_tonet}, {"TONODE", cmd_tonode},
    {"TOPOINT", cmd_topoint}, {"FROMZONE", cmd_fromzone}, {"FROMNET", cmd_fromnet},
    {"FROMNODE", cmd_fromnode}, {"FROMPOINT", cmd_frompoint}, {"LOOP", cmd_loop},
    {"DUPE", cmd_dupe}, {"INTL", cmd_intl}, {"MSGID", cmd_msgid}, {"TOLISTED", cmd_tolisted},
    {"FROMLISTED", cmd_fromlisted}, {"EMPTY", cmd_empty}, {"INBODY", cmd_inbody},
    {"MSGSIZE", cmd_msgsize}, {"UUE", cmd_uue},
    {"PVT", cmd_pvt}, {"CRA", cmd_cra}, {"RCV", cmd_rcv}, {"SNT", cmd_snt}, {"ATT", cmd_att},
    {"TRS", cmd_trs}, {"ORP", cmd_orp}, {"K/S", cmd_ks}, {"LOC", cmd_loc}, {"HLD", cmd_hld},
    {"FRQ", cmd_frq}, {"RRQ", cmd_rrq}, {"RRC", cmd_rrc}, {"ARQ", cmd_arq}, {"URQ", cmd_urq},
    {"ZON", cmd_zon}, {"DIR", cmd_dir}, {"LOK", cmd_lok}, {"KFS", cmd_kfs}, {"CFM", cmd_cfm},
    {"XMA", cmd_xma}, {"IMM", cmd_imm}, {"TFS", cmd_tfs}, {"A/S", cmd_as}, {"HUB", cmd_hub},
    {"MOVE", cmd_move}, {"COPY", cmd_copy}, {"SEMAPHORE", cmd_semaphore}, {"DELETE", cmd_delete},
    {"DELETEATTACH", cmd_deleteattach}, {"WRITETOJAMECHO", cmd_writetojamecho},
    {"APPENDTOFILE", cmd_appendtofile}, {"BOUNCE", cmd_bounce}, {"FORWARD", cmd_forward},
    {"MAKEMSG", cmd_makemsg},
    {"SETPVT", cmd_setpvt}, {"CLEARPVT", cmd_clearpvt}, {"SETCRA", cmd_setcra},
    {"CLEARCRA", cmd_clearcra}, {"SETRCV", cmd_setrcv}, {"CLEARRCV", cmd_clearrcv},
    {"SETSNT", cmd_setsnt}, {"CLEARSNT", cmd_clearsnt}, {"SETATT", cmd_setatt},
    {"CLEARATT", cmd_clearatt}, {"SETTRS", cmd_settrs}, {"CLEARTRS", cmd_cleartrs},
    {"SETORP", cmd_setorp}, {"CLEARORP", cmd_clearorp}, {"SETK/S", cmd_setks},
    {"CLEARK/S", cmd_clearks}, {"SETLOC", cmd_setloc}, {"CLEARLOC", cmd_clearloc},
    {"SETHLD", cmd_sethld}, {"CLEARHLD", cmd_clearhld}, {"SETFRQ", cmd_setfrq},
    {"CLEARFRQ", cmd_clearfrq}, {"SETRRQ", cmd_setrrq}, {"CLEARRRQ", cmd_clearrrq},
    {"SETRRC", cmd_setrrc}, {"CLEARRRC", cmd_clearrrc}, {"SETARQ", cmd_setarq},
    {"CLEARARQ", cmd_cleararq}, {"SETURQ", cmd_seturq}, {"CLEARURQ", cmd_clearurq},
    {"BUSYSYSTEMCHECK", cmd_busysystemcheck}, {"BUSYSYSTEMSET", cmd_busysystemset},
    {"BUSYSYSTEMUNSET", cmd_busysystemunset}, {"BUSYSYSTEMFLAGS", cmd_busysystemflags},
    {"NOBUSYSYSTEMFLAGS", cmd_nobusysystemflags}, {"PACK", cmd_pack}, {"PACKPKT", cmd_packpkt},
    {"ATTACH", cmd_attach}, {"FREQ", cmd_freq}, {"SETSUBJ", cmd_setsubj},
    {"SETFROMNAME", cmd_setfromname}, {"SETTONAME", cmd_settoname}, {"MAKEPKT", cmd_makepkt},
    {"VIA", cmd_via}, {"INFROMNAME", cmd_infromname}, {"INTONAME", cmd_intoname},
    {"EXEC", cmd_exec}, {"WRITETOFILE", cmd_writetofile}, {"EXISTATTACH", cmd_existattach},
    {"SECOND", cmd_second}, {"MINUTE", cmd_minute}, {"HOUR", cmd_hour},
    {"STRIPPATH", cmd_strippath}, {"SETFROMZONE", cmd_setfromzone},
    {"SETTOZONE", cmd_settozone}, {"EXISTFILE", cmd_existfile},
    {"", 0},
};

std::span<const netmail::KeywordEntry> script_commands() {
  return std::span<const netmail::KeywordEntry>(script_command_table, std::size(script_command_table) - 1);
}

int lookup_command(std::string_view word) {
  return netmail::lookup_keyword(script_command_table, word, cmd_unknown, false);
}

bool is_condition_command(int id) {
  return (id >= cmd_subj && id <= cmd_hub) || id == cmd_via || id == cmd_infromname ||
         id == cmd_intoname || (id >= cmd_existattach && id <= cmd_hour) || id == cmd_existfile ||
         id == cmd_busysystemcheck;
}

}  // namespace script
