/*
 * Builds the update library's description of the program once, on first call. The address is kept
 * in a static string, so the pointer stored in the description stays valid.
 */
#include "app/update_product.h"

#include <string>

#include "app/product.h"
#include "build_settings.h"

namespace qm::app {

const update::UpdateProductInfo& ProgramUpdateProductInfo() {
  static const std::string url = std::string(build::kVendorSite) + "/products/qmk2004/update.php";
  static const update::UpdateProductInfo info{24,          "QMK2", "Software\\Quellmark",
                                              url.c_str(), kFullProductName, 27000};
  return info;
}

}  // namespace qm::app
