#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/commands/command_table.hpp"
#include "app/commands/engine_state.hpp"
#include "core/store/data_dir.hpp"

namespace tw {

// Starts the engine on a thread of its own unless this process already runs one. Answers
// "running" once the engine reports its start-up done, or at the deadline; throws Error
// "引擎已由 kestrane watch 运行" when another process holds the engine lock, and
// "引擎启动失败: …" when the engine fails before either.
// The data directory and the engine's own look-ups follow `env`. The state's `activity` hears of
// the engine's work.
std::string start_engine(EngineState& state, const std::filesystem::path& config_path,
                         const EnvLookup& env);

// Takes the run out, tells it to stop and waits for its thread. Nothing without a run.
void stop_engine(EngineState& state);

// The run's pause flag; without a run, setting does nothing and reading gives false.
void set_engine_paused(EngineState& state, bool paused);
void toggle_engine_paused(EngineState& state);
bool is_engine_paused(EngineState& state);

// The engine bar's record. Reaps a run whose engine has failed or ended by itself.
nlohmann::ordered_json engine_status(EngineState& state, const EnvLookup& env);

// Lines of a configuration text that begin, after leading white space, with "[[tasks]]".
std::uint32_t count_legacy_tables(std::string_view text);

// The event every page gets after each change of the engine state, with the payload
// {"running": bool, "paused": bool} (EngineState::on_change).
inline constexpr std::string_view kEngineStateEvent = "engine-state";

// get_status, start_engine, stop_engine, set_paused.
void register_engine_commands(CommandTable& table);

}  // namespace tw
