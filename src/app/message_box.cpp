/*
 * Sends each message box to the installed presenter. When no presenter is installed, the active
 * test script answers from its queue and records the request; with neither, the answer is kIdNone.
 */
#include "app/message_box.h"

#include <utility>

namespace qm::app {
namespace {

TMessageBoxPresenter& Presenter() {
  static TMessageBoxPresenter presenter;
  return presenter;
}

// A single pointer, not a stack: the newest script is the active one, and once it is destroyed no
// script is active, even while an older one still exists.
TScriptedMessageBoxes*& ActiveScript() {
  static TScriptedMessageBoxes* script = nullptr;
  return script;
}

}  // namespace

void SetMessageBoxPresenter(TMessageBoxPresenter presenter) {
  Presenter() = std::move(presenter);
}

std::int32_t ShowMessageBox(std::string_view text, std::string_view caption, std::uint32_t flags) {
  const TMessageBoxRequest request{std::string(text), std::string(caption), flags};
  if (Presenter()) return Presenter()(request);
  // Without a window the script still answers, so that engine code that asks
  // can be tested; otherwise nobody is there to answer.
  return ScriptedMessageBoxAnswer(request).value_or(kIdNone);
}

TScriptedMessageBoxes::TScriptedMessageBoxes(std::vector<std::int32_t> answers)
    : answers_(answers.begin(), answers.end()) {
  ActiveScript() = this;
}

TScriptedMessageBoxes::~TScriptedMessageBoxes() {
  if (ActiveScript() == this) ActiveScript() = nullptr;
}

std::optional<std::int32_t> ScriptedMessageBoxAnswer(const TMessageBoxRequest& request) {
  TScriptedMessageBoxes* script = ActiveScript();
  if (script == nullptr) return std::nullopt;
  script->shown_.push_back(request);
  // The request is recorded even after the answers run out.
  if (script->answers_.empty()) return kIdNone;
  const std::int32_t answer = script->answers_.front();
  script->answers_.pop_front();
  return answer;
}

}  // namespace qm::app
