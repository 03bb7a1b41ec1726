// The app: scheme serves the embedded pages, the asset: scheme local pictures within the scope.
#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <sys/stat.h>

#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "app/assets/serve_asset.hpp"
#include "app/commands/task_commands.hpp"
#include "app/shell/page_rules.hpp"
#include "app/shell/shell.hpp"
#include "base/unique_fd.hpp"
#include "core/log/log.hpp"
#include "core/store/data_dir.hpp"

namespace tw {

namespace fs = std::filesystem;

namespace {

// Answers WebKit's requests for two URI schemes with a stream, its length and a content type.
// Embedded pages go through serve_app, whose body comes from memory; while options_.hold_pages is
// set it only parks requests in held_pages_, and release_pages later runs them through serve_app
// again. Local files go through serve_asset_file, which streams from an open descriptor and takes
// the type from mime_for. Refusals and failures end in finish_error, since a request left
// unfinished keeps the page waiting.
std::string mime_for(const fs::path& file) {
  std::string ext = file.extension().string();
  for (char& c : ext)
    c = static_cast<char>(g_ascii_tolower(c));
  static const std::map<std::string, std::string> types = {
      {".png", "image/png"},   {".jpg", "image/jpeg"},    {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},   {".webp", "image/webp"},   {".avif", "image/avif"},
      {".bmp", "image/bmp"},   {".ico", "image/x-icon"},  {".tif", "image/tiff"},
      {".tiff", "image/tiff"}, {".svg", "image/svg+xml"}, {".mp4", "video/mp4"},
      {".webm", "video/webm"}};
  const auto found = types.find(ext);
  return found == types.end() ? "application/octet-stream" : found->second;
}

// WebKit keeps its own copy of the error, so the one made here is freed on return.
void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

void Shell::serve_app(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto& self = *static_cast<Shell*>(self_ptr);
  if (self.options_.hold_pages) {
    // The request must outlive this callback to be answered later, so the list owns a reference,
    // which release_pages gives back.
    self.held_pages_.push_back(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
    return;
  }
  std::string target = webkit_uri_scheme_request_get_uri(request);
  // Everything after the origin: path and query, as the asset server expects a target.
  if (target.starts_with(kAppOrigin))
    target.erase(0, kAppOrigin.size());
  else if (const auto slash = target.find('/', 6); slash != std::string::npos)
    target.erase(0, slash);
  try {
    auto response = serve_asset(
        self.context_.assets, self.context_.configuration.security.content_security_policy, target,
        random_nonce,
        [](std::string_view line) { log_event("app::assets", LogLevel::Debug, line); });
    // The stream is read after this function returns, so the body moves to the heap and the GBytes
    // deletes it with its last reference.
    auto* body = new std::string(std::move(response.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* answer =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(answer, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(answer, response.mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (response.content_security_policy)
      soup_message_headers_append(headers, "Content-Security-Policy",
                                  response.content_security_policy->c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  } catch (const std::exception& e) {
    // The cause goes to the log only; the page gets a plain "not found".
    log_line("ERROR", std::string("Failed to serve ") + target + ": " + e.what());
    finish_error(request, G_IO_ERROR_NOT_FOUND, "not found");
  }
}

std::size_t Shell::release_pages() {
  // Cleared before the loop, or serve_app would park each request again instead of answering it.
  options_.hold_pages = false;
  const auto held = std::exchange(held_pages_, {});
  for (WebKitURISchemeRequest* request : held) {
    serve_app(request, this);
    // Dropped only after serving, as this may be the last reference.
    g_object_unref(request);
  }
  return held.size();
}

void Shell::serve_asset_file(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto& self = *static_cast<Shell*>(self_ptr);
  // WebKit hands over the path still percent-encoded.
  const auto file = asset_request_file(webkit_uri_scheme_request_get_path(request));
  std::optional<UniqueFd> fd;
  if (file) fd = open_task_asset(self, data_dir(), *file);
  // Empty both when the URI path yields no file and when open_task_asset gives no descriptor; the
  // page gets the same answer for either.
  if (!fd) {
    log_event("app::asset", LogLevel::Warn,
              std::string("asset refused: ") + webkit_uri_scheme_request_get_uri(request));
    finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "asset outside the allowed folders");
    return;
  }
  struct stat st {};
  // Asks the open descriptor, not the path, so the length belongs to the very file that is
  // streamed.
  if (::fstat(fd->get(), &st) != 0) {
    finish_error(request, G_IO_ERROR_FAILED, "unreadable");
    return;
  }
  // fd closes its descriptor when this function ends, while WebKit still has to read. The stream
  // gets a duplicate of its own, which TRUE below makes it close; CLOEXEC keeps it out of programs
  // started meanwhile.
  const int stream_fd = ::fcntl(fd->get(), F_DUPFD_CLOEXEC, 0);
  if (stream_fd < 0) {
    finish_error(request, G_IO_ERROR_FAILED, "unreadable");
    return;
  }
  GInputStream* stream = g_unix_input_stream_new(stream_fd, TRUE);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, st.st_size);
  webkit_uri_scheme_response_set_status(answer, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(answer, mime_for(*file).c_str());
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
}

}  // namespace tw
