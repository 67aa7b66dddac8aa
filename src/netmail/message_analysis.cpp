#include "netmail/message_analysis.h"

#include "run/event_log.h"
#include "run/program.h"

namespace netmail {

void analyse_message(run::Program& program) {
  CurrentMessage& msg = program.msg;
  msg.reset_for_next();
  if (!msg.file.open(msg.msg_path, platform::OpenMode::read_write)) {
    run::log_event(program, '!', "Can't open this message");
    msg.message_gone = true;
    return;
  }
  MsgHeaderBytes bytes{};
  std::size_t got = msg.file.read(bytes.data(), bytes.size());
  decode_msg_header(platform::Bytes(bytes.data(), got < bytes.size() ? bytes.size() : got), msg.header);
  msg.file.close();
  msg.message_gone = true;
}

}  // namespace netmail
