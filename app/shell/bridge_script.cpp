#include "app/shell/bridge_script.hpp"

#include "app/shell/invoke_key.hpp"

namespace tw {

namespace {

// The page may replace anything it can reach: the handler's post function, Function.prototype's
// call and apply, and every method and getter on the prototypes of events, nodes and promises.
// Any of them that the bridge called later would see the key go by. So the bridge takes what it
// needs before any page script runs, calls each through the Reflect.apply it took, and freezes
// the wrapper it puts in place of the post function. Strict code, so that a page function the
// bridge calls (a getter on the page's own message) cannot reach its caller.
constexpr std::string_view kTemplate = R"js((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.tidewell;
  if (!handler || handler.__twBound) return;
  var apply = Reflect.apply;
  var getter = function (proto, name) {
    return Object.getOwnPropertyDescriptor(proto, name).get;
  };
  var post = handler.postMessage;
  var closest = Element.prototype.closest;
  var contains = Node.prototype.contains;
  var preventDefault = Event.prototype.preventDefault;
  var targetOf = getter(Event.prototype, 'target');
  var nodeTypeOf = getter(Node.prototype, 'nodeType');
  var buttonOf = getter(MouseEvent.prototype, 'button');
  var detailOf = getter(UIEvent.prototype, 'detail');
  var key = __KEY__;
  var send = function (cmd, args) {
    return apply(post, handler, [{ cmd: cmd, args: args === undefined || args === null ? {} : args, key: key }]);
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
    if (apply(buttonOf, event, []) !== 0) return;
    var target = apply(targetOf, event, []);
    if (!target || apply(nodeTypeOf, target, []) !== 1) return;
    var region = apply(closest, target, ['[data-tw-drag]']);
    if (!region) return;
    var control = apply(closest, target, [controls]);
    if (control && apply(contains, region, [control])) return;
    apply(preventDefault, event, []);
    var command = apply(detailOf, event, []) === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
    // Its answer is not awaited: a handler on the promise would go through Promise.prototype.
    send(command, {});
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
