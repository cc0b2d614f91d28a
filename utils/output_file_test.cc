/*
 * Tests OutputFile against each kind of target it must handle: regular files and new names
 * replaced through a renamed temporary, symbolic links followed, directories and block devices
 * refused, and character devices, FIFOs, sockets and proc links written into. Every test works in
 * a fresh directory under /tmp that SetUp makes and TearDown removes, and the helpers read, write
 * and list that directory. WriteWhole runs Open, Write and Commit in that order and returns the
 * first failure. Tests that need mknod skip when the process lacks the privilege to make device
 * nodes.
 */
#include "utils/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace tarvex {
namespace {

namespace fs = std::filesystem;

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the six X characters in the array itself, so it must be a writable array;
    // dir_ then holds the name it made.
    char tmpl[] = "/tmp/output-file-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& rel) const { return dir_ + "/" + rel; }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void Put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // On an early return the OutputFile's destructor runs Discard, which unlinks any temporary, so a
  // failed Open or Write leaves no stray file to upset Names().
  static Status WriteWhole(const std::string& target, const std::string& text) {
    OutputFile out;
    if (Status err = out.Open(target); !err.ok()) return err;
    if (Status err = out.Write(text); !err.ok()) return err;
    return out.Commit();
  }
  // The names in the directory: a replacement leaves no temporary file.
  std::set<std::string> Names() const {
    std::set<std::string> out;
    // Only bare file names are kept, so a leftover hidden ".name.tmp-" file from a replacement
    // would show up in the comparison.
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename());
    return out;
  }

  std::string dir_;
};

TEST_F(OutputFileTest, RegularFilesAndNewNamesAreReplacedWhole) {
  Put(Path("old"), "previous content, longer than the new");
  struct stat before;
  ASSERT_EQ(stat(Path("old").c_str(), &before), 0);
  for (const char* name : {"old", "new"}) {
    ASSERT_TRUE(WriteWhole(Path(name), "fresh").ok()) << name;
    EXPECT_EQ(Read(Path(name)), "fresh") << name;
  }
  struct stat after;
  ASSERT_EQ(stat(Path("old").c_str(), &after), 0);
  // The temporary gets its own inode and is renamed over the name, so the inode differs; writing
  // in place would keep the old one.
  EXPECT_NE(after.st_ino, before.st_ino);  // renamed over, not rewritten in place
  EXPECT_EQ(Names(), (std::set<std::string>{"new", "old"}));
}

TEST_F(OutputFileTest, UncommittedReplacementLeavesTheTargetAlone) {
  Put(Path("keep"), "kept");
  {
    OutputFile out;
    ASSERT_TRUE(out.Open(Path("keep")).ok());
    ASSERT_TRUE(out.Write("half").ok());
  }
  EXPECT_EQ(Read(Path("keep")), "kept");
  EXPECT_EQ(Names(), (std::set<std::string>{"keep"}));
}

TEST_F(OutputFileTest, SymbolicLinksAreWrittenThroughAndStayLinks) {
  fs::create_directory(Path("real"));
  Put(Path("real/target"), "old");
  fs::create_symlink("real/target", Path("relative"));          // relative to the link's folder
  fs::create_symlink(Path("relative"), Path("chain"));           // a link to a link
  // The missing target is resolved against the link's directory, so the new file appears as
  // real/missing.
  fs::create_symlink("real/missing", Path("dangling"));          // made where it points
  for (const char* link : {"relative", "chain", "dangling"}) {
    ASSERT_TRUE(WriteWhole(Path(link), std::string("via ") + link).ok()) << link;
    EXPECT_TRUE(fs::is_symlink(Path(link))) << link;
  }
  // "chain" leads through "relative" to the same file and was written last, so its text is what
  // remains.
  EXPECT_EQ(Read(Path("real/target")), "via chain");
  EXPECT_EQ(Read(Path("real/missing")), "via dangling");
  EXPECT_EQ(fs::read_symlink(Path("relative")), "real/target");
}

TEST_F(OutputFileTest, DirectoriesAndBlockDevicesAreRefusedBeforeAnythingIsMade) {
  fs::create_directory(Path("folder"));
  fs::create_symlink("folder", Path("to-folder"));
  EXPECT_EQ(OutputFile::Check(Path("folder")).Text(), Path("folder") + ": Is a directory");
  EXPECT_EQ(WriteWhole(Path("to-folder"), "x").Text(), Path("to-folder") + ": Is a directory");
  // The directory checks above have already run by the time this test can skip for want of
  // privileges.
  if (mknod(Path("disk").c_str(), S_IFBLK | 0600, makedev(7, 250)) != 0) {
    GTEST_SKIP() << "making a device node needs privileges: " << std::strerror(errno);
  }
  EXPECT_EQ(WriteWhole(Path("disk"), "x").Text(), Path("disk") + ": a block device is never written into");
  struct stat st;
  ASSERT_EQ(lstat(Path("disk").c_str(), &st), 0);
  EXPECT_TRUE(S_ISBLK(st.st_mode));
  // Resolve refuses before anything is opened, so the directory stays empty.
  EXPECT_TRUE(fs::is_empty(Path("folder")));
}

