/*
 * Answers a browser's HTTP requests with the embedded pages, files and command results, and keeps
 * a log that tests read back. A call arrives on a server worker, is posted to the single command
 * thread, passes the permission table, and goes to the shell commands or the dispatcher; its
 * answer returns through a promise to the waiting worker. Events flow the other way: the tray, the
 * engine, the gathered activity and the tests emit into shared streams, which the worker of each
 * open page drains. The owner calls bind(), then run() on a thread of its own, then stop().
 */
#include "tests/pagehost/page_host.hpp"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <string_view>
#include <utility>
#include <vector>

#include "app/assets/asset_table.hpp"
#include "app/assets/serve_asset.hpp"
#include "app/commands/activity_events.hpp"
#include "app/commands/asset_scope.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/commands.hpp"
#include "app/commands/engine_commands.hpp"
#include "app/commands/engine_state.hpp"
#include "app/commands/task_commands.hpp"
#include "app/config/asset_scope.hpp"
#include "app/config/permissions.hpp"
#include "app/session/autostart.hpp"
#include "app/session/desktop_session.hpp"
#include "app/session/desktop_settings.hpp"
#include "app/tray/tray_commands.hpp"
#include "app/tray/tray_geometry.hpp"
#include "base/error.hpp"
#include "base/unique_fd.hpp"
#include "core/store/data_dir.hpp"

