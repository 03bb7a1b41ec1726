/*
 * Builds the two scripts that carry a page's calls to the program, and checks the messages that
 * arrive. A call goes as an event from the face's postMessage to the bridge, which adds the key
 * and posts it to the handler; accept_bridge_message takes the command out only when the key
 * matches. The handler's result or failure returns as an answer event and settles the page's
 * promise. The id that ties an answer to its call is not posted to the handler.
 */
#include "app/shell/bridge_script.hpp"

#include <utility>

#include "app/shell/invoke_key.hpp"

namespace tw {

namespace {

// The two sides speak through DOM events on the window, which every world sees; the page's
// side and the bridge's share nothing else. Each carries JSON text: a call {id, cmd, args}, an
// answer {id, ok, value} or {id, ok: false, error}.
constexpr std::string_view kCallEvent = "tidewell:call";
constexpr std::string_view kAnswerEvent = "tidewell:answer";

// document.open() drops every listener of the page, the bridge's too, and WebKit then runs the
// bridge again: each run puts its listeners in place afresh.
constexpr std::string_view kBridge = R"js((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.tidewell;
  if (!handler) return;
  var key = __KEY__;
  var send = function (cmd, args) {
    return handler.postMessage({ cmd: cmd, args: args === undefined || args === null ? {} : args, key: key });
  };
  var answer = function (reply) {
    window.dispatchEvent(new CustomEvent('__ANSWER__', { detail: JSON.stringify(reply) }));
  };
  window.addEventListener('__CALL__', function (event) {
    var call;
    try {
      call = JSON.parse(event.detail);
    } catch (e) {
      return;
    }
    if (!call || typeof call !== 'object') return;
    var id = call.id;
    send(call.cmd, call.args).then(
      function (value) { answer({ id: id, ok: true, value: value === undefined ? null : value }); },
      function (e) { answer({ id: id, ok: false, error: e && e.message !== undefined ? String(e.message) : String(e) }); });
  }, true);
  var controls = 'button, a, input, select, textarea, [role="button"], [data-tw-no-drag]';
  window.addEventListener('mousedown', function (event) {
    if (event.button !== 0) return;
    var target = event.target;
    if (!target || target.nodeType !== 1) return;
    var region = target.closest('[data-tw-drag]');
    if (!region) return;
    var control = target.closest(controls);
    if (control && region.contains(control)) return;
    event.preventDefault();
    send(event.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging', {});
  }, true);
})();
)js";

// Each call gets the next id, from 1, and its resolve and reject wait in a map under it. They are
// stored before the event goes out, as dispatchEvent runs the listeners before it returns. An
// answer takes its entry out of the map first, so a second one with that id, or one with an
// unknown id, does nothing.
constexpr std::string_view kFace = R"js((function () {
  'use strict';
  var waiting = new Map();
  var next = 0;
  window.addEventListener('__ANSWER__', function (event) {
    var reply;
    try {
      reply = JSON.parse(event.detail);
    } catch (e) {
      return;
    }
    var call = reply && waiting.get(reply.id);
    if (!call) return;
    waiting.delete(reply.id);
    if (reply.ok) call.resolve(reply.value);
    else call.reject(new Error(reply.error));
  }, true);
  var tidewell = {
    postMessage: function (message) {
      message = message || {};
      var id = ++next;
      var answered = new Promise(function (resolve, reject) {
        waiting.set(id, { resolve: resolve, reject: reject });
      });
      window.dispatchEvent(new CustomEvent('__CALL__', {
        detail: JSON.stringify({ id: id, cmd: message.cmd, args: message.args }),
      }));
      return answered;
    },
  };
  window.webkit = { messageHandlers: { tidewell: tidewell } };
})();
)js";

std::string with_events(std::string_view source) {
  std::string script(source);
  // Each search starts again from the front, and ends because neither event name contains a
  // placeholder.
  for (const auto& [name, value] :
       {std::pair{std::string_view("__CALL__"), kCallEvent}, {"__ANSWER__", kAnswerEvent}})
    for (auto at = script.find(name); at != std::string::npos; at = script.find(name))
      script.replace(at, name.size(), value);
  return script;
}

}  // namespace

std::string bridge_script(std::string_view invoke_key) {
  std::string script = with_events(kBridge);
  // dump() quotes and escapes the key, which makes it a whole JavaScript string literal.
  const std::string literal = nlohmann::json(std::string(invoke_key)).dump();
  // 7 is the length of __KEY__. The marker must stay in kBridge: without it find gives npos and
  // replace throws.
  script.replace(script.find("__KEY__"), 7, literal);
  return script;
}

std::string bridge_face_script() {
  return with_events(kFace);
}

std::optional<BridgeMessage> accept_bridge_message(std::string_view json_text,
                                                   std::string_view invoke_key) {
  // With exceptions off, text that is not JSON parses to a discarded value, which is no object
  // either.
  auto message = nlohmann::json::parse(json_text, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  const auto key = message.find("key");
  const auto cmd = message.find("cmd");
  if (key == message.end() || !key->is_string() || cmd == message.end() || !cmd->is_string())
    return std::nullopt;
  // get_ref throws on a value that is not a string, so the type checks must come first.
  if (!same_key(key->get_ref<const std::string&>(), invoke_key)) return std::nullopt;
  BridgeMessage call{cmd->get<std::string>(), nlohmann::json::object()};
  // A message without args keeps the empty object, the same as the bridge sends for null or
  // undefined.
  if (const auto args = message.find("args"); args != message.end()) call.args = std::move(*args);
  return call;
}

}  // namespace tw
