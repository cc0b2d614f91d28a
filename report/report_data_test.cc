#include "report/report_data.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <simdjson.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "manager/manager.h"
#include "report/report.h"
#include "report/page_template.h"
#include "testing/test_tree.h"
#include "utils/size_text.h"

namespace tarvex::report {
namespace {

using node::PathNode;

// A snapshot's node object, for trees whose figures a scan could not give
// (sizes that do not add up, negative ones).
std::string Snap(const std::string& path, int type, int64_t size, int64_t count,
                 const std::vector<std::string>& children = {}) {
  std::string kids;
  for (const std::string& c : children) {
    // The key is the child's path, as its own text begins with it.
    const size_t from = std::string_view(R"({"path":)").size();
    const std::string key = c.substr(from, c.find(",\"children\"") - from);
    kids += (kids.empty() ? "" : ",") + key + ":" + c;
  }
  return R"({"path":")" + path + R"(","children":{)" + kids + "},\"count\":" + std::to_string(count) +
         ",\"type\":" + std::to_string(type) + ",\"size\":" + std::to_string(size) + "}";
}

struct Parsed {
  std::string top, measure;
  double detail = -1;
  std::string compare;  // "FILE DATE" with a baseline
  std::vector<std::string> rows;  // "PARENT KIND NAME SIZE SIZE_TEXT ITEMS"
  std::vector<std::string> names;  // of the rows below the top
};

// Reads the JSON text back, failing the test where it is not what the page
// expects.
Parsed Parse(const std::string& text) {
  Parsed p;
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  EXPECT_EQ(parser.parse(text).get(doc), simdjson::SUCCESS) << text;
  if (doc.is_null()) return p;
  p.top = std::string(doc["top"].get_string().value());
  p.measure = std::string(doc["measure"].get_string().value());
  p.detail = doc["detail"].get_double().value();
  if (simdjson::dom::element c; doc["compare"].get(c) == simdjson::SUCCESS) {
    p.compare = std::string(c["file"].get_string().value()) + " " +
                std::to_string(c["date"].get_int64().value());
  }
  for (simdjson::dom::element row : doc["nodes"].get_array()) {
    simdjson::dom::array a = row.get_array();
    EXPECT_TRUE(a.size() == 6u || a.size() == 9u) << a.size();
    std::string line = std::to_string(a.at(0).get_int64().value()) + " " +
                       std::to_string(a.at(1).get_int64().value()) + " ";
    const std::string name = a.at(2).is_string() ? std::string(a.at(2).get_string().value())
                                                 : std::to_string(a.at(2).get_int64().value());
    if (!p.rows.empty()) p.names.push_back(name);
    line += name;
    line += " " + std::to_string(a.at(3).get_int64().value()) + " " +
            std::string(a.at(4).get_string().value()) + " " +
            std::to_string(a.at(5).get_int64().value());
    if (a.size() == 9) {  // with a baseline
      line += " " + std::to_string(a.at(6).get_int64().value()) + " " +
              std::string(a.at(7).get_string().value()) + " " +
              std::to_string(a.at(8).get_int64().value());
    }
    p.rows.push_back(line);
  }
  return p;
}

Parsed Data(PathNode top, ReportOptions options) {
  std::string text;
  AppendReportData(top, options, &text);
  return Parse(text);
}

// Sizes that make every rule show: a directory of small files, a tie, an
// empty file, a negative size (a damaged snapshot), a small entry alone.
const std::string kTree = Snap(
    "t", 0, 10000, 13,
    {Snap("t/big", 1, 6000, 1),
     Snap("t/mid", 0, 3000, 5,
          {Snap("t/mid/a", 1, 2000, 1), Snap("t/mid/b", 1, 990, 1), Snap("t/mid/c", 1, 5, 1),
           Snap("t/mid/d", 1, 5, 1)}),
     Snap("t/x", 2, 400, 1), Snap("t/y", 1, 300, 1),
     Snap("t/z", 0, 300, 3, {Snap("t/z/q", 1, 300, 1), Snap("t/z/r", 1, 0, 1)}),
     Snap("t/e", 1, 0, 1), Snap("t/n", 1, 0, 1)});

// kTree in `tree`; t/n then gets its negative size, which no snapshot may
// hold but the page must still draw.
PathNode LoadTree(node::Tree& tree) {
  PathNode top = node::NewPathNode(tree, "");
  EXPECT_TRUE(top.UnmarshalJSON(kTree).ok());
  PathNode n = top.GetChild("t/n");
  EXPECT_TRUE(n);
  tree.SetFigures(n.id(), node::NodeFile, -50, 1);
  return top;
}

TEST(ReportDataTest, SmallEntriesAreGroupedPerDirectory) {
  struct Case {
    double detail;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {0.0005,  // 5 bytes: the empty and the negative entries grouped, r alone
       {"-1 0 t 10000 9.8 KiB 12", "0 3 2 -50 -50.0 B 2", "0 1 big 6000 5.9 KiB 0",
        "0 0 mid 3000 2.9 KiB 4", "3 1 a 2000 2.0 KiB 0", "3 1 b 990 990.0 B 0",
        "3 1 d 5 5.0 B 0", "3 1 c 5 5.0 B 0", "0 2 x 400 400.0 B 0", "0 0 z 300 300.0 B 2",
        "9 1 r 0 0.0 B 0", "9 1 q 300 300.0 B 0", "0 1 y 300 300.0 B 0"}},
      {0.05,  // 500 bytes
       {"-1 0 t 10000 9.8 KiB 12", "0 3 5 950 950.0 B 7", "0 1 big 6000 5.9 KiB 0",
        "0 0 mid 3000 2.9 KiB 4", "3 3 2 10 10.0 B 2", "3 1 a 2000 2.0 KiB 0",
        "3 1 b 990 990.0 B 0"}},
      {0.5, {"-1 0 t 10000 9.8 KiB 12", "0 3 6 3950 3.9 KiB 12", "0 1 big 6000 5.9 KiB 0"}},
      {1, {"-1 0 t 10000 9.8 KiB 12", "0 3 7 9950 9.7 KiB 13"}},
      {0,  // every entry, those of no size included
       {"-1 0 t 10000 9.8 KiB 12", "0 1 big 6000 5.9 KiB 0", "0 0 mid 3000 2.9 KiB 4",
        "2 1 a 2000 2.0 KiB 0", "2 1 b 990 990.0 B 0", "2 1 d 5 5.0 B 0", "2 1 c 5 5.0 B 0",
        "0 2 x 400 400.0 B 0", "0 0 z 300 300.0 B 2", "8 1 q 300 300.0 B 0",
        "8 1 r 0 0.0 B 0", "0 1 y 300 300.0 B 0", "0 1 e 0 0.0 B 0", "0 1 n -50 -50.0 B 0"}},
  };
  node::Tree tree;
  PathNode top = LoadTree(tree);
  for (const Case& c : cases) {
    Parsed p = Data(top, {.detail = c.detail});
    EXPECT_EQ(p.top, "t");
    EXPECT_EQ(p.measure, "size");
    EXPECT_EQ(p.detail, c.detail);
    EXPECT_EQ(p.rows, c.rows) << "detail " << c.detail;
  }
}

TEST(ReportDataTest, ASmallDirectoryAloneIsWrittenWithoutItsEntries) {
  node::Tree tree;
  PathNode top = node::NewPathNode(tree, "");
  ASSERT_TRUE(top.UnmarshalJSON(Snap("s", 0, 1000, 4,
                                     {Snap("s/big", 1, 999, 1),
                                      Snap("s/d", 0, 1, 2, {Snap("s/d/f", 1, 1, 1)})}))
                  .ok());
  EXPECT_EQ(Data(top, {.detail = 0.01}).rows,
            (std::vector<std::string>{"-1 0 s 1000 1000.0 B 3", "0 0 d 1 1.0 B 1",
                                      "0 1 big 999 999.0 B 0"}));
}

// Names reach the page as JSON strings inside a <script> element: nothing in
// them may end the element or start markup, and they must read back as the
// names themselves, with U+FFFD for each byte that is not UTF-8.
TEST(ReportDataTest, NamesCannotEndTheScriptElement) {
  node::TempDir dir;
  const std::vector<std::pair<std::string, std::string>> names = {
      {"<img src=x onerror=alert(1)>", "<img src=x onerror=alert(1)>"},
      {"a&b \"q\" 'q'", "a&b \"q\" 'q'"},
      {"line\nfeed\x1b[31m", "line\nfeed\x1b[31m"},
      {"bad\xff\xfe", "bad\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"sep\xE2\x80\xA8par\xE2\x80\xA9", "sep\xE2\x80\xA8par\xE2\x80\xA9"},
      {"\xE2\x80\xAE" "exe.txt", "\xE2\x80\xAE" "exe.txt"},
      {"<!--<script>", "<!--<script>"},
  };
  dir.Dir("x</script><script>");
  int64_t size = 1000;
  for (const auto& [name, _] : names) dir.File("x</script><script>/" + name, size++);
  auto m = node::NewNodeManager();
  ASSERT_TRUE(m->SetRootPath(dir.path() + "/x</script><script>"));
  ASSERT_TRUE(m->Scan().ok());
  std::string text;
  AppendReportData(m->Root(), {}, &text);
  for (const char* bad : {"<", ">", "&", "\xE2\x80\xA8", "\xE2\x80\xA9", "\n", "\x1b"}) {
    EXPECT_EQ(text.find(bad), std::string::npos) << bad;
  }
  Parsed p = Parse(text);
  EXPECT_EQ(p.top, dir.path() + "/x</script><script>");
  std::vector<std::string> want;
  for (auto it = names.rbegin(); it != names.rend(); ++it) want.push_back(it->second);
  EXPECT_EQ(p.names, want);
}

TEST(ReportDataTest, DiskUsageGivesTheFiguresWithDiskUsage) {
  node::TempDir dir;
  node::WriteFile(dir.path() + "/data", std::string(64 << 10, 'x'));
  dir.File("sparse", 1 << 30);  // a large apparent size and no disk space
  auto m = node::NewNodeManager();
  ASSERT_TRUE(m->SetRootPath(dir.path()));
  ASSERT_TRUE(m->Scan().ok());
  PathNode data = m->Root().GetChild(dir.path() + "/data");
  PathNode sparse = m->Root().GetChild(dir.path() + "/sparse");
  ASSERT_TRUE(data && sparse);
  ASSERT_GT(data.GetDiskUsage(), 0);
  Parsed apparent = Data(m->Root(), {});
  Parsed disk = Data(m->Root(), {.disk_usage = true});
  EXPECT_EQ(apparent.measure, "size");
  EXPECT_EQ(disk.measure, "disk");
  const std::string items = " " + std::to_string(m->Root().GetCount() - 1);
  auto top_row = [&](int64_t figure) {
    return "-1 0 " + dir.path() + " " + std::to_string(figure) + " " + utils::SizeText(figure) + items;
  };
  ASSERT_FALSE(apparent.rows.empty());
  ASSERT_FALSE(disk.rows.empty());
  EXPECT_EQ(apparent.rows[0], top_row(m->Root().GetSize()));
  EXPECT_EQ(disk.rows[0], top_row(m->Root().GetDiskUsage()));
  // Each measure finds the other file small, and alone: it is written
  // first, as the entry of its own that it stands for.
  const std::string data_disk = std::to_string(data.GetDiskUsage());
  EXPECT_EQ(std::vector<std::string>(apparent.rows.begin() + 1, apparent.rows.end()),
            (std::vector<std::string>{"0 1 data 65536 64.0 KiB 0", "0 1 sparse 1073741824 1.0 GiB 0"}));
  EXPECT_EQ(std::vector<std::string>(disk.rows.begin() + 1, disk.rows.end()),
            (std::vector<std::string>{"0 1 sparse 0 0.0 B 0", "0 1 data " + data_disk + " " +
                                                                   utils::SizeText(data.GetDiskUsage()) + " 0"}));
}

// Against a baseline every row tells its change, gone entries are rows,
// and what changed much is written even when it is small now.
TEST(ReportDataTest, ChangesSinceTheBaseline) {
  node::TempDir dir;
  node::WriteFile(dir.path() + "/then.json",
                  Snap("t", 0, 10000, 6,
                       {Snap("t/big", 1, 6000, 1), Snap("t/old", 0, 3000, 2, {Snap("t/old/x", 1, 3000, 1)}),
                        Snap("t/s", 1, 400, 1), Snap("t/w", 1, 100, 1), Snap("t/q", 1, 500, 1)}));
  node::WriteFile(dir.path() + "/now.json",
                  Snap("t", 0, 9400, 6,
                       {Snap("t/big", 1, 8000, 1), Snap("t/s", 1, 100, 1), Snap("t/w", 1, 100, 1),
                        Snap("t/n", 1, 700, 1), Snap("t/q", 1, 498, 1)}));
  const timespec when[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir.path() + "/then.json").c_str(), when, 0), 0);
  auto m = node::NewNodeManager();
  ASSERT_TRUE(m->LoadFromPath(dir.path() + "/now.json").ok());
  ASSERT_TRUE(m->SetBaseline(dir.path() + "/then.json").ok());
  // Disk usage has no figure then: the sizes stay apparent.
  Parsed p = Data(m->Root(), {.disk_usage = true, .detail = 0.05, .compare = m.get()});
  EXPECT_EQ(p.measure, "size");
  EXPECT_EQ(p.compare, dir.path() + "/then.json 1700000000");
  EXPECT_EQ(p.rows, (std::vector<std::string>{
                        "-1 0 t 9400 9.2 KiB 5 -600 \u2212600.0 B 0",
                        "0 3 2 200 200.0 B 2 -300 \u2212300.0 B 0",  // s and w, small now and then
                        "0 1 big 8000 7.8 KiB 0 2000 +2.0 KiB 0",
                        "0 1 n 700 700.0 B 0 700 +700.0 B 1",
                        "0 1 q 498 498.0 B 0 -2 \u22122.0 B 0",
                        "0 0 old 0 0.0 B 0 -3000 \u22122.9 KiB 2",
                    }));
  // Without a baseline the same tree has no change figures.
  EXPECT_EQ(Data(m->Root(), {.detail = 0.05}).rows[0], "-1 0 t 9400 9.2 KiB 5");
}

// The page stands alone: everything it refers to is inside it, and the data
// stands where the script reads it.
TEST(ReportTest, PageNeedsNothingOutsideIt) {
  node::Tree tree;
  PathNode top = LoadTree(tree);
  std::string page;
  ASSERT_TRUE(MakeReport(top, {}, &page).ok());
  std::string data;
  AppendReportData(top, {}, &data);
  const std::string block = "<script type=\"application/json\" id=\"tree-data\">";
  EXPECT_EQ(page, std::string(kPageHead) + data + std::string(kPageTail));
  ASSERT_TRUE(kPageHead.ends_with(block)) << kPageHead.substr(kPageHead.size() - 80);
  EXPECT_TRUE(kPageTail.starts_with("</script>"));
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
  EXPECT_NE(page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none';"),
            std::string::npos);
  // Every reference points inside the page: data: URLs and fragments only.
  for (const std::string attr : {" src=", " href=", "url(", "@import"}) {
    for (size_t at = page.find(attr); at != std::string::npos; at = page.find(attr, at + 1)) {
      const std::string value = page.substr(at + attr.size(), 8);
      EXPECT_TRUE(value.starts_with("\"data:") || value.starts_with("\"#"))
          << attr << value;
    }
  }
}

}  // namespace
}  // namespace tarvex::report
