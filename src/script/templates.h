// Templates and the text they generate: the template expander with its macros,
// the copier of the current message's text, the tearline and origin line, and
// the commands that write new netmail (BOUNCE, FORWARD, MAKEMSG), post to a
// JAM echo base (WRITETOJAMECHO) and write plain files (WRITETOFILE,
// APPENDTOFILE). Reads template files and the current message file (from
// offset 190); writes new `*.msg` files, the work file "veskaro.tmp" and the
// target files of the file commands.
//
// The text builders append to a byte string instead of writing to a file, so
// that every caller (the commands here, MAKEPKT) writes the finished text in
// one checked write and knows its length.
#pragma once

#include <string>
#include <string_view>

namespace script {

struct ScriptRun;

// The credit text that follows the version text in the tearline and in the
// origin line; it begins with a space.
inline constexpr char tearline_credit[] = " netmail tracker";

// Appends the template file at `template_path` (read as bytes, a relative path
// taken from the working directory) to `out`, with its macros replaced by the
// values of run.msg:
//   ~B  the message text, control lines shown   ~I  the text, control lines dropped
//   ~F ~T ~S  from-name, to-name, subject       ~O ~D  orig_text, dest_text
//   ~N  Config sysop_name   ~V  "3.08/Win32"     ~3F ~3T  orig, dest as "%u:%u/%u"
// Letters match in either case. `~3` and another byte give nothing (also `~3`
// at the end); `~` and any other byte give that byte (`~~` gives `~`); a `~`
// as the last byte is written as it stands. Inserted values are not scanned
// again; a 0x01 byte in a value taken from the message (~F ~T ~S ~O ~D) is
// written as '@', as ~B shows control lines. Returns true when the template was read; false, after logging
// "Can't open %s" (Warning) with the path, when it cannot be opened (then
// `out` is unchanged).
//
// For message text (`line_ends` message_text) a LF of the template that no
// CR precedes becomes a CR, so a template written with LF line ends gives
// the lines it shows in every FidoNet reader; CR LF is copied as it stands.
// Plain files (`as_is`) get the template's bytes unchanged.
enum class LineEnds { message_text, as_is };
bool expand_template(ScriptRun& run, const std::string& template_path, std::string& out,
                     LineEnds line_ends = LineEnds::message_text);

// Appends the text of the current message (from offset 190 of run.msg.file
// up to its first NUL or its end, neither copied) to `out`. A control line's
// 0x01 becomes '@' when `show_control_lines` is true; otherwise the control
// line is dropped together with its CR. Two pair rules break up copied
// tearlines and origin lines: "--" becomes "-+" and " *" becomes " +" (the
// second byte of a pair is consumed, so "---" gives "-+-"). When the message
// is gone (MOVE, DELETE) it logs "Error processing ~I or ~B macros : Message
// file does not exist" (Error) and appends nothing.
void copy_message_body(ScriptRun& run, std::string& out, bool show_control_lines);

// Appends "\r--- Veskaro 3.08/Win32" and the credit text (no CR, no NUL after).
void write_tearline(std::string& out);

// Appends "\r * Origin: Veskaro 3.08/Win32", the credit text and " (address)"
// (no CR, no NUL after).
void write_origin(std::string& out, std::string_view address);

// Performs WRITETOJAMECHO, APPENDTOFILE, BOUNCE, FORWARD, MAKEMSG or
// WRITETOFILE (by command identifier) with the arguments of run.line. Never
// changes cond; logs every outcome. Ends the run with exit code 2 only when
// no memory can be had for a posting's text.
void run_generated_command(ScriptRun& run, int id);

}  // namespace script
