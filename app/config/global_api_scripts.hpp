#pragma once

#include <string>
#include <vector>

namespace tw {

// The scripts the shell injects into every page before its own: the core one defines the
// page-global API object `__TIDEWELL__` over the desktop bridge; then the dialog, opener,
// process and updater parts, each added only when the object exists. The pages themselves
// use their bundled API and not this object.
std::vector<std::string> global_api_scripts();

}  // namespace tw
