#include "app/shell/handover_watch.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "base/unique_fd.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the main loop of this thread, as the program's would, until `done` holds. The limit only
// ends a test that would otherwise hang, well before CTest would, and says what it waited for.
template <class F>
bool loop_until(std::string_view what, F&& done,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  bool expired = false;
  const guint guard = g_timeout_add(
      static_cast<guint>(limit.count()),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  // Wakes the loop now and then, for states no source reports (a child that ended).
  const guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool reached = false;
  while (!(reached = done()) && !expired)
    g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(guard);
  g_source_remove(tick);
  if (!reached) ADD_FAILURE() << "gave up after " << limit.count() << " ms waiting for " << what;
  return reached;
}

// A later launch's end of a connection, made without waiting so that the loop that accepts
// runs on this same thread.
class Peer {
 public:
  explicit Peer(const fs::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    for (;;) {
      fd_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return;
      // The listener's queue is full: let the loop take some.
      EXPECT_EQ(errno, EAGAIN) << std::strerror(errno);
      if (errno != EAGAIN) return;
      g_main_context_iteration(nullptr, FALSE);
    }
  }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EAGAIN) {
        g_main_context_iteration(nullptr, FALSE);
        continue;
      }
      // The instance has closed the connection: the rest is not wanted.
      if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) return;
      ASSERT_GT(n, 0) << std::strerror(errno);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void finish() { ::shutdown(fd_.get(), SHUT_WR); }

  // What the running instance did with this connection so far.
  enum class Outcome { open, acknowledged, closed_unanswered };
  Outcome outcome() {
    char byte = 0;
    const auto n = ::recv(fd_.get(), &byte, 1, MSG_DONTWAIT);
    if (n == 1) outcome_ = Outcome::acknowledged;
    if (n == 0 && outcome_ == Outcome::open) outcome_ = Outcome::closed_unanswered;
    if (n < 0 && errno != EAGAIN) outcome_ = Outcome::closed_unanswered;
    return outcome_;
  }

 private:
  UniqueFd fd_;
  Outcome outcome_ = Outcome::open;
};

// The lock in a data folder of its own, the socket in a runtime folder, as the program has them.
class HandoverWatchTest : public ::testing::Test {
 protected:
  HandoverWatchTest()
      : claim_(*claim_single_instance(lock(), runtime() / "app.sock", Handover{})) {}

  fs::path lock() const { return data_.path() / "app.lock"; }
  fs::path runtime() const { return runtime_.path(); }
  // Where the instance listens now.
  fs::path socket() const { return claim_.socket_path(); }
  std::unique_ptr<HandoverWatch> watch(std::chrono::milliseconds patience = 1h,
                                       std::size_t max_pending = 128,
                                       HandoverWatch::Relocate relocate = nullptr) {
    return std::make_unique<HandoverWatch>(
        claim_, [this](const Handover& h) { received_.push_back(h); }, patience, max_pending,
        std::move(relocate));
  }
  // A later launch on a thread of its own, with its own choice of runtime folder.
  std::future<bool> launch(const Handover& mine, std::chrono::milliseconds patience) {
    return std::async(std::launch::async, [this, mine, patience] {
      return claim_single_instance(lock(), runtime_.path() / "elsewhere.sock", mine, patience)
          .has_value();
    });
  }

  // Whether a launch with `token`, giving up after `patience`, handed over to this instance
  // while its main loop runs.
  bool hands_over(const std::string& token,
                  std::chrono::milliseconds patience = std::chrono::seconds(1)) {
    auto later = launch(Handover{{}, "/", token}, patience);
    if (!loop_until("the launch " + token + " to end",
                    [&] { return later.wait_for(0s) == std::future_status::ready; }))
      return false;
    try {
      EXPECT_FALSE(later.get()) << token << " claimed the instance";
    } catch (const Error& e) {
      ADD_FAILURE() << token << ": " << e.full();
      return false;
    }
    return !received_.empty() && received_.back().activation_token == token;
  }

  TempDir data_, runtime_;
  InstanceClaim claim_;
  std::vector<Handover> received_;
};

