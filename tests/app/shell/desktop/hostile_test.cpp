// The real program against what a hostile page, a crowd of stalled launches and a runtime
// folder taken or taken away would do to it.
#include <fcntl.h>

#include <cerrno>
#include <fstream>

#include "base/unique_fd.hpp"
#include "tests/app/shell/desktop/desktop_fixture.hpp"

namespace tw::desktop {
namespace {

// `count` connections to the instance socket, every other one of which sends the first part of
// a hand-over and then nothing more, like the rest. The running program takes them as they
// come; those the listener's queue has no room for yet are tried again until `limit`.
std::vector<UniqueFd> stalled_connections(const fs::path& socket, std::size_t count,
                                          std::chrono::milliseconds limit) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket.c_str());
  const std::string_view half = R"({"args":["--x"],"cw)";
  std::vector<UniqueFd> connections;
  eventually(
      [&] {
        while (connections.size() < count) {
          UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
          if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            return false;
          if (connections.size() % 2 == 0) ::send(fd.get(), half.data(), half.size(), MSG_NOSIGNAL);
          connections.push_back(std::move(fd));
        }
        return true;
      },
      limit);
  return connections;
}

TEST_F(Desktop, IdleHandoverConnectionsKeepNoLaunchOut) {
  const pid_t first = launch();
  EXPECT_EQ(call("plugin:window|close"), nullptr);
  ASSERT_TRUE(eventually([&] { return main_window()["visible"] == false; }));

  // 128 launches that never finish handing over, held open while a real one comes.
  // The socket the running instance listens on, as its lock file names it for later launches.
  std::string socket;
  std::getline(std::ifstream(root() / "data" / "instance.lock"), socket);
  ASSERT_EQ(fs::path(socket).parent_path(), root() / "runtime" / "tidewell");
  const auto stalled = stalled_connections(socket, 128, 20000ms);
  ASSERT_EQ(stalled.size(), 128u) << "the program stopped taking connections";

  // Meanwhile the page answers, and a real launch hands over and brings the window back.
  EXPECT_EQ(eval("return 1 + 1;"), 2);
  const auto started = Clock::now();
  const pid_t second = spawn();
  const auto status = wait_for_exit(second, 15000ms);
  ASSERT_TRUE(status) << "the second launch did not end";
  forget(second);
  std::printf(
      "the second launch ended %lld ms after it started\n",
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()));
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_TRUE(eventually([&] { return main_window()["visible"] == true; }))
      << "the main window did not come back";
  EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0);
}

// Whether X says the window `xid` is on the screen.
bool viewable(const std::string& xid) {
  return shell("xwininfo -id " + xid + " 2>/dev/null").find("IsViewable") != std::string::npos;
}

TEST_F(Desktop, RuntimeFolderOfAnotherUserIsLeftForOneOfOurOwn) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root, to make a folder of another user's";
  // $XDG_RUNTIME_DIR names a folder all share, like /tmp, where another user made "tidewell".
  const auto shared = root() / "shared";
  fs::create_directory(shared);
  ::chmod(shared.c_str(), 01777);
  fs::create_directory(shared / "tidewell");
  ASSERT_EQ(::chown((shared / "tidewell").c_str(), 65534, 65534), 0);
  set_env("XDG_RUNTIME_DIR", shared.string());
  set_hook_socket(root() / "home" / ".cache" / "tidewell" / "run" / "test-hooks.sock");
  const pid_t first = launch();
  EXPECT_EQ(call("plugin:window|close"), nullptr);
  ASSERT_TRUE(eventually([&] { return main_window()["visible"] == false; }));
  EXPECT_TRUE(fs::is_empty(shared / "tidewell"));

  const pid_t second = spawn();
  const auto status = wait_for_exit(second, 15000ms);
  ASSERT_TRUE(status) << "the second launch did not end";
  forget(second);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_TRUE(eventually([&] { return main_window()["visible"] == true; }))
      << "the main window did not come back";
  EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0);
}

