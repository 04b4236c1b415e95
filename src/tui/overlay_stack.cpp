/*
 * Moves the file picker or record detail under the help as the help opens and back out as it
 * closes, and says whether the picker fills the screen.
 */
#include "tui/overlay_stack.hpp"

namespace kesa::tui {

std::string_view prompt_label(PromptKind kind) {
  switch (kind) {
    case PromptKind::kGoToLine:
      return "go to line: ";
    case PromptKind::kSearch:
      return "/";
    case PromptKind::kFieldFilter:
      return "filter field:text (empty clears): ";
    case PromptKind::kConfirmClear:
      return "clear the whole selection? (y/n)";
    case PromptKind::kConfirmOverwrite:
      return "the file exists; overwrite it? (y/n)";
  }
  return {};
}

void OverlayStack::open_help() {
  HelpOverlay help;
  // Any other open overlay is discarded when the help replaces it.
  if (auto* picker = std::get_if<FilePicker>(&open_)) {
    help.beneath = std::move(*picker);
  } else if (auto* detail = std::get_if<RecordDetail>(&open_)) {
    help.beneath = std::move(*detail);
  }
  open_ = std::move(help);
}

void OverlayStack::close_help() {
  auto* help = std::get_if<HelpOverlay>(&open_);
  if (!help) return;
  auto beneath = std::move(help->beneath);
  // beneath is moved out first because assigning open_ destroys the help holding it; a monostate
  // beneath leaves nothing open.
  std::visit([&](auto& under) { open_ = std::move(under); }, beneath);
}

bool OverlayStack::picker_visible() const {
  if (std::holds_alternative<FilePicker>(open_)) return true;
  const auto* help = std::get_if<HelpOverlay>(&open_);
  return help && std::holds_alternative<FilePicker>(help->beneath);
}

}  // namespace kesa::tui
