// The nodelist compiler: every keyword, comments, both line ends, the end
// marker and broken lines, the options, and the index file it writes
// (expected bytes written by hand from the 8-byte record layout).
#include "nodelist_compiler.h"

#include <vector>

#include "tool_commands.h"
#include "tool_test_support.h"

namespace {

using netmail::NodeIndexRecord;
using tools::NodelistOptions;
using tools_test::CapturedOutput;
using tools_test::read_file;
using tools_test::write_file;

// Every keyword, CR LF and LF line ends, comments, broken lines and the end
// marker with junk after it.
const std::string nodelist =
    ";A FidoNet Nodelist for Friday, December 11, 2026 -- Day number 345 : 12345\r\n"
    ";\r\n"
    "Zone,2,Europe,Somewhere,Zone_Coordinator,-Unpublished-,300,CM\r\n"
    ",1,Zone_Gate,Town,Gate_Sysop,-Unpublished-,300,CM\r\n"
    "Region,24,Germany,Berlin,Region_Sysop,-Unpublished-,300,CM\r\n"
    "Host,2400,Berlin_Net,Berlin,Net_Sysop,-Unpublished-,300,CM\r\n"
    "Hub,100,Hub_System,Berlin,Hub_Sysop,-Unpublished-,300,CM\n"
    "Pvt,101,Private_Box,Berlin,Pvt_Sysop,-Unpublished-,300\n"
    "Hold,102,Held_Node,Berlin,Hold_Sysop,-Unpublished-,300\n"
    "Down,103,Down_Node,Berlin,Down_Sysop,-Unpublished-,300\n"
    "Boss,2:2400/1\n"                    // not a nodelist keyword
    ",abc,Bad_Number,Berlin,X,-Unpublished-,300\n"
    "Host,70000,Too_Big,X,X,-Unpublished-,300\n"
    "just some text\n"
    "\n"
    "HOST,450,Net_450,Moscow,Host_Sysop,-Unpublished-,300\r\n"
    ",12,Node_12,Moscow,Sysop_12,-Unpublished-,300\r\n"
    "Zone,3,Asia,X,X,-Unpublished-,300\r\n"
    ",5,Node_5,X,X,-Unpublished-,300\r\n"
    "\x1A"
    ",99,After_The_End,X,X,-Unpublished-,300\r\n";

std::vector<std::uint16_t> flat(const std::vector<NodeIndexRecord>& records) {
  std::vector<std::uint16_t> out;
  for (const NodeIndexRecord& r : records) {
    out.push_back(r.zone);
    out.push_back(r.net);
    out.push_back(r.node);
  }
  return out;
}

TEST(NodelistCompiler, EveryKeywordAndBrokenLines) {
  std::vector<NodeIndexRecord> records;
  std::vector<tools::NodelistProblem> problems;
  tools::compile_nodelist(nodelist, "nodelist.345", NodelistOptions{}, records, problems);
  EXPECT_EQ(flat(records), (std::vector<std::uint16_t>{
                               2, 2, 0,      // Zone,2
                               2, 2, 1,      // node under the zone's own net
                               2, 24, 0,     // Region,24
                               2, 2400, 0,   // Host,2400
                               2, 2400, 100, // Hub
                               2, 2400, 101, // Pvt
                               2, 2400, 102, // Hold
                               2, 2400, 103, // Down
                               2, 450, 0,    // HOST in upper case
                               2, 450, 12,
                               3, 3, 0,      // Zone,3
                               3, 3, 5,
                           }));
  std::vector<std::string> lines;
  for (const tools::NodelistProblem& p : problems) lines.push_back(tools::format_problem(p));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "nodelist.345:11: unknown keyword 'Boss'",
                       "nodelist.345:12: 'abc' is not a node number from 0 to 65535",
                       "nodelist.345:13: '70000' is not a node number from 0 to 65535",
                       "nodelist.345:14: no comma-separated fields",
                   }));
}

