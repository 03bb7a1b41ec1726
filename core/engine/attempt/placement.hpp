#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/engine/attempt/no_replace.hpp"

namespace tw {

// Folders the engine keeps inside a watch folder; nothing in them is ever picked up.
inline constexpr std::string_view kOriginalsDirName = "_originals";
inline constexpr std::string_view kFailedDirName = "_kestrane_failed";

// The highest number a numbered name takes before the "-overflow" fallback.
inline constexpr std::uint32_t kLastNameNumber = 4'294'967'294u;

// A path in `folder` that no file uses at this moment: `name` itself, else "stem-1.ext",
// "stem-2.ext", … up to `last_number`, else "stem-overflow.ext" without looking. Nothing is
// reserved: use the placing functions below to actually claim a name. Throws Error only when
// the folder or the name holds a NUL character.
std::filesystem::path unique_destination(const std::filesystem::path& folder, std::string_view name,
                                         std::uint32_t last_number = kLastNameNumber);

// Writes `bytes` to a temporary sibling of `target` of this writer's own, then renames it over
// `target`, replacing what is there. Only for a target this processing wrote itself. On failure
// the target is as it was and the sibling is gone; the operating-system error is thrown as is.
void write_atomic(const std::filesystem::path& target, std::string_view bytes);

// Writes `bytes` as a new file in `folder` named `name`, or the first free numbered name when
// that is taken, and returns its path. Never replaces a file, even when another writer claims
// the same name at the same moment. Readers never see the file half written. With `memory`,
// the search starts after the number this writer claimed last for the same name and folder.
std::filesystem::path write_new_file(const std::filesystem::path& folder, std::string_view name,
                                     std::string_view bytes,
                                     std::uint32_t last_number = kLastNameNumber,
                                     NameSearchMemory* memory = nullptr);

// Moves `file` into the folder `reserved_name` of `base` (created when missing) under its own
// name, numbered when taken, and returns its new path. The reserved folder is entered from
// `base` without following a link: when its name is a link or not a folder, it is refused with
// an error naming it and `file` stays where it is. Across file systems it copies, then removes
// the source; a copy whose source cannot be removed stays, and the error says so.
std::filesystem::path move_into_reserved(const std::filesystem::path& base,
                                         std::string_view reserved_name,
                                         const std::filesystem::path& file,
                                         std::uint32_t last_number = kLastNameNumber);

// Whether two paths name the same file: equal component by component, or equal as lower-cased
// text.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tw
