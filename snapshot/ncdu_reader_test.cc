/*
 * Tests the ncdu export reader from four sides: texts read whole and cut into small pieces must
 * give the same nodes by path; modification times must survive being read, written back with
 * WriteNcduExport and read again; damaged texts must fail with a reason that starts with "ncdu
 * export: "; and LoadSnapshot must pick the format from the first character other than white
 * space, leaving the tree as it was when the load fails. Read reports any failure as text, while
 * ReadInto expects success and returns the top node.
 */
#include "snapshot/ncdu_reader.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "snapshot/ncdu_writer.h"
#include "snapshot/saved.h"
#include "testing/test_tree.h"
#include "tree/node.h"

namespace tarvex::node {
namespace {

// What a text gave: every node as "kind size count" with its disk usage,
// by path, or the failure's text.
struct Loaded {
  std::map<std::string, std::string> nodes;
  std::string error;
};

// Reads `text` handed over in pieces of `piece` bytes (all at once for 0).
Loaded Read(const std::string& text, size_t piece = 0) {
  Tree tree;
  NcduReader reader(&tree);
  Loaded out;
  // With `piece` 0 the step is one byte more than the whole text, so the loop runs once and substr
  // clamps to the end. A 10-byte text with `piece` 3 is fed as 3, 3, 3 and 1 bytes. An empty text
  // is never fed, so only Finish can report it.
  const size_t step = piece == 0 ? text.size() + 1 : piece;
  for (size_t at = 0; at < text.size(); at += step) {
    // The first failing Feed ends the read. Depending on where the text is cut, the same fault may
    // be reported by a Feed or by Finish, and the tests compare only the error's text.
    if (Status st = reader.Feed(std::string_view(text).substr(at, step)); !st.ok()) {
      out.error = st.Text();
      return out;
    }
  }
  NodeId top = kNoNode;
  // Finish is where a text that stops before its document is closed fails, for example one cut
  // short before its final ']'.
  if (Status st = reader.Finish(&top); !st.ok()) {
    out.error = st.Text();
    return out;
  }
  PathNode root(&tree, top);
  // at() rather than [] means a path that Describe gives but the disk usages lack throws
  // std::out_of_range instead of quietly showing 0.
  const std::map<std::string, int64_t> disk = DiskUsages(root);
  for (const auto& [path, line] : Describe(root)) {
    out.nodes[path] = line + " " + std::to_string(disk.at(path));
  }
  return out;
}

// Each head opens the document array with version 1, a minor version and a metadata object, and
// stops after the comma, so a case appends its top and one more ']' to close the document.
constexpr char kHead0[] = R"([1,0,{"progname":"ncdu","progver":"1.9","timestamp":1},)";
constexpr char kHead1[] = R"([1,1,{"progname":"ncdu","progver":"1.13","timestamp":1},)";
constexpr char kHead2[] = R"([1,2,{"progname":"ncdu","progver":"1.18","timestamp":1},)";

struct Case {
  const char* what;
  std::string text;
  std::map<std::string, std::string> want;  // path -> "kind size count disk"
};

// Each case's want spells out the sums the reader must build; the worked numbers below are traced
// from the expected values.
TEST(NcduReaderTest, WellFormedExports) {
  // Sizes: "minor version 0" gives /r 10 + 100 = 110 and disk 4096 + 8192 = 12288. In "own
  // length", /r's size is 4096 + 5 = 4101, since d's own 4096 stays in d's size only, while the
  // disk usage adds all four 4096 blocks to 16384. In the nlink case, inode 42 on device 5 is
  // counted once under /r: 100 + 10 + 10 + 1000 + 1000 = 2120. In the two-devices case, (2,42) and
  // (1,42) are different files, so /r has 2000.
  const std::vector<Case> cases = {
      {"minor version 0",
       std::string(kHead0) + R"([{"name":"/r","asize":10,"dsize":4096},{"name":"f","asize":100,"dsize":8192}]])",
       {{"/r", "0 110 2 12288"}, {"/r/f", "1 100 1 8192"}}},
      {"minor version 1, extended members",
       std::string(kHead1) +
           R"([{"name":"/r","asize":10,"dsize":4096,"dev":7,"uid":0,"gid":0,"mode":16877,"mtime":1700000000},)"
           R"({"name":"f","asize":100,"dsize":8192,"uid":1000,"gid":1000,"mode":33188,"mtime":1}]])",
       {{"/r", "0 110 2 12288"}, {"/r/f", "1 100 1 8192"}}},
      {"a later minor version, members of its own",
       R"([1,9,{"progname":"next","colour":[1,{"a":"]"}]},[{"name":"/r","asize":10,"new":{"x":[[]]}},)"
       R"({"name":"f","asize":1,"dsize":512,"future":null,"list":["}",-1.5e3,true]}],"more",{"k":[]}])",
       {{"/r", "0 11 2 512"}, {"/r/f", "1 1 1 512"}}},
      {"a directory's own length stays in its own size",
       std::string(kHead2) +
           R"([{"name":"/r","asize":4096,"dsize":4096},[{"name":"d","asize":4096,"dsize":4096},)"
           R"({"name":"f","asize":5,"dsize":4096}],[{"name":"empty","asize":4096,"dsize":4096}]]])",
       {{"/r", "0 4101 4 16384"},
        {"/r/d", "0 4101 2 8192"},
        {"/r/d/f", "1 5 1 4096"},
        {"/r/empty", "0 4096 1 4096"}}},
      {"hard links (nlink): each directory counts the file once",
       std::string(kHead2) +
           R"([{"name":"/r","dsize":100,"dev":5},)"
           R"([{"name":"a","dsize":10},{"name":"x","asize":7,"dsize":1000,"ino":42,"hlnkc":true,"nlink":3},)"
           R"({"name":"y","asize":7,"dsize":1000,"ino":42,"hlnkc":true,"nlink":3}],)"
           R"([{"name":"b","dsize":10},{"name":"z","asize":7,"dsize":1000,"ino":42,"nlink":3}],)"
           R"({"name":"other","asize":7,"dsize":1000,"ino":43,"nlink":1}]])",
       {{"/r", "0 28 7 2120"},
        {"/r/a", "0 14 3 1010"},
        {"/r/a/x", "1 7 1 1000"},
        {"/r/a/y", "1 7 1 1000"},
        {"/r/b", "0 7 2 1010"},
        {"/r/b/z", "1 7 1 1000"},
        {"/r/other", "1 7 1 1000"}}},
      {"hard links (hlnkc alone, before nlink existed)",
       std::string(kHead1) +
           R"([{"name":"/r"},{"name":"x","dsize":1000,"ino":42,"hlnkc":true},)"
           R"({"name":"y","dsize":1000,"ino":42,"hlnkc":true}]])",
       {{"/r", "0 0 3 1000"}, {"/r/x", "1 0 1 1000"}, {"/r/y", "1 0 1 1000"}}},
      {"the same inode on two devices is two files",
       std::string(kHead2) +
           R"([{"name":"/r","dev":1},[{"name":"m","dev":2},{"name":"x","dsize":1000,"ino":42,"nlink":2}],)"
           R"({"name":"y","dsize":1000,"ino":42,"nlink":2},{"name":"z","dsize":1000,"ino":42,"nlink":2}]])",
       {{"/r", "0 0 5 2000"}, {"/r/m", "0 0 2 1000"}, {"/r/m/x", "1 0 1 1000"},
        {"/r/y", "1 0 1 1000"}, {"/r/z", "1 0 1 1000"}}},
      {"excluded, unreadable and irregular entries take the nearest kind",
       std::string(kHead2) +
           R"([{"name":"/r"},[{"name":"proc","dev":21,"excluded":"kernfs"}],)"
           R"([{"name":"mnt","asize":4096,"excluded":"othfs"}],)"
           R"([{"name":"cache","excluded":"pattern"}],{"name":"skip.o","excluded":"pattern"},)"
           R"([{"name":"locked","asize":4096,"dsize":4096,"read_error":true}],)"
           R"([{"name":"half","asize":4096,"read_error":true},{"name":"seen","asize":3}],)"
           R"({"name":"gone","read_error":true},{"name":"lnk","asize":9,"notreg":true},)"
           R"({"name":"fifo","notreg":true}]])",
       {{"/r", "0 8204 11 4096"},
        {"/r/proc", "2 0 1 0"},
        {"/r/mnt", "2 4096 1 0"},
        {"/r/cache", "2 0 1 0"},
        {"/r/skip.o", "2 0 1 0"},
        {"/r/locked", "2 4096 1 4096"},
        {"/r/half", "0 4099 2 0"},
        {"/r/half/seen", "1 3 1 0"},
        {"/r/gone", "2 0 1 0"},
        {"/r/lnk", "2 9 1 0"},
        {"/r/fifo", "2 0 1 0"}}},
      {"names: escapes, raw bytes that are not UTF-8, blanks around tokens",
       std::string(kHead2) + " \n[ {\"name\" : \"\\/r\"} ,\r\n\t{\"name\":\"q\\\"b\\\\s\"},"
           R"({"name":"\u00e9\ud83d\ude00\u0001"},{"name":"bad)" "\xff" R"(name"}, {"name":"lone\udc00"} ] ] )",
       {{"/r", "0 0 5 0"},
        {"/r/q\"b\\s", "1 0 1 0"},
        {"/r/\u00e9\U0001F600\x01", "1 0 1 0"},
        {"/r/bad\xffname", "1 0 1 0"},
        {"/r/lone\uFFFD", "1 0 1 0"}}},
      {"figures past the signed 64-bit range are held at its limit",
       std::string(kHead2) +
           R"([{"name":"/r"},{"name":"a","asize":18446744073709551615},{"name":"b","asize":9223372036854775807}]])",
       {{"/r", "0 9223372036854775807 3 0"},
        {"/r/a", "1 9223372036854775807 1 0"},
        {"/r/b", "1 9223372036854775807 1 0"}}},
      {"the top may be a single file",
       std::string(kHead2) + R"({"name":"/some/file","asize":12,"dsize":4096}])",
       {{"/some/file", "1 12 1 4096"}}},
      {"null members count as absent",
       std::string(kHead2) + R"([{"name":"/r","asize":null,"read_error":null},{"name":"f","dsize":null,"notreg":null}]])",
       {{"/r", "0 0 2 0"}, {"/r/f", "1 0 1 0"}}},
  };
  // Each case is read whole first, then again in pieces of several sizes.
  for (const Case& c : cases) {
    const Loaded whole = Read(c.text);
    EXPECT_EQ(whole.error, "") << c.what;
    EXPECT_EQ(whole.nodes, c.want) << c.what;
    // Every token may be cut between two pieces of the text.
    for (size_t piece : {1, 2, 3, 7}) {
      const Loaded cut = Read(c.text, piece);
      EXPECT_EQ(cut.error, "") << c.what << ", pieces of " << piece;
      EXPECT_EQ(cut.nodes, c.want) << c.what << ", pieces of " << piece;
    }
  }
}

