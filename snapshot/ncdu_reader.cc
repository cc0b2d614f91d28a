/*
 * Reads an ncdu export incrementally and builds the tree from it. Feed cuts each piece of text
 * into JSON tokens and carries a token cut at the end of a piece over to the next piece. Token
 * handles punctuation through BeginContainer and EndContainer, and it matches member names or
 * passes values to Scalar. Three stacks are pushed and popped together: frames_ (what each open
 * container means), expect_ (what may come next in it) and index_ (how many values it holds so
 * far). A separate dirs_ stack tracks the directories being built. EntryDone creates a node when
 * its object closes, and DirectoryDone folds a finished directory's figures into its parent.
 * Finish must come last: it handles the carried token, checks that the document closed, and
 * registers the hard links.
 */
#include "snapshot/ncdu_reader.h"

#include <algorithm>
#include <limits>
#include <new>

#include "tree/figures.h"
#include "utils/utf8.h"

namespace tarvex::node {

namespace {

// The same four bytes that JSON counts as white space between tokens.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsPunctuation(char c) { return c == '[' || c == ']' || c == '{' || c == '}' || c == ',' || c == ':'; }

// Characters that may make up a number or a literal (true, false, null).
bool IsScalarChar(char c) {
  // Deliberately broader than any number or literal, so that a whole run such as "tru" or "1e5x"
  // forms one token; IsNumber and the literal checks in Scalar then decide whether it is valid.
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
         c == '+' || c == '.';
}

// A JSON number as an unsigned integer; false for anything else (a
// fraction, an exponent, a sign, leading zeros). Values past 2^64 - 1 are
// held there.
bool ParseUnsigned(std::string_view t, uint64_t* out) {
  // "0" passes, while "00" and "01" fail as leading zeros. Once a value passes the maximum, each
  // later digit overflows again and is clamped again, so "99999999999999999999" yields 2^64 - 1.
  if (t.empty() || (t.size() > 1 && t[0] == '0')) return false;
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, c - '0', &v)) {
      v = std::numeric_limits<uint64_t>::max();
    }
  }
  *out = v;
  return true;
}