namespace tw::pagehost {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Has to agree with the pattern of the asset route, since asset() cuts the request target by this
// length.
constexpr std::string_view kAssetPrefix = "/__asset/";
// Long enough for any command the pages make; a call still unanswered then is a fault.
constexpr auto kAnswerTimeout = std::chrono::seconds(120);

void reply_text(httplib::Response& response, int status, const std::string& message) {
  response.status = status;
  // The message goes out as a JSON string, quotes included, so the page can parse an error as it
  // parses a result. Bytes that are not valid UTF-8 become replacement characters; the default
  // handler would throw while the reply is being made.
  response.set_content(ordered_json(message).dump(-1, ' ', false, json::error_handler_t::replace),
                       "application/json");
}

// A null value is sent as the text null, not as an empty body, so the reply parses as JSON even
// when there is nothing to tell.
void reply_json(httplib::Response& response, const ordered_json& value) {
  response.status = 200;
  response.set_content(value.dump(-1, ' ', false, json::error_handler_t::replace),
                       "application/json");
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strict percent decoding: a malformed escape gives nothing.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits have to lie inside the text. In "a%4" the sign is at 1 and the size is 3, so 1 +
    // 2 >= 3 refuses it; in "%41" the test is 0 + 2 >= 3 and decoding goes on.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_digit(text[i + 1]), low = hex_digit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "%2F" the digits are 2 and 15, and 2 * 16 + 15 = 47 is the slash.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// The type comes from the name alone, whatever the file holds. Case is folded for ASCII letters,
// so "A.PNG" is image/png, and a name with no extension or one not listed, such as ".html", is
// served as plain bytes.
std::string content_type_of(const fs::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static const std::map<std::string, std::string> types = {
      {".png", "image/png"},   {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"},
      {".webp", "image/webp"}, {".avif", "image/avif"}, {".gif", "image/gif"},
      {".bmp", "image/bmp"},   {".tif", "image/tiff"},  {".tiff", "image/tiff"},
      {".ico", "image/x-icon"}};
  const auto found = types.find(ext);
  return found == types.end() ? "application/octet-stream" : found->second;
}

// An empty file gives an empty string, while a failed read gives nothing and drops what was read
// before it. A read interrupted by a signal is tried again.
std::optional<std::string> read_all(int fd) {
  std::string bytes;
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return bytes;
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

}  // namespace

// The folders exist once this returns, so the members built from them later need not create them.
// A folder that is already there is no error, but one that cannot be made throws.
HostFolders::HostFolders(const fs::path& root_folder)
    : root(root_folder),
      data_dir(root_folder / "data"),
      xdg_data(root_folder / "xdg-data"),
      xdg_config(root_folder / "xdg-config") {
  fs::create_directories(data_dir);
  fs::create_directories(xdg_data / kAppIdentifier);
  fs::create_directories(xdg_config);
}

// The tray menu as the host plays it: no real window, so what the commands asked of it is
// kept for the tests to read, and "open-settings" goes out over the event streams.
class PageHost::Tray : public TrayMenuHost {
 public:
  explicit Tray(EventStreams& streams) : streams_(streams) {}
  void heartbeat() override { note("heartbeat", nullptr); }
  void resize_menu(PageWindow&, PixelSize size) override {
    // Two plain numbers in braces make a JSON array, so 320 by 200 is kept as [320,200]; the
    // braced name and value in push_menu_state make an object instead.
    note("resize", ordered_json{size.width, size.height});
  }
  void hide(PageWindow&) override { note("hide", nullptr); }
  // Nothing is shown here: no hide of the page's is ever for an earlier showing.
  std::uint64_t showings() const override { return 0; }
  void focus_main_window() override { note("focus_main", nullptr); }
  void emit(std::string_view event) override {
    // The step is noted before the event goes out, so a test that has seen the event in a page
    // also finds the step in the list.
    note("emit", event);
    const json message = {{"event", event}, {"payload", nullptr}};
    streams_.emit(std::string(event), message.dump(), std::nullopt);
  }
  void push_menu_state(bool paused) override { note("state", ordered_json{{"paused", paused}}); }
  // The host stays up: a quit is only written down.
  void quit() override { note("quit", nullptr); }

  // Returns a copy made under the lock, so the caller can turn it into text while further steps
  // are being noted.
  ordered_json steps() {
    std::lock_guard lock(mutex_);
    return steps_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    steps_ = ordered_json::array();
  }

 private:
  void note(std::string_view step, ordered_json value) {
    std::lock_guard lock(mutex_);
    steps_.push_back({{"step", step}, {"value", std::move(value)}});
  }

  EventStreams& streams_;
  std::mutex mutex_;
  // Starts as an empty array, so a read before the first step gives [] and not null.
  ordered_json steps_ = ordered_json::array();
};

// The shell as the commands see it: its asset scope keeps the data directory out, and its own
// settings live in the host's configuration folder.
class PageHost::Host : public CommandHost {
 public:
  Host(fs::path data_dir, fs::path config_path, const EnvLookup& env, TrayMenuHost& tray,
       EventStreams& streams)
      : scope_({std::move(data_dir)}),
        config_path_(std::move(config_path)),
        tray_(tray),
        session_({desktop_settings_path(env), autostart_entry_path(env),
                  fs::read_symlink("/proc/self/exe")}) {
    // As the desktop shell does: every page hears of each engine change, and of the work of
    // every engine started here.
    engine_.activity = activity_;
    // Holds a reference to the streams, which therefore have to outlive the engine. PageHost
    // declares streams_ before host_, so the host and its engine are destroyed first.
    engine_.on_change = [&streams](EngineChange change) {
      const json message = {{"event", kEngineStateEvent},
                            {"payload", {{"running", change.running}, {"paused", change.paused}}}};
      streams.emit(std::string(kEngineStateEvent), message.dump(), std::nullopt);
    };
  }
  AssetScope& asset_scope() override { return scope_; }
  bool has_shared_state(SharedState) const override { return true; }
  EngineState& engine_state() override { return engine_; }
  const fs::path& registered_config_path() const override { return config_path_; }
  TrayMenuHost* tray_menu() override { return &tray_; }
  std::shared_ptr<TaskActivity> activity() override { return activity_; }
  DesktopSession* desktop_session() override { return &session_; }

 private:
  AssetScope scope_;
  std::shared_ptr<TaskActivity> activity_ = std::make_shared<TaskActivity>();
  fs::path config_path_;
  TrayMenuHost& tray_;
  DesktopSession session_;
  // Declared last, so it is destroyed first, while the activity and the session above still exist.
  EngineState engine_;
};

// Adds nothing to PageWindow: it only gives a call a window object to carry, and the tray methods
// above ignore the one they are handed.
struct PageHost::Window : PageWindow {};

// Members are built in the order the class declares them, and that order matters here. The tray
// needs the streams, and the host's constructor already looks up paths through env(), so env_ has
// to be filled before host_ is made. The dispatcher in turn refers to the host and the pools.
// Several lambdas keep this object's address, so it must stay where it was built.
PageHost::PageHost(HostFolders folders, std::string key)
    : folders_(std::move(folders)),
      key_(std::move(key)),
      context_(build_app_context(embedded_assets())),
      tray_(std::make_unique<Tray>(streams_)),
      env_{{"KESTRANE_DATA_DIR", folders_.data_dir.string()},
           {"XDG_DATA_HOME", folders_.xdg_data.string()},
           {"XDG_CONFIG_HOME", folders_.xdg_config.string()},
           {"KESTRANE_CONFIG", (folders_.root / "kestrane.toml").string()}},
      host_(std::make_unique<Host>(
          folders_.data_dir, folders_.root / "kestrane.toml",
          [this](const char* name) { return env(name); }, *tray_, streams_)),
      dispatcher_(page_commands(),
                  CommandContext{*host_, pools_, [this](const char* name) { return env(name); }}),
      shell_(context_, streams_) {
  // "$APPDATA/**" of the static scope joins the run-time scope, as in the desktop shell.
  if (const auto app_data =
          app_data_folder(kAppIdentifier, [this](const char* name) { return env(name); }))
    host_->asset_scope().allow_directory(*app_data);
  for (const auto& window : kGrantedWindows)
    windows_.emplace(std::string(window), std::make_shared<Window>());
  // As the desktop shell sends the work as it happens: gathered on the calls' thread.
  activity_events_ = ActivityEvents::start(ActivityEvents::Setup{
      .activity = host_->activity(),
      .post = [this](std::function<void()> job) { main_thread_.post(std::move(job)); },
      .emit =
          [this](std::string_view event, const ordered_json& payload) {
            const ordered_json message = {{"event", event}, {"payload", payload}};
            streams_.emit(std::string(event),
                          message.dump(-1, ' ', false, json::error_handler_t::replace),
                          std::nullopt);
          },
      .history_db = [this] { return folders_.data_dir / kHistoryFileName; },
  });
  // Event streams hold a worker each for as long as a page is open.
  server_.new_task_queue = [] { return new httplib::ThreadPool(32); };  // httplib owns it
  // 16 << 20 is 16,777,216 bytes, or 16 MiB, the largest request body the server takes.
  server_.set_payload_max_length(16 << 20);
  server_.set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr error) {
        std::string message = "internal error";
        try {
          // Rethrowing is how the type behind an exception_ptr is found. Something thrown that is
          // no std::exception keeps the general text set above.
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          message = e.what();
        } catch (...) {
        }
        reply_text(response, 500, message);
      });
  routes();
}

// An owner that has already called stop() causes it to run a second time here, so each step in it
// has to bear being repeated.
PageHost::~PageHost() {
  stop();
}

// The host's own folders in place of the user's; everything else as the process has it.
std::optional<std::string> PageHost::env(const char* name) const {
  // The host's own values win over the process's: XDG_DATA_HOME is the folder under the root even
  // if the user has set it, while a name missing from the map, such as PATH, is read from the
  // process.
  const auto found = env_.find(name);
  if (found != env_.end()) return found->second;
  return process_env(name);
}

int PageHost::bind() {
  // The port is kept because same_origin() builds the expected origin from it.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw Error("Failed to bind a port on 127.0.0.1");
  return port_;
}

// Blocks its thread until the server is stopped, so the owner needs another thread to call stop()
// from.
void PageHost::run() {
  server_.listen_after_bind();
}

void PageHost::stop() {
  if (activity_events_) activity_events_->stop();
  shell_.reset();  // held calls fail, so no request waits on a release that never comes
  // Closing wakes the workers waiting in next() at once, so they can end their responses instead
  // of sitting out the rest of their wait while the server shuts down.
  streams_.close_all();
  server_.stop();
}

void PageHost::routes() {
  using Request = httplib::Request;
  using Response = httplib::Response;
  server_.Post("/__invoke", [this](const Request& q, Response& r) { invoke(q, r); });
  server_.Get("/__events", [this](const Request& q, Response& r) { events(q, r); });
  server_.Post("/__test/emit", [this](const Request& q, Response& r) { test_emit(q, r); });
  server_.Post("/__test/script", [this](const Request& q, Response& r) { test_script(q, r); });
  server_.Post("/__test/release", [this](const Request& q, Response& r) { test_release(q, r); });
  server_.Get("/__test/calls", [this](const Request& q, Response& r) { test_calls(q, r); });
  server_.Delete("/__test/calls", [this](const Request& q, Response& r) { test_calls(q, r); });
  server_.Post("/__test/reset", [this](const Request& q, Response& r) {
    if (!authorised(q, r)) return;
    shell_.reset();
    tray_->clear();
    // The same lock guards record(), which may be adding a call from another worker at this
    // moment.
    std::lock_guard lock(log_mutex_);
    calls_ = ordered_json::array();
    reply_json(r, nullptr);
  });
  server_.Get("/__test/tray", [this](const Request& q, Response& r) {
    if (!authorised(q, r)) return;
    reply_json(r, tray_->steps());
  });
  server_.Get("/__asset/.*", [this](const Request& q, Response& r) { asset(q, r); });
  // Has to stay the last GET route: httplib takes the first registered pattern that matches, and
  // this one matches every path, so a GET route added below it would not be reached.
  server_.Get(".*", [this](const Request& q, Response& r) { page(q, r); });
}

bool PageHost::key_matches(const std::string& given) const {
  // Compared in full whatever differs first, so the time taken tells nothing.
  if (given.size() != key_.size()) return false;
  // Gathers the differing bits of all positions. 'a' (0x61) against 'c' (0x63) leaves 2, and since
  // bits are only ever added, no later equal byte can clear it.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < key_.size(); ++i)
    diff |= static_cast<unsigned char>(given[i] ^ key_[i]);
  return diff == 0;
}

// The header is preferred: when it is there, the query is not looked at, even if the header's key
// is wrong. On false the 403 reply is already written, so the caller only has to return.
bool PageHost::authorised(const httplib::Request& request, httplib::Response& response) const {
  const std::string given = request.has_header(kKeyHeader) ? request.get_header_value(kKeyHeader)
                                                           : request.get_param_value("key");
  if (key_matches(given)) return true;
  reply_text(response, 403, "the invoke key is missing or wrong");
  return false;
}

// A call from a page of any other origin is not the program's own page.
bool PageHost::same_origin(const httplib::Request& request) const {
  // A client that sends no Origin, as programs other than browsers commonly do, counts as the
  // program's own page.
  if (!request.has_header("Origin")) return true;
  return request.get_header_value("Origin") == "http://127.0.0.1:" + std::to_string(port_);
}

void PageHost::invoke(const httplib::Request& request, httplib::Response& response) {
  if (!authorised(request, response)) return;
  // Parsing without exceptions turns malformed text into a discarded value. The checks that follow
  // run from left to right, so a key is read only once it is known to be there; reading a missing
  // key of a const object is undefined.
  const json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("cmd") ||
      !body["cmd"].is_string() || !body.contains("window") || !body["window"].is_string())
    return reply_text(response, 400, "a call is a JSON object with the texts cmd and window");
  const std::string command = body["cmd"].get<std::string>();
  const std::string window = body["window"].get<std::string>();
  // A call without args gets an empty object, but an explicit null is passed on as null.
  const json args = body.contains("args") ? body["args"] : json::object();
  const bool app_origin = same_origin(request);