// Every node's own modification time and the newest of it and everything
// below, as "own newest" ("-" where there is none).
std::map<std::string, std::string> Times(const Tree& tree, NodeId top) {
  // kNoMtime becomes "-", so a node without a time can still be compared as a string.
  auto text = [](int64_t t) { return t == kNoMtime ? std::string("-") : std::to_string(t); };
  std::map<std::string, std::string> out;
  // The walk uses an explicit stack. The order in which nodes are visited does not matter, because
  // every result goes into a map keyed by path.
  std::vector<NodeId> todo = {top};
  while (!todo.empty()) {
    const NodeId n = todo.back();
    todo.pop_back();
    // OwnMtime is the entry's own "mtime", while Mtime is the newest of it and everything below
    // it.
    out[tree.Path(n)] = text(tree.OwnMtime(n)) + " " + text(tree.Mtime(n));
    for (NodeId c = tree.FirstChild(n); c != kNoNode; c = tree.NextSibling(c)) todo.push_back(c);
  }
  return out;
}

// Reads `text` whole into `tree`; its top.
NodeId ReadInto(Tree* tree, std::string_view text) {
  NcduReader reader(tree);
  NodeId top = kNoNode;
  Status st = reader.Feed(text);
  if (st.ok()) st = reader.Finish(&top);
  // A failure is reported here but the function still returns, leaving top as kNoNode; that is why
  // callers ASSERT_NE on the result.
  EXPECT_TRUE(st.ok()) << st.Text();
  return top;
}

