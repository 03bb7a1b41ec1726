#pragma once

#include <string_view>

namespace tw {

// The `script.lua` of a new task.
std::string_view default_task_script();

// The task-script guide written as `AI_PROMPT.md`, addressed to AI tools that edit the script.
std::string_view ai_prompt_guide();

// The same guide in English, for tasks created from a template with the English texts.
std::string_view ai_prompt_guide_en();

}  // namespace tw
