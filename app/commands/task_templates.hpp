#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string_view>
#include <vector>

namespace tw {

// One built-in task template: the texts of the template picker and the script a task created
// from it starts with.
struct TaskTemplate {
  std::string_view id;
  std::string_view category;
  std::string_view name;
  std::string_view description;
  std::vector<std::string_view> use_cases;
  std::vector<std::string_view> tags;
  std::string_view script;
};

// The templates in the picker's order.
std::span<const TaskTemplate> task_templates();

// The template whose id is exactly `id`.
const TaskTemplate* find_task_template(std::string_view id);

// The Chinese name of a category; an unknown category is named by its id.
std::string_view category_name(std::string_view category);

// The picker's entry for one template: everything but the script.
nlohmann::ordered_json template_info(const TaskTemplate& row);

}  // namespace tw
