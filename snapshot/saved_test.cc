#include <fcntl.h>
#include <libdeflate.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <set>

#include "snapshot/json_reader.h"
#include "snapshot/json_writer.h"
#include "manager/manager.h"
#include "tree/node.h"
#include "testing/test_tree.h"

namespace tarvex::node {
namespace {

// A node of `tree` with the given figures and children, built by hand.
PathNode Node(Tree& tree, const std::string& path, PathNodeType type, int64_t size,
              int64_t count, const std::vector<PathNode>& children = {}) {
  PathNode n = NewPathNode(tree, path);
  tree.SetFigures(n.id(), type, size, count);
  for (PathNode c : children) n.linkChild(c);
  return n;
}

std::string Compact(PathNode n) {
  std::string s;
  EXPECT_TRUE(n.MarshalJSON(&s).ok());
  return s;
}

// Tests that use the working directory run inside a fresh one.
class InWorkDir : public ::testing::Test {
 protected:
  InTempWorkDir work_;
};

// The one-file tree: a directory "data" holding "data/a.txt".
PathNode ExampleTree(Tree& tree) {
  return Node(tree, "data", NodeDir, 5, 2, {Node(tree, "data/a.txt", NodeFile, 5, 1)});
}

constexpr char kExampleCompact[] =
    R"({"path":"data","children":{"data/a.txt":{"path":"data/a.txt","children":{},"count":1,"type":1,"size":5}},"count":2,"type":0,"size":5})";

constexpr char kExampleIndented[] = R"({
  "path": "data",
  "children": {
    "data/a.txt": {
      "path": "data/a.txt",
      "children": {},
      "count": 1,
      "type": 1,
      "size": 5
    }
  },
  "count": 2,
  "type": 0,
  "size": 5
})";

using SavedFileTest = InWorkDir;

TEST_F(SavedFileTest, ExampleTreeInEveryEncoding) {
  Tree store;
  PathNode tree = ExampleTree(store);
  std::string compact = Compact(tree);
  EXPECT_EQ(compact, kExampleCompact);
  EXPECT_EQ(compact.size(), 133u);
  std::string indented;
  ASSERT_TRUE(tree.MarshalJSONIndent(&indented).ok());
  EXPECT_EQ(indented, kExampleIndented);

  ASSERT_TRUE(tree.ToJSON("plain.json", StoreJSON).ok());
  EXPECT_EQ(ReadFile("plain.json"), kExampleCompact);
  ASSERT_TRUE(tree.ToJSON("indented.json", StoreJSONIndent).ok());
  EXPECT_EQ(ReadFile("indented.json"), kExampleIndented);

  ASSERT_TRUE(tree.ToJSON("saved.json.gz", StoreGzip).ok());
  std::string gz = ReadFile("saved.json.gz");
  ASSERT_GT(gz.size(), 18u);
  EXPECT_EQ(gz.substr(0, 10), std::string("\x1F\x8B\x08\0\0\0\0\0\0\xFF", 10));
  // Another gzip reader than ours agrees on the content.
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::string text(compact.size(), '\0');
  size_t got = 0;
  EXPECT_EQ(libdeflate_gzip_decompress(d, gz.data(), gz.size(), text.data(), text.size(), &got),
            LIBDEFLATE_SUCCESS);
  libdeflate_free_decompressor(d);
  EXPECT_EQ(text.substr(0, got), kExampleCompact);

  // Each encoding reads back into the same tree; FromJSON with a plain
  // encoding takes compact and indented text alike.
  for (auto [file, type] : {std::pair<const char*, int64_t>{"saved.json.gz", StoreGzip},
                            {"plain.json", StoreJSON},
                            {"indented.json", StoreJSON},
                            {"indented.json", StoreJSONIndent}}) {
    Tree other;
    PathNode back = NewPathNode(other, "old");
    ASSERT_TRUE(back.FromJSON(file, type).ok()) << file;
    EXPECT_EQ(Describe(back), Describe(tree)) << file;
  }
}

TEST_F(SavedFileTest, UnknownEncodingLeavesAnEmptyFile) {
  WriteFile("out", "previous content");
  Tree store;
  ASSERT_TRUE(ExampleTree(store).ToJSON("out", 9).ok());
  EXPECT_EQ(ReadFile("out"), "");
  ASSERT_TRUE(ExampleTree(store).ToJSON("new", -1).ok());
  EXPECT_EQ(ReadFile("new"), "");
  EXPECT_EQ(Entries("."), (std::set<std::string>{"out", "new"}));
}

