#pragma once

#include <optional>
#include <string_view>

#include "core/script/action_plan.hpp"
#include "core/script/file_info.hpp"
#include "core/script/host_table.hpp"

namespace tw {

// Runs `source`'s `on_file` for `file` in a fresh sandboxed state and validates its answer.
// Nothing means the script leaves the file alone. Throws Error with the script's failure or the
// first validation message.
std::optional<ActionPlan> run_on_file(std::string_view source, const FileInfo& file,
                                      HostServices services = {});

}  // namespace tw
