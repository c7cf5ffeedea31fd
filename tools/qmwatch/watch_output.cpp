/*
 * Formats watch events as TAB-separated lines or single-line JSON and flushes each line at once,
 * so whoever reads the output sees every alert as it happens. Alerts and clears that concern a
 * shield read its fields while holding the shield list's lock.
 */
#include "tools/qmwatch/watch_output.h"

#include <nlohmann/json.hpp>

#include <string>

#include "platform/base/code_page.h"
#include "shields/alert_answers.h"
#include "shields/shield_list.h"

namespace qm::qmwatch {
namespace {

using nlohmann::ordered_json;

std::string Utf8(const std::string& ansi) {
  return platform::AnsiToUtf8(ansi);
}

// One field of a line: TAB, CR and LF written as escapes.
std::string Field(const std::string& ansi) {
  std::string field;
  // Escaping happens after conversion to UTF-8. A TAB inside a field becomes a backslash followed
  // by t, so the field stays one column.
  for (const char c : Utf8(ansi)) {
    switch (c) {
      case '\t': field += "\\t"; break;
      case '\r': field += "\\r"; break;
      case '\n': field += "\\n"; break;
      default: field += c;
    }
  }
  return field;
}

}  // namespace

void TWatchOutput::Line(const std::string& text) {
  out_ << text << '\n';
  // The flush after every line keeps a piped reader from waiting on buffered alerts.
  out_.flush();
}

void TWatchOutput::Alert(const shields::TAlert& alert) {
  const std::string heading(shields::DefaultAlertHeading(alert.Kind));
  // An alert without a shield carries only its kind and heading.
  if (alert.Shield == nullptr) {
    if (json_) {
      Line(ordered_json{{"event", "alert"}, {"kind", alert.Kind}, {"heading", heading}}.dump());
    } else {
      Line("alert\t" + std::to_string(alert.Kind) + "\t" + heading);
    }
    return;
  }
  // The lock is held until the line is written, so every field comes from one consistent state of
  // the shield.
  const auto lock = shields_.Lock();
  shields::TRegisterValueShield& shield = *alert.Shield;
  // The recommended value is shown when the alert is about differing from it, or when the shield
  // offers it.
  const bool recommended = alert.Kind == shields::kAlertDiffersFromRecommended ||
                           shields::OffersRecommended(shields_, shield);
  const std::string current = shield.CurrentText();
  if (json_) {
    Line(ordered_json{{"event", "alert"},
                      {"kind", alert.Kind},
                      {"heading", heading},
                      {"key", Utf8(shield.KeyPath)},
                      {"value", Utf8(shield.ValueName)},
                      {"description", Utf8(shield.Description)},
                      {"default", Utf8(shield.DefaultText())},
                      {"current", Utf8(current)},
                      {"recommended", recommended ? ordered_json(Utf8(shield.RecommendedText()))
                                                  : ordered_json(nullptr)}}
             .dump());
    return;
  }
  // The RECOMMENDED field is empty when not offered, so an alert about a shield always has eight
  // fields.
  Line("alert\t" + std::to_string(alert.Kind) + "\t" + heading + "\t" +
       Field(shields::AlertLocationText(shield)) + "\t" + Field(shield.Description) + "\t" +
       Field(shield.DefaultText()) + "\t" + Field(current) + "\t" +
       (recommended ? Field(shield.RecommendedText()) : std::string()));
}

void TWatchOutput::Cleared(shields::TRegisterValueShield& shield) {
  // The same lock as Alert, so a clear and an alert about a shield are never read half-way.
  const auto lock = shields_.Lock();
  if (json_) {
    Line(ordered_json{{"event", "cleared"},
                      {"key", Utf8(shield.KeyPath)},
                      {"value", Utf8(shield.ValueName)},
                      {"current", Utf8(shield.CurrentText())}}
             .dump());
    return;
  }
  // Three fields: the word cleared, the location, and the current text.
  Line("cleared\t" + Field(shields::AlertLocationText(shield)) + "\t" +
       Field(shield.CurrentText()));
}

}  // namespace qm::qmwatch
