// 'b': the shell's environment, the directory it starts in, and when it is
// refused.
#include "tui/shell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tui/test_support.h"
#include "tui/ui.h"

namespace tarvex::tui {
namespace {

using term::Key;
using testing::Harness;

// Each case copies its strings into `held` so that the NUL-terminated `environ` array can point
// into them; every other entry is expected to keep its order, with the old TARVEX_LEVEL and PWD
// dropped and the new level and PWD appended in that order.
TEST(ShellEnvironmentTest, LevelCountsUpAndPwdIsTheDirectory) {
  struct Case {
    std::vector<std::string> env;
    const char* level;
  };
  // An empty value, a word, a negative number, trailing letters and a count too large for any
  // integer each start the level again at 1.
  const Case cases[] = {
      {{"HOME=/root"}, "TARVEX_LEVEL=1"},
      {{"TARVEX_LEVEL=1"}, "TARVEX_LEVEL=2"},
      {{"TARVEX_LEVEL=41", "PWD=/elsewhere"}, "TARVEX_LEVEL=42"},
      {{"TARVEX_LEVEL="}, "TARVEX_LEVEL=1"},
      {{"TARVEX_LEVEL=two"}, "TARVEX_LEVEL=1"},
      {{"TARVEX_LEVEL=-3"}, "TARVEX_LEVEL=1"},
      {{"TARVEX_LEVEL=3x"}, "TARVEX_LEVEL=1"},
      {{"TARVEX_LEVEL=99999999999999999999999"}, "TARVEX_LEVEL=1"},
  };
  for (const Case& c : cases) {
    std::vector<char*> environ;
    std::vector<std::string> held = c.env;
    for (std::string& e : held) environ.push_back(e.data());
    environ.push_back(nullptr);
    std::vector<std::string> want;
    for (const std::string& e : c.env) {
      // `rfind(prefix, 0) == 0` is a prefix test: it looks for the prefix only at position 0.
      if (e.rfind("TARVEX_LEVEL=", 0) != 0 && e.rfind("PWD=", 0) != 0) want.push_back(e);
    }
    want.push_back(c.level);
    want.push_back("PWD=/t/dir with space");
    EXPECT_EQ(ShellEnvironment(environ.data(), "/t/dir with space"), want) << c.env[0];
  }
}

TEST(ShellPathTest, AnAbsoluteShellOrSh) {
  const char* before = std::getenv("SHELL");
  // The value is copied before `setenv` runs, because a later `setenv` may invalidate the pointer
  // that `getenv` returned.
  const std::string saved = before != nullptr ? before : "";
  const std::pair<const char*, const char*> cases[] = {
      {"/bin/bash", "/bin/bash"}, {"", "/bin/sh"}, {"zsh", "/bin/sh"}, {"bin/zsh", "/bin/sh"}};
  for (const auto& [shell, want] : cases) {
    setenv("SHELL", shell, 1);
    EXPECT_EQ(ShellPath(), want) << shell;
  }
  unsetenv("SHELL");
  EXPECT_EQ(ShellPath(), "/bin/sh");
  // SHELL is restored only if it was set before the test.
  if (before != nullptr) setenv("SHELL", saved.c_str(), 1);
}

// A shell that writes where it runs and what it was told, instead of
// reading commands.
class ShellKeyTest : public testing::ScannedTreeTest {
 protected:
  // The script writes the directory it runs in, resolved by `pwd -P`, and then its level and PWD;
  // it exits with 3 so that a nonzero status can be seen to raise no error.
  void SetUp() override {
    testing::ScannedTreeTest::SetUp();
    script = tools.path() + "/shell";
    out = tools.path() + "/out";
    node::WriteFile(script, "#!/bin/sh\n{ pwd -P; echo \"$TARVEX_LEVEL $PWD\"; } > '" + out + "'\nexit 3\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    const char* before = std::getenv("SHELL");
    saved_shell = before != nullptr ? before : "";
    had_shell = before != nullptr;
    setenv("SHELL", script.c_str(), 1);
    // With TARVEX_LEVEL unset, the first shell started is expected to see level 1.
    unsetenv("TARVEX_LEVEL");
  }
  void TearDown() override {
    if (had_shell) {
      setenv("SHELL", saved_shell.c_str(), 1);
    } else {
      unsetenv("SHELL");
    }
  }

  node::TempDir tools;
  std::string script, out, saved_shell;
  bool had_shell = false;
};

// Down and Right enter sub, and the second Down moves the cursor to item 1; the screen drawn
// before 'b' must match the screen drawn after it row by row.
TEST_F(ShellKeyTest, RunsInTheDirectoryShownAndLeavesTheBrowserAsItWas) {
  h.Press(Key::Down);
  h.Press(Key::Right);  // sub
  h.Press(Key::Down);
  term::Screen before = h.Draw();
  h.Press(U'b');
  const std::string real = std::filesystem::canonical(Path("sub")).string();
  // The first line is the resolved path, while PWD carries the path unresolved, as the browser
  // shows it.
  EXPECT_EQ(node::ReadFile(out), real + "\n1 " + Path("sub") + "\n");
  EXPECT_EQ(h.ui->err, "");  // its own status is the shell's business
  EXPECT_EQ(h.ui->app->root(), h.ui->main);
  term::Screen after = h.Draw();
  for (int y = 0; y < Harness::kHeight; ++y) EXPECT_EQ(after.RowText(y), before.RowText(y)) << y;
  EXPECT_EQ(h.ui->list->GetCurrentItem(), 1);

  // Inside another browser's shell, the level counts on.
  setenv("TARVEX_LEVEL", "1", 1);
  // Level 1 in the environment gives the shell level 2.
  h.Press(U'b');
  unsetenv("TARVEX_LEVEL");
  EXPECT_EQ(node::ReadFile(out), real + "\n2 " + Path("sub") + "\n");
}

TEST_F(ShellKeyTest, RefusedWhenReadOnlyOrTheDirectoryIsNotThere) {
  node::InTempWorkDir work;
  // 'S' writes the snapshot into the temporary working directory, where 'L' reads it later.
  h.Press(U'S');
  h.manager->SetReadOnly(true);
  h.Press(U'b');
  EXPECT_EQ(h.ui->err, kShellReadOnly);
  EXPECT_EQ(h.Row(28), testing::BrowserRow(kShellReadOnly));
  EXPECT_FALSE(std::filesystem::exists(out));
  h.manager->SetReadOnly(false);

  // A snapshot of a tree that is elsewhere now.
  std::filesystem::rename(td.path(), td.path() + ".moved");
  // The loaded tree names a path that is no longer on disk.
  h.Press(U'L');
  ASSERT_TRUE(h.manager->FromSnapshot());
  h.Press(U'b');
  EXPECT_EQ(h.ui->err, "no shell: " + td.path() + ": no longer on disk");
  EXPECT_FALSE(std::filesystem::exists(out));
  // Into sub, whose place is now a link to a directory: never followed.
  std::filesystem::create_directory(td.path());
  // A symbolic link to a directory now stands where sub was, and it must not be followed.
  std::filesystem::create_directory_symlink(td.path() + ".moved/sub", td.path() + "/sub");
  h.Press(Key::Down);
  h.Press(Key::Right);
  ASSERT_EQ(h.manager->GetCurrentNode().GetPath(), Path("sub"));
  h.Press(U'b');
  // Only the prefix is checked, because the reason that follows comes from the system.
  EXPECT_EQ(h.ui->err.rfind("no shell: " + Path("sub") + ": ", 0), 0u) << h.ui->err;
  EXPECT_FALSE(std::filesystem::exists(out));
  // The tree is moved back so that the fixture finds it where it was.
  std::filesystem::remove_all(td.path());
  std::filesystem::rename(td.path() + ".moved", td.path());
}

// A shell that cannot be started says why.
TEST_F(ShellKeyTest, AShellThatCannotStart) {
  // Mode 0644 clears the execute bits, so starting the shell fails with EACCES.
  ASSERT_EQ(chmod(script.c_str(), 0644), 0);
  h.Press(U'b');
  // Even root runs only files with an execute bit.
  EXPECT_EQ(h.ui->err, "cannot start " + script + ": Permission denied");
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace tarvex::tui
