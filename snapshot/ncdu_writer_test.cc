/*
 * Tests of the ncdu export writer: snapshots are built as JSON text with Node and Child, loaded
 * into a tree through UnmarshalJSON, and written by WriteNcduExport into a string through its
 * sink. They check each entry's own figures and kinds, the escaping of names, the cutting of large
 * output into pieces, and that a failing sink stops the writing.
 */
#include "snapshot/ncdu_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tree/node.h"

namespace tarvex::node {
namespace {

// The export of the tree in a snapshot's text.
std::string Export(const std::string& snapshot, NcduExportInfo info, size_t* pieces = nullptr) {
  Tree tree;
  PathNode top = NewPathNode(tree, "");
  Status st = top.UnmarshalJSON(snapshot);
  EXPECT_TRUE(st.ok()) << st.Text();
  std::string out;
  size_t n = 0;
  // The sink counts each piece it is handed; returning an ok Status lets the writing go on.
  st = WriteNcduExport(tree, top.id(), info, [&](std::string_view piece) {
    out.append(piece);
    ++n;
    return Status();
  });
  EXPECT_TRUE(st.ok()) << st.Text();
  if (pieces != nullptr) *pieces = n;
  return out;
}

// A node object of a snapshot.
std::string Node(const std::string& path, int type, int64_t size, int64_t count,
                 const std::vector<std::string>& children = {}) {
  // Children are joined with commas inside the object's "children" map; `count`, `type` and `size`
  // go out as bare numbers.
  std::string kids;
  for (const std::string& c : children) kids += (kids.empty() ? "" : ",") + c;
  return R"({"path":")" + path + R"(","children":{)" + kids + R"(},"count":)" + std::to_string(count) +
         R"(,"type":)" + std::to_string(type) + R"(,"size":)" + std::to_string(size) + "}";
}
std::string Child(const std::string& path, const std::string& node) { return "\"" + path + "\":" + node; }

TEST(NcduWriterTest, EntriesWithTheirOwnFiguresAndKinds) {
  // A snapshot records no disk usage: no "dsize" is written. A directory's
  // size holds its own length and the files below it, not the lengths of
  // the directories below: its own is what is left.
  const std::string snapshot = Node(
      "/top", 0, 4096 + 10 + 3 + 7, 7,
      {Child("/top/d", Node("/top/d", 0, 512 + 10, 3,
                            {Child("/top/d/f", Node("/top/d/f", 1, 10, 1)),
                             Child("/top/d/e", Node("/top/d/e", 0, 0, 1))})),
       Child("/top/lnk", Node("/top/lnk", 2, 3, 1)),
       Child("/top/odd", Node("/top/odd", 3, 7, 1)),
       Child("/top/zero", Node("/top/zero", 1, 0, 1))});
  NcduExportInfo info;
  info.progver = "1.2.3";
  info.timestamp = 1700000000;
  info.disk_usage = false;
  // Worked own sizes: d is 522, minus f's 10 and the empty e's 0, leaving 512; /top is 4116, minus
  // the 10 d passes up, 3, 7 and 0, leaving 4096. Sizes of 0 (e, zero) write no "asize", and types
  // 2 and 3 come out as "notreg".
  EXPECT_EQ(Export(snapshot, info),
            "[1,2,{\"progname\":\"tarvex\",\"progver\":\"1.2.3\",\"timestamp\":1700000000},\n"
            "[{\"name\":\"/top\",\"asize\":4096},\n"
            "[{\"name\":\"d\",\"asize\":512},\n"
            "{\"name\":\"f\",\"asize\":10},\n"
            "[{\"name\":\"e\"}]],\n"
            "{\"name\":\"lnk\",\"asize\":3,\"notreg\":true},\n"
            "{\"name\":\"odd\",\"asize\":7,\"notreg\":true},\n"
            "{\"name\":\"zero\"}]]\n");
}

TEST(NcduWriterTest, NamesCannotActOnATerminal) {
  struct Case {
    const char* what;
    std::string name;
    bool raw;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"quote and backslash", "q\"b\\", true, R"("q\"b\\")"},
      {"C0 controls and DEL", std::string("a\x01\x1b\x7f", 4), true, R"("a\u0001\u001b\u007f")"},
      {"a C1 control in UTF-8", "csi\xc2\x9b", true, R"("csi\u009b")"},
      {"other characters as they are", "\xc3\xa9 <&>\xe2\x80\xa8", true, "\"\xc3\xa9 <&>\xe2\x80\xa8\""},
      {"bytes that are not UTF-8, byte for byte", "bad\xff\xc3", true, "\"bad\xff\xc3\""},
      {"the same for a terminal", "bad\xff\xc3", false, R"("bad\ufffd\ufffd")"},
  };
  for (const Case& c : cases) {
    Tree tree;
    PathNode top = NewPathNode(tree, "/r");
    tree.SetFigures(top.id(), NodeDir, 0, 2);
    const NodeId f = tree.NewChildren(top.id(), kNoNode, 1, [&](size_t) { return std::string_view(c.name); });
    tree.SetFigures(f, NodeFile, 0, 1);
    NcduExportInfo info;
    info.raw_names = c.raw;
    std::string out;
    ASSERT_TRUE(WriteNcduExport(tree, top.id(), info, [&](std::string_view p) {
                  out.append(p);
                  return Status();
                }).ok());
    // The child's size is 0, so no "asize" follows its name and its object closes right after it.
    EXPECT_NE(out.find("{\"name\":" + c.written + "}"), std::string::npos) << c.what << ": " << out;
  }
}

TEST(NcduWriterTest, LargeTreesGoOutInPiecesAndAFailureStops) {
  std::vector<std::string> children;
  for (int i = 0; i < 40000; ++i) {
    const std::string p = "/r/file-with-a-longer-name-" + std::to_string(i);
    children.push_back(Child(p, Node(p, 1, i, 1)));
  }
  const std::string snapshot = Node("/r", 0, 0, 40001, children);
  size_t pieces = 0;
  const std::string text = Export(snapshot, NcduExportInfo(), &pieces);
  // 40000 entries of about fifty bytes each come to roughly two megabytes, more than the
  // one-megabyte piece, so the sink must be called more than once.
  EXPECT_GT(pieces, 1u);
  // The last entry's object closes, then the top's array, then the outer array.
  EXPECT_EQ(text.substr(text.size() - 4), "}]]\n");

  Tree tree;
  PathNode top = NewPathNode(tree, "");
  ASSERT_TRUE(top.UnmarshalJSON(snapshot).ok());
  int calls = 0;
  // The writer returns the sink's error from its first flush at once, so a second call would mean
  // the failure was ignored.
  Status st = WriteNcduExport(tree, top.id(), NcduExportInfo(), [&](std::string_view) {
    ++calls;
    return Status::Error("disk full");
  });
  EXPECT_EQ(st.Text(), "disk full");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tarvex::node
