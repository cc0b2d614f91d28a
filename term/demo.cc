// A small program on the toolkit: a framed list, a dialog and an input
// field. It shows the name of the last key pressed, which makes it handy
// for checking what a terminal sends.
//
//   term_demo [ITEMS]   ?: dialog, i: input field, q or Ctrl-C: quit
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "term/application.h"
#include "term/frame.h"
#include "term/input_field.h"
#include "term/list.h"
#include "term/modal.h"

using namespace tarvex::term;

namespace {

const char* const kHelp[] = {
    "term demo",
    "-------------------------",
    "  ↑ ↓ PgUp PgDn Home End : move",
    "  ?         : this dialog",
    "  i         : input field",
    "  q         : quit",
    "-------------------------",
    "Press q, Enter, Esc key to return",
};

// Pads each line with spaces until DisplayWidth reaches 36, so lines holding multibyte characters
// such as the arrows come out as wide on screen as the plain ones; a line already 36 or more wide
// is left as it is.
std::string HelpText() {
  std::string out;
  for (const char* line : kHelp) {
    std::string s = line;
    while (DisplayWidth(s) < 36) s += ' ';
    out += s + "\n";
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // std::atoi gives 0 for an argument that is not a number, and the loop below adds nothing for 0
  // or a negative count.
  int count = argc > 1 ? std::atoi(argv[1]) : 200;
  Application app;
  auto list = std::make_shared<List>();
  auto frame = std::make_shared<Frame>(list);
  auto input = std::make_shared<InputField>();
  // No blank rows anywhere, so the header lines sit right above the list and the footer lines
  // right below it, with one blank column at each side.
  frame->SetMargins(0, 0, 0, 0, 1, 1);
  input->SetLabel("Input Path: ");
  input->SetFieldWidth(4096);

  const char* const icons[] = {"📁", "📄", "❓"};
  for (int i = 0; i < count; ++i) {
    std::string name = "item " + std::to_string(i);
    // Item 1 holds bracket markup, an escape sequence, a bell and a byte that is not valid UTF-8;
    // item 2 holds wide characters, a combining accent and a joined emoji sequence; the list shows
    // how it draws each.
    if (i == 1) name = "[red]not a style[-] \x1b[31mescape\x07 bad\xff byte";
    if (i == 2) name = "wide 日本語 e\u0301 👩‍🔬";
    list->AddItem(std::string(icons[i % 3]) + " " + name + "\n");
  }

  std::string last_key = "none";
  std::string entered;
  // The frame keeps copies of its text, so this must run again after last_key, entered or the
  // list's current item changes.
  auto render = [&] {
    frame->ClearText();
    frame->AddText("term demo ~ ? help, i input, q quit", Place::Header, Align::Left, Color::White);
    frame->AddText("--- key: " + last_key, Place::Header, Align::Left, Color::White);
    frame->AddText("selected " + std::to_string(list->GetCurrentItem()) + " input: " + entered,
                   Place::Footer, Align::Left, Color::White);
    frame->AddText("grey line", Place::Footer, Align::Left, Color::Grey);
  };
  render();

  // Returning std::nullopt keeps the key from the list; returning ev lets the list handle it after
  // the capture.
  list->SetKeyCapture([&](const KeyEvent& ev) -> std::optional<KeyEvent> {
    last_key = KeyName(ev);
    if (ev.IsChar('q')) {
      app.Stop();
      return std::nullopt;
    }
    if (ev.IsChar('i')) {
      app.SetRoot(input, true);
      return std::nullopt;
    }
    if (ev.IsChar('?')) {
      auto modal = std::make_shared<Modal>();
      modal->SetText(HelpText());
      // Every key is passed on to the modal; Escape, Enter and q also put the frame back as the
      // root.
      modal->SetKeyCapture([&](const KeyEvent& k) -> std::optional<KeyEvent> {
        if (k.key == Key::Escape || k.key == Key::Enter || k.IsChar('q')) app.SetRoot(frame, true);
        return k;
      });
      app.SetRoot(modal, false);
      return std::nullopt;
    }
    render();
    return ev;
  });
  // Only Enter and Escape end input here, and both keep the typed text.
  input->SetDoneHandler([&](Key key) {
    if (key != Key::Enter && key != Key::Escape) return;
    entered = input->GetText();
    last_key = key == Key::Enter ? "Enter" : "Esc";
    render();
    app.SetRoot(frame, true);
  });

  app.SetRoot(frame, true);
  if (tarvex::Status err = app.Run(); !err.ok()) {
    std::fprintf(stderr, "term_demo: %s\n", err.Text().c_str());
    return 2;
  }
  return 0;
}