  // Shared because the answer may come after this function has given up waiting and returned; the
  // late value is then stored where nobody reads it. A promise takes one value and throws on a
  // second, so each call has to be answered once.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answered = promise->get_future();
  // Everything the job uses from the call is captured by copy, since the request and these locals
  // may be gone by the time it runs.
  main_thread_.post([this, promise, command, window, args, app_origin] {
    const auto answer = [promise](Answer a) { promise->set_value(std::move(a)); };
    CommandRoute route;
    try {
      route = route_command(context_.permissions, command, CommandCaller{window, app_origin});
    } catch (const Error& error) {
      return answer(Answer{false, error.full()});
    }
    // Returning from here does not mean the call is answered: a held one keeps its callback until
    // it is released or the shell is reset. The command thread is free for other calls meanwhile,
    // and only the server worker waits.
    if (route == CommandRoute::Plugin) return shell_.answer(window, command, args, answer);
    // A window with no object of its own is not refused here; its call goes to the dispatcher with
    // a null window.
    const auto found = windows_.find(window);
    PageCall call{command, args, found == windows_.end() ? nullptr : found->second, answer};
    // The call holds its own copy of the callback, so answer can still be used after the call has
    // been moved away.
    if (!dispatcher_.dispatch(std::move(call))) answer(Answer{false, command_not_found(command)});
  });
  if (answered.wait_for(kAnswerTimeout) != std::future_status::ready) {
    // The number in this text repeats kAnswerTimeout, so the two have to change together.
    const Answer none{false, "no answer to " + command + " within 120 s"};
    record(window, command, args, none);
    return reply_text(response, 504, none.value.get<std::string>());
  }
  const Answer answer = answered.get();
  // Logged before the reply is sent, so a test that has received its answer finds the call in the
  // log.
  record(window, command, args, answer);
  // Refusals by the permission table, unknown commands and commands that failed all come back as
  // 400; the text in the body tells them apart.
  response.status = answer.ok ? 200 : 400;
  response.set_content(answer.text(), "application/json");
}

