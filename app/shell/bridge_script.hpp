#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// The script the shell injects at document start into the top frame of every page, before
// anything else. It binds the page's calls on the `tidewell` message handler to the invoke
// key (pages send {cmd, args}; the backend receives {cmd, args, key}), keeps the key out of
// the page's reach, and turns a left press on a `data-tw-drag` element (not on a control
// inside it) into a window move, a double press into maximize and restore.
std::string bridge_script(std::string_view invoke_key);

// One page call as the bridge delivers it.
struct BridgeMessage {
  std::string cmd;
  nlohmann::json args;
};

// The call inside a message when it carries `invoke_key`; nothing for a message of any other
// form, with no key or with a wrong one.
std::optional<BridgeMessage> accept_bridge_message(std::string_view json_text,
                                                   std::string_view invoke_key);

}  // namespace tw
