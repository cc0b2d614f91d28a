// Start-up as the command line asks: a loaded snapshot, read-only, disk
// usage.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "utils/size_text.h"
#include "tui/test_support.h"
#include "tui/ui.h"

namespace tarvex::tui {
namespace {

using testing::BrowserRow;
using testing::Harness;

TEST(StartOptionsTest, LoadedSnapshotIsShownWithoutAScan) {
  node::TempDir td;
  node::TempDir work;
  testing::MakeTree(td);
  const std::string snapshot = work.path() + "/snap.gz";
  {
    auto scanner = node::NewNodeManager();
    ASSERT_TRUE(scanner->SetRootPath(td.path()));
    ASSERT_TRUE(scanner->Scan().ok());
    ASSERT_TRUE(scanner->SaveToPath(snapshot).ok());
  }
  // Gone from the disk since: a scan would not show it.
  ASSERT_EQ(unlink((td.path() + "/note.txt").c_str()), 0);

  Harness h;
  ASSERT_TRUE(h.manager->LoadFromPath(snapshot).ok());
  StartOptions start;
  start.loaded = true;
  start.read_only = true;
  h.ui = PrepareMain(*h.manager, std::make_unique<term::MemoryTerminal>(120, 30), start);
  EXPECT_EQ(h.ui->app->root(), h.ui->main);
  EXPECT_TRUE(h.ui->list->HasFocus());
  EXPECT_TRUE(h.manager->ReadOnly());
  EXPECT_EQ(h.manager->GetScanTime(), 0);
  ASSERT_EQ(h.ui->nodes.size(), 4u);
  EXPECT_EQ(h.Row(1), BrowserRow("--- " + td.path()));
  EXPECT_NE(h.Draw().RowText(4).find(td.path() + "/note.txt"), std::string::npos);
  // 'R' still leads to the path input, as after any start.
  h.Press(U'R');
  EXPECT_EQ(h.ui->app->root(), h.ui->inputPath);
  EXPECT_EQ(h.ui->inputPath->label(), "Input Path: ");
}

// --disk-usage: the first screen shows disk usage; a loaded snapshot, which
// has none, shows apparent sizes and says why.
TEST(StartOptionsTest, DiskUsageFromTheStart) {
  node::TempDir td;
  testing::MakeTree(td);
  StartOptions start;
  start.disk_usage = true;
  Harness scanned;
  ASSERT_TRUE(scanned.manager->SetRootPath(td.path()));
  scanned.ui = PrepareMain(*scanned.manager, std::make_unique<term::MemoryTerminal>(120, 30), start);
  scanned.RunUntilIdle();
  EXPECT_TRUE(scanned.ui->diskUsage);
  const std::string disk = " Disk Usage = " + utils::FormatSize(node::Du(td.path())) + " Items = 6";
  EXPECT_EQ(scanned.Row(29).substr(0, disk.size()), disk);
  EXPECT_EQ(scanned.Row(28), BrowserRow(""));

  node::TempDir work;
  const std::string snapshot = work.path() + "/snap.gz";
  ASSERT_TRUE(scanned.manager->SaveToPath(snapshot).ok());
  Harness loaded;
  ASSERT_TRUE(loaded.manager->LoadFromPath(snapshot).ok());
  start.loaded = true;
  loaded.ui = PrepareMain(*loaded.manager, std::make_unique<term::MemoryTerminal>(120, 30), start);
  const std::string apparent =
      " Total Size = " + utils::FormatSize(loaded.manager->Root().GetSize()) + " Items = 6";
  EXPECT_EQ(loaded.Row(29).substr(0, apparent.size()), apparent);
  EXPECT_EQ(loaded.Row(28), BrowserRow(kNoDiskUsageInSnapshot));
}

TEST(StartOptionsTest, ByDefaultNothingIsReadOnly) {
  Harness h;
  h.Prepare();
  EXPECT_FALSE(h.manager->ReadOnly());
  EXPECT_FALSE(h.ui->diskUsage);
  EXPECT_EQ(h.ui->app->root(), h.ui->inputPath);
}

}  // namespace
}  // namespace tarvex::tui
