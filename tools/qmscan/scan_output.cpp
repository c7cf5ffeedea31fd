/*
 * Formats the outcome of a scan and of a cleaning: tab-separated hit lines and summaries for text
 * output, and one JSON document for --json. Program texts pass through DisplayText for line
 * output, so no control character reaches the terminal. For JSON they pass through Utf8
 * (FromTransport, then UTF-8), and the JSON library escapes control characters itself. The
 * cleaning summaries, text and JSON alike, walk categories 0 through 6 by number, and a negative
 * Found count marks a skipped category.
 */
#include "tools/qmscan/scan_output.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/base/code_page.h"
#include "platform/transport_form.h"
#include "tools/qmscan/display_text.h"

namespace qm::qmscan {
namespace {

using nlohmann::json;

std::string FailedItemText(const core::TDataHit& hit) {
  // Each part is escaped separately, so a tab or newline inside a name cannot add a column or a
  // line.
  std::string text =
      fmt::format("{}\t{}\t{}", DisplayText(hit.GetRecordId()), DisplayText(hit.GetKindCaption()),
                  DisplayText(hit.GetReportText()));
  if (!hit.FailureText.empty()) {
    text += ": ";
    text += DisplayText(hit.FailureText);
  }
  return text;
}

json KindNames(const std::vector<const app::TScanKind*>& kinds) {
  json names = json::array();
  for (const app::TScanKind* kind : kinds) names.push_back(std::string(kind->Name));
  return names;
}

// Texts of the program are Windows-1252 or the transport form.
std::string Utf8(std::string_view text) {
  return platform::WideToUtf8(platform::FromTransport(text));
}

json HitJson(const core::TDataHit& hit) {
  const core::TDbRecord* record = hit.Record;
  // A hit without a record still gets every key: threat and category are empty and defaultSelected
  // is false.
  return json{{"id", Utf8(hit.GetRecordId())},
              {"threat", record != nullptr ? Utf8(record->Name()) : std::string()},
              {"kind", Utf8(hit.GetKindCaption())},
              {"category", record != nullptr ? Utf8(record->Category()) : std::string()},
              {"description", Utf8(hit.GetDescription())},
              {"defaultSelected", record != nullptr && record->DefaultSelected() != 0}};
}

json CleanJson(const TCleanOutcome& outcome) {
  const app::TRemovalReport& report = outcome.Report;
  json categories = json::array();
  for (int category = 0; category <= 6; ++category) {
    const auto i = static_cast<std::size_t>(category);
    // In JSON a skipped category reports found as 0, while removed and failed are passed as they
    // are.
    const bool skipped = report.Found[i] < 0;
    categories.push_back({{"category", category},
                          {"name", std::string(app::CategoryName(core::TCategory(category)))},
                          {"skipped", skipped},
                          {"found", skipped ? 0 : report.Found[i]},
                          {"removed", report.Deleted[i]},
                          {"failed", report.Failed[i]}});
  }
  json failed = json::array();
  for (const core::TDataHit* hit : report.FailedItems) {
    failed.push_back({{"id", Utf8(hit->GetRecordId())},
                      {"kind", Utf8(hit->GetKindCaption())},
                      {"report", Utf8(hit->GetReportText())},
                      {"failure", Utf8(hit->FailureText)}});
  }
  return json{{"categories", std::move(categories)},
              {"failedItems", std::move(failed)},
              {"archive", outcome.Archive ? json(*outcome.Archive) : json(nullptr)},
              {"archiveError",
               outcome.ArchiveError.empty() ? json(nullptr) : json(Utf8(outcome.ArchiveError))}};
}

}  // namespace

void WriteHitLines(std::ostream& out, const std::vector<core::TDataHit*>& hits) {
  for (const core::TDataHit* hit : hits) {
    out << DisplayText(hit->GetRecordId()) << '\t' << DisplayText(hit->GetKindCaption()) << '\t'
        << DisplayText(hit->GetDescription()) << '\n';
  }
}

void WritePlannedRemovals(std::ostream& out, const std::vector<core::TDataHit*>& hits) {
  for (core::TDataHit* hit : hits) {
    out << "Would remove:\t";
    // Reuses the hit-line format, so a planned removal reads as "Would remove:" followed by the
    // same three tab-separated fields.
    WriteHitLines(out, {hit});
  }
}

void WriteScanSummary(std::ostream& out, int found, int excluded) {
  out << found << " item(s) found";
  // The excluded count appears only when positive: 5 found and 0 excluded prints "5 item(s)
  // found".
  if (excluded > 0) out << ", " << excluded << " excluded";
  out << '\n';
}

void WriteCleanSummary(std::ostream& out, const TCleanOutcome& outcome) {
  const app::TRemovalReport& report = outcome.Report;
  for (int category = 0; category <= 6; ++category) {
    const auto i = static_cast<std::size_t>(category);
    out << app::CategoryName(core::TCategory(category)) << ": ";
    if (report.Found[i] < 0) {
      out << "skipped\n";
    } else {
      out << fmt::format("{} found, {} removed, {} failed\n", report.Found[i], report.Deleted[i],
                         report.Failed[i]);
    }
  }
  for (const core::TDataHit* hit : report.FailedItems) {
    out << "Not removed: " << FailedItemText(*hit) << '\n';
  }
  if (outcome.Archive) out << "Backup archive: " << *outcome.Archive << '\n';
}

std::string ScanJsonText(const TScanReport& report) {
  json hits = json::array();
  for (const core::TDataHit* hit : report.Hits) hits.push_back(HitJson(*hit));
  json document{{"machine", report.Machine},
                {"database",
                 {{"file", report.DatabaseFile},
                  {"date", Utf8(report.DatabaseDate)},
                  {"records", report.DatabaseRecords}}},
                {"kinds", KindNames(report.Kinds)},
                {"unavailable", KindNames(report.Unavailable)},
                {"hits", std::move(hits)},
                {"excluded", report.Excluded}};
  // clean is added only after a real cleaning and wouldRemove only after a dry run; main never
  // sets both.
  if (report.Clean != nullptr) document["clean"] = CleanJson(*report.Clean);
  if (report.WouldRemove != nullptr) {
    json planned = json::array();
    for (const core::TDataHit* hit : *report.WouldRemove) planned.push_back(HitJson(*hit));
    document["wouldRemove"] = std::move(planned);
  }
  // Host paths need not be valid UTF-8; such bytes are replaced rather than
  // ending the output.
  return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace qm::qmscan
