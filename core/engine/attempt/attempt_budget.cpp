#include "core/engine/attempt/attempt_budget.hpp"

#include <fmt/format.h>

namespace tw {

std::string attempt_budget_message(std::chrono::nanoseconds budget) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(budget);
  const std::string amount =
      seconds == budget
          ? fmt::format("{} s", seconds.count())
          : fmt::format("{} ms",
                        std::chrono::duration_cast<std::chrono::milliseconds>(budget).count());
  return fmt::format("processing stopped: an attempt at a file may use {} of CPU time", amount);
}

AttemptBudget::AttemptBudget(std::chrono::nanoseconds budget)
    : stop_(attempt_budget_message(budget)), alarm_(budget, ring, &stop_), scope_(stop_) {}

void AttemptBudget::ring(void* stop) noexcept {
  static_cast<WorkStop*>(stop)->request();
}

}  // namespace tw
