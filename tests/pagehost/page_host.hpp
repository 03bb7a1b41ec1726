#pragma once

#include <httplib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/activity_events.hpp"
#include "app/commands/asset_scope.hpp"
#include "app/commands/command_host.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/commands/worker_pool.hpp"
#include "app/config/app_context.hpp"
#include "tests/pagehost/event_streams.hpp"
#include "tests/pagehost/shell_commands.hpp"

namespace tw::pagehost {

// The header that carries the invoke key on every call and test request; event streams carry
// it in the query as `key`, since a page cannot give an EventSource headers.
inline constexpr const char* kKeyHeader = "X-Tidewell-Key";

// The host's folders, all inside one temporary root.
struct HostFolders {
  std::filesystem::path root;
  std::filesystem::path data_dir;  // the program's data directory
  std::filesystem::path xdg_data;  // the user's application-data folder
  std::filesystem::path xdg_config;

  explicit HostFolders(const std::filesystem::path& root);
};

// Serves the embedded pages and the page API over HTTP on 127.0.0.1, the way the desktop
// shell serves them to its web views: the same request function and policy, the same
// permission table in front of the same command dispatcher, the same asset scope.
class PageHost {
 public:
  PageHost(HostFolders folders, std::string key);
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;
  ~PageHost();

  // Binds an ephemeral port on 127.0.0.1 and returns it. Throws tw::Error.
  int bind();
  // Answers requests until stop(); call after bind().
  void run();
  // Whether run() has started answering; stop() before that would be lost.
  bool running() const { return server_.is_running(); }
  void stop();

 private:
  class Host;
  class Tray;
  struct Window;

  void routes();
  void invoke(const httplib::Request& request, httplib::Response& response);
  Answer call(const std::string& window, const std::string& command, const nlohmann::json& args,
              bool app_origin);
  void events(const httplib::Request& request, httplib::Response& response);
  void asset(const httplib::Request& request, httplib::Response& response);
  void page(const httplib::Request& request, httplib::Response& response);
  void test_emit(const httplib::Request& request, httplib::Response& response);
  void test_script(const httplib::Request& request, httplib::Response& response);
  void test_calls(const httplib::Request& request, httplib::Response& response);
  void test_release(const httplib::Request& request, httplib::Response& response);

  std::optional<std::string> env(const char* name) const;
  bool key_matches(const std::string& given) const;
  bool authorised(const httplib::Request& request, httplib::Response& response) const;
  bool same_origin(const httplib::Request& request) const;
  void record(const std::string& window, const std::string& command, const nlohmann::json& args,
              const Answer& answer);

  HostFolders folders_;
  std::string key_;
  int port_ = 0;
  AppContext context_;
  EventStreams streams_;
  std::unique_ptr<Tray> tray_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<Host> host_;
  std::map<std::string, std::shared_ptr<PageWindow>> windows_;
  CommandPools pools_;
  Dispatcher dispatcher_;
  ShellCommands shell_;
  std::mutex log_mutex_;
  nlohmann::ordered_json calls_ = nlohmann::ordered_json::array();
  // Calls run one at a time on this thread, as on the desktop shell's main thread.
  WorkerPool main_thread_{1};
  std::shared_ptr<ActivityEvents> activity_events_;
  httplib::Server server_;
};

}  // namespace tw::pagehost
