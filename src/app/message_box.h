#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The program's message box: a text, a caption and Windows message-box
// flags; the answer is the button pressed. The window that shows it is
// installed from above (ui/); without one nothing is shown and the answer is
// 0, which every caller treats as a refusal. Tests answer boxes in advance.
namespace qm::app {

// Flags that matter: the low four bits 0 or 1 show OK, bit 4 Yes and No,
// bit 128 "Do not show this message again". Icon bits are accepted.
inline constexpr std::uint32_t kMbOk = 0;
inline constexpr std::uint32_t kMbYesNo = 4;
inline constexpr std::uint32_t kMbIconError = 16;
inline constexpr std::uint32_t kMbIconQuestion = 32;
inline constexpr std::uint32_t kMbIconWarning = 48;
inline constexpr std::uint32_t kMbIconInformation = 64;
inline constexpr std::uint32_t kMbNotShowAgain = 128;

// Answers: 0 not shown (or closed without a button).
inline constexpr std::int32_t kIdNone = 0;
inline constexpr std::int32_t kIdOk = 1;
inline constexpr std::int32_t kIdYes = 6;
inline constexpr std::int32_t kIdNo = 7;

struct TMessageBoxRequest {
  std::string Text;
  std::string Caption;
  std::uint32_t Flags = 0;
};

using TMessageBoxPresenter = std::function<std::int32_t(const TMessageBoxRequest&)>;

// The window that shows boxes (nothing: none).
void SetMessageBoxPresenter(TMessageBoxPresenter presenter);

std::int32_t ShowMessageBox(std::string_view text, std::string_view caption, std::uint32_t flags);

// Tests: while one exists, every box that would wait for the user takes the
// next answer instead (0 once they run out) and is recorded.
class TScriptedMessageBoxes {
 public:
  explicit TScriptedMessageBoxes(std::vector<std::int32_t> answers = {});
  ~TScriptedMessageBoxes();
  TScriptedMessageBoxes(const TScriptedMessageBoxes&) = delete;
  TScriptedMessageBoxes& operator=(const TScriptedMessageBoxes&) = delete;

  void Answer(std::int32_t answer) { answers_.push_back(answer); }
  const std::vector<TMessageBoxRequest>& Shown() const { return shown_; }
  std::size_t AnswersLeft() const { return answers_.size(); }

 private:
  friend std::optional<std::int32_t> ScriptedMessageBoxAnswer(const TMessageBoxRequest&);
  std::deque<std::int32_t> answers_;
  std::vector<TMessageBoxRequest> shown_;
};

// For the windows that show boxes: the scripted answer for a box about to
// wait for the user, when a script is active (the box is recorded).
std::optional<std::int32_t> ScriptedMessageBoxAnswer(const TMessageBoxRequest& request);

}  // namespace qm::app
