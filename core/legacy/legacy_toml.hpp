#pragma once

// Core-internal: the reader of one element of a legacy rule's `actions` array.

#include "core/legacy/legacy_config.hpp"
#include "core/store/toml_decode.hpp"

namespace tw {

LegacyAction read_legacy_action(const toml_decode::Value& v);

}  // namespace tw