// "mtime" is the entry's own; a directory shows the newest below it. The
// export written from what was read carries the same own times.
TEST(NcduReaderTest, ModificationTimesAreEachEntrysOwn) {
  // Traced from the second case: /r has its own time 100, but its newest is 300, from /r/d/f, even
  // though /r/d itself is only 50.
  const std::vector<Case> cases = {
      {"no times", std::string(kHead2) + R"([{"name":"/r"},{"name":"f"}]])", {{"/r", "- -"}, {"/r/f", "- -"}}},
      {"a directory older than what it holds",
       std::string(kHead2) + R"([{"name":"/r","mtime":100},[{"name":"d","mtime":50},{"name":"f","mtime":300}],)"
                             R"({"name":"g","mtime":200}]])",
       {{"/r", "100 300"}, {"/r/d", "50 300"}, {"/r/d/f", "300 300"}, {"/r/g", "200 200"}}},
      {"times on some entries only",
       std::string(kHead1) + R"([{"name":"/r"},{"name":"f","mtime":5},[{"name":"d"},{"name":"g"}]]])",
       {{"/r", "- 5"}, {"/r/f", "5 5"}, {"/r/d", "- -"}, {"/r/d/g", "- -"}}},
      {"before the epoch", std::string(kHead2) + R"([{"name":"/r","mtime":-86400},{"name":"f","mtime":0}]])",
       {{"/r", "-86400 0"}, {"/r/f", "0 0"}}},
  };
  for (const Case& c : cases) {
    Tree tree;
    const NodeId top = ReadInto(&tree, c.text);
    ASSERT_NE(top, kNoNode) << c.what;
    EXPECT_EQ(Times(tree, top), c.want) << c.what;
    // HasMtimes must be true exactly when some entry carried an "mtime"; only the case named "no
    // times" has none, and the check depends on that name.
    EXPECT_EQ(tree.HasMtimes(), c.what != std::string("no times")) << c.what;
    std::string exported;
    // The writer hands its text over in pieces through the callback, which appends each one and
    // returns an ok Status so that writing continues.
    ASSERT_TRUE(WriteNcduExport(tree, top, NcduExportInfo(), [&](std::string_view piece) {
                  exported.append(piece);
                  return Status();
                }).ok());
    Tree again;
    const NodeId top_again = ReadInto(&again, exported);
    ASSERT_NE(top_again, kNoNode) << c.what;
    // Comparing against the same want for the re-read tree checks both the own times and the
    // newest times after they have gone through the writer and the reader.
    EXPECT_EQ(Times(again, top_again), c.want) << c.what << ", written back as " << exported;
  }
}