TEST(SavedTextTest, ChildrenInByteOrderOfTheirPaths) {
  Tree t;
  PathNode tree = Node(t, "data", NodeDir, 0, 5,
                       {Node(t, "data/b", NodeFile, 0, 1), Node(t, "data/ab", NodeFile, 0, 1),
                        Node(t, "data/B", NodeFile, 0, 1), Node(t, "data/a", NodeFile, 0, 1),
                        Node(t, "data/\xC3\xA9", NodeFile, 0, 1)});
  std::string text = Compact(tree);
  std::vector<size_t> at;
  for (const char* key : {"data/B", "data/a", "data/ab", "data/b", "data/\xC3\xA9"}) {
    at.push_back(text.find("\"" + std::string(key) + "\":{"));
    ASSERT_NE(at.back(), std::string::npos) << key;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << text;
}

TEST(SavedTextTest, FiguresInPlainDecimal) {
  Tree t;
  PathNode tree = Node(t, "r", 7, INT64_MIN, INT64_MAX, {Node(t, "r/x", -1, -42, 0)});
  std::string text = Compact(tree);
  EXPECT_NE(text.find(R"("count":9223372036854775807,"type":7,"size":-9223372036854775808})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("count":0,"type":-1,"size":-42})"), std::string::npos);
  // No tree holds a negative size or count: such a text is refused whole.
  Tree other;
  PathNode back = NewPathNode(other, "");
  EXPECT_EQ(back.UnmarshalJSON(text).Text(), R"(json: member "size" is negative)");
  // Kinds of any value and figures up to the upper limit come back as they
  // were written.
  Tree t2;
  PathNode limits = Node(t2, "r", 7, INT64_MAX, INT64_MAX, {Node(t2, "r/x", -1, 0, 0)});
  PathNode back2 = NewPathNode(other, "");
  ASSERT_TRUE(back2.UnmarshalJSON(Compact(limits)).ok());
  EXPECT_EQ(Describe(back2), Describe(limits));
}

struct EscapeCase {
  std::string raw;
  std::string written;  // between the quotes
};

TEST(SavedTextTest, StringEscapes) {
  const std::vector<EscapeCase> cases = {
      {"plain/path name.txt", "plain/path name.txt"},
      {"a\"b\\c", R"(a\"b\\c)"},
      {"\b\t\n\f\r", R"(\b\t\n\f\r)"},
      {std::string("\0\x01\x1F", 3), R"(\u0000\u0001\u001f)"},
      {"<a&b>", R"(\u003ca\u0026b\u003e)"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"(\u2028\u2029)"},
      {"\x7F'/", "\x7F'/"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD"},
      // Bytes that are not part of valid UTF-8: one replacement each.
      {"\xFF", R"(\ufffd)"},
      {"\x80x", R"(\ufffdx)"},
      {"\xC0\x80", R"(\ufffd\ufffd)"},                       // overlong NUL
      {"\xE0\x80\xAF", R"(\ufffd\ufffd\ufffd)"},             // overlong '/'
      {"\xED\xA0\x80", R"(\ufffd\ufffd\ufffd)"},             // surrogate
      {"\xF4\x90\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},   // above U+10FFFF
      {"\xF5\x80\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},
      {"\xE2\x82x", R"(\ufffd\ufffdx)"},                     // cut short
      {"a\xF0\x9F\x98", R"(a\ufffd\ufffd\ufffd)"},           // cut short at the end
  };
  for (const EscapeCase& c : cases) {
    std::string out = "x";
    AppendJSONString(c.raw, &out);
    EXPECT_EQ(out, "x\"" + c.written + "\"") << c.written;
  }
  // Paths go through the same escapes in the node text.
  Tree t;
  EXPECT_EQ(Compact(Node(t, "a<b>&c\\d", NodeFile, 1, 1)),
            R"({"path":"a\u003cb\u003e\u0026c\\d","children":{},"count":1,"type":1,"size":1})");
}

struct DecodeCase {
  const char* text;
  std::map<std::string, std::string> tree;  // as Describe gives it
};

TEST(SavedTextTest, DecodingRules) {
  const std::vector<DecodeCase> cases = {
      // Absent and null members leave their fields empty: a directory.
      {R"({"path":"p"})", {{"p", "0 0 0"}}},
      {R"({"path":"p","children":null,"count":null,"type":null,"size":null})", {{"p", "0 0 0"}}},
      {"{}", {{"", "0 0 0"}}},
      // Other names, including ones that differ only in case, are skipped.
      {R"({"Path":"q","path":"p","extra":[1,{"path":"z"}],"SIZE":"x","type":1,"size":-0})",
       {{"p", "1 0 0"}}},
      {" \n{\"path\":\"r\",\"children\":{\"r/c\":{\"path\":\"r/c\",\"type\":2,\"size\":3,"
       "\"count\":1}},\"count\":2}\t",
       {{"r", "0 0 2"}, {"r/c", "2 3 1"}}},
      {R"({"path":"\u00e9\ud83d\ude00\n","size":9223372036854775807})",
       {{"\xC3\xA9\xF0\x9F\x98\x80\n", "0 9223372036854775807 0"}}},
  };
  for (const DecodeCase& c : cases) {
    Tree t;
    PathNode n = Node(t, "old", NodeFile, 1, 1);
    ASSERT_TRUE(n.UnmarshalJSON(c.text).ok()) << c.text;
    EXPECT_EQ(Describe(n), c.tree) << c.text;
  }
}

// What the reader makes of `text` when it comes in the pieces that `cuts`
// (ascending offsets) mark: the tree as Describe gives it, or the error.
std::string ReadInPieces(const std::string& text, const std::vector<size_t>& cuts) {
  Tree t;
  SnapshotReader reader(&t);
  size_t from = 0;
  Status st;
  for (size_t i = 0; i <= cuts.size() && st.ok(); ++i) {
    const size_t to = i < cuts.size() ? cuts[i] : text.size();
    st = reader.Feed(std::string_view(text).substr(from, to - from));
    from = to;
  }
  NodeId top = kNoNode;
  if (st.ok()) st = reader.Finish(&top);
  if (!st.ok()) return st.Text();
  std::string out;
  for (const auto& [path, figures] : Describe(PathNode(&t, top))) out += path + "=" + figures + ";";
  return out;
}

// A text read in pieces gives what it gives whole, wherever it is cut: in
// a string, an escape, a number, a literal or white space.
TEST(SavedTextTest, TextInPiecesReadsAsWhole) {
  const std::vector<std::string> texts = {
      kExampleCompact,
      kExampleIndented,
      R"({"path":"\u00e9\ud83d\ude00\n","size":9223372036854775807,"x":[true,false,null,-1.5e3,{}]})",
      R"({"path":"r","children":{"r/c":{"path":"r/c","type":-2,"count":null}},"count":2})",
      "{\"path\":\"caf\xC3\xA9\",\"children\":{\"caf\xC3\xA9/\xF0\x9F\x98\x80\":"
      "{\"path\":\"caf\xC3\xA9/\xF0\x9F\x98\x80\"}}}",
      // Failures: each must be found in whatever pieces the text comes.
      R"({"path":"x",)",
      R"({"size":1.5})",
      R"({"count":18446744073709551616})",
      R"({"path":"\ud800"})",
      "{\"path\":\"\xE2\x82\"}",
      R"({"children":{"a":nul}})",
      R"({} {})",
      "",
  };
  for (const std::string& text : texts) {
    const std::string whole = ReadInPieces(text, {});
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      EXPECT_EQ(ReadInPieces(text, {cut}), whole) << text << " cut at " << cut;
    }
    std::vector<size_t> bytes;  // a byte at a time
    for (size_t i = 1; i < text.size(); ++i) bytes.push_back(i);
    EXPECT_EQ(ReadInPieces(text, bytes), whole) << text;
  }
  EXPECT_EQ(ReadInPieces(kExampleCompact, {}), "data=0 5 2;data/a.txt=1 5 1;");
}

// A JSON chain of `levels` directories below the top node.
std::string Chain(size_t levels) {
  std::string text;
  for (size_t i = 0; i < levels; ++i) text += R"({"children":{"":)";
  text += "{}";
  for (size_t i = 0; i < levels; ++i) text += "}}";
  return text;
}

// The bound only keeps a hand-made text from reserving an unbounded stack:
// a million levels, where a tree the program writes cannot pass 46,341
// within the largest text the reader takes.
TEST(SavedTextTest, NestingBound) {
  EXPECT_EQ(kMaxTreeDepth, 1000000u);
  Tree t;
  PathNode n = NewPathNode(t, "");
  ASSERT_TRUE(n.UnmarshalJSON(Chain(kMaxTreeDepth)).ok());
  size_t depth = 0;
  for (PathNode p = n; p.ChildCount() == 1; p = p.FirstChild()) ++depth;
  EXPECT_EQ(depth, kMaxTreeDepth);
  Status err = n.UnmarshalJSON(Chain(kMaxTreeDepth + 1));
  EXPECT_NE(err.Text().find("nested more than 2000001 levels deep"), std::string::npos) << err.Text();
}

// Every tree that 'S' writes, 'L' loads: a chain of directories deeper than
// any JSON nesting bound used to allow, scanned, saved and loaded back.
TEST_F(SavedFileTest, DeepChainScannedSavesAndLoads) {
  constexpr int kLevels = 12000;
  TmpfsDir fast;  // where one can be mounted: removing the chain is quick there
  TempDir& chain = fast.dir();
  chain.Chain(kLevels, "bottom", 7);
  auto scanned = NewNodeManager();
  ASSERT_TRUE(scanned->SetRootPath(chain.path()));
  ASSERT_TRUE(scanned->Scan().ok());
  ASSERT_TRUE(scanned->SaveToFile().ok());
  auto loaded = NewNodeManager();
  ASSERT_TRUE(loaded->LoadFromFile().ok());
  PathNode a = scanned->Root(), b = loaded->Root();
  EXPECT_EQ(b.GetPath(), chain.path());
  int levels = 0;
  for (; a && b; a = a.FirstChild(), b = b.FirstChild(), ++levels) {
    ASSERT_EQ(b.GetName(), a.GetName()) << levels;
    ASSERT_EQ(b.GetType(), a.GetType()) << levels;
    ASSERT_EQ(b.GetSize(), a.GetSize()) << levels;
    ASSERT_EQ(b.GetCount(), a.GetCount()) << levels;
    ASSERT_EQ(b.ChildCount(), a.ChildCount()) << levels;
    if (levels > 0) {
      ASSERT_EQ(b.GetParent().FirstChild(), b) << levels;
    }
  }
  EXPECT_EQ(levels, kLevels + 2);  // the top, the chain and the file
  EXPECT_FALSE(a);
  EXPECT_FALSE(b);
}

// A chain of `levels` nodes below the top.
PathNode ChainTree(Tree& tree, int levels) {
  PathNode top = NewPathNode(tree, "0");
  PathNode last = top;
  for (int i = 1; i <= levels; ++i) {
    PathNode n = NewPathNode(tree, std::to_string(i));
    tree.SetFigures(n.id(), i % 2 ? NodeDir : NodeFile, i, levels + 1 - i);
    last.linkChild(n);
    last = n;
  }
  return top;
}

TEST_F(SavedFileTest, DeepTreeRoundTrip) {
  // The indented text grows with the square of the depth: a shallower chain.
  for (auto [type, levels] : {std::pair<int64_t, int>{StoreGzip, 5000}, {StoreJSON, 5000},
                              {StoreJSONIndent, 300}}) {
    Tree t, other;
    PathNode tree = ChainTree(t, levels);
    ASSERT_TRUE(tree.ToJSON("deep", type).ok());
    PathNode back = NewPathNode(other, "");
    ASSERT_TRUE(back.FromJSON("deep", type).ok());
    EXPECT_EQ(Describe(back), Describe(tree)) << type;
  }
}

TEST(SavedTextTest, LargeTreesReadTheSame) {
  // Directories holding a file each, with the figures written out by hand.
  const std::string pad(100, 'p');
  std::string text = R"({"path":"top","children":{)";
  std::map<std::string, std::string> want = {{"top", "0 7 8001"}};
  for (int i = 0; i < 4000; ++i) {
    std::string dir = "top/" + std::to_string(i) + pad;
    text += (i ? ",\"" : "\"") + dir + R"(":{"path":")" + dir + R"(","children":{")" + dir +
            R"(/a":{"path":")" + dir + R"(/a","children":{},"count":1,"type":1,"size":1}},)" +
            R"("count":2,"type":0,"size":)" + std::to_string(i) + "}";
    want[dir] = "0 " + std::to_string(i) + " 2";
    want[dir + "/a"] = "1 1 1";
  }
  text += R"(},"count":8001,"type":0,"size":7})";
  ASSERT_GT(text.size(), 1u << 20);
  Tree tree;
  PathNode back = NewPathNode(tree, "");
  ASSERT_TRUE(back.UnmarshalJSON(text).ok());
  EXPECT_EQ(Describe(back), want);  // parent links included

  // With several bad subtrees the first in the text is reported, and the
  // tree read before stays.
  auto spoil = [&](std::string t, int child, const std::string& from, const std::string& to) {
    size_t at = t.find(from, t.find("\"top/" + std::to_string(child) + pad + "/a\":"));
    return t.replace(at, from.size(), to);
  };
  std::string bad = spoil(spoil(text, 3900, "\"size\":1", "\"size\":1.5"), 2500,
                          "\"count\":1", "\"count\":\"1\"");
  EXPECT_EQ(back.UnmarshalJSON(bad).Text(), R"(json: member "count" must be an integer, not a string)");
  EXPECT_EQ(Describe(back), want);
}

// The writer hands its text on in pieces of about a megabyte, which make
// the whole text; after a failure of the receiver nothing more goes to it.
TEST(SavedTextTest, TextWrittenInPieces) {
  Tree t;
  const std::string pad(200, 'n');
  std::vector<PathNode> dirs;
  for (int i = 0; i < 3000; ++i) {
    const std::string dir = "top/" + std::to_string(i) + pad;
    dirs.push_back(Node(t, dir, NodeDir, i, 2, {Node(t, dir + "/a<b>", NodeFile, i, 1)}));
  }
  PathNode top = Node(t, "top", NodeDir, 7, 6001, dirs);
  const std::string whole = Compact(top);
  ASSERT_GT(whole.size(), 2u << 20);
  for (bool indent : {false, true}) {
    std::string want;
    ASSERT_TRUE(indent ? top.MarshalJSONIndent(&want).ok() : top.MarshalJSON(&want).ok());
    std::string got;
    size_t largest = 0;
    ASSERT_TRUE(WriteNodeJSON(t, top.id(), indent, [&](std::string_view piece) {
                  largest = std::max(largest, piece.size());
                  got.append(piece);
                  return Status();
                }).ok());
    EXPECT_TRUE(got == want) << indent;
    EXPECT_LE(largest, size_t{1} << 20) << indent;
  }
  std::string got;
  Status st = WriteNodeJSON(t, top.id(), false, [&](std::string_view piece) {
    got.append(piece);
    return got.size() > (1u << 20) ? Status::Error("pipe closed") : Status();
  });
  EXPECT_EQ(st.Text(), "pipe closed");
  EXPECT_LT(got.size(), size_t{2} << 20);
  EXPECT_TRUE(whole.compare(0, got.size(), got) == 0);
}

TEST_F(SavedFileTest, FromJSONNeedsATopNode) {
  Tree t;
  PathNode tree = ExampleTree(t);
  PathNode child = tree.GetChild("data/a.txt");
  const auto before = Describe(tree);
  // The file does not exist: the parent test comes before any opening.
  EXPECT_EQ(child.FromJSON("missing.json", StoreJSON).Text(), "PathNode.Parent should be nil");
  EXPECT_EQ(Describe(tree), before);
}

class SavedManagerTest : public InWorkDir {
 protected:
  void SetUp() override {
    tree_.File("a/b/c.txt", 10);
    tree_.File("a/d", 3);
    tree_.Dir("e");
    tree_.File("odd <&> \\ name", 1);
    tree_.Symlink("a", "link");
    other_.File("x", 7);
  }
  TempDir tree_;
  TempDir other_;
  std::unique_ptr<NodeManager> m_ = NewNodeManager();
};

TEST_F(SavedManagerTest, SaveAndLoadRestoreTheWholeTree) {
  ASSERT_TRUE(m_->SetRootPath(tree_.path()));
  ASSERT_TRUE(m_->Scan().ok());
  ASSERT_TRUE(m_->GoIn(tree_.path() + "/a").ok());  // saving takes the whole tree anyway
  const auto saved = Describe(m_->Root());
  ASSERT_TRUE(m_->SaveToFile().ok());

  ASSERT_TRUE(m_->SetRootPath(other_.path()));
  ASSERT_TRUE(m_->Scan().ok());
  const PathNode root = m_->Root();
  const int64_t scan_time = m_->GetScanTime();

  ASSERT_TRUE(m_->LoadFromFile().ok());
  EXPECT_EQ(Describe(m_->Root()), saved);  // paths, figures, kinds and parent links
  EXPECT_EQ(m_->Root(), root);
  EXPECT_EQ(m_->GetCurrentNode(), m_->Root());
  EXPECT_EQ(m_->GetScanTime(), scan_time);
  // The loaded tree can be walked as a scanned one.
  ASSERT_TRUE(m_->GoIn(tree_.path() + "/a").ok());
  ASSERT_TRUE(m_->GoOut().ok());
  EXPECT_EQ(m_->GetCurrentNode(), m_->Root());
}

// One gzip member around `deflate` with the given trailer.
std::string Member(const std::string& deflate, uint32_t crc, uint32_t length) {
  std::string out("\x1F\x8B\x08\0\0\0\0\0\0\xFF", 10);
  out += deflate;
  for (uint32_t v : {crc, length}) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  return out;
}

struct LoadFailure {
  const char* name;
  std::string file;  // empty: no file at all
  const char* error;  // a part of the error text
};

TEST_F(SavedManagerTest, FailedLoadsLeaveEverythingAsItWas) {
  const std::string good = Gzip(kExampleCompact);
  std::string bad_crc = good;
  bad_crc[bad_crc.size() - 8] ^= 1;
  std::string long_length = good;
  long_length[long_length.size() - 4] += 1;
  std::string wrong_data = good;
  wrong_data[12] ^= 0x55;
  const std::string empty_deflate("\x03\x00", 2);
  const std::vector<LoadFailure> cases = {
      {"no file", "", "open saved.json.gz: No such file or directory"},
      {"plain JSON", kExampleCompact, "gzip: invalid header"},
      {"bad CRC", bad_crc, "gzip: invalid checksum"},
      {"wrong length", long_length, "gzip: data shorter than its declared length"},
      {"corrupt data", wrong_data, "gzip: "},
      {"cut short", good.substr(0, good.size() - 3), "gzip: "},
      {"two members", good + good, "gzip: unexpected data after the compressed stream"},
      {"absurd length", Member(empty_deflate, 0, 0xFFFFFFF0u), "more than the compressed data can hold"},
      {"empty text", Gzip(""), "json: "},
      {"broken JSON", Gzip(R"({"path":"x",)"), "json: "},
      {"text after the value", Gzip("{} {}"), "json: "},
      {"invalid UTF-8", Gzip("{\"path\":\"\xFF\"}"), "json: "},
      {"size as string", Gzip(R"({"size":"5"})"), R"(member "size" must be an integer, not a string)"},
      {"size with fraction", Gzip(R"({"size":1.5})"), "not a number with a fraction or an exponent"},
      {"size with exponent", Gzip(R"({"size":1e3})"), "not a number with a fraction or an exponent"},
      {"count above int64", Gzip(R"({"count":9223372036854775808})"), "outside the signed 64-bit range"},
      {"count above uint64", Gzip(R"({"count":18446744073709551616})"), "json: "},
      {"children as number", Gzip(R"({"children":3})"), R"(member "children" must be an object, not an integer)"},
      {"path as number", Gzip(R"({"path":1})"), R"(member "path" must be a string)"},
      {"type as boolean", Gzip(R"({"type":true})"), R"(member "type" must be an integer, not a boolean)"},
      {"null child", Gzip(R"({"children":{"a":{},"b":null}})"), "a node must be an object, not null"},
      {"array at the top", Gzip("[]"), "a node must be an object, not an array"},
      {"repeated member", Gzip(R"({"size":1,"size":2})"), R"(member "size" appears twice)"},
      // System calls would end such a path at the NUL, and act on another
      // file than the one shown.
      {"NUL in a path", Gzip(R"({"path":"/x","children":{"/x/tree\u0000junk":{"path":"/x/tree\u0000junk"}}})"),
       R"(member "path" holds a NUL character)"},
      {"negative size", Gzip(R"({"size":-1})"), R"(member "size" is negative)"},
      {"negative count", Gzip(R"({"children":{"a":{"count":-4}}})"), R"(member "count" is negative)"},
      {"too deep", Gzip(Chain(kMaxTreeDepth + 1)), "nested more than"},
  };
  ASSERT_TRUE(m_->SetRootPath(tree_.path()));
  ASSERT_TRUE(m_->Scan().ok());
  ASSERT_TRUE(m_->GoIn(tree_.path() + "/a").ok());
  const auto tree = Describe(m_->Root());
  const PathNode current = m_->GetCurrentNode();
  const int64_t scan_time = m_->GetScanTime();
  for (const LoadFailure& c : cases) {
    unlink(kSnapshotFile);
    if (!c.file.empty()) WriteFile(kSnapshotFile, c.file);
    Status err = m_->LoadFromFile();
    EXPECT_NE(err.Text().find(c.error), std::string::npos) << c.name << ": " << err.Text();
    EXPECT_EQ(Describe(m_->Root()), tree) << c.name;
    EXPECT_EQ(m_->GetCurrentNode(), current) << c.name;
    EXPECT_EQ(m_->GetScanTime(), scan_time) << c.name;
  }
  // The same manager still loads a good file.
  WriteFile(kSnapshotFile, good);
  ASSERT_TRUE(m_->LoadFromFile().ok());
  Tree t;
  EXPECT_EQ(Describe(m_->Root()), Describe(ExampleTree(t)));
}

// Makes a directory refuse new entries for as long as it lives: by its mode
// for an ordinary user, by the immutable attribute for root (who ignores
// modes). `ok` is false where neither is possible.
class ReadOnlyDir {
 public:
  explicit ReadOnlyDir(const std::string& dir) : dir_(dir) {
    if (geteuid() != 0) {
      ok = chmod(dir.c_str(), 0555) == 0;
      return;
    }
    fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    ok = fd_ >= 0 && ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0;
    flags |= FS_IMMUTABLE_FL;
    ok = ok && ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ~ReadOnlyDir() {
    if (fd_ < 0) {
      chmod(dir_.c_str(), 0755);
      return;
    }
    int flags = 0;
    if (ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ioctl(fd_, FS_IOC_SETFLAGS, &flags);
    }
    close(fd_);
  }
  bool ok = false;

 private:
  std::string dir_;
  int fd_ = -1;
};

// Lets writes beyond `bytes` fail (EFBIG) for as long as it lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lim = old_;
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_;
  sighandler_t old_handler_;
};

TEST_F(SavedFileTest, FailedSavesKeepTheOldFile) {
  // Enough text that a small file size limit cuts it.
  Tree t;
  std::vector<PathNode> kids;
  for (int i = 0; i < 200; ++i) kids.push_back(Node(t, "r/" + std::to_string(i), NodeFile, i, 1));
  PathNode tree = Node(t, "r", NodeDir, 0, 201, kids);
  const std::string old = "the previous snapshot";
  enum How { kReadOnlyDir, kWriteFails, kTargetIsDir };
  for (How how : {kReadOnlyDir, kWriteFails, kTargetIsDir}) {
    TempDir dir;
    const std::string target = dir.path() + "/saved";
    if (how == kTargetIsDir) {
      ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    } else {
      WriteFile(target, old);
    }
    const auto entries = Entries(dir.path());
    Status err;
    if (how == kReadOnlyDir) {
      ReadOnlyDir guard(dir.path());
      if (!guard.ok) {
        ADD_FAILURE() << "cannot make a directory read-only here";
        continue;
      }
      err = tree.ToJSON(target, StoreGzip);
    } else if (how == kWriteFails) {
      FileSizeLimit limit(100);
      err = tree.ToJSON(target, StoreJSON);
    } else {
      err = tree.ToJSON(target, StoreJSON);
    }
    EXPECT_FALSE(err.ok()) << how;
    EXPECT_NE(err.Text().find(target + ": "), std::string::npos) << err.Text();
    EXPECT_EQ(Entries(dir.path()), entries) << how;  // no temporary file left
    if (how != kTargetIsDir) {
      EXPECT_EQ(ReadFile(target), old) << how;
    }
  }
}

TEST_F(SavedFileTest, SavedFileHasTheModeOfANewFile) {
  WriteFile("saved.json.gz", "old");
  ASSERT_EQ(chmod("saved.json.gz", 0600), 0);
  mode_t old_mask = umask(027);
  Tree t;
  Status err = ExampleTree(t).ToJSON("saved.json.gz", StoreGzip);
  umask(old_mask);
  ASSERT_TRUE(err.ok()) << err.Text();
  struct stat st;
  ASSERT_EQ(stat("saved.json.gz", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Entries("."), std::set<std::string>{"saved.json.gz"});
}

}  // namespace
}  // namespace tarvex::node
