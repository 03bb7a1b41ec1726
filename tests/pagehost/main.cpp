// tidewell-pagehost: serves the pages to a browser under test, over a temporary data
// directory, and prints one JSON line {"port", "key", "root", "dataDir"} once it listens.
// It ends on SIGTERM, SIGINT or SIGHUP, or when its standard input closes (the test runner
// went away), and removes its temporary folder.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <thread>

#include "base/error.hpp"
#include "core/log/log.hpp"
#include "tests/pagehost/page_host.hpp"

namespace {

namespace fs = std::filesystem;

std::string random_key() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) throw tw::Error::from_errno(errno).context("Failed to draw the invoke key");
    got += static_cast<std::size_t>(n);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += digits[b >> 4];
    key += digits[b & 15];
  }
  return key;
}

fs::path make_root() {
  std::string pattern = (fs::temp_directory_path() / "tidewell-pagehost-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw tw::Error::from_errno(errno).context("Failed to create the host's folder");
  return pattern;
}

// Removes the host's folder however main is left.
struct RemoveOnExit {
  fs::path root;
  ~RemoveOnExit() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

}  // namespace

int main() {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    sigaddset(&stop_signals, signal);
  // Blocked before any thread starts, so only the wait below receives them.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  try {
    RemoveOnExit cleanup{make_root()};
    tw::pagehost::HostFolders folders(cleanup.root);
    tw::init_logging(folders.data_dir);
    const std::string key = random_key();
    tw::pagehost::PageHost host(folders, key);
    const int port = host.bind();
    std::thread server([&host] { host.run(); });
    while (!host.running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const nlohmann::json ready = {{"port", port},
                                  {"key", key},
                                  {"root", folders.root.string()},
                                  {"dataDir", folders.data_dir.string()}};
    std::cout << ready.dump() << std::endl;

    std::thread([] {
      char buffer[256];
      for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        break;
      }
      ::kill(::getpid(), SIGTERM);
    }).detach();

    int received = 0;
    sigwait(&stop_signals, &received);
    host.stop();
    server.join();
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "tidewell-pagehost: " << error.what() << std::endl;
    return 1;
  }
}