void PageHost::record(const std::string& window, const std::string& command, const json& args,
                      const Answer& answer) {
  // Calls are logged when they end, not when they arrive, so a held call comes after quicker ones
  // that were made later. The entry carries either "result" or "error", never both.
  ordered_json entry = {{"window", window}, {"cmd", command}, {"args", args}, {"ok", answer.ok}};
  entry[answer.ok ? "result" : "error"] = answer.value;
  std::lock_guard lock(log_mutex_);
  calls_.push_back(std::move(entry));
}

void PageHost::events(const httplib::Request& request, httplib::Response& response) {
  if (!authorised(request, response)) return;
  const std::string window = request.get_param_value("window");
  if (window.empty()) return reply_text(response, 400, "an event stream names its window");
  // The stream is registered before the response starts, so a message emitted in between waits in
  // its queue. The provider and the callback that ends the response each share ownership, and that
  // callback takes the stream off the list whether or not the response ended well.
  auto stream = streams_.open(window);
  response.set_header("Cache-Control", "no-store");
  response.set_chunked_content_provider(
      "text/event-stream",
      [stream, opened = false](std::size_t, httplib::DataSink& sink) mutable {
        // The first round sends only a comment, a line that begins with a colon, which an
        // EventSource skips. The browser thus gets bytes at once instead of at the first message.
        if (!opened) {
          opened = true;
          static constexpr std::string_view hello = ": open\n\n";
          return sink.write(hello.data(), hello.size());
        }
        // The wait is short so that the worker comes round to look at the connection: a page that
        // has gone away is noticed after about half a second without messages, and its worker is
        // freed.
        if (const auto message = stream->next(std::chrono::milliseconds(500))) {
          // One "data:" line is enough because the messages are compact JSON, where a line break
          // inside a text is written as an escape. The blank line ends the event.
          const std::string frame = "data: " + *message + "\n\n";
          return sink.write(frame.data(), frame.size());
        }
        // Ends the chunked body properly; returning false instead would cut the connection off as
        // a failure.
        if (stream->closed()) {
          sink.done();
          return true;
        }
        return sink.is_writable();
      },
      [this, stream](bool) { streams_.remove(stream); });
}

