/*
 * Holds the page-side scripts as text and returns them in the order they must run. The first
 * creates the API object; the others add to it and do nothing when it is missing. Their functions
 * go through its `invoke`, which posts a command name and arguments to the desktop bridge and
 * returns a promise. The updater part puts its event function in place before it asks to listen,
 * so early events are not lost, and afterwards restores the previous one unless another has taken
 * its place.
 */
#include "app/config/global_api_scripts.hpp"

namespace tw {

namespace {

// A second run returns at once and keeps the existing object. The property is defined without
// `writable`, so pages can't reassign it, yet the object itself stays extensible, which the later
// scripts rely on. A failed call rejects with the error's message, or with its text form when it
// has none, not with the error object.
constexpr const char* kCore = R"js((function () {
  if (window.__TIDEWELL__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var bridge = handlers && handlers.tidewell;
  if (!bridge) return;
  function invoke(cmd, args) {
    return bridge.postMessage({ cmd: cmd, args: args || {} }).catch(function (e) {
      throw e && e.message !== undefined ? e.message : String(e);
    });
  }
  Object.defineProperty(window, '__TIDEWELL__', { value: { core: { invoke: invoke } } });
})();
)js";

// `open` nests its options under one key, while `message` sends them flat beside the text; a
// `message` key within the options would replace the text.
constexpr const char* kDialog = R"js((function () {
  var api = window.__TIDEWELL__;
  if (!api) return;
  api.dialog = {
    open: function (options) { return api.core.invoke('plugin:dialog|open', { options: options || {} }); },
    message: function (message, options) {
      return api.core.invoke('plugin:dialog|message', Object.assign({ message: message }, options || {}));
    },
  };
})();
)js";

constexpr const char* kOpener = R"js((function () {
  var api = window.__TIDEWELL__;
  if (!api) return;
  api.opener = { openUrl: function (url) { return api.core.invoke('plugin:opener|open_url', { url: url }); } };
})();
)js";

// The page calls it `relaunch`, but the command must be spelled `restart`, as in the permission
// tables.
constexpr const char* kProcess = R"js((function () {
  var api = window.__TIDEWELL__;
  if (!api) return;
  api.process = { relaunch: function () { return api.core.invoke('plugin:process|restart', {}); } };
})();
)js";

// An update found by check carries `rid`, its handle for download_and_install. The download's
// events reach the page through the shell's event function, so they are heard only while the
// call runs and passed on to whatever that function did before.
constexpr const char* kUpdater = R"js((function () {
  var api = window.__TIDEWELL__;
  if (!api) return;
  var EVENT = 'updater://download';
  api.updater = {
    check: function () { return api.core.invoke('plugin:updater|check', {}); },
    downloadAndInstall: function (rid, onEvent) {
      var before = window.__twEvent;
      function hear(message) {
        if (message && message.event === EVENT && typeof onEvent === 'function') onEvent(message.payload);
        if (typeof before === 'function') before(message);
      }
      window.__twEvent = hear;
      function restore() {
        if (window.__twEvent === hear) window.__twEvent = before;
      }
      return api.core.invoke('plugin:event|listen', { event: EVENT }).then(function (eventId) {
        function unlisten() {
          restore();
          return api.core.invoke('plugin:event|unlisten', { event: EVENT, eventId: eventId }).catch(function () {});
        }
        return api.core.invoke('plugin:updater|download_and_install', { rid: rid }).then(
          function (value) { return unlisten().then(function () { return value; }); },
          function (e) { return unlisten().then(function () { throw e; }); });
      }, function (e) { restore(); throw e; });
    },
  };
})();
)js";

}  // namespace

// A command invoked by these scripts must be in both the granted and the served table, or
// route_command throws.
std::vector<std::string> global_api_scripts() {
  return {kCore, kDialog, kOpener, kProcess, kUpdater};
}

}  // namespace tw
