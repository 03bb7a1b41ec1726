/*
 * Wraps an error from reading or compiling a task's script in a new one whose text names the task
 * and carries the full cause.
 */
#include "core/engine/run/run_once_errors.hpp"

#include <string>

namespace tw {

Error task_script_read_error(const Task& task, const Error& io_error) {
  return Error("Task [" + task.name + "] failed to read script.lua: " + io_error.full());
}

Error task_script_compile_error(std::string_view task_name, const Error& compile_error) {
  return Error("Task [" + std::string(task_name) +
               "] script compilation failed, disabled: " + compile_error.full());
}

}  // namespace tw
