// Reading the JSON text of a tree back into nodes, piece by piece as the
// text is read and decompressed.
//
// Ownership: a SnapshotReader builds into a tree its caller owns; it holds
// only the piece being parsed, a token cut at its end, and a few bytes for
// each open node, however large the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "snapshot/json_buffer.h"
#include "tree/tree.h"
#include "utils/status.h"

namespace tarvex::node {

// The deepest tree the reader accepts, in levels below the top node. Each
// level takes two levels of JSON nesting (the node object and its
// "children" object), so the JSON may nest 2 * kMaxTreeDepth + 1 deep.
//
// The bound is no limit for the trees the program writes: a snapshot names
// each node by its full path, at least two bytes longer at every level, so a
// tree D levels deep takes more than 2 * D^2 bytes of text, and below four
// gigabytes of text D stays under 46,341. It keeps in check what a
// hand-made text can make the reader hold for its open levels: about 25
// bytes a level, 50 MB at most, whatever the text.
inline constexpr size_t kMaxTreeDepth = 1000000;

// The longest text that ReadSnapshotFile holds whole (a reader that takes
// pieces has no limit).
inline constexpr size_t kMaxJSONText = 0xFFFFFFFFu - 64;

// Decodes one node object of a JSON text (RFC 8259, UTF-8) given in pieces
// into new nodes: the members "path" (a string), "children" (an object
// whose values are node objects; its keys are not used), "count", "type"
// and "size" (integers; count and size not negative), each at most once;
// absent and null members leave the node with an empty path, no children,
// kind 0 and figures 0, and other members are passed over whatever they
// hold. Nodes are made and linked as their objects begin, in the order of
// the text.
class SnapshotReader {
 public:
  explicit SnapshotReader(Tree* tree);

  // Parses the next piece of the text. Fails at the first thing in it that
  // is not valid JSON or not a valid node, and then for good.
  Status Feed(std::string_view piece);
  // Ends the text, which must have held exactly one node object, and gives
  // its node, which has no parent, in `*top`. On failure (here or before)
  // some nodes may have been made, which the caller drops (Tree::Rollback).
  // Never throws; running out of memory is an error.
  Status Finish(NodeId* top);

 private:
  // What the syntax allows next at one level of nesting.
  enum class Expect : uint8_t {
    kNode,             // a node object (the top, or a member of "children")
    kMemberOrEnd,      // in a node object, just opened
    kMember,           // in a node object, after a comma
    kMemberColon,
    kMemberValue,
    kMemberCommaOrEnd,
    kChildOrEnd,       // in a "children" object, just opened
    kChild,            // in a "children" object, after a comma
    kChildColon,
    kChildValue,
    kChildCommaOrEnd,
    kSkipElementOrEnd, // in an array passed over, just opened
    kSkipElement,      // in an array passed over, after a comma
    kSkipCommaOrEnd,
    kSkipKeyOrEnd,     // in an object passed over, just opened
    kSkipKey,
    kSkipColon,
    kSkipMemberValue,
    kSkipMemberCommaOrEnd,
    kDone,             // after the top node
  };
  enum Member : uint8_t { kPath, kChildren, kCount, kType, kSize, kOther };

  // One open node object.
  struct Level {
    NodeId node;
    NodeId last = kNoNode;  // its last child so far
    size_t parent_length;   // path_'s length when the node began
    uint8_t seen = 0;       // members met, a bit each
    Member member = kOther; // the member whose value comes next
    bool path_known = false;   // path_ holds the node's path
    bool path_saved = false;   // the parent's path waits in saved_
  };

  // One step from `p`, which is not white space: false when the token
  // there is cut by the end of the text so far (nothing is taken then) or
  // on a failure (status_ then tells).
  bool Step(const char*& p, const char* end, bool last_piece);
  bool MemberValue(const char*& p, const char* end, bool last_piece);
  // Passes over the value at `p`; the level then expects `after`.
  bool SkipValue(const char*& p, const char* end, bool last_piece, Expect after);
  void OpenNode();
  void CloseNode();
  void SetPath(std::string_view path);
  bool Push(Expect e);

  // Tokens: each returns 1 when taken, 0 when cut, -1 on failure.
  int String(const char*& p, const char* end, bool last_piece, std::string_view* value,
             bool want_value);
  int Number(const char*& p, const char* end, bool last_piece, bool* integer, int64_t* value,
             bool* too_large);
  int Literal(const char*& p, const char* end, bool last_piece, std::string_view word);

  bool Fail(std::string what);
  // The kind of the value that starts at `p`, for messages, taking it;
  // 0 when it is cut.
  int Kind(const char*& p, const char* end, bool last_piece, std::string* kind);

  Tree* tree_;
  std::vector<Expect> expect_;  // one per level of nesting
  std::vector<Level> levels_;   // one per open node object
  std::string path_;            // the path of the innermost node that has one
  std::vector<std::string> saved_;
  std::string carry_;           // the text not yet parsed, a cut token
  std::string scratch_;         // a string with escapes, decoded
  // How far a cut string was scanned, and what was met in it so far.
  size_t string_scanned_ = 0;
  bool string_escapes_ = false;
  bool string_high_ = false;    // bytes from 0x80 up
  uint64_t offset_ = 0;         // bytes of text before base_
  const char* base_ = nullptr;  // the start of what is being parsed
  // The offset in the whole text of `at`, in what is being parsed.
  uint64_t At(const char* at) const { return offset_ + static_cast<uint64_t>(at - base_); }
  NodeId top_ = kNoNode;
  Status status_;
};

// Decodes the one node object in `*text` into new nodes of `tree` and
// returns the top one, which has no parent, in `*top`. The text is freed
// once read. As SnapshotReader: on failure some nodes may have been made.
Status ReadNodeJSON(PaddedText* text, Tree* tree, NodeId* top);

}  // namespace tarvex::node