TEST_F(Desktop, RuntimeFolderRemovedUnderTheProgramLeavesOneInstance) {
  const pid_t first = launch();
  const std::string window = xid();
  EXPECT_EQ(call("plugin:window|close"), nullptr);
  ASSERT_TRUE(eventually([&] { return !viewable(window); }));

  // Somebody removes the folder of the instance socket between two launches. It is renamed
  // away first: the program makes its socket again as soon as it sees it gone, and a folder
  // removed entry by entry would get it back before it could be removed itself.
  const auto gone = root() / "runtime" / "tidewell.gone";
  fs::rename(root() / "runtime" / "tidewell", gone);
  fs::remove_all(gone);
  const pid_t second = spawn();
  const auto status = wait_for_exit(second, 15000ms);
  ASSERT_TRUE(status) << "the second launch did not end: a second instance runs";
  forget(second);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_TRUE(eventually([&] { return viewable(window); })) << "the main window did not come back";
  EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0);
}

TEST_F(Desktop, BridgeKeyStaysOutOfReachOfPageScript) {
  launch();
  // The page replaces every function and getter the bridge might reach through a prototype,
  // and notes each call it sees while only the bridge runs: a page's own call, a press on a
  // drag region, a press on a control inside one, a right press. Whatever key goes by is
  // then tried on the handler's own post function.
  const auto seen = eval(R"js(
    const h = window.webkit.messageHandlers.tidewell;
    const R = Reflect.apply, describe = Object.getOwnPropertyDescriptor, define = Object.defineProperty;
    const hasInstance = Function.prototype[Symbol.hasInstance];
    const calls = [], keys = [];
    let watching = false;
    const note = (name, values) => {
      if (!watching) return;
      calls.push(name);
      for (const v of values)
        if (v && typeof v === 'object' && typeof v.key === 'string') keys.push(v.key);
    };
    const restore = [];
    const swap = (owner, name, make) => {
      const d = describe(owner, name);
      restore.push(() => define(owner, name, d));
      define(owner, name, make(d));
    };
    const method = (owner, name) => swap(owner, name, (d) => ({ ...d, value: function (...args) {
      note(name, [this, ...args]);
      return R(d.value, this, args);
    } }));
    const getter = (owner, name) => swap(owner, name, (d) => ({ ...d, get: function () {
      note(name, [this]);
      return R(d.get, this, []);
    } }));
    method(Function.prototype, 'call');
    method(Function.prototype, 'apply');
    method(Function.prototype, 'bind');
    method(Reflect, 'apply');
    method(Promise.prototype, 'then');
    method(Promise.prototype, 'catch');
    method(Promise.prototype, 'finally');
    method(Element.prototype, 'closest');
    method(Node.prototype, 'contains');
    method(Event.prototype, 'preventDefault');
    getter(Event.prototype, 'target');
    getter(Node.prototype, 'nodeType');
    getter(MouseEvent.prototype, 'button');
    getter(UIEvent.prototype, 'detail');
    define(Element, Symbol.hasInstance, { configurable: true, value: function (v) {
      note('instanceof', [v]);
      return R(hasInstance, this, [v]);
    } });
    restore.push(() => delete Element[Symbol.hasInstance]);
    define(Object.prototype, 'key', { configurable: true, set: function (v) {
      note('key setter', [{ key: v }]);
      define(this, 'key', { value: v, writable: true, enumerable: true, configurable: true });
    } });
    restore.push(() => delete Object.prototype.key);

    // No listener of the page's runs after the bridge's own, which comes first.
    const stop = (e) => e.stopImmediatePropagation();
    window.addEventListener('mousedown', stop, true);
    const region = document.createElement('div');
    region.setAttribute('data-tw-drag', '');
    const plain = document.createElement('span');
    const control = document.createElement('button');
    region.append(plain, control);
    document.body.append(region);
    const press = (button) => new MouseEvent('mousedown', { bubbles: true, cancelable: true, button, detail: 1 });
    const onPlain = press(0), onControl = press(0), right = press(2);

    watching = true;
    const answer = h.postMessage({ cmd: 'get_system_lang', args: {} });
    plain.dispatchEvent(onPlain);
    control.dispatchEvent(onControl);
    plain.dispatchEvent(right);
    watching = false;

    for (const undo of restore.reverse()) undo();
    window.removeEventListener('mousedown', stop, true);
    region.remove();
    const raw = [];
    for (const key of keys) {
      try {
        await Object.getPrototypeOf(h).postMessage.call(h, { cmd: 'get_system_lang', args: {}, key });
        raw.push('accepted');
      } catch (e) {
        raw.push('refused');
      }
    }
    return { calls, keys: keys.length, raw, lang: await answer,
             dragged: onPlain.defaultPrevented, control: onControl.defaultPrevented,
             right: right.defaultPrevented };
  )js");
  EXPECT_EQ(seen["calls"], json::array()) << seen;
  EXPECT_EQ(seen["keys"], 0) << seen;
  EXPECT_EQ(seen["raw"], json::array()) << seen;
  // The bridge did its work under the replacements.
  EXPECT_EQ(seen["lang"], "en") << seen;
  EXPECT_EQ(seen["dragged"], true) << seen;
  EXPECT_EQ(seen["control"], false) << seen;
  EXPECT_EQ(seen["right"], false) << seen;
  // And afterwards, too.
  EXPECT_EQ(call("get_system_lang"), "en");
}