// A valid JSON number of any form, for values that are skipped.
bool IsNumber(std::string_view t) {
  // Follows the JSON number grammar step by step. "-0.5e+3" is valid, but "1.", "-", "01" and ".5"
  // are not, since each leaves i short of the end or fails a digit check.
  size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  if (i == t.size()) return false;
  if (t[i] == '0') {
    ++i;
  } else if (t[i] >= '1' && t[i] <= '9') {
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  } else {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    if (++i == t.size() || t[i] < '0' || t[i] > '9') return false;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (i == t.size() || t[i] < '0' || t[i] > '9') return false;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  }
  return i == t.size();
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ReadHex4(std::string_view t, size_t at, uint32_t* out) {
  if (at + 4 > t.size()) return false;
  uint32_t v = 0;
  for (size_t k = at; k < at + 4; ++k) {
    int h = HexValue(t[k]);
    if (h < 0) return false;
    v = v << 4 | static_cast<uint32_t>(h);
  }
  *out = v;
  return true;
}

// The content of the string token `t` (quotes included), its escapes
// decoded. Bytes that are not valid UTF-8 are kept as they are: ncdu writes
// file names byte for byte. False for a malformed string.
bool DecodeString(std::string_view t, std::string* out) {
  out->clear();
  // The first and last bytes are taken to be the quotes, because Feed only produces string tokens
  // that end at an unescaped quote.
  for (size_t i = 1; i + 1 < t.size();) {
    const char c = t[i];
    if (static_cast<unsigned char>(c) < 0x20) return false;  // must be escaped
    if (c != '\\') {
      // Copies everything up to the next backslash, or up to the closing quote, in one append,
      // after checking that the run holds no raw control byte.
      const size_t run = t.find('\\', i);
      const size_t end = std::min(run, t.size() - 1);
      for (size_t k = i; k < end; ++k) {
        if (static_cast<unsigned char>(t[k]) < 0x20) return false;
      }
      out->append(t.substr(i, end - i));
      i = end;
      continue;
    }
    // A backslash with nothing but the closing quote after it has no escape character.
    if (i + 2 >= t.size()) return false;
    const char e = t[i + 1];
    i += 2;
    switch (e) {
      case '"': out->push_back('"'); break;
      case '\\': out->push_back('\\'); break;
      case '/': out->push_back('/'); break;
      case 'b': out->push_back('\b'); break;
      case 'f': out->push_back('\f'); break;
      case 'n': out->push_back('\n'); break;
      case 'r': out->push_back('\r'); break;
      case 't': out->push_back('\t'); break;
      case 'u': {
        uint32_t cp;
        if (!ReadHex4(t, i, &cp)) return false;
        i += 4;
        if (cp >= 0xD800 && cp < 0xDC00) {
          // A high surrogate takes the low one of the next escape with it.
          uint32_t low;
          if (i + 6 <= t.size() - 1 && t[i] == '\\' && t[i + 1] == 'u' && ReadHex4(t, i + 2, &low) &&
              low >= 0xDC00 && low < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          } else {
            // A high surrogate with no low one after it becomes the replacement character, and the
            // escape that follows is left to be decoded on its own.
            cp = utf8::kReplacement;
          }
        } else if (cp >= 0xDC00 && cp < 0xE000) {
          // A lone low surrogate also becomes the replacement character.
          cp = utf8::kReplacement;
        }
        utf8::Append(static_cast<char32_t>(cp), out);
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

Status NcduReader::Fail(const std::string& what) const {
  // at_ is set by the caller before each Fail, so the message names the byte offset of the
  // offending token in the whole text.
  return Status::Error("ncdu export: " + what + " (at byte " + std::to_string(at_) + ")");
}

Status NcduReader::Feed(std::string_view piece) {
  std::string joined;
  std::string_view data = piece;
  // base is the offset of data[0] in the whole text. With offset_ at 100 and 3 carried bytes, base
  // is 97, so the carried token is reported at its true start.
  uint64_t base = offset_;
  if (!carry_.empty()) {
    // The token cut at the end of the last piece goes on in this one.
    joined.swap(carry_);
    base -= joined.size();
    joined.append(piece);
    data = joined;
  }
  // offset_ is advanced before tokenizing, because the early returns that carry a token must leave
  // it counting every byte received so far.
  offset_ += piece.size();
  size_t i = 0;
  while (i < data.size()) {
    const char c = data[i];
    if (IsBlank(c)) {
      ++i;
      continue;
    }
    const size_t start = i;
    size_t end;
    if (c == '"') {
      // The closing quote is the first one after an even run of
      // backslashes (each pair an escaped backslash).
      end = i + 1;
      // For example, in "a\\" the quote follows two backslashes, an even run, so it closes the
      // string; in "a\" the run is odd and the search goes on. The run stops at i + 1 so the
      // opening quote is never counted.
      for (;;) {
        end = data.find('"', end);
        if (end == std::string_view::npos) break;
        size_t run = end;
        while (run > i + 1 && data[run - 1] == '\\') --run;
        if ((end - run) % 2 == 0) break;
        ++end;
      }
      if (end == std::string_view::npos) {
        // An unterminated string is kept whole and retried once more text arrives, so a long
        // string can span many pieces.
        carry_.assign(data.substr(start));
        return Status();
      }
      ++end;
    } else if (IsPunctuation(c)) {
      end = i + 1;
    } else {
      end = i;
      while (end < data.size() && IsScalarChar(data[end])) ++end;
      // A scalar that reaches the end of the data is always carried, even when it is complete.
      // Only the next piece, or Finish, can show where it ends.
      if (end == data.size()) {  // the next piece may go on with it
        carry_.assign(data.substr(start));
        return Status();
      }
      // The byte is neither blank, nor a quote, nor punctuation, nor a scalar character. Non-ASCII
      // bytes outside strings end up here.
      if (end == i) {
        at_ = base + i;
        return Fail("unexpected character");
      }
    }
    at_ = base + start;
    if (Status err = Token(data.substr(start, end - start)); !err.ok()) return err;
    i = end;
  }
  return Status();
}

Status NcduReader::Finish(NodeId* top) {
  if (!carry_.empty()) {
    // A carried token always runs to the end of the text, so it starts carry_.size() bytes before
    // offset_.
    at_ = offset_ - carry_.size();
    if (carry_[0] == '"') return Fail("unexpected end of the text inside a string");
    const std::string last = std::move(carry_);
    carry_.clear();
    if (Status err = Token(last); !err.ok()) return err;
  }
  at_ = offset_;
  if (!done_) return Fail("unexpected end of the text");
  try {
    // Only the links added by this reader, from `first` to the new end of the list, are passed on.
    // A std::bad_alloc from these tree calls becomes an error status instead of an exception.
    const size_t first = tree_->HardLinks().size();
    tree_->AddHardLinks(links_);
    tree_->CountHardLinksOnce(first, tree_->HardLinks().size(), 1);
  } catch (const std::bad_alloc&) {
    return Status::Error("out of memory");
  }
  *top = top_;
  return Status();
}

Status NcduReader::Token(std::string_view t) {
  // Once the outer array has closed, any further token is an error.
  if (done_) return Fail("data after the end of the document");
  switch (t[0]) {
    case '[': return BeginContainer(true);
    case '{': return BeginContainer(false);
    case ']': return EndContainer(true);
    case '}': return EndContainer(false);
    case ',':
      if (frames_.empty() || expect_.back() != Expect::kCommaOrEnd) return Fail("unexpected ','");
      // After a comma, objects expect a key and arrays expect a value. Neither state accepts a
      // closing bracket, so "[1,]" fails in EndContainer.
      expect_.back() = frames_.back() == Frame::kEntry || frames_.back() == Frame::kSkipObject
                           ? Expect::kKey
                           : Expect::kValue;
      return Status();
    case ':':
      if (frames_.empty() || expect_.back() != Expect::kColon) return Fail("unexpected ':'");
      expect_.back() = Expect::kValue;
      return Status();
    default:
      break;
  }
  // A string in key position is a member name. Only inside an entry object is it matched against
  // the known members; in skipped objects member_ becomes kOther.
  if (!frames_.empty() && (expect_.back() == Expect::kKey || expect_.back() == Expect::kKeyOrEnd)) {
    if (t[0] != '"' || !DecodeString(t, &scratch_)) return Fail("expected a member name");
    // member_ is a single field, not a stack. It stays kOther after a nested skipped object
    // closes, until the entry's next key sets it again.
    member_ = Member::kOther;
    if (frames_.back() == Frame::kEntry) {
      static constexpr std::pair<std::string_view, Member> kMembers[] = {
          {"name", Member::kName},       {"asize", Member::kAsize},
          {"dsize", Member::kDsize},     {"dev", Member::kDev},
          {"ino", Member::kIno},         {"nlink", Member::kNlink},
          {"hlnkc", Member::kHlnkc},     {"read_error", Member::kReadError},
          {"excluded", Member::kExcluded}, {"notreg", Member::kNotreg},
          {"mtime", Member::kMtime},
      };
      for (const auto& [key, m] : kMembers) {
        if (scratch_ == key) {
          member_ = m;
          break;
        }
      }
    }
    expect_.back() = Expect::kColon;
    return Status();
  }
  return Scalar(t);
}

Status NcduReader::Scalar(std::string_view t) {
  // A lone top-level scalar such as "5" is not an array.
  if (frames_.empty()) return Fail("not an ncdu export: the text is no array");
  if (expect_.back() != Expect::kValue && expect_.back() != Expect::kValueOrEnd) {
    return Fail("unexpected value");
  }
  const bool is_string = t[0] == '"';
  if (is_string) {
    if (!DecodeString(t, &scratch_)) return Fail("malformed string");
  } else if (t != "true" && t != "false" && t != "null" && !IsNumber(t)) {
    return Fail("malformed value '" + std::string(t.substr(0, 40)) + "'");
  }
  const int64_t index = index_.back();
  switch (frames_.back()) {
    case Frame::kDocument:
      if (index == 0) {
        uint64_t major;
        // The major version must be the integer 1 exactly: "1.0" or "01" fails ParseUnsigned. A
        // value at index 2 is accepted without checks.
        if (!ParseUnsigned(t, &major) || major != 1) {
          return Fail("format version " + std::string(t.substr(0, 40)) + " is not known (1 is)");
        }
      } else if (index == 1) {
        uint64_t minor;  // every minor version: later ones only add members
        if (!ParseUnsigned(t, &minor)) return Fail("the minor version must be an integer");
      } else if (index == 3) {
        return Fail("the top must be a directory or an entry");
      }
      break;
    case Frame::kDirectory:
      return Fail("a directory holds its entry and its entries, not a single value");
    case Frame::kEntry: {
      if (t == "null") break;  // as if the member were not there
      auto integer = [&](uint64_t* out) -> Status {
        // "-5" is reported as negative, not as a non-integer. "-0" also counts as negative, since
        // "0" parses.
        if (t[0] == '-' && ParseUnsigned(t.substr(1), out)) return Fail("negative figure");
        if (!ParseUnsigned(t, out)) return Fail("a figure must be an integer");
        return Status();
      };
      auto flag = [&](bool* out) -> Status {
        if (t != "true" && t != "false") return Fail("a flag must be true or false");
        *out = t == "true";
        return Status();
      };
      uint64_t v = 0;
      switch (member_) {
        case Member::kName:
          if (!is_string) return Fail("a name must be a string");
          entry_.name = scratch_;
          entry_.has_name = true;
          break;
        case Member::kAsize:
        case Member::kDsize:
          if (Status err = integer(&v); !err.ok()) return err;
          (member_ == Member::kAsize ? entry_.asize : entry_.dsize) =
              static_cast<int64_t>(std::min<uint64_t>(v, std::numeric_limits<int64_t>::max()));
          break;
        case Member::kDev:
          if (Status err = integer(&entry_.dev); !err.ok()) return err;
          entry_.has_dev = true;
          break;
        case Member::kIno:
          if (Status err = integer(&entry_.ino); !err.ok()) return err;
          entry_.has_ino = true;
          break;
        case Member::kNlink:
          if (Status err = integer(&entry_.nlink); !err.ok()) return err;
          break;
        case Member::kHlnkc:
          if (Status err = flag(&entry_.hlnkc); !err.ok()) return err;
          break;
        case Member::kReadError:
          if (Status err = flag(&entry_.read_error); !err.ok()) return err;
          break;
        case Member::kNotreg:
          if (Status err = flag(&entry_.notreg); !err.ok()) return err;
          break;
        case Member::kMtime: {
          // Seconds since the epoch; before it, should a writer know any.
          const bool before = t[0] == '-';
          if (!ParseUnsigned(before ? t.substr(1) : t, &v)) return Fail("a time must be an integer");
          // Clamping before the sign is applied keeps the negation in range, so
          // "-99999999999999999999" becomes minus the int64 maximum.
          v = std::min<uint64_t>(v, std::numeric_limits<int64_t>::max());
          entry_.mtime = before ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
          break;
        }
        case Member::kExcluded:
          // Why it was left out, as a word ("pattern", "otherfs", ...).
          entry_.excluded = is_string ? !scratch_.empty() : t == "true";
          break;
        case Member::kOther:
          break;
      }
      break;
    }
    case Frame::kSkipArray:
    case Frame::kSkipObject:
      break;
  }
  return ValueDone();
}

Status NcduReader::ValueDone() {
  expect_.back() = Expect::kCommaOrEnd;
  // Counts the finished value in its container. The document uses this position to tell the
  // version, the minor version, and the top apart.
  ++index_.back();
  return Status();
}

Status NcduReader::BeginContainer(bool array) {
  Frame frame = array ? Frame::kSkipArray : Frame::kSkipObject;
  if (frames_.empty()) {
    if (!array) return Fail("not an ncdu export: the text is no array");
    frame = Frame::kDocument;
  } else {
    if (expect_.back() != Expect::kValue && expect_.back() != Expect::kValueOrEnd) {
      return Fail(array ? "unexpected '['" : "unexpected '{'");
    }
    const int64_t index = index_.back();
    switch (frames_.back()) {
      case Frame::kDocument:
        // A container at index 0 or 1 stands where a version number belongs. Containers at index
        // 2, and after the top, stay kSkipArray or kSkipObject and are checked but ignored.
        if (index < 2) return Fail("the format version must be a number");
        if (index == 3) frame = array ? Frame::kDirectory : Frame::kEntry;
        break;
      case Frame::kDirectory:
        // Index 0 of a directory array must be an object: the directory's own entry. Later arrays
        // are subdirectories and later objects are entries.
        if (index == 0 && array) return Fail("a directory must begin with its own entry");
        frame = array ? Frame::kDirectory : Frame::kEntry;
        break;
      case Frame::kEntry:
        // Only unknown members of an entry may hold arrays or objects. A known one, such as
        // "name", may not.
        if (member_ != Member::kOther) return Fail("a member of an entry holds a wrong kind of value");
        break;
      case Frame::kSkipArray:
      case Frame::kSkipObject:
        break;
    }
  }
  if (frame == Frame::kEntry) {
    entry_ = Entry();
    // An entry is a directory's entry only as the first value of a directory array. A top-level
    // object under the document is therefore a file.
    entry_is_dir_ = frames_.back() == Frame::kDirectory && index_.back() == 0;
  }
  // The new Dir gets its node from EntryDone. DirectoryDone fails if no entry ever supplied one.
  if (frame == Frame::kDirectory) dirs_.emplace_back();
  frames_.push_back(frame);
  expect_.push_back(array ? Expect::kValueOrEnd : Expect::kKeyOrEnd);
  index_.push_back(0);
  return Status();
}

Status NcduReader::EndContainer(bool array) {
  if (frames_.empty()) return Fail(array ? "unexpected ']'" : "unexpected '}'");
  const Frame frame = frames_.back();
  const bool is_array = frame == Frame::kDocument || frame == Frame::kDirectory || frame == Frame::kSkipArray;
  const Expect e = expect_.back();
  // The bracket must match the container, and the container may not close right after a comma, a
  // colon or a key.
  if (is_array != array || (e != Expect::kCommaOrEnd && e != Expect::kValueOrEnd && e != Expect::kKeyOrEnd)) {
    return Fail(array ? "unexpected ']'" : "unexpected '}'");
  }
  switch (frame) {
    case Frame::kEntry:
      if (Status err = EntryDone(); !err.ok()) return err;
      break;
    case Frame::kDirectory:
      if (Status err = DirectoryDone(); !err.ok()) return err;
      break;
    case Frame::kDocument:
      // The document needs at least the major version, the minor version, one more value, and the
      // top (four values) before it closes.
      if (index_.back() < 4) return Fail("the document ends before its top directory");
      done_ = true;
      break;
    case Frame::kSkipArray:
    case Frame::kSkipObject:
      break;
  }
  frames_.pop_back();
  expect_.pop_back();
  index_.pop_back();
  // Once popped, the finished container counts as one value of its parent.
  if (!frames_.empty()) return ValueDone();
  return Status();
}

Status NcduReader::EntryDone() {
  if (!entry_.has_name) return Fail("an entry without a name");
  const std::string& name = entry_.name;
  if (name.find('\0') != std::string::npos) return Fail("a name holds a NUL byte");
  // The top's name is its path; an entry's is one part of a path.
  Dir* parent = nullptr;
  if (entry_is_dir_) {
    // A directory's own Dir is dirs_.back(), so its parent is the one below it. With one Dir on
    // the stack, the directory is the top and has no parent.
    if (dirs_.size() >= 2) parent = &dirs_[dirs_.size() - 2];
  } else if (!dirs_.empty()) {
    parent = &dirs_.back();
  }
  if (parent != nullptr && (name.empty() || name.find('/') != std::string::npos)) {
    return Fail("an entry's name must be one part of a path, not '" + name + "'");
  }
  if (parent == nullptr && name.empty()) return Fail("the top has no name");
  // For directories this is not used here; DirectoryDone may turn an empty unreadable or excluded
  // directory into NodeOther later.
  const bool other = entry_.read_error || entry_.excluded || (!entry_is_dir_ && entry_.notreg);
  const PathNodeType type = entry_is_dir_ ? NodeDir : other ? NodeOther : NodeFile;
  NodeId node;
  try {
    if (parent == nullptr) {
      node = top_ = tree_->NewNode(name);
    } else {
      node = tree_->NewChildren(parent->node, parent->last, 1, [&](size_t) { return std::string_view(name); });
      // Keeps parent->last at the newest child. The next NewChildren call for this parent passes
      // it in.
      parent->last = node;
    }
    tree_->SetFigures(node, type, Figures{entry_.asize, 1, entry_.dsize, entry_.mtime});
    if (entry_.mtime != kNoMtime) tree_->SetHasMtimes(true);
    // An entry without "dev" takes its parent's device. The top takes whatever entry_.dev holds.
    const uint64_t dev = entry_.has_dev || parent == nullptr ? entry_.dev : parent->dev;
    if (entry_is_dir_) {
      Dir& d = dirs_.back();
      d.node = node;
      d.dev = dev;
      d.read_error = entry_.read_error;
      d.excluded = entry_.excluded;
      d.own_size = entry_.asize;
    } else if (parent != nullptr) {
      // A file's figures go up to its parent at once, while a directory's go up only when its
      // array closes. The top file has no parent and is never a hard-link candidate.
      tree_->AddFigures(parent->node, tree_->GetFigures(node));
      if (entry_.has_ino && (entry_.nlink > 1 || entry_.hlnkc)) {
        // nlink is clamped to UINT32_MAX before it is stored.
        const auto nlink = static_cast<uint32_t>(std::min<uint64_t>(entry_.nlink, UINT32_MAX));
        links_.push_back({dev, entry_.ino, entry_.dsize, node, nlink});
      }
    }
  } catch (const std::bad_alloc&) {
    return Status::Error("out of memory");
  }
  entry_is_dir_ = false;
  return Status();
}

Status NcduReader::DirectoryDone() {
  // Copied before pop_back, which would otherwise leave a reference dangling.
  const Dir d = dirs_.back();
  dirs_.pop_back();
  if (d.node == kNoNode) return Fail("a directory must begin with its own entry");
  // A directory that could not be listed, or was not to be, holds nothing
  // to go into: the nearest kind is that of an unreadable entry.
  if (tree_->FirstChild(d.node) == kNoNode && (d.read_error || d.excluded)) {
    tree_->SetType(d.node, NodeOther);
  }
  if (!dirs_.empty()) {
    // A listed directory's own length stays in its own size, as a scan
    // leaves it.
    Figures up = tree_->GetFigures(d.node);
    // For example, a directory whose size is 14096, of which 4096 is own_size, passes 10000 up. A
    // directory turned into NodeOther above passes its whole size. Saturate clamps the result.
    if (tree_->Type(d.node) == NodeDir) up.size = Saturate(WideSum{up.size} - d.own_size);
    tree_->AddFigures(dirs_.back().node, up);
  }
  return Status();
}

}  // namespace tarvex::node
