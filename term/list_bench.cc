// Cost of one key press on a long list: handling Down and redrawing the
// browser-like screen (a frame with four lines around the list) into the
// in-memory screen at 120 x 30.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "term/application.h"
#include "term/frame.h"
#include "term/list.h"
#include "term/memory_terminal.h"

namespace tarvex::term {
namespace {

std::string Row(int i) {
  // Shaped like a browser row: icon, size, bar, path.
  const char* const icons[] = {"📁", "📄", "❓"};
  return std::string(icons[i % 3]) + "    1.5 KiB [███████▌  ] /home/user/some/directory/entry-" +
         std::to_string(i) + "\n";
}

void BM_ListKeyAndRedraw(benchmark::State& state) {
  const int items = static_cast<int>(state.range(0));
  Application app(std::make_unique<MemoryTerminal>(120, 30));
  auto list = std::make_shared<List>();
  auto frame = std::make_shared<Frame>(list);
  frame->SetMargins(0, 0, 0, 0, 1, 1);
  frame->AddText("tarvex test ~ Use the arrow keys to navigate, press ? for help", Place::Header,
                 Align::Left, Color::White);
  frame->AddText("--- /home/user", Place::Header, Align::Left, Color::White);
  frame->AddText("Total Size = 1.0 GiB Items = 100000 --- Scaning time = 1.5s", Place::Footer,
                 Align::Left, Color::White);
  frame->AddText("", Place::Footer, Align::Left, Color::Grey);
  for (int i = 0; i < items; ++i) list->AddItem(Row(i));
  app.SetRoot(frame, true);
  Screen screen(120, 30);
  app.Draw(screen);
  const KeyEvent down = KeyEvent::Of(Key::Down);
  for (auto _ : state) {
    app.HandleKey(down);
    app.Draw(screen);
    benchmark::DoNotOptimize(screen.At(1, 2));
  }
  state.SetLabel("items=" + std::to_string(items));
}
BENCHMARK(BM_ListKeyAndRedraw)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvex::term

// Extra arguments (the project's bench script passes every benchmark the
// same ones) are ignored.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
