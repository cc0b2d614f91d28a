// Reading the JSON export format of ncdu (format 1, any minor version)
// into a tree. The reader builds into a tree its caller owns.
//
// The text is taken piece by piece as it is read and decompressed, and
// parsed as it comes: what the reader holds besides the tree is one piece,
// a token cut at its end and one frame per open directory, however large
// the text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tree/figures.h"
#include "tree/tree.h"
#include "utils/status.h"

namespace tarvex::node {

// How the format's entries become nodes:
//   a directory (an array) -> NodeDir; one without entries that could not
//     be read ("read_error") or was left out ("excluded") -> NodeOther;
//   an entry (an object) -> NodeFile; one marked "notreg", "read_error" or
//     "excluded" -> NodeOther;
//   "asize" -> the size, "dsize" -> the disk usage, each directory's sums
//     made anew from its entries; a file with several names ("nlink" above
//     1, or "hlnkc") is counted once in each directory's disk usage by its
//     device ("dev", inherited from the directory above) and "ino".
// Members the reader does not know are skipped, whatever they hold.
class NcduReader {
 public:
  explicit NcduReader(Tree* tree) : tree_(tree) {}

  // Parses the next piece of the text.
  Status Feed(std::string_view piece);
  // Ends the text, which must have held one whole document, and gives the
  // top node, which has no parent, in `*top`. On failure some nodes may have
  // been made, which the caller drops (Tree::Rollback).
  Status Finish(NodeId* top);

 private:
  enum class Frame : uint8_t {
    kDocument,   // the outer array: version, minor version, metadata, top
    kDirectory,  // a directory's array: its own entry, then its entries
    kEntry,      // an entry's object
    kSkipArray,  // a value of no interest
    kSkipObject,
  };
  // What the syntax allows next in the innermost frame.
  enum class Expect : uint8_t { kValue, kValueOrEnd, kCommaOrEnd, kKeyOrEnd, kKey, kColon };

  // The members of the entry being read.
  struct Entry {
    std::string name;
    bool has_name = false;
    int64_t asize = 0, dsize = 0;
    int64_t mtime = kNoMtime;
    uint64_t dev = 0, ino = 0, nlink = 0;
    bool has_dev = false, has_ino = false;
    bool hlnkc = false, read_error = false, excluded = false, notreg = false;
  };
  // An open directory.
  struct Dir {
    NodeId node = kNoNode;  // kNoNode until its own entry is read
    NodeId last = kNoNode;  // its last entry so far
    uint64_t dev = 0;
    int64_t own_size = 0;  // its own "asize"
    bool read_error = false, excluded = false;
  };
  enum class Member : uint8_t { kName, kAsize, kDsize, kDev, kIno, kNlink, kHlnkc, kReadError,
                                kExcluded, kNotreg, kMtime, kOther };

  Status Token(std::string_view token);
  Status Value(std::string_view token);
  Status Scalar(std::string_view token);
  Status BeginContainer(bool array);
  Status EndContainer(bool array);
  Status EntryDone();
  Status DirectoryDone();
  Status ValueDone();
  Status Fail(const std::string& what) const;

  Tree* tree_;
  std::string carry_;  // a token cut at the end of the last piece
  std::vector<Frame> frames_;
  std::vector<Expect> expect_;
  std::vector<int64_t> index_;  // elements met so far in each array frame
  std::vector<Dir> dirs_;
  Entry entry_;
  bool in_entry_ = false;
  Member member_ = Member::kOther;
  bool entry_is_dir_ = false;  // the entry being read is a directory's own
  NodeId top_ = kNoNode;
  bool done_ = false;  // the document's array is closed
  uint64_t offset_ = 0;  // bytes of text before the current piece
  uint64_t at_ = 0;      // where the current token starts, for errors
  std::vector<HardLink> links_;
  std::string scratch_;
};

}  // namespace tarvex::node