TEST_F(HandoverWatchTest, IdleAndSlowPeersDoNotHoldUpALaunch) {
  const auto w = watch();
  const std::string message = encode_handover(Handover{{"--slow"}, "/slow", ""});
  std::vector<std::unique_ptr<Peer>> idle, slow;
  for (int i = 0; i < 100; ++i)
    idle.push_back(std::make_unique<Peer>(socket()));
  for (int i = 0; i < 20; ++i) {
    slow.push_back(std::make_unique<Peer>(socket()));
    slow.back()->send(message.substr(0, message.size() / 2));
  }
  ASSERT_TRUE(loop_until("120 pending connections", [&] { return w->pending() == 120; }))
      << w->pending();

  // A real launch meanwhile is taken at once.
  const Handover mine{{"a", "b c"}, "/work", "startup-7"};
  auto later = launch(mine, 10000ms);
  ASSERT_TRUE(loop_until("the launch's hand-over", [&] {
    return later.wait_for(0s) == std::future_status::ready && !received_.empty();
  }));
  EXPECT_FALSE(later.get()) << "the launch claimed the instance instead of handing over";
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].args, mine.args);
  EXPECT_EQ(received_[0].cwd, "/work");
  EXPECT_EQ(received_[0].activation_token, "startup-7");
  EXPECT_EQ(w->pending(), 120u);

  // The slow ones finish in their own time.
  for (auto& peer : slow) {
    peer->send(message.substr(message.size() / 2));
    peer->finish();
  }
  ASSERT_TRUE(loop_until("21 hand-overs", [&] { return received_.size() == 21; }))
      << received_.size();
  EXPECT_EQ(received_.back().cwd, "/slow");
  for (auto& peer : slow)
    EXPECT_TRUE(loop_until("a slow peer's acknowledgement",
                           [&] { return peer->outcome() == Peer::Outcome::acknowledged; }));
  EXPECT_EQ(idle.front()->outcome(), Peer::Outcome::open);
}

// A peer that keeps `hold` connections to the instance socket open on a thread of its own,
// without a word on any, and connects again each time the instance closes one, until stopped.
class Flood {
 public:
  Flood(const fs::path& socket, std::size_t hold) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    thread_ = std::thread([this, address, hold] {
      std::vector<UniqueFd> open(hold);
      std::vector<pollfd> watched(hold);
      while (!stop_) {
        for (std::size_t i = 0; i < hold && !stop_; ++i) {
          if (open[i]) continue;
          UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
          // Waits for room in the listener's queue, briefly, so a stop is seen.
          const timeval wait{0, 100000};
          ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));
          if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) ==
              0) {
            open[i] = std::move(fd);
            ++made_;
          }
        }
        for (std::size_t i = 0; i < hold; ++i)
          watched[i] = pollfd{open[i] ? open[i].get() : -1, POLLIN, 0};
        ::poll(watched.data(), watched.size(), 10);
        for (std::size_t i = 0; i < hold; ++i)
          if (watched[i].revents != 0) open[i] = UniqueFd();  // closed by the instance
      }
    });
  }
  ~Flood() {
    stop_ = true;
    thread_.join();
  }
  std::size_t made() const { return made_; }

 private:
  std::atomic<bool> stop_ = false;
  std::atomic<std::size_t> made_ = 0;
  std::thread thread_;
};

// What a launch needs is a second at most, whatever else connects: a launch that gives up
// after one second must still have handed over.
TEST_F(HandoverWatchTest, ALaunchIsAnsweredWithinASecondWhateverElseConnects) {
  const auto w = watch(1s, 32);
  // 128 connections that never say a word, and 128 that stop half-way.
  std::vector<std::unique_ptr<Peer>> stalled;
  const std::string half = encode_handover(Handover{{"--x"}, "/", ""}).substr(0, 10);
  for (int i = 0; i < 256; ++i) {
    stalled.push_back(std::make_unique<Peer>(socket()));
    if (i % 2 == 1) stalled.back()->send(half);
  }
  ASSERT_TRUE(loop_until("the stalled connections to be taken", [&] {
    return stalled.back()->outcome() != Peer::Outcome::closed_unanswered && w->pending() == 32;
  }));
  EXPECT_TRUE(hands_over("behind-stalled"));

  // A peer that keeps a hundred connections open, connecting again whenever one is closed.
  {
    const Flood flood(socket(), 100);
    ASSERT_TRUE(loop_until("the flood to connect again", [&] { return flood.made() > 300; }));
    for (const char* token : {"flood-1", "flood-2", "flood-3"})
      EXPECT_TRUE(hands_over(token)) << token;
  }
  EXPECT_LE(w->pending(), 32u);
}