TEST_F(OutputFileTest, CharacterDevicesAreWrittenIntoNotReplaced) {
  // A null device of our own, so that nothing of the system's is at stake.
  if (mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "making a device node needs privileges: " << std::strerror(errno);
  }
  fs::create_symlink("null", Path("to-null"));
  for (const char* name : {"null", "to-null"}) {
    ASSERT_TRUE(WriteWhole(Path(name), "into the void").ok()) << name;
  }
  struct stat st;
  ASSERT_EQ(lstat(Path("null").c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  // Nothing is made beside a device: it is opened and written into, so no temporary name appears.
  EXPECT_EQ(Names(), (std::set<std::string>{"null", "to-null"}));
}

TEST_F(OutputFileTest, FifosAndSocketsAreWrittenInto) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  std::string from_fifo;
  // Opening a FIFO for writing blocks until a reader opens it, so the reader has to run in its own
  // thread; it reads to end of file, which comes when Commit closes the write end.
  std::thread reader([&] { from_fifo = Read(Path("fifo")); });
  ASSERT_TRUE(WriteWhole(Path("fifo"), "through the pipe").ok());
  reader.join();
  EXPECT_EQ(from_fifo, "through the pipe");

  const int server = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  const std::string sock = Path("sock");
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(server, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(server, 1), 0);
  std::string from_socket;
  // The loop stops when read returns 0, which happens once Commit closes the connected socket.
  std::thread acceptor([&] {
    const int conn = accept(server, nullptr, nullptr);
    char buf[256];
    for (ssize_t n; (n = read(conn, buf, sizeof buf)) > 0;) from_socket.append(buf, static_cast<size_t>(n));
    close(conn);
  });
  ASSERT_TRUE(WriteWhole(sock, "through the socket").ok());
  acceptor.join();
  close(server);
  EXPECT_EQ(from_socket, "through the socket");
}

// A pipe whose reader has gone fails the write instead of ending the
// process by SIGPIPE.
TEST_F(OutputFileTest, AFifoWithoutReaderFailsTheWrite) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  // Open blocks until this reader opens the FIFO; the reader then closes at once and is joined
  // before Write, so the pipe has no reader left when Write runs.
  std::thread reader([&] {
    const int fd = open(Path("fifo").c_str(), O_RDONLY);
    close(fd);
  });
  OutputFile out;
  ASSERT_TRUE(out.Open(Path("fifo")).ok());
  reader.join();
  // Write holds SIGPIPE here because it owns a descriptor that has no temporary, so the write
  // fails with EPIPE instead of ending the test process.
  EXPECT_EQ(out.Write(std::string(1 << 20, 'x')).Text(), "write " + Path("fifo") + ": Broken pipe");
}

// /dev/stdout leads to /proc/self/fd/1, the open file itself: written into
// at its own offset, even when it is a regular file opened for appending.
TEST_F(OutputFileTest, LinksOfTheProcFileSystemWriteIntoTheOpenFile) {
  Put(Path("log"), "first line\n");
  const int fd = open(Path("log").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  // Resolve follows this link into /proc/self/fd, where it stops; OpenInto then duplicates
  // descriptor fd, keeping O_APPEND, so the text lands after the first line.
  fs::create_symlink("/proc/self/fd/" + std::to_string(fd), Path("stdout"));
  ASSERT_TRUE(WriteWhole(Path("stdout"), "second line\n").ok());
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_TRUE(WriteWhole("/proc/self/fd/" + std::to_string(fds[1]), "piped").ok());
  close(fds[1]);
  char buf[16] = {};
  // Commit closed the duplicated write end and fds[1] is closed above, so the five bytes written
  // are all the pipe holds.
  EXPECT_EQ(read(fds[0], buf, sizeof buf), 5);
  close(fds[0]);
  close(fd);
  EXPECT_EQ(Read(Path("log")), "first line\nsecond line\n");
  EXPECT_EQ(std::string(buf), "piped");
}

}  // namespace
}  // namespace tarvex