TEST(NcduReaderTest, DamagedExportsAreRefusedWithTheirReason) {
  const std::string h = kHead2;
  // Each pair holds a text and a piece of the reason; the reason only needs to appear somewhere in
  // the error.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[2,0,{},[{\"name\":\"/r\"}]]", "format version 2 is not known (1 is)"},
      {"[\"1\",0,{},[{\"name\":\"/r\"}]]", "format version \"1\" is not known"},
      {"[1,-1,{},[{\"name\":\"/r\"}]]", "the minor version must be an integer"},
      {"[1,2,{}]", "the document ends before its top directory"},
      {"[1,2,{},[]]", "a directory must begin with its own entry"},
      {"[1,2,{},[[{\"name\":\"x\"}]]]", "a directory must begin with its own entry"},
      {"[1,2,{},7]", "the top must be a directory or an entry"},
      {h + "[{\"name\":\"/r\"},3]]", "a directory holds its entry and its entries"},
      {h + "[{\"name\":\"/r\"},{\"asize\":1}]]", "an entry without a name"},
      {h + "[{\"name\":\"/r\"},{\"name\":\"a/b\"}]]", "an entry's name must be one part of a path, not 'a/b'"},
      {h + "[{\"name\":\"/r\"},{\"name\":\"\"}]]", "an entry's name must be one part of a path"},
      {h + "[{\"name\":\"\"}]]", "the top has no name"},
      {h + "[{\"name\":\"/r\"},{\"name\":\"a\\u0000b\"}]]", "a name holds a NUL byte"},
      {h + "[{\"name\":\"/r\"},{\"name\":\"f\",\"asize\":-5}]]", "negative figure"},
      {h + "[{\"name\":\"/r\"},{\"name\":\"f\",\"dsize\":\"5\"}]]", "a figure must be an integer"},
      {h + "[{\"name\":\"/r\"},{\"name\":\"f\",\"asize\":1.5}]]", "a figure must be an integer"},
      {h + "[{\"name\":\"/r\"},{\"name\":\"f\",\"asize\":1e3}]]", "a figure must be an integer"},
      {h + "[{\"name\":\"/r\"},{\"name\":\"f\",\"asize\":[1]}]]", "holds a wrong kind of value"},
      {h + "[{\"name\":\"/r\"},{\"name\":7}]]", "a name must be a string"},
      {h + "[{\"name\":\"/r\"},{\"name\":\"f\",\"notreg\":1}]]", "a flag must be true or false"},
      {h + "[{\"name\":\"/r\"},{\"name\":\"f\",\"mtime\":1.5}]]", "a time must be an integer"},
      {h + "[{\"name\":\"/r\"},{\"name\":\"f\",\"mtime\":\"5\"}]]", "a time must be an integer"},
      {h + "[{\"name\":\"/r\"},{\"name\":\"f\",\"mtime\":-1.5}]]", "a time must be an integer"},
      {h + "[{\"name\":\"/r\"},{\"name\":\"f\"}]] x", "data after the end of the document"},
      {h + "[{\"name\":\"/r\"},{\"name\":\"f\"}]][]", "data after the end of the document"},
      {h + "[{\"name\":\"/r\"},]]", "unexpected ']'"},
      {h + "[{\"name\":\"/r\",}]]", "unexpected '}'"},
      {h + "[{\"name\":\"/r\"}}]", "unexpected '}'"},
      {h + "[{\"name\" \"/r\"}]]", "unexpected value"},
      {h + "[{\"name\":\"/r\"},{\"name\":\"f\"}", "unexpected end of the text"},
      {h + "[{\"name\":\"/r\"},{\"name\":\"f", "unexpected end of the text inside a string"},
      {h + "[{\"name\":\"/r\"},{\"name\":\"a\nb\"}]]", "malformed string"},
      {h + "[{\"name\":\"/r\"},{\"name\":\"a\\qb\"}]]", "malformed string"},
      {h + "[{\"name\":\"/r\"},{\"name\":\"f\",\"x\":tru}]]", "malformed value 'tru'"},
      {h + "[{\"name\":\"/r\"},{\"name\":\"f\",\"x\":01}]]", "malformed value '01'"},
      {h + "[{\"name\":\"/r\"},{\"name\":\"f\",\"x\":#}]]", "unexpected character"},
      {"{\"path\":\"/r\"}", "not an ncdu export: the text is no array"},
      {"", "unexpected end of the text"},
  };
  for (const auto& [text, reason] : cases) {
    // Pieces of 0 (all at once), 1 and 5 bytes: the reason must be the same wherever the text is
    // cut, whether the failure comes from Feed or from Finish.
    for (size_t piece : {0, 1, 5}) {
      const Loaded got = Read(text, piece);
      EXPECT_NE(got.error.find(reason), std::string::npos)
          << text << " (pieces of " << piece << ") gave: " << got.error;
      // rfind with start 0 acts as a starts-with test, so every failure must carry the "ncdu
      // export: " prefix.
      EXPECT_EQ(got.error.rfind("ncdu export: ", 0), 0u) << got.error;
    }
  }
}