TEST_F(HandoverWatchTest, WhatIsNoHandoverIsClosedUnanswered) {
  const auto w = watch();
  struct Case {
    const char* name;
    std::string bytes;
    bool finish;
  };
  const std::string valid = encode_handover(Handover{{"x"}, "/", ""});
  const Case cases[] = {
      {"not JSON", "hello", true},
      {"another shape", R"({"args":"x","cwd":"/","token":""})", true},
      {"nothing at all", "", true},
      {"one byte more than a hand-over may hold, unfinished",
       R"({"args":[")" + std::string(kMaxHandoverBytes, 'a') + R"("],"cwd":"/","token":""})",
       false},
      {"a deep nest, finished", std::string(kMaxHandoverBytes + 1, '['), true},
      {"a quarter megabyte of nest", std::string(256 * 1024, '['), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer(socket());
    peer.send(c.bytes);
    if (c.finish) peer.finish();
    EXPECT_TRUE(loop_until(c.name, [&] { return peer.outcome() != Peer::Outcome::open; }));
    EXPECT_EQ(peer.outcome(), Peer::Outcome::closed_unanswered);
  }
  // A peer that goes away half-way is forgotten.
  {
    Peer gone(socket());
    gone.send(valid.substr(0, 5));
    ASSERT_TRUE(loop_until("the half-sent connection", [&] { return w->pending() == 1; }));
  }
  EXPECT_TRUE(loop_until("the gone peer to be forgotten", [&] { return w->pending() == 0; }));
  EXPECT_TRUE(received_.empty());
}

TEST_F(HandoverWatchTest, PatienceAndTheLimitOfWaitingConnections) {
  {
    // A peer that never finishes is closed once the patience has run out.
    const auto w = watch(1ms);
    Peer idle(socket());
    EXPECT_TRUE(loop_until("the idle peer to be closed",
                           [&] { return idle.outcome() != Peer::Outcome::open; }));
    EXPECT_EQ(idle.outcome(), Peer::Outcome::closed_unanswered);
    EXPECT_EQ(w->pending(), 0u);
  }
  // Beyond the limit a newcomer takes the place of the one that has waited longest.
  const auto w = watch(1h, 2);
  Peer first(socket());
  ASSERT_TRUE(loop_until("the first peer", [&] { return w->pending() == 1; }));
  Peer second(socket());
  ASSERT_TRUE(loop_until("the second peer", [&] { return w->pending() == 2; }));
  Peer third(socket());
  EXPECT_TRUE(loop_until("the first peer to make room",
                         [&] { return first.outcome() != Peer::Outcome::open; }));
  EXPECT_EQ(first.outcome(), Peer::Outcome::closed_unanswered);
  EXPECT_EQ(second.outcome(), Peer::Outcome::open);
  EXPECT_EQ(w->pending(), 2u);
  // The newcomer is the one still heard.
  third.send(encode_handover(Handover{{}, "/", "third"}));
  third.finish();
  ASSERT_TRUE(loop_until("the third peer's hand-over", [&] { return !received_.empty(); }));
  EXPECT_EQ(received_[0].activation_token, "third");
  EXPECT_EQ(third.outcome(), Peer::Outcome::acknowledged);
}

TEST_F(HandoverWatchTest, ALaunchWhoseBytesAreInIsAnsweredBeforeOthersCanTakeItsPlace) {
  // All queued before the loop runs once: the launch first, then more idle peers than may wait.
  Peer launch(socket());
  launch.send(encode_handover(Handover{{}, "/", "queued"}));
  launch.finish();
  std::vector<std::unique_ptr<Peer>> idle;
  for (int i = 0; i < 40; ++i)
    idle.push_back(std::make_unique<Peer>(socket()));
  const auto w = watch(1h, 32);
  EXPECT_TRUE(loop_until("the queued launch's answer",
                         [&] { return launch.outcome() != Peer::Outcome::open; }));
  EXPECT_EQ(launch.outcome(), Peer::Outcome::acknowledged);
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].activation_token, "queued");
}

