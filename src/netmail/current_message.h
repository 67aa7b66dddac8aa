// The message being worked on: the stored message (its open file, header and
// text) and what the analysis found in it. One record, reset for each
// message of the scan; every script command reads or changes it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "netmail/fido_address.h"
#include "netmail/stored_message.h"

namespace netmail {

// FLAGS words in the order of `kludge_flags`; the analysis finds them by
// `kludge_flag_words`, and the script's command table checks its flag rows
// against the same words.
enum KludgeFlag { flag_zon, flag_dir, flag_lok, flag_kfs, flag_cfm, flag_xma, flag_imm, flag_tfs,
                  flag_as, flag_hub, kludge_flag_count };
inline constexpr std::array<std::string_view, kludge_flag_count> kludge_flag_words = {
    "ZON", "DIR", "LOK", "KFS", "CFM", "XMA", "IMM", "TFS", "A/S", "HUB"};

struct CurrentMessage {
  std::string msg_path;   // kept whole, however long, so that the file can be opened
  StoredMessage stored;   // open (read and write) from the analysis until MOVE, DELETE or the end
  std::string intl_dest;
  std::string intl_orig;
  std::string topt;
  std::string fmpt;
  std::string msgid_text;
  FidoAddress msgid_addr;
  std::string orig_text;
  std::string dest_text;
  FidoAddress orig;
  FidoAddress dest;
  bool is_empty = true;
  bool has_via = false;
  bool is_dupe = false;
  bool is_loop = false;       // a Via line that Veskaro wrote at one of our addresses
  bool has_own_via = false;   // a Via line of any program at one of our addresses
  std::uint16_t uue_lines = 0;
  std::array<bool, kludge_flag_count> kludge_flags{};
  bool message_gone = false;
  // PACK, PACKPKT, MOVE, COPY, BOUNCE or FORWARD logged an Error for this
  // message in this scan: DELETE then keeps it for the next run.
  bool action_failed = false;

  MsgHeader& header() { return stored.header; }
  const MsgHeader& header() const { return stored.header; }

  // Resets everything but `msg_path` for the next message.
  void reset_for_next();
};

}  // namespace netmail