// LoadSnapshot, the one way in for -f and --compare, tells the formats
// apart by the first character other than white space, gzip or not, and
// loads all or nothing.
TEST(NcduReaderTest, LoadSnapshotTellsTheFormatByItsFirstCharacter) {
  TempDir dir;
  // The expected figures "0 6 2" for /r come from its own asize 1 plus f's 5.
  const std::string ncdu = std::string(kHead2) + R"([{"name":"/r","asize":1},{"name":"f","asize":5}]])";
  // Text in the program's own format, which begins with '{' where an ncdu export begins with '['.
  const std::string own =
      R"({"path":"/r","children":{"/r/f":{"path":"/r/f","children":{},"count":1,"type":1,"size":5}},"count":2,"type":0,"size":6})";
  struct Form {
    const char* what;
    std::string bytes;
    SnapshotFormat format;
    std::string error;  // a prefix of it
  };
  const std::vector<Form> cases = {
      {"ncdu", ncdu, SnapshotFormat::kNcdu, ""},
      {"ncdu after white space", " \n\t\r " + ncdu, SnapshotFormat::kNcdu, ""},
      {"ncdu in gzip", Gzip("\n" + ncdu), SnapshotFormat::kNcdu, ""},
      {"own", own, SnapshotFormat::kTarvex, ""},
      {"own after white space", "\n  " + own, SnapshotFormat::kTarvex, ""},
      {"own in gzip", Gzip(own), SnapshotFormat::kTarvex, ""},
      {"ncdu cut short", ncdu.substr(0, 60), SnapshotFormat::kNcdu, "ncdu export: unexpected end"},
  };
  for (const Form& c : cases) {
    WriteFile(dir.path() + "/snap", c.bytes);
    Tree tree;
    // The top starts with a child, /kept, so that a load which fails can be seen to change
    // nothing.
    PathNode top = NewPathNode(tree, "");
    PathNode kept = NewPathNode(tree, "/kept");
    top.linkChild(kept);
    // format starts as kTarvex, so only the ncdu cases show that LoadSnapshot writes it.
    SnapshotFormat format = SnapshotFormat::kTarvex;
    Status st = LoadSnapshot(top, dir.path() + "/snap", &format);
    EXPECT_EQ(format, c.format) << c.what;
    if (c.error.empty()) {
      ASSERT_TRUE(st.ok()) << c.what << ": " << st.Text();
      // The map holds only /r and /r/f, so after a successful load /kept no longer shows.
      EXPECT_EQ(Describe(top), (std::map<std::string, std::string>{{"/r", "0 6 2"}, {"/r/f", "1 5 1"}}))
          << c.what;
    } else {
      // Only a prefix of the error is checked.
      EXPECT_EQ(st.Text().rfind(c.error, 0), 0u) << c.what << ": " << st.Text();
      // All or nothing: /kept is still the first child and has no sibling after it.
      EXPECT_EQ(top.FirstChild(), kept) << c.what;  // as it was
      EXPECT_EQ(kept.NextSibling(), nullptr) << c.what;
    }
  }
}

}  // namespace
}  // namespace tarvex::node
