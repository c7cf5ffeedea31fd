#include "scanners/hosts/host_pattern.h"

#include "scanners/hosts/hosts_lines.h"

namespace qm::scanners {

THostPattern::THostPattern(const core::TDbRecord* record, std::string addressMask,
                           std::string hostMask)
    : TClsFindEntry(record), AddressMask(std::move(addressMask)), HostMask(std::move(hostMask)) {}

std::unique_ptr<THostPattern> THostPattern::FromRecord(const core::TDbRecord& record) {
  if (record.Kind() != "H") return nullptr;
  constexpr std::string_view kBlankOrTab = " \t";
  const std::string_view pattern = record.Pattern();
  if (TrimHostsText(pattern).find_first_of(kBlankOrTab) == std::string_view::npos) return nullptr;
  // Split where the text as stored has its first blank or tab, even when
  // that is a leading one.
  const std::size_t split = pattern.find_first_of(kBlankOrTab);
  return std::make_unique<THostPattern>(&record,
                                        std::string(TrimHostsText(pattern.substr(0, split))),
                                        std::string(TrimHostsText(pattern.substr(split + 1))));
}

}  // namespace qm::scanners
