#pragma once

#include <string_view>

#include "base/error.hpp"
#include "core/store/task.hpp"

namespace tw {

// Why a single run of a task cannot start. Both are plain errors: the cause is in the text.
Error task_script_read_error(const Task& task, const Error& io_error);
Error task_script_compile_error(std::string_view task_name, const Error& compile_error);

}  // namespace tw