// document.open() makes WebKit run the injected scripts again in the same page. The bridge
// must still answer each call once; and a page that first points the handlers at an object of
// its own must get no key from that.
TEST_F(Desktop, BridgeKeyOutOfReachWhenDocumentOpenRunsItAgain) {
  launch();
  const auto reopened = eval(R"js(
    document.open();
    document.write('<html><body></body></html>');
    document.close();
    const invoke = (cmd, args) => window.webkit.messageHandlers.tidewell.postMessage({ cmd, args });
    const answers = [];
    for (const cmd of ['get_system_lang', 'plugin:event|listen', 'plugin:event|listen'])
      answers.push(await invoke(cmd, { event: 'x' }).catch((e) => 'rejected: ' + e.message));
    return answers;
  )js");
  ASSERT_EQ(reopened.size(), 3u) << reopened;
  EXPECT_EQ(reopened[0], "en") << reopened;
  // Each call ran once: the listener numbers follow each other.
  ASSERT_TRUE(reopened[1].is_number() && reopened[2].is_number()) << reopened;
  EXPECT_EQ(reopened[2].get<int>() - reopened[1].get<int>(), 1) << reopened;

  const auto seen = eval(R"js(
    const posted = [];
    const own = { postMessage(m) { posted.push(m); return Promise.resolve('own'); } };
    const handlers = { tidewell: own };
    Object.defineProperty(window.webkit, 'messageHandlers', { get: () => handlers, configurable: true });
    document.open();
    document.write('<html><body></body></html>');
    document.close();
    await window.webkit.messageHandlers.tidewell.postMessage({ cmd: 'get_system_lang', args: {} });
    // Whatever the page's object was given, tried as a key on the handler it can reach.
    const keys = posted.filter((m) => m && typeof m === 'object' && 'key' in m).map((m) => m.key);
    const raw = [];
    for (const key of keys) {
      const h = window.webkit.messageHandlers.tidewell;
      try {
        await Object.getPrototypeOf(h).postMessage.call(h, { cmd: 'get_system_lang', args: {}, key });
        raw.push('accepted');
      } catch (e) {
        raw.push('refused');
      }
    }
    return { keys: keys.length, raw };
  )js");
  EXPECT_EQ(seen["keys"], 0) << seen;
  EXPECT_EQ(seen["raw"], json::array()) << seen;
}

}  // namespace
}  // namespace tw::desktop
