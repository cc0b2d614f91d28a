/*
 * Edits one line of UTF-8 text from key events and draws it after a label. OnKey turns each key
 * into a cursor move, a selection change, a deletion, a clipboard action or an undo step. Every
 * change to text_ is followed by Reclusterise, so clusters_ and columns_ always describe the
 * current text. The cursor and the selection anchor are byte offsets, and the edits keep them on
 * cluster starts. Each edit calls BeginEdit before it touches the text, and Draw sets the scroll
 * from the cursor only when follow_cursor_ is set.
 */
#include "term/input_field.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "utils/utf8.h"

namespace tarvex::term {
namespace {

constexpr std::size_t kMaxUndo = 1000;

bool IsTypable(char32_t c) {
  // C0 controls, DEL, the C1 range, surrogates and values past the Unicode range are refused, so
  // bytes such as 0x1B or 0x9B never land in the text.
  if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
    return false;
  }
  return true;
}

}  // namespace

void InputField::SetText(std::string text) {
  text_ = std::move(text);
  Reclusterise();
  cursor_ = text_.size();
  anchor_.reset();
  undo_.clear();
  redo_.clear();
  typing_ = false;
  follow_cursor_ = true;
}

std::optional<std::pair<std::size_t, std::size_t>> InputField::selection() const {
  if (!anchor_ || *anchor_ == cursor_) return std::nullopt;
  return std::make_pair(std::min(*anchor_, cursor_), std::max(*anchor_, cursor_));
}

void InputField::Reclusterise() {
  clusters_ = Graphemes(text_);
  // columns_ ends up one entry longer than clusters_: entry i is the column where cluster i
  // starts, and the last entry is the total width. Cluster widths 2 and 2 give 0, 2, 4.
  columns_.assign(1, 0);
  for (const Grapheme& g : clusters_) columns_.push_back(columns_.back() + g.width);
}

std::size_t InputField::ClusterAt(std::size_t offset) const {
  // Binary search over clusters_, which are in offset order, for the first cluster starting at or
  // after offset. An offset inside a cluster yields the following cluster, and the end of the text
  // yields clusters_.size(); ColumnOf relies on that to reach the last entry of columns_.
  auto it = std::lower_bound(clusters_.begin(), clusters_.end(), offset,
                             [](const Grapheme& g, std::size_t o) { return g.offset < o; });
  return static_cast<std::size_t>(it - clusters_.begin());
}

int InputField::ColumnOf(std::size_t offset) const { return columns_[ClusterAt(offset)]; }

std::size_t InputField::Previous(std::size_t offset) const {
  std::size_t i = ClusterAt(offset);
  return i == 0 ? 0 : clusters_[i - 1].offset;
}

std::size_t InputField::Next(std::size_t offset) const {
  std::size_t i = ClusterAt(offset);
  return i + 1 < clusters_.size() ? clusters_[i + 1].offset : text_.size();
}

bool InputField::IsWordCluster(std::size_t index) const {
  int32_t c = utf8::DecodeAt(text_, clusters_[index].offset).code_point;
  // Only the cluster's first code point is tested, so a letter carrying combining marks is a word
  // cluster. A negative decode result counts as a non-word cluster.
  return c >= 0 && u_isalnum(c);
}

std::size_t InputField::WordStartBefore(std::size_t offset) const {
  // Skips the non-word clusters before the offset, then the word in front of them. In "foo bar
  // baz", starting at 11 the first loop skips nothing and the second stops at 8. Starting at 8,
  // the space is skipped, then "bar", which gives 4.
  std::size_t i = ClusterAt(offset);
  while (i > 0 && !IsWordCluster(i - 1)) --i;
  while (i > 0 && IsWordCluster(i - 1)) --i;
  return i < clusters_.size() ? clusters_[i].offset : text_.size();
}

std::size_t InputField::WordEndAfter(std::size_t offset) const {
  // Mirrors WordStartBefore in the forward direction and lands just past the word: in "foo bar
  // baz" it goes from 0 to 3, then to 7.
  std::size_t i = ClusterAt(offset);
  while (i < clusters_.size() && !IsWordCluster(i)) ++i;
  while (i < clusters_.size() && IsWordCluster(i)) ++i;
  return i < clusters_.size() ? clusters_[i].offset : text_.size();
}

void InputField::MoveTo(std::size_t offset, bool extend) {
  if (extend) {
    // The anchor is set only when there is no selection yet, so repeated Shift moves keep
    // extending from the same point.
    if (!anchor_) anchor_ = cursor_;
  } else {
    anchor_.reset();
  }
  cursor_ = offset;
  typing_ = false;
  follow_cursor_ = true;
}

