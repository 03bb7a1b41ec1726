/*
 * Runs an HTTP or HTTPS server on a free loopback port in a background thread, records each GET
 * and POST and answers through a handler that tests can replace. One mutex guards the handler and
 * the recorded requests, which the test and the server's threads share. The constructor returns
 * once the server is running, so base() is usable at once.
 */
#pragma once

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tw {

// What the service received.
struct ReceivedRequest {
  std::string method, path, body;
  httplib::Headers headers;

  // Names match without regard to case. A missing header gives an empty string; has_header tells
  // it from an empty one.
  std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? "" : found->second;
  }
  bool has_header(const std::string& name) const { return headers.count(name) > 0; }
};

// A chat service on 127.0.0.1 for one test: it records every request and answers with the
// reply the test scripted (by default 200 and a chat-completions answer "pong").
class ChatServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  ChatServer() : server_(std::make_unique<httplib::Server>()) { start(); }
  // An HTTPS service with the given certificate and key files.
  ChatServer(const std::string& cert, const std::string& key)
      : server_(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str())) {
    start();
  }
  ~ChatServer() {
    // Has to come before the join, since it is what ends listen_after_bind.
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  ChatServer(const ChatServer&) = delete;
  ChatServer& operator=(const ChatServer&) = delete;

  int port() const { return port_; }
  std::string base(const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_);
  }

  void reply(int status, std::string body, std::string type = "application/json") {
    // Captures copies because the handler outlives this call.
    handle([status, body, type](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, type.c_str());
    });
  }
  void handle(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  std::vector<ReceivedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  ReceivedRequest only_request() const {
    const auto all = requests();
    if (all.size() != 1) throw std::runtime_error(std::to_string(all.size()) + " requests");
    return all.front();
  }

 private:
  void start() {
    // Set before the thread starts, as calling an empty handler would throw.
    reply(200, R"({"choices":[{"message":{"content":"pong"}}]})");
    const auto record = [this](const httplib::Request& req, httplib::Response& res) {
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back({req.method, req.path, req.body, req.headers});
        handler = handler_;
      }
      // Runs on a copy outside the lock, so handlers may wait for each other while further
      // requests are recorded.
      handler(req, res);
    };
    server_->Post(".*", record);
    server_->Get(".*", record);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server could not bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Without this wait a short test could reach stop() before the loop has begun.
    while (!server_->is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<ReceivedRequest> requests_;
};

}  // namespace tw
