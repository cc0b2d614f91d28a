#include "snapshot/snapshot_input.h"

#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/child_probe.h"
#include "snapshot/gzip.h"
#include "manager/manager.h"
#include "snapshot/saved.h"
#include "testing/test_tree.h"

namespace tarvex::node {
namespace {

constexpr char kCompact[] =
    R"({"path":"data","children":{"data/a b.txt":{"path":"data/a b.txt","children":{},"count":1,"type":1,"size":5}},"count":2,"type":0,"size":5})";

constexpr char kIndented[] = R"({
  "path": "data",
  "children": {
    "data/a b.txt": {
      "path": "data/a b.txt",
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

void PutLE(std::string* s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) *s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A gzip member of `text` whose header has every optional field: an extra
// field, a name, a comment and a header check (wrong on request).
std::string GzipWithFields(const std::string& text, bool bad_header_check = false) {
  std::string out("\x1F\x8B\x08\x1E\0\0\0\0\0\x03", 10);  // FHCRC FEXTRA FNAME FCOMMENT
  PutLE(&out, 4, 2);
  out += "abcd";
  out += std::string("saved.json", 11);  // with its NUL
  out += std::string(300, 'c') + '\0';
  uint32_t check = libdeflate_crc32(0, out.data(), out.size()) & 0xFFFF;
  PutLE(&out, bad_header_check ? check ^ 1 : check, 2);
  std::string plain = Gzip(text);
  return out + plain.substr(10);  // the DEFLATE data and the trailer
}

// One gzip member of the text made of `runs` (each piece repeated its
// count of times), compressed in pieces, so that a gigabyte of text never
// sits in memory.
std::string GzipRuns(const std::vector<std::pair<std::string, size_t>>& runs) {
  std::vector<uint8_t> level_buf(ISAL_DEF_LVL1_DEFAULT);
  isal_zstream z;
  isal_deflate_init(&z);
  z.gzip_flag = IGZIP_GZIP;
  z.level = 1;  // about a thousand bytes of white space to one
  z.level_buf = level_buf.data();
  z.level_buf_size = static_cast<uint32_t>(level_buf.size());
  std::string out;
  std::vector<uint8_t> buf(1 << 20);
  auto pump = [&](const std::string& piece, bool last) {
    z.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(piece.data()));
    z.avail_in = static_cast<uint32_t>(piece.size());
    z.end_of_stream = last;
    do {
      z.next_out = buf.data();
      z.avail_out = static_cast<uint32_t>(buf.size());
      EXPECT_EQ(isal_deflate(&z), COMP_OK);
      out.append(reinterpret_cast<char*>(buf.data()), buf.size() - z.avail_out);
    } while (z.avail_in > 0 || (last && z.internal_state.state != ZSTATE_END));
  };
  for (size_t r = 0; r < runs.size(); ++r) {
    for (size_t i = 0; i < runs[r].second; ++i) {
      pump(runs[r].first, r + 1 == runs.size() && i + 1 == runs[r].second);
    }
  }
  return out;
}

class SnapshotInputTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  std::string File(const std::string& name, const std::string& bytes) {
    WriteFile(Path(name), bytes);
    return Path(name);
  }
  TempDir dir_;
};

struct FormCase {
  const char* name;
  std::string bytes;
  SnapshotForm form;
  const char* text;  // null: the compact text; else a part of the error
};

TEST_F(SnapshotInputTest, FormsAndWhatTheyGive) {
  const std::string padded = std::string(5000, ' ') + "\n" + kIndented + std::string(3, '\t');
  std::string longer = Gzip(kCompact);
  longer[longer.size() - 4] -= 1;
  const std::vector<FormCase> cases = {
      {"gzip", Gzip(kCompact), SnapshotForm::kGzip, nullptr},
      {"gzip, told by its first bytes", Gzip(kCompact), SnapshotForm::kEither, nullptr},
      {"gzip of the indented text", Gzip(kIndented), SnapshotForm::kEither, nullptr},
      {"gzip of padded text", Gzip(padded), SnapshotForm::kGzip, nullptr},
      {"gzip with every header field", GzipWithFields(kCompact), SnapshotForm::kGzip, nullptr},
      {"plain compact", kCompact, SnapshotForm::kPlain, nullptr},
      {"plain, told by its first bytes", kCompact, SnapshotForm::kEither, nullptr},
      {"plain indented", kIndented, SnapshotForm::kEither, nullptr},
      {"plain padded", padded, SnapshotForm::kPlain, nullptr},
      {"gzip read as plain", Gzip(kCompact), SnapshotForm::kPlain, ""},  // the parser's to refuse
      {"plain read as gzip", kCompact, SnapshotForm::kGzip, "gzip: invalid header"},
      {"bad header check", GzipWithFields(kCompact, true), SnapshotForm::kGzip,
       "gzip: invalid header checksum"},
      {"header cut short", Gzip(kCompact).substr(0, 7), SnapshotForm::kEither,
       "gzip: unexpected end of data"},
      {"longer than declared", longer, SnapshotForm::kGzip,
       "gzip: data longer than its declared length"},
      {"only the trailer missing", Gzip(kCompact).substr(0, Gzip(kCompact).size() - 8),
       SnapshotForm::kGzip, "gzip: "},
  };
  for (const FormCase& c : cases) {
    const std::string path = File("snapshot", c.bytes);
    PaddedText text;
    Status err = ReadSnapshotFile(path, c.form, &text);
    if (c.text == nullptr) {
      ASSERT_TRUE(err.ok()) << c.name << ": " << err.Text();
      EXPECT_EQ(text.view(), kCompact) << c.name;
    } else if (*c.text == '\0') {
      EXPECT_TRUE(err.ok()) << c.name << ": " << err.Text();
      EXPECT_NE(text.view(), kCompact) << c.name;
    } else {
      EXPECT_NE(err.Text().find(c.text), std::string::npos) << c.name << ": " << err.Text();
    }
  }
}

TEST_F(SnapshotInputTest, StreamsAreReadToTheirEndInPieces) {
  for (const std::string& bytes : {Gzip(kIndented), std::string(kIndented)}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // A writer that hands the bytes over a few at a time.
    std::thread writer([&] {
      for (size_t at = 0; at < bytes.size(); at += 7) {
        size_t n = std::min<size_t>(7, bytes.size() - at);
        if (write(fds[1], bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
      }
      close(fds[1]);
    });
    PaddedText text;
    Status err = ReadSnapshotStream(fds[0], "standard input", SnapshotForm::kEither, &text);
    writer.join();
    close(fds[0]);
    ASSERT_TRUE(err.ok()) << err.Text();
    EXPECT_EQ(text.view(), kCompact);
  }
}

TEST_F(SnapshotInputTest, ReadsNoMoreThanTheLengthAtOpening) {
  // A file of the process file system: regular, of length 0, and yet it has
  // text to read. None of it is read.
  struct stat st;
  ASSERT_EQ(stat("/proc/self/status", &st), 0);
  ASSERT_TRUE(S_ISREG(st.st_mode));
  ASSERT_EQ(st.st_size, 0);
  PaddedText text;
  ASSERT_TRUE(ReadSnapshotFile("/proc/self/status", SnapshotForm::kEither, &text).ok());
  EXPECT_EQ(text.size(), 0u);
}

TEST_F(SnapshotInputTest, LoadSnapshotTakesEitherForm) {
  for (const std::string& bytes : {Gzip(kCompact), std::string(kIndented)}) {
    Tree tree;
    PathNode top = NewPathNode(tree, "old");
    ASSERT_TRUE(LoadSnapshot(top, File("snap", bytes)).ok());
    EXPECT_EQ(Describe(top), (std::map<std::string, std::string>{{"data", "0 5 2"},
                                                                 {"data/a b.txt", "1 5 1"}}));
  }
  Tree tree;
  PathNode top = NewPathNode(tree, "old");
  EXPECT_EQ(LoadSnapshot(top, Path("missing")).Text(),
            "open " + Path("missing") + ": No such file or directory");
  EXPECT_EQ(top.GetPath(), "old");
}

// 'L' on what is not a snapshot, or is one padded far beyond its tree: each
// returns promptly (a hang is killed after a minute and fails), and no load
// takes more than 64 MB above the tree it builds.
struct HostileCase {
  const char* name;
  std::function<void(const std::string& file)> make;
  const char* error;  // a part of the error text; null when the load succeeds
};

TEST(HostileLoadTest, ReturnsPromptlyWithBoundedMemory) {
  constexpr long kBound = 64L << 20;
  const std::string spaces(1 << 20, ' ');
  const std::vector<HostileCase> cases = {
      {"a FIFO", [](const std::string& f) { ASSERT_EQ(mkfifo(f.c_str(), 0644), 0); },
       "not a regular file"},
      {"a link to /dev/zero", [](const std::string& f) { ASSERT_EQ(symlink("/dev/zero", f.c_str()), 0); },
       "not a regular file"},
      {"a directory", [](const std::string& f) { ASSERT_EQ(mkdir(f.c_str(), 0755), 0); },
       "not a regular file"},
      {"1 GiB of white space", [&](const std::string& f) { WriteFile(f, GzipRuns({{spaces, 1024}})); },
       "json: "},
      {"a tree padded with 1 GiB of spaces",
       [&](const std::string& f) {
         const std::string text = kCompact;
         const size_t cut = text.find(",\"children\"");  // between two members
         WriteFile(f, GzipRuns({{text.substr(0, cut), 1}, {spaces, 512}, {text.substr(cut), 1},
                                {spaces, 512}}));
       },
       nullptr},
  };
  for (const HostileCase& c : cases) {
    InTempWorkDir work;
    auto m = NewNodeManager();
    c.make(kSnapshotFile);
    if (c.error == nullptr) {
      struct stat st;
      ASSERT_EQ(stat(kSnapshotFile, &st), 0);
      EXPECT_LT(st.st_size, 2L << 20) << c.name << ": the padding compresses well";
    }
    ChildOutcome out = RunInChild(
        [&] {
          Status err = m->LoadFromFile();
          if (err.ok() && m->Root().GetPath() != "data") return Status::Error("wrong tree");
          return err;
        },
        60);
    ASSERT_TRUE(out.finished) << c.name << ": did not finish";
    if (c.error == nullptr) {
      EXPECT_TRUE(out.ok) << c.name << ": " << out.text;
    } else {
      EXPECT_FALSE(out.ok) << c.name;
      EXPECT_NE(out.text.find(c.error), std::string::npos) << c.name << ": " << out.text;
    }
    EXPECT_GT(out.peak_growth, 0) << c.name;
    EXPECT_LT(out.peak_growth, kBound) << c.name;
  }
}

}  // namespace
}  // namespace tarvex::node
