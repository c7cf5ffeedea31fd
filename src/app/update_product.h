#pragma once

#include "platform/update/update_library.h"

namespace qm::app {

// The program as the update library knows it: product code "QMK2", its key
// "Software\Quellmark", the update address on the vendor's web site and its
// title.
const update::UpdateProductInfo& ProgramUpdateProductInfo();

}  // namespace qm::app
