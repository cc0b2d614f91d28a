/*
 * Builds the text of --growth-report. A heading gives the baseline's date and path, followed by
 * either a table of node::GrowthPlaces rows or the single line "Nothing grew.". The three size
 * columns are right-aligned to 10, 10 and 11 characters by tui::PadLeft, with the path last, so a
 * fixed-width mail lines up.
 */
#include "cli/growth_report.h"

#include "manager/growth.h"
#include "term/text.h"
#include "tui/code_points.h"
#include "tui/duration_text.h"
#include "utils/size_text.h"

namespace tarvex::cli {

namespace {

std::string Line(std::string_view then, std::string_view now, std::string_view change,
                 std::string_view path) {
  return tui::PadLeft(then, 10) + " " + tui::PadLeft(now, 10) + " " + tui::PadLeft(change, 11) +
         "  " + std::string(path) + "\n";
}

}  // namespace

std::string GrowthReport(const node::NodeManager& manager, size_t n) {
  std::string text = "Growth since " + tui::DateText(manager.BaselineDate()) + " (baseline " +
                     term::Printable(manager.BaselinePath()) + ")\n";
  const std::vector<node::GrowthPlace> places = node::GrowthPlaces(manager, n);
  // The heading is still sent when no place grew, so the mail always names its baseline.
  if (places.empty()) return text + "Nothing grew.\n";
  text += Line("size then", "size now", "change", "path");
  for (const node::GrowthPlace& p : places) {
    text += Line(p.is_new ? "new" : utils::SizeText(p.then), utils::SizeText(p.now),
                 utils::ChangeText(p.change), term::Printable(p.node.GetPath()));
  }
  return text;
}

}  // namespace tarvex::cli