void InputField::BeginEdit(Edit kind) {
  // A typing edit that directly follows typing takes no snapshot, so a run of typed characters
  // undoes in one step. Moves, deletions and undo all end the run.
  if (kind != Edit::Typing || !typing_) {
    undo_.push_back(State{text_, cursor_});
    if (undo_.size() > kMaxUndo) undo_.erase(undo_.begin());
  }
  redo_.clear();
  typing_ = kind == Edit::Typing;
  follow_cursor_ = true;
}

void InputField::Erase(std::size_t from, std::size_t to) {
  text_.erase(from, to - from);
  // A cursor after the erased range shifts back by the range's length, a cursor inside the range
  // lands on from, and a cursor before it stays where it is.
  if (cursor_ > to) {
    cursor_ -= to - from;
  } else if (cursor_ > from) {
    cursor_ = from;
  }
  anchor_.reset();
  Reclusterise();
  // A cursor left inside a cluster that the edit joined moves to its end.
  std::size_t i = ClusterAt(cursor_);
  if (i < clusters_.size() && clusters_[i].offset != cursor_) cursor_ = clusters_[i].offset;
}

// Returns whether anything was removed. It takes no undo snapshot, so every caller runs BeginEdit
// first.
bool InputField::EraseSelection() {
  auto sel = selection();
  if (!sel) return false;
  Erase(sel->first, sel->second);
  return true;
}

void InputField::Insert(const std::string& s) {
  EraseSelection();
  // EraseSelection leaves an anchor that equals the cursor in place, so the anchor is dropped
  // here.
  anchor_.reset();
  text_.insert(cursor_, s);
  cursor_ += s.size();
  Reclusterise();
  // If the inserted bytes join the text after them into one cluster, the cursor would sit inside
  // that cluster; it is moved to the start of the next cluster.
  std::size_t i = ClusterAt(cursor_);
  if (i < clusters_.size() && clusters_[i].offset != cursor_) cursor_ = clusters_[i].offset;
}

void InputField::ShiftView(int columns) {
  int total = columns_.back();
  // The largest scroll leaves one column past the text for the cursor: a total width of 8 and
  // visible_ of 5 give 4. Before the first draw visible_ counts as 1.
  int most = std::max(0, total + 1 - std::max(visible_, 1));
  scroll_ = std::clamp(scroll_ + columns, 0, std::max(most, scroll_));
  // Cleared so that the next Draw keeps this view instead of snapping back to the cursor.
  follow_cursor_ = false;
  typing_ = false;
}

void InputField::Undo() {
  typing_ = false;
  if (undo_.empty()) return;
  redo_.push_back(State{text_, cursor_});
  State s = std::move(undo_.back());
  undo_.pop_back();
  text_ = std::move(s.text);
  cursor_ = s.cursor;
  anchor_.reset();
  Reclusterise();
  follow_cursor_ = true;
}

void InputField::Redo() {
  typing_ = false;
  if (redo_.empty()) return;
  undo_.push_back(State{text_, cursor_});
  State s = std::move(redo_.back());
  redo_.pop_back();
  text_ = std::move(s.text);
  cursor_ = s.cursor;
  anchor_.reset();
  Reclusterise();
  follow_cursor_ = true;
}

