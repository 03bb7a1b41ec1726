/*
 * Gives a test a private message bus and a notification service to put on it, so that real D-Bus
 * calls can be observed without a desktop. PrivateBus starts the daemon and learns its address;
 * FakeNotificationService connects to that address and serves calls from a GLib main loop on its
 * own thread. Calls are recorded on that thread and read by the test through wait_for(), with one
 * mutex over the shared lists. The bus has to be created before the service and must outlive it.
 */
#pragma once

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/temp_dir.hpp"

namespace tw {

// A message bus of the test's own (dbus-daemon), with no service files, so nothing is
// started on demand. Gone with its owner.
class PrivateBus {
 public:
  // Starts the daemon and blocks until it has printed its address, so a non-empty address means
  // that the bus is listening.
  PrivateBus() {
    const auto config = dir_.path() / "bus.conf";
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before the daemon reads it.
    std::ofstream(config) << "<busconfig><type>session</type>"
                          << "<listen>unix:dir=" << dir_.path().string() << "</listen>"
                          << "<auth>EXTERNAL</auth><policy context=\"default\">"
                          << "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                          << "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
    int out[2];
    // On failure pid_ stays -1 and the address empty, which callers take as "did not start".
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      const std::string config_arg = "--config-file=" + config.string();
      ::execlp("dbus-daemon", "dbus-daemon", config_arg.c_str(), "--nofork", "--print-address=1",
               nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent's write end had to be closed first. If the daemon cannot be run, the child's exit
    // then closes the last one, read() returns 0 and the loop ends with an empty address.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n')
      address_ += c;
    ::close(out[0]);
  }
  ~PrivateBus() {
    // A failed fork also leaves -1 here, and kill() with -1 would signal every process it may
    // reach. Waiting reaps the child before dir_ is removed.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // A copy would stop and reap the same process a second time.
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Empty when the bus did not start.
  const std::string& address() const { return address_; }

 private:
  // Holds the configuration file and the socket, so it must last as long as the daemon.
  TempDir dir_;
  pid_t pid_ = -1;
  std::string address_;
};

// What a notification service was asked to show.
struct ReceivedNotification {
  std::string app_name, summary, body;
  friend bool operator==(const ReceivedNotification&, const ReceivedNotification&) = default;
};

// A desktop notification service on the bus at `address`, running on a thread of its own.
// While held, it answers no Notify call until release(), as a hung service does.
class FakeNotificationService {
 public:
  // Returns only after serve() has reported success or failure, so loop_ is set by the time the
  // destructor can use it.
  FakeNotificationService(const std::string& address, bool held) : held_(held) {
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, address, &ready] { serve(address, ready); });
    if (!started.get()) {
      // The destructor does not run when a constructor throws, and destroying a thread that is
      // still joinable would end the program.
      thread_.join();
      throw std::runtime_error("the notification service did not start");
    }
  }
  ~FakeNotificationService() {
    // Held calls are answered while the connection still exists; serve() gives it up once the loop
    // has ended.
    release();
    g_main_loop_quit(loop_);
    thread_.join();
  }

  // Waits (a minute at most, so a fault fails instead of hanging) until `count` Notify calls
  // arrived, and returns them.
  std::vector<ReceivedNotification> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // After a timeout the result is shorter than `count`, and it can be longer if more calls came
    // in. The caller gets a copy made under the lock.
    changed_.wait_for(lock, std::chrono::minutes(1), [&] { return received_.size() >= count; });
    return received_;
  }

  // Answers the calls held so far and every later one at once.
  void release() {
    std::vector<GDBusMethodInvocation*> pending;
    {
      // Clearing the flag and taking the list under one lock leaves no gap in which on_call()
      // could hold a call that nobody answers later.
      const std::lock_guard lock(mutex_);
      held_ = false;
      pending.swap(pending_);
    }
    // Answering uses up the invocation, so each one may be answered once. This happens outside the
    // lock, on a local list.
    for (auto* invocation : pending) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    }
  }

 private:
  // GDBus checks incoming arguments against these signatures before it calls on_call(), so the
  // format string there must agree with Notify's inputs.
  static constexpr const char* kInterface = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

  // Runs on the service's thread, one call at a time, since the object is registered under that
  // thread's main context.
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer self_pointer) {
    auto* self = static_cast<FakeNotificationService*>(self_pointer);
    const std::string name = method;
    if (name == "GetCapabilities") {
      // "body-markup" announces that bodies are read as markup, which is a client's cue to escape
      // plain text.
      const char* caps[] = {"body", "body-markup", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(ssss)", "fake", "tidewell tests", "1", "1.2"));
    } else if (name == "CloseNotification") {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      guint32 replaces = 0;
      // The & strings point into `parameters` and are not copied; storing them in received_ makes
      // the copies. The icon is read but not kept, and the null pointers skip the actions, hints
      // and timeout.
      g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                    nullptr, nullptr, nullptr);
      bool hold = false;
      {
        // Recording the call and deciding whether to hold it are one step, so release() sees the
        // call either in pending_ or not held at all.
        const std::lock_guard lock(self->mutex_);
        self->received_.push_back({app, summary, body});
        hold = self->held_;
        if (hold) self->pending_.push_back(invocation);
      }
      // Waiters wake even for a held call, which lets a test know that a client is now stuck
      // waiting for its answer.
      self->changed_.notify_all();
      if (!hold) g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    }
  }

  void serve(const std::string& address, std::promise<bool>& ready) {
    GMainContext* context = g_main_context_new();
    // GDBus delivers method calls to the context that is the thread's default at registration, so
    // this must come before the object is registered.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, false);
    // Opens a connection of its own by address, apart from the shared session bus connection that
    // other code in the process may use.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    bool ok = connection != nullptr &&
              g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                                node->interfaces[0], &vtable, this, nullptr,
                                                nullptr) != 0;
    // The object is registered before the name is requested, so a client that finds the name also
    // finds something to call.
    if (ok) {
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 0u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      ok = reply != nullptr;
      if (reply != nullptr) g_variant_unref(reply);
    }
    // The constructor may return from here on and its promise be gone, so `ready` must not be
    // touched after this line.
    ready.set_value(ok);
    if (ok) g_main_loop_run(loop_);
    g_dbus_node_info_unref(node);
    if (connection != nullptr) g_object_unref(connection);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  // Guards held_, received_ and pending_, which the service's thread and the test's thread both
  // use.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_;
  std::vector<ReceivedNotification> received_;
  // Notify calls still waiting for an answer; release() empties the list.
  std::vector<GDBusMethodInvocation*> pending_;
  // Created and released by serve(); the destructor uses it from another thread to ask the loop to
  // stop.
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

}  // namespace tw