// Each of Zone, Region and Host starts a new net for the lines after it:
// independent nodes of a region are listed under the region's number, and
// a Zone line leaves the region or net before it.
TEST(NodelistCompiler, ZoneRegionAndHostEachStartTheNetOfTheLinesAfterThem) {
  std::vector<NodeIndexRecord> records;
  std::vector<tools::NodelistProblem> problems;
  tools::compile_nodelist(
      "Zone,2,z\r\nHost,450,h\r\n,1,n\r\nRegion,46,r\r\nPvt,5,p\r\nHub,6,h\r\n"
      ";S a comment between the lines\r\nZone,3,z\r\nDown,7,d\r\nHost,5020,h\r\nHold,8,h\r\n",
      "n", NodelistOptions{}, records, problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(flat(records), (std::vector<std::uint16_t>{
                               2, 2, 0, 2, 450, 0, 2, 450, 1,   // the host's node
                               2, 46, 0, 2, 46, 5, 2, 46, 6,    // Pvt and Hub under the region
                               3, 3, 0, 3, 3, 7,                // the new zone, not net 46
                               3, 5020, 0, 3, 5020, 8,
                           }));
}

TEST(NodelistCompiler, OptionsLeaveOutDownAndHoldAndSetTheStartZone) {
  std::vector<NodeIndexRecord> records;
  std::vector<tools::NodelistProblem> problems;
  NodelistOptions options;
  options.skip_down = true;
  options.skip_hold = true;
  tools::compile_nodelist("Zone,2,a\nHold,1,a\nDown,2,a\n,3,a\n", "n", options, records, problems);
  EXPECT_EQ(flat(records), (std::vector<std::uint16_t>{2, 2, 0, 2, 2, 3}));

  // A net's segment starts with its Host line: without a zone it is refused.
  records.clear();
  tools::compile_nodelist("Host,450,a\n,12,a\n", "segment", NodelistOptions{}, records, problems);
  EXPECT_TRUE(records.empty());
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(tools::format_problem(problems[0]), "segment:1: a Host line before any Zone line");
  EXPECT_EQ(tools::format_problem(problems[1]), "segment:2: a node line before any Zone line");
  options = NodelistOptions{};
  options.start_zone = 2;
  tools::compile_nodelist("Host,450,a\n,12,a\n", "segment", options, records, problems);
  EXPECT_EQ(flat(records), (std::vector<std::uint16_t>{2, 450, 0, 2, 450, 12}));
}

class NodelistCommand : public tools_test::ToolCommand {
 protected:
  int nodelist_tool(const std::vector<std::string>& args) { return run_tool(tools::run_nodelist, args); }
};

TEST_F(NodelistCommand, WritesTheIndexOfSeveralNodelistsInOrder) {
  write_file("a.txt", "Zone,2,a\r\n,258,a\r\n");
  write_file("b.txt", "Zone,1,b\r\nbroken\r\n");
  ASSERT_EQ(nodelist_tool({"a.txt", "b.txt"}), 0);
  EXPECT_EQ(out, "3 nodes written to veskaro.ndx\n");
  EXPECT_EQ(err, "b.txt:2: no comma-separated fields (line skipped)\n");
  EXPECT_EQ(read_file("veskaro.ndx"), std::string("\x02\x00\x02\x00\x00\x00\x00\x00"
                                                  "\x02\x00\x02\x00\x02\x01\x00\x00"
                                                  "\x01\x00\x01\x00\x00\x00\x00\x00",
                                                  24));
  EXPECT_FALSE(tools_test::exists("veskaro.ndx.new"));
}

TEST_F(NodelistCommand, NothingWrittenWithoutNodesOrOnAMissingFile) {
  write_file("veskaro.ndx", "old index");
  write_file("empty.txt", ";only a comment\r\n\x1A");
  EXPECT_EQ(nodelist_tool({"empty.txt"}), 1);
  EXPECT_EQ(err, "veskaro-nodelist: no node found; veskaro.ndx not written\n");
  EXPECT_EQ(nodelist_tool({"empty.txt", "missing.txt"}), 1);
  EXPECT_EQ(err, "veskaro-nodelist: cannot read missing.txt; veskaro.ndx not written\n");
  EXPECT_EQ(read_file("veskaro.ndx"), "old index");
  EXPECT_EQ(nodelist_tool({}), 2);
  EXPECT_EQ(nodelist_tool({"--zone", "0", "empty.txt"}), 2);
  EXPECT_EQ(nodelist_tool({"--frobnicate", "empty.txt"}), 2);
}

}  // namespace
