#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// The script world the bridge runs in, apart from the page's: page script can neither see nor
// replace nor run again anything of it, and the `tidewell` message handler is registered there
// alone, so only the bridge can post to it.
inline constexpr const char* kBridgeWorld = "tidewell-bridge";

// The bridge, injected at document start into the top frame of every page, in kBridgeWorld. It
// takes the page's calls from the events the page's face of it sends (below), posts each to the
// handler with the invoke key ({cmd, args, key}) and sends the answer back as an event; and it
// turns a left press on a `data-tw-drag` element (not on a control inside it) into a window
// move, a double press into maximize and restore.
std::string bridge_script(std::string_view invoke_key);

// The page's face of the bridge, injected just after it into the page's own world, before any
// page script: `window.webkit.messageHandlers.tidewell.postMessage({cmd, args})` answers with
// a promise of the command's result, or rejects with an Error whose message is the failure, as
// WebKit's own handler would. It holds no key: all of it is the page's to use or to break.
std::string bridge_face_script();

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
