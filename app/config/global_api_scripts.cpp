#include "app/config/global_api_scripts.hpp"

namespace tw {

namespace {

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

constexpr const char* kProcess = R"js((function () {
  var api = window.__TIDEWELL__;
  if (!api) return;
  api.process = { relaunch: function () { return api.core.invoke('plugin:process|restart', {}); } };
})();
)js";

constexpr const char* kUpdater = R"js((function () {
  var api = window.__TIDEWELL__;
  if (!api) return;
  api.updater = {
    check: function () { return api.core.invoke('plugin:updater|check', {}); },
    downloadAndInstall: function () { return api.core.invoke('plugin:updater|download_and_install', {}); },
  };
})();
)js";

}  // namespace

std::vector<std::string> global_api_scripts() {
  return {kCore, kDialog, kOpener, kProcess, kUpdater};
}

}  // namespace tw
