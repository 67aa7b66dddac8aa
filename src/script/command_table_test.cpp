#include "script/command_table.h"

#include <gtest/gtest.h>

#include <set>

namespace script {
namespace {

TEST(CommandTable, HasAllWordsAndIdentifiers) {
  std::set<int> ids;
  std::set<std::string> words;
  for (const auto& e : script_commands()) {
    ids.insert(e.id);
    words.insert(e.word);
  }
  EXPECT_EQ(script_commands().size(), 130u);
  EXPECT_EQ(words.size(), 130u);
  EXPECT_EQ(ids.size(), 129u);
  EXPECT_EQ(*ids.begin(), 1);
  EXPECT_EQ(*ids.rbegin(), 129);
}

TEST(CommandTable, LookupIgnoresCase) {
  EXPECT_EQ(lookup_command("jmp"), cmd_goto);
  EXPECT_EQ(lookup_command("Goto"), cmd_goto);
  EXPECT_EQ(lookup_command("setk/s"), cmd_setks);
  EXPECT_EQ(lookup_command("ExistFile"), cmd_existfile);
  EXPECT_EQ(lookup_command("&SUBJ"), cmd_unknown);
  EXPECT_EQ(lookup_command(""), cmd_unknown);
  EXPECT_TRUE(is_condition_command(cmd_busysystemcheck));
  EXPECT_TRUE(is_condition_command(cmd_hour));
  EXPECT_FALSE(is_condition_command(cmd_strippath));
  EXPECT_FALSE(is_condition_command(cmd_move));
}

}  // namespace
}  // namespace script