void PageHost::asset(const httplib::Request& request, httplib::Response& response) {
  // Works on the raw target so that the path is decoded exactly once. For
  // "/__asset/%2Ftmp%2Fa%2520b.png" the prefix is cut and the rest decodes to "/tmp/a%20b.png"; a
  // second decoding would name "a b.png", another file.
  std::string_view target = request.target;
  target.remove_prefix(kAssetPrefix.size());
  // The query is cut off before decoding, so a question mark that belongs to the file name
  // survives as %3F.
  target = target.substr(0, target.find_first_of("?#"));
  const auto decoded = percent_decode(target);
  // A zero byte would end the name early in the system calls, so the file opened could differ from
  // the path given.
  if (!decoded || decoded->find('\0') != std::string::npos)
    return reply_text(response, 400, "malformed asset path");
  const fs::path path(*decoded);
  // Gives an open descriptor or nothing. The bytes are read from that descriptor and not by
  // opening the path again, so they belong to the very file that was let through.
  auto fd = open_task_asset(*host_, data_dir([this](const char* name) { return env(name); }), path);
  if (!fd) return reply_text(response, 403, "asset not in scope: " + *decoded);
  auto bytes = read_all(fd->get());
  if (!bytes) return reply_text(response, 500, "failed to read " + *decoded);
  // The file shares the pages' origin here, so a document among them must not run scripts.
  response.set_header("Content-Security-Policy", "sandbox");
  // Keeps the browser to the declared type, so a file sent as plain bytes is not guessed to be a
  // page.
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_content(std::move(*bytes), content_type_of(path));
}

