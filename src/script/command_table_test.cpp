#include "script/command_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "netmail/current_message.h"
#include "netmail/msg_header.h"
#include "platform/file_system.h"
#include "script/script_line.h"
#include "script/script_runner.h"
#include "support/node_fixture.h"
#include "support/script_fixture.h"

namespace script {
namespace {

using namespace testing_support;

std::string lower(std::string_view word) {
  std::string out(word);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Every word finds its own row whatever its case, also as the runner takes a
// script line apart (after the logic prefixes, before the arguments), and its
// identifier leads back to a row of the same command.
TEST(CommandTable, EveryWordFindsItsOwnRow) {
  ASSERT_FALSE(script_commands().empty());
  for (const CommandRow& row : script_commands()) {
    SCOPED_TRACE(std::string(row.word));
    std::string mixed = lower(row.word);
    mixed[0] = row.word[0];
    EXPECT_EQ(find_command(row.word), &row);
    EXPECT_EQ(find_command(lower(row.word)), &row);
    EXPECT_EQ(find_command(mixed), &row);
    EXPECT_EQ(lookup_command(lower(row.word)), row.id);
    ASSERT_NE(command_row(row.id), nullptr);
    EXPECT_EQ(command_row(row.id)->id, row.id);
    EXPECT_EQ(is_condition_command(row.id), row.group == CommandGroup::condition);

    CommandLine parsed = parse_command_line("&-" + lower(row.word) + " an argument");
    EXPECT_EQ(parsed.row, &row);
    EXPECT_TRUE(parsed.prefix_and);
    EXPECT_TRUE(parsed.prefix_not);
    EXPECT_EQ(parsed.line.substr(parsed.arg_pos), "an argument");
  }
}

TEST(CommandTable, LookupIgnoresCase) {
  EXPECT_EQ(lookup_command("jmp"), cmd_goto);
  EXPECT_EQ(lookup_command("Goto"), cmd_goto);
  EXPECT_EQ(lookup_command("setk/s"), cmd_setks);
  EXPECT_EQ(lookup_command("ExistFile"), cmd_existfile);
  EXPECT_EQ(lookup_command("&SUBJ"), cmd_unknown);
  EXPECT_EQ(lookup_command(""), cmd_unknown);
  EXPECT_EQ(find_command("OUTLOGX"), nullptr);
  EXPECT_EQ(command_row(cmd_unknown), nullptr);
  EXPECT_TRUE(is_condition_command(cmd_busysystemcheck));
  EXPECT_TRUE(is_condition_command(cmd_hour));
  EXPECT_FALSE(is_condition_command(cmd_strippath));
  EXPECT_FALSE(is_condition_command(cmd_move));
}

// The attribute and FLAGS families take their bit or word from the row; an
// identifier outside the table has no row and no operand.
TEST(CommandTable, FamilyRowsGiveTheirOperand) {
  struct Case {
    const char* word;
    OperandKind kind;
    std::uint16_t value;
  };
  const Case cases[] = {
      {"PVT", OperandKind::attribute_test, netmail::attr_pvt},
      {"K/S", OperandKind::attribute_test, netmail::attr_ks},
      {"SETK/S", OperandKind::attribute_set, netmail::attr_ks},
      {"CLEARURQ", OperandKind::attribute_clear, netmail::attr_urq},
      {"ZON", OperandKind::kludge_flag, netmail::flag_zon},
      {"A/S", OperandKind::kludge_flag, netmail::flag_as},
      {"HUB", OperandKind::kludge_flag, netmail::flag_hub},
      {"MOVE", OperandKind::none, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    CommandOperand operand = command_operand(lookup_command(c.word));
    EXPECT_EQ(operand.kind, c.kind);
    EXPECT_EQ(operand.value, c.value);
  }
  for (int id : {-1, int{cmd_unknown}, int{command_id_count}}) {
    EXPECT_EQ(command_row(id), nullptr);
    EXPECT_EQ(command_operand(id).kind, OperandKind::none);
  }
}

// An argument of the right kind for a condition, so that the word runs.
std::string sample_argument(const ArgSpec& arg, const std::string& dir) {
  switch (arg.kind) {
    case ArgKind::address: return "2:5020/1";
    case ArgKind::number: return "1";
    case ArgKind::path:
    case ArgKind::directory:
    case ArgKind::file_in_directory: return dir + "/nothing";
    default: return arg.form == ArgForm::quoted ? "\"x\"" : "x";
  }
}

// Every condition word, run by a script, sets the condition register itself:
// its result is the same whether the register held false (after PVT on a
// message without attributes) or true (after -PVT) before it.
TEST(CommandTable, EveryConditionWordSetsTheRegisterInAScript) {
  TempDir temp("veskaro-commands-");
  const std::string dir = temp.str();
  TestRun t;
  t.log_to(dir, core::level_bit('-'));
  t.settings.domain_list = {core::DomainRecord{"", dir + "/out", 1, 1, 2, ""}};
  t.msg.msg_path = dir + "/1.msg";
  write_bytes(t.msg.msg_path, make_message("John", "Sysop", "Subject", 450, 12, 5020, 1, 0, "Hello\r"));
  ASSERT_TRUE(t.msg.stored.open(t.msg.msg_path));
  t.msg.orig = {2, 450, 12, 0};
  t.msg.dest = {2, 5020, 1, 0};
  t.context.options.message_dir = dir;
  int conditions = 0;
  for (const CommandRow& row : script_commands()) {
    if (row.group != CommandGroup::condition) continue;
    ++conditions;
    SCOPED_TRACE(std::string(row.word));
    std::string command(row.word);
    for (const ArgSpec& arg : row.arguments()) command += " " + sample_argument(arg, dir);
    (void)platform::remove_file(dir + "/test.log");
    std::string text = "NOBREAK\nPVT\n" + command + "\nJE t1\nOUTLOG false\nGOTO second\n:t1\nOUTLOG true\n" +
                       ":second\n-PVT\n" + command + "\nJE t2\nOUTLOG false\nQUIT\n:t2\nOUTLOG true\n";
    t.run_script_text(dir, text);
    std::string log = mask_log_stamps(read_bytes(dir + "/test.log"));
    EXPECT_TRUE(log == "- true\n- true\n" || log == "- false\n- false\n") << log;
  }
  EXPECT_GT(conditions, 0);
}

}  // namespace
}  // namespace script