void InputField::OnKey(const KeyEvent& ev) {
  bool shift = Has(ev.mods, Mod::Shift);
  bool ctrl = Has(ev.mods, Mod::Ctrl);
  bool alt = Has(ev.mods, Mod::Alt);
  // Each deleting helper calls BeginEdit only when something will change, so a key that does
  // nothing adds no undo step and keeps the redo history.
  auto delete_before = [&] {
    if (selection()) {
      BeginEdit(Edit::Other);
      EraseSelection();
    } else if (cursor_ > 0) {
      BeginEdit(Edit::Other);
      Erase(Previous(cursor_), cursor_);
    }
  };
  auto delete_after = [&] {
    if (selection()) {
      BeginEdit(Edit::Other);
      EraseSelection();
    } else if (cursor_ < text_.size()) {
      BeginEdit(Edit::Other);
      Erase(cursor_, Next(cursor_));
    }
  };
  auto delete_word_before = [&] {
    std::size_t start = WordStartBefore(cursor_);
    if (start == cursor_) return;
    BeginEdit(Edit::Other);
    Erase(start, cursor_);
  };
  auto delete_range = [&](std::size_t from, std::size_t to) {
    if (from == to) return;
    BeginEdit(Edit::Other);
    Erase(from, to);
  };
  auto copy = [&] {
    if (auto sel = selection()) clipboard_ = text_.substr(sel->first, sel->second - sel->first);
  };

  switch (ev.key) {
    case Key::Char:
      // Only Alt-b and Alt-f act; any other Alt character is swallowed rather than typed.
      if (alt) {
        if (ev.ch == 'b') MoveTo(WordStartBefore(cursor_), shift);
        if (ev.ch == 'f') MoveTo(WordEndAfter(cursor_), shift);
        return;
      }
      if (ctrl || !IsTypable(ev.ch)) return;
      BeginEdit(Edit::Typing);
      Insert(utf8::Encode(ev.ch));
      return;
    case Key::Left:
      if (alt) return ShiftView(-1);
      return MoveTo(ctrl ? WordStartBefore(cursor_) : Previous(cursor_), shift);
    case Key::Right:
      if (alt) return ShiftView(1);
      return MoveTo(ctrl ? WordEndAfter(cursor_) : Next(cursor_), shift);
    case Key::Home:
    case Key::Up:
    case Key::PageUp: return MoveTo(0, shift);
    case Key::End:
    case Key::PageDown: return MoveTo(text_.size(), shift);
    case Key::Backspace:
      if (alt) return delete_word_before();
      return delete_before();
    case Key::Delete: return delete_after();
    case Key::Enter:
    case Key::Escape:
    case Key::Tab:
    case Key::Backtab:
      typing_ = false;
      if (done_) done_(ev.key);
      return;
    case Key::Control:
      switch (ev.ch) {
        case 'a':
        case 'b': return MoveTo(0, shift);
        case 'e':
        case 'f': return MoveTo(text_.size(), shift);
        case 'h': return delete_before();
        case 'd': return delete_after();
        case 'k': return delete_range(cursor_, text_.size());
        case 'u': return delete_range(0, text_.size());
        case 'w': return delete_word_before();
        case 'l':
          // Selects the whole text by putting the anchor at 0 and the cursor at the end. On empty
          // text, selection() still reports none.
          anchor_ = 0;
          cursor_ = text_.size();
          typing_ = false;
          follow_cursor_ = true;
          return;
        case 'q': return copy();
        case 'x':
          if (!selection()) return;
          copy();
          BeginEdit(Edit::Other);
          EraseSelection();
          return;
        case 'v':
          if (clipboard_.empty()) return;
          BeginEdit(Edit::Other);
          Insert(clipboard_);
          return;
        case 'z': return Undo();
        case 'y': return Redo();
        default: return;
      }
    default: return;
  }
}

void InputField::Draw(Screen& screen) {
  const Rect& area = rect();
  screen.Fill(area, kBackground);
  if (area.width <= 0 || area.height <= 0) return;
  int y = area.y;
  int label_width = DisplayWidth(label_);
  screen.DrawText(area.x, y, label_, kLabelStyle, area.width);
  int field_x = area.x + label_width;
  int visible = std::min(field_width_, area.x + area.width - field_x);
  if (visible <= 0) return;
  visible_ = visible;
  screen.Fill(Rect{field_x, y, visible, 1}, kFieldStyle);

  int cursor_column = ColumnOf(cursor_);
  // Scrolls only as far as needed to bring the cursor column into [scroll_, scroll_ + visible).
  // Eight columns of text with the cursor at column 8 and 5 visible columns give scroll_ 4, which
  // shows columns 4 to 7 with the cursor in the last cell.
  if (follow_cursor_) {
    if (cursor_column < scroll_) scroll_ = cursor_column;
    if (cursor_column >= scroll_ + visible) scroll_ = cursor_column - visible + 1;
    follow_cursor_ = false;
  }
  auto sel = selection();
  for (std::size_t i = 0; i < clusters_.size(); ++i) {
    int column = columns_[i];
    // Clusters that start left of the view are skipped, and the first cluster that would cross the
    // right edge ends the loop, so a wide cluster is never drawn in part.
    if (column < scroll_) continue;
    if (column + clusters_[i].width > scroll_ + visible) break;
    bool selected = sel && clusters_[i].offset >= sel->first && clusters_[i].offset < sel->second;
    screen.Put(field_x + column - scroll_, y, clusters_[i], selected ? kSelectionStyle : kFieldStyle);
  }
  if (HasFocus() && cursor_column >= scroll_ && cursor_column < scroll_ + visible) {
    screen.SetCursor(Point{field_x + cursor_column - scroll_, y});
  }
}

}  // namespace tarvex::term