void PageHost::page(const httplib::Request& request, httplib::Response& response) {
  AssetResponse served = serve_asset(
      context_.assets, context_.configuration.security.content_security_policy, request.target);
  if (served.content_security_policy)
    response.set_header("Content-Security-Policy", *served.content_security_policy);
  // The browser stores no copy, so each load asks serve_asset again.
  response.set_header("Cache-Control", "no-store");
  response.set_content(std::move(served.body), served.mime_type);
}

void PageHost::test_emit(const httplib::Request& request, httplib::Response& response) {
  if (!authorised(request, response)) return;
  const json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("event") ||
      !body["event"].is_string())
    return reply_text(response, 400, "an event is a JSON object with the text event");
  // A window that is missing or is not a text leaves the target empty, and the event then goes to
  // every window that listens.
  std::optional<std::string> target;
  if (body.contains("window") && body["window"].is_string())
    target = body["window"].get<std::string>();
  const std::string event = body["event"].get<std::string>();
  // The streams write a message as it stands, so the full object is built here; a missing payload
  // becomes null.
  const json message = {{"event", event},
                        {"payload", body.contains("payload") ? body["payload"] : json()}};
  const std::size_t reached =
      streams_.emit(event, message.dump(-1, ' ', false, json::error_handler_t::replace), target);
  // Counts streams, not windows: a window open twice adds 2, and 0 means that no open stream's
  // window listens to the event.
  reply_json(response, {{"delivered", reached}});
}

void PageHost::test_script(const httplib::Request& request, httplib::Response& response) {
  if (!authorised(request, response)) return;
  const json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("cmd") ||
      !body["cmd"].is_string() || !body.contains("answers") || !body["answers"].is_array())
    return reply_text(response, 400,
                      "a script is a JSON object with the text cmd and the array answers");
  // The whole script is checked before the shell hears of it, so one malformed answer leaves
  // nothing half scripted.
  std::vector<ScriptedAnswer> answers;
  for (const json& item : body["answers"]) {
    ScriptedAnswer next;
    // An item with both keys counts as a result, since this is tested first.
    if (item.is_object() && item.contains("result"))
      next.answer = Answer{true, item["result"]};
    else if (item.is_object() && item.contains("error") && item["error"].is_string())
      next.answer = Answer{false, item["error"]};
    else
      return reply_text(response, 400, "each answer is {result} or {error: text}");
    if (item.contains("events")) {
      if (!item["events"].is_array())
        return reply_text(response, 400, "events is an array of {event: text, payload}");
      for (const json& event : item["events"]) {
        if (!event.is_object() || !event.contains("event") || !event["event"].is_string())
          return reply_text(response, 400, "events is an array of {event: text, payload}");
        next.events.emplace_back(event["event"].get<std::string>(),
                                 event.contains("payload") ? event["payload"] : json());
      }
    }
    // Only the boolean true holds an answer; 1 or the text "true" does not.
    next.hold = item.contains("hold") && item["hold"].is_boolean() && item["hold"].get<bool>();
    answers.push_back(std::move(next));
  }
  // A script the shell will not take is the caller's mistake, so it is answered with 400 here and
  // does not reach the server's general handler, which would make it a 500.
  try {
    shell_.script(body["cmd"].get<std::string>(), std::move(answers));
  } catch (const Error& error) {
    return reply_text(response, 400, error.full());
  }
  reply_json(response, nullptr);
}

void PageHost::test_release(const httplib::Request& request, httplib::Response& response) {
  if (!authorised(request, response)) return;
  const json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("cmd") || !body["cmd"].is_string())
    return reply_text(response, 400, "a release is a JSON object with the text cmd");
  reply_json(response, {{"released", shell_.release(body["cmd"].get<std::string>())}});
}

void PageHost::test_calls(const httplib::Request& request, httplib::Response& response) {
  if (!authorised(request, response)) return;
  // Held until the reply text is made, because calls_ is read in place and a worker may be adding
  // to it. Calls still waiting for an answer are not in the list yet.
  std::lock_guard lock(log_mutex_);
  if (request.method == "DELETE") {
    calls_ = ordered_json::array();
    return reply_json(response, nullptr);
  }
  reply_json(response, calls_);
}

}  // namespace tw::pagehost
