#include "app/shell/bridge_script.hpp"

#include "app/shell/invoke_key.hpp"

namespace tw {

namespace {

// The page may replace anything it can reach, so the bridge keeps its own references to the
// handler's original post function and freezes the wrapper it puts in its place.
constexpr std::string_view kTemplate = R"js((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.tidewell;
  if (!handler || handler.__twBound) return;
  var post = handler.postMessage;
  var key = __KEY__;
  var send = function (cmd, args) {
    return post.call(handler, { cmd: cmd, args: args === undefined || args === null ? {} : args, key: key });
  };
  Object.defineProperty(handler, 'postMessage', {
    value: function (message) {
      message = message || {};
      return send(message.cmd, message.args);
    },
    writable: false,
    configurable: false,
  });
  Object.defineProperty(handler, '__twBound', { value: true });
  var controls = 'button, a, input, select, textarea, [role="button"], [data-tw-no-drag]';
  window.addEventListener('mousedown', function (event) {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    var region = event.target.closest('[data-tw-drag]');
    if (!region) return;
    var control = event.target.closest(controls);
    if (control && region.contains(control)) return;
    event.preventDefault();
    var command = event.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
    send(command, {}).catch(function () {});
  }, true);
})();
)js";

}  // namespace

std::string bridge_script(std::string_view invoke_key) {
  std::string script(kTemplate);
  const std::string literal = nlohmann::json(std::string(invoke_key)).dump();
  script.replace(script.find("__KEY__"), 7, literal);
  return script;
}

std::optional<BridgeMessage> accept_bridge_message(std::string_view json_text,
                                                   std::string_view invoke_key) {
  auto message = nlohmann::json::parse(json_text, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  const auto key = message.find("key");
  const auto cmd = message.find("cmd");
  if (key == message.end() || !key->is_string() || cmd == message.end() || !cmd->is_string())
    return std::nullopt;
  if (!same_key(key->get_ref<const std::string&>(), invoke_key)) return std::nullopt;
  BridgeMessage call{cmd->get<std::string>(), nlohmann::json::object()};
  if (const auto args = message.find("args"); args != message.end()) call.args = std::move(*args);
  return call;
}

}  // namespace tw