// A message of exactly the limit is a hand-over, sent whole at once or a byte at a time; one
// byte more is not, and its sender hears nothing back.
TEST_F(HandoverWatchTest, AHandoverOfExactlyTheLimitIsTakenAndOneByteMoreIsNot) {
  const auto w = watch();
  const std::size_t frame = encode_handover(Handover{{""}, "/", "t"}).size();
  const Handover exact{{std::string(kMaxHandoverBytes - frame, 'a')}, "/", "t"};
  const std::string message = encode_handover(exact);
  ASSERT_EQ(message.size(), kMaxHandoverBytes);
  for (const bool bytewise : {false, true}) {
    SCOPED_TRACE(bytewise ? "a byte at a time" : "at once");
    received_.clear();
    Peer peer(socket());
    if (bytewise) {
      for (const char c : message) {
        peer.send(std::string_view(&c, 1));
        g_main_context_iteration(nullptr, FALSE);
      }
    } else {
      peer.send(message);
    }
    peer.finish();
    ASSERT_TRUE(loop_until("the answer", [&] { return peer.outcome() != Peer::Outcome::open; }));
    EXPECT_EQ(peer.outcome(), Peer::Outcome::acknowledged);
    ASSERT_EQ(received_.size(), 1u);
    EXPECT_EQ(received_[0].args, exact.args);
  }
  // The same hand-over with one space more, which JSON does not mind.
  Peer over(socket());
  over.send(" " + message);
  over.finish();
  ASSERT_TRUE(loop_until("the answer", [&] { return over.outcome() != Peer::Outcome::open; }));
  EXPECT_EQ(over.outcome(), Peer::Outcome::closed_unanswered);
  EXPECT_EQ(received_.size(), 1u);
}

// Somebody removes the socket, or its whole folder: the instance listens again where it is
// told, and later launches, which find it through the lock, still reach it.
TEST_F(HandoverWatchTest, ASocketTakenAwayIsMadeAgain) {
  TempDir elsewhere;
  std::vector<fs::path> places = {runtime() / "again.sock", elsewhere.path() / "moved.sock"};
  std::size_t asked = 0;
  const auto w = watch(1s, 32, [&] { return places.at(asked++); });
  ASSERT_TRUE(hands_over("before"));

  ASSERT_EQ(::unlink(socket().c_str()), 0);
  ASSERT_TRUE(loop_until("the socket to be made again", [&] { return asked == 1; }));
  EXPECT_EQ(socket(), places[0]);
  EXPECT_TRUE(hands_over("socket removed"));

  fs::remove_all(runtime());
  ASSERT_TRUE(loop_until("the socket to be made elsewhere", [&] { return asked == 2; }));
  EXPECT_EQ(socket(), places[1]);
  EXPECT_TRUE(hands_over("folder removed"));
  EXPECT_TRUE(claim_.socket_in_place());
}

TEST_F(HandoverWatchTest, AnotherUserIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root, to speak as another user";
  const auto w = watch();
  // Let the other user reach the socket, so that only its credentials stand in the way.
  ::chmod(runtime().c_str(), 0711);
  ::chmod(socket().c_str(), 0777);
  const std::string message = encode_handover(Handover{{"--evil"}, "/", ""});
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket().c_str());

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 0: closed without an answer; 1: acknowledged; 2: could not even connect.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) ::_exit(2);
    ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char ack = 0;
    ::_exit(::recv(fd, &ack, 1, 0) == 1 ? 1 : 0);
  }
  int status = -1;
  ASSERT_TRUE(loop_until("the other user's launch to end",
                         [&] { return ::waitpid(child, &status, WNOHANG) == child; }));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(received_.empty());
  EXPECT_EQ(w->pending(), 0u);
}

}  // namespace
}  // namespace tw
