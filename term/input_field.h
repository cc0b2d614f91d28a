// A one-line text-entry field with a label in front of it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "term/text.h"
#include "term/widget.h"

namespace tarvex::term {

// Editing keys (Shift with a moving key extends the selection):
//   printable character      insert at the cursor, replacing the selection
//   Left, Right              one character; with Ctrl, one word
//   Alt-Left, Alt-Right      shift the visible part by one column
//   Alt-b, Alt-f             start of the word before, end of the word after
//   Home, Ctrl-A, Up, PgUp, Ctrl-B   start of the text
//   End, Ctrl-E, PgDn, Ctrl-F        end of the text
//   Backspace, Ctrl-H        the character before the cursor, or the
//                            selection; with Alt, the word before the cursor
//   Delete, Ctrl-D           the character under the cursor, or the selection
//   Ctrl-K                   delete to the end;  Ctrl-U  delete everything
//   Ctrl-W                   delete the word before the cursor
//   Ctrl-L                   select everything
//   Ctrl-Q, Ctrl-X, Ctrl-V   copy, cut, paste with the field's own clipboard
//   Ctrl-Z, Ctrl-Y           undo, redo
//   Enter, Esc, Tab, Backtab the done handler is called with the key
class InputField : public Widget {
 public:
  using DoneHandler = std::function<void(Key)>;

  void SetLabel(std::string label) { label_ = std::move(label); }
  const std::string& label() const { return label_; }
  // The field's width in columns; it is cut off at the edge of its area.
  void SetFieldWidth(int width) { field_width_ = width; }
  int field_width() const { return field_width_; }
  void SetDoneHandler(DoneHandler handler) { done_ = std::move(handler); }

  const std::string& GetText() const { return text_; }
  // Replaces the text, puts the cursor at its end and forgets the history.
  void SetText(std::string text);

  // The cursor as a byte offset into the text.
  std::size_t cursor() const { return cursor_; }
  // The selected bytes [first, second), if any.
  std::optional<std::pair<std::size_t, std::size_t>> selection() const;
  const std::string& clipboard() const { return clipboard_; }
  // The first column of the text shown.
  int scroll() const { return scroll_; }

  // Row 0 of its area: the label, then the field; the rest of the area is
  // background. Puts the terminal cursor at the insertion point while the
  // field has the focus.
  void Draw(Screen& screen) override;

  static constexpr Style kBackground{Color::White, Color::Black, Attr::None};
  static constexpr Style kLabelStyle{Color::Yellow, Color::Black, Attr::None};
  static constexpr Style kFieldStyle{Color::White, Color::Blue, Attr::None};
  static constexpr Style kSelectionStyle{Color::Blue, Color::White, Attr::None};

 protected:
  void OnKey(const KeyEvent& ev) override;

 private:
  struct State {
    std::string text;
    std::size_t cursor = 0;
  };
  enum class Edit { Typing, Other };

  void Reclusterise();
  std::size_t ClusterAt(std::size_t offset) const;  // index of the cluster starting at offset
  int ColumnOf(std::size_t offset) const;
  std::size_t Previous(std::size_t offset) const;
  std::size_t Next(std::size_t offset) const;
  bool IsWordCluster(std::size_t index) const;
  std::size_t WordStartBefore(std::size_t offset) const;
  std::size_t WordEndAfter(std::size_t offset) const;

  void MoveTo(std::size_t offset, bool extend);
  void BeginEdit(Edit kind);
  void Erase(std::size_t from, std::size_t to);
  void Insert(const std::string& s);
  bool EraseSelection();
  void ShiftView(int columns);
  void Undo();
  void Redo();

  std::string label_;
  int field_width_ = 0;
  DoneHandler done_;

  std::string text_;
  std::vector<Grapheme> clusters_;   // of text_
  std::vector<int> columns_{0};      // column where each cluster starts, and the end
  std::size_t cursor_ = 0;
  std::optional<std::size_t> anchor_;  // the other end of the selection
  std::string clipboard_;
  std::vector<State> undo_;
  std::vector<State> redo_;
  bool typing_ = false;  // the last change was typing: more typing joins its undo step
  int scroll_ = 0;
  bool follow_cursor_ = true;
  int visible_ = 0;  // columns of the field shown at the last draw
};

}  // namespace tarvex::term
