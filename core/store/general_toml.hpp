#pragma once

// Core-internal: the `general` reader for other readers built on the decoding layer.

#include "core/store/general_config.hpp"
#include "core/store/toml_decode.hpp"

namespace tw {

General read_general(const toml_decode::Value& v);

}  // namespace tw
