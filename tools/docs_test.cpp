// The user documentation against the program: every command word of the
// script language is described in the script guide and its manual page,
// every script example there passes the script checker, and every
// configuration example in the guides compiles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/command_table.h"
#include "script_check.h"
#include "setup_config.h"
#include "tool_test_support.h"

namespace {

std::string source_file(const std::string& relative) {
  return tools_test::read_file(std::string(VESKARO_SOURCE_DIR) + "/" + relative);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

// True when `word` stands in `text` with no letter, digit or '/' touching it.
bool has_word(const std::string& text, const std::string& word) {
  auto part_of_word = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/';
  };
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    bool before = at > 0 && part_of_word(text[at - 1]);
    bool after = at + word.size() < text.size() && part_of_word(text[at + word.size()]);
    if (!before && !after) return true;
  }
  return false;
}

TEST(Docs, EveryCommandWordIsDescribed) {
  const std::string guide = source_file("docs/script-language.md");
  const std::string manual = source_file("docs/man/veskaro-script.5");
  ASSERT_FALSE(guide.empty());
  ASSERT_FALSE(manual.empty());
  for (const script::CommandRow& entry : script::script_commands()) {
    std::string word(entry.word);
    // The guide gives each word a table row of its own, or names it in the
    // first column of a row.
    EXPECT_TRUE(guide.find("| " + word + " |") != std::string::npos ||
                guide.find("| " + word + ",") != std::string::npos)
        << word << " has no row in docs/script-language.md";
    EXPECT_TRUE(has_word(manual, word)) << word << " is missing from veskaro-script.5";
  }
}

// The script examples of the guide: the indented blocks and the last
// column of the command tables. Missing files, directories and labels are
// expected, and so are lines after a GOTO or QUIT of an earlier example (the
// examples stand alone); anything else is a mistake.
TEST(Docs, ScriptExamplesPassTheChecker) {
  const std::string guide = source_file("docs/script-language.md");
  std::string script;
  bool other_section = false;
  for (const std::string& line : lines_of(guide)) {
    if (line.starts_with("## "))
      other_section = line.find("Template macros") != std::string::npos || line.find("Events") != std::string::npos;
    if (other_section) continue;  // template texts and log lines, not script lines
    if (line.starts_with("    ")) {
      script += line.substr(4) + "\n";
    } else if (line.starts_with("| ") && line.ends_with("` |")) {
      std::size_t open = line.rfind(" `", line.size() - 3);
      if (open != std::string::npos && line.compare(open - 1, 1, "|") == 0)
        script += line.substr(open + 2, line.size() - open - 5) + "\n";
    }
  }
  ASSERT_NE(script.find("MOVE netmail/bad\n"), std::string::npos) << script;
  ASSERT_NE(script.find("SETHLD\n"), std::string::npos) << script;
  for (const tools::ScriptFinding& f : tools::check_script_text(script, "examples", "Example Sysop")) {
    if (f.message.find("does not exist") != std::string::npos) continue;
    if (f.message.starts_with("line never runs")) continue;
    ADD_FAILURE() << tools::format_finding(f);
  }
}

// Every indented line of the configuration guide and every line of the
// setup manual's example that begins with a keyword of the setup utility.
TEST(Docs, ConfigurationExamplesCompile) {
  const char* keywords[] = {"ScanMask", "LogFile", "LogLevels", "Address", "SysopName", "UtcOffset",
                            "AttachDir", "PackedClearAttrs", "PackedSetAttrs", "Script", "Domain",
                            "Aka", "AllowedFlags", "UueLineLimit", "StopMode", "PktDir"};
  std::vector<std::string> examples;
  for (const std::string& line : lines_of(source_file("docs/configuration.md")))
    if (line.starts_with("    ")) examples.push_back(line.substr(4));
  for (const std::string& line : lines_of(source_file("docs/man/veskaro-setup.1"))) examples.push_back(line);
  int compiled = 0;
  for (const std::string& line : examples) {
    bool keyword_line = false;
    for (const char* k : keywords)
      if (line.starts_with(std::string(k) + " ")) keyword_line = true;
    if (!keyword_line || line.find('<') != std::string::npos) continue;
    // Each line on its own, with a domain so that the file is complete.
    std::string text = line + "\n";
    if (!line.starts_with("Domain ")) text += "Domain @fidonet outbound Default\n";
    tools::ParseResult parsed = tools::parse_setup_text(text, "example");
    for (const tools::Diagnostic& d : parsed.diagnostics)
      if (d.is_error) ADD_FAILURE() << line << ": " << d.message;
    ++compiled;
  }
  EXPECT_GE(compiled, 10);
}

}  // namespace
