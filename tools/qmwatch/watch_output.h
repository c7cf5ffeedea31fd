#pragma once

#include <ostream>

#include "shields/shield_alerts.h"

// What qmwatch prints: one line per alert, or one JSON object per line.
//
// Lines are fields separated by TAB, in UTF-8, with TAB, CR and LF inside a
// field written as \t, \r and \n:
//   alert  KIND  HEADING  LOCATION  DESCRIPTION  DEFAULT  CURRENT  RECOMMENDED
//   alert  4     HEADING                         (no change found: three fields)
//   cleared  LOCATION  CURRENT                   (the value is back at its default)
// RECOMMENDED is empty unless the alert offers the recommended value.
namespace qm::qmwatch {

class TWatchOutput {
 public:
  TWatchOutput(std::ostream& out, bool json, const shields::TShieldList& shields)
      : out_(out), json_(json), shields_(shields) {}

  void Alert(const shields::TAlert& alert);
  void Cleared(shields::TRegisterValueShield& shield);

 private:
  void Line(const std::string& text);

  std::ostream& out_;
  bool json_;
  const shields::TShieldList& shields_;
};

}  // namespace qm::qmwatch
