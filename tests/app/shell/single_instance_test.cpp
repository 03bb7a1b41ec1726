#include "app/shell/single_instance.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "tests/error_text.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SingleInstance, HandoverTextRoundTripsAndRejectsOtherShapes) {
  const Handover h{{"--flag", "\xE5\x9B\xBE", ""}, "/home/u", "tok-1"};
  const auto back = decode_handover(encode_handover(h));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args, h.args);
  EXPECT_EQ(back->cwd, h.cwd);
  EXPECT_EQ(back->activation_token, h.activation_token);
  for (const char* bad : {"", "{}", "[]", R"({"args":"x","cwd":"/","token":""})",
                          R"({"args":[1],"cwd":"/","token":""})", R"({"args":[],"cwd":"/"})"})
    EXPECT_FALSE(decode_handover(bad)) << bad;
}

// A hand-over is the few hundred bytes a launch needs. The arguments say what the launch is for
// (`--background` leaves the window alone): they are never cut or left out, the folder and then
// a token too long to be a launcher's are; arguments that do not fit alone are refused.
TEST(SingleInstance, AHandoverFitsItsLimitAndNeverCutsAnArgument) {
  const std::string token = "gnome-shell/Tidewell/4242-0-host_TIME" + std::string(60, '7');
  const std::string long_path = "/home/u/" + std::string(519, 'd');
  struct Case {
    const char* name;
    Handover sent;
    std::optional<Handover> received;  // none: refused
  };
  const Case cases[] = {
      {"all of it fits", {{"--a"}, "/home/u", token}, Handover{{"--a"}, "/home/u", token}},
      {"a folder too long",
       {{"--background"}, long_path, token},
       Handover{{"--background"}, "", token}},
      {"a token longer than any launcher's",
       {{"--background"}, "/home/u", std::string(kMaxHandoverBytes, 't')},
       Handover{{"--background"}, "", ""}},
      {"arguments too long", {std::vector<std::string>(100, "--flag"), "/", ""}, std::nullopt},
      {"one argument too long", {{std::string(kMaxHandoverBytes, 'a')}, "/", ""}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.received) {
      EXPECT_THROW(encode_handover(c.sent), Error);
      continue;
    }
    const std::string text = encode_handover(c.sent);
    EXPECT_LE(text.size(), kMaxHandoverBytes);
    const auto back = decode_handover(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->args, c.received->args);
    EXPECT_EQ(back->cwd, c.received->cwd);
    EXPECT_EQ(back->activation_token, c.received->activation_token);
  }
  // Exactly the limit is a hand-over, one byte more is not.
  const std::size_t frame = encode_handover(Handover{{""}, "", ""}).size();
  const Handover exact{{std::string(kMaxHandoverBytes - frame, 'a')}, "", ""};
  const std::string text = encode_handover(exact);
  ASSERT_EQ(text.size(), kMaxHandoverBytes);
  ASSERT_TRUE(decode_handover(text));
  EXPECT_EQ(decode_handover(text)->args, exact.args);
  EXPECT_FALSE(decode_handover(text + " "));
  EXPECT_THROW(encode_handover(Handover{{std::string(kMaxHandoverBytes - frame + 1, 'a')}, "", ""}),
               Error);
}

// The running instance takes one hand-over as its main loop would: read as it arrives.
std::optional<Handover> take_one(InstanceClaim& claim) {
  pollfd listener{claim.listener(), POLLIN, 0};
  if (::poll(&listener, 1, -1) != 1) return std::nullopt;
  auto connection = claim.accept();
  if (!connection) return std::nullopt;
  for (;;) {
    pollfd peer{connection->fd(), POLLIN, 0};
    ::poll(&peer, 1, -1);
    const auto state = connection->read_available();
    if (state == HandoverConnection::State::done) return connection->handover();
    if (state == HandoverConnection::State::failed) return std::nullopt;
  }
}

TEST(SingleInstance, ASecondLaunchHandsOverToTheFirst) {
  TempDir dir;
  auto first = claim_single_instance(dir.path() / "app.lock", dir.path() / "app.sock", Handover{});
  ASSERT_TRUE(first);

  auto taken = std::async(std::launch::async, [&] { return take_one(*first); });
  const Handover mine{{"a", "b c"}, "/work", "startup-7"};
  EXPECT_FALSE(
      claim_single_instance(dir.path() / "app.lock", dir.path() / "app.sock", mine, 2000ms));
  const auto got = taken.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args, mine.args);
  EXPECT_EQ(got->cwd, "/work");
  EXPECT_EQ(got->activation_token, "startup-7");
}

TEST(SingleInstance, AnInstanceThatHoldsTheLockButNeverAnswersIsAnError) {
  TempDir dir;
  auto first = claim_single_instance(dir.path() / "app.lock", dir.path() / "app.sock", Handover{});
  ASSERT_TRUE(first);
  EXPECT_THROW(
      claim_single_instance(dir.path() / "app.lock", dir.path() / "app.sock", Handover{}, 300ms),
      Error);
}

// The lock lives in the data folder: one instance stays one whatever happens to the socket's
// folder or whatever folder a later launch would choose, and never speaks to another user.
TEST(SingleInstance, TheLockInTheDataFolderHoldsWhateverHappensToTheSocket) {
  TempDir data, first_run, second_run;
  const auto lock = data.path() / "app.lock";
  auto first = claim_single_instance(lock, first_run.path() / "app.sock", Handover{});
  ASSERT_TRUE(first);
  std::ifstream recorded(lock);
  std::string line;
  std::getline(recorded, line);
  EXPECT_EQ(line, (first_run.path() / "app.sock").string());

  // A launch that would choose another folder finds the instance where the lock file says.
  auto taken = std::async(std::launch::async, [&] { return take_one(*first); });
  EXPECT_FALSE(claim_single_instance(lock, second_run.path() / "app.sock",
                                     Handover{{}, "/", "other-folder"}, 2000ms));
  const auto got = taken.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->activation_token, "other-folder");
  EXPECT_TRUE(fs::is_empty(second_run.path()));

  // With the socket's folder gone, a launch has nobody to hand over to, and still claims
  // nothing.
  fs::remove_all(first_run.path());
  EXPECT_EQ(error_text([&] {
              claim_single_instance(lock, second_run.path() / "app.sock", Handover{}, 300ms);
            }),
            "The running instance did not answer at " + (first_run.path() / "app.sock").string());
  EXPECT_TRUE(fs::is_empty(second_run.path()));
}

TEST(SingleInstance, ASocketOfAnotherUserHearsNothingOfALaunch) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root, to listen as another user";
  TempDir data, run;
  const auto lock = data.path() / "app.lock";
  const auto socket = run.path() / "app.sock";
  auto first = claim_single_instance(lock, socket, Handover{});
  ASSERT_TRUE(first);
  // Somebody else's socket takes the place of the instance's, in a folder open to all.
  ::chmod(run.path().c_str(), 0777);
  ASSERT_EQ(::unlink(socket.c_str()), 0);
  int ready[2], stop[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(stop), 0);
  const pid_t squatter = ::fork();
  ASSERT_GE(squatter, 0);
  if (squatter == 0) {
    // Exits with the number of bytes it heard, at most 100; 200 when it could not listen.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(200);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd, 8) != 0)
      ::_exit(200);
    if (::write(ready[1], "r", 1) != 1) ::_exit(200);
    std::size_t heard = 0;
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop[0], POLLIN, 0}};
      ::poll(fds, 2, -1);
      if (fds[1].revents != 0) ::_exit(static_cast<int>(std::min<std::size_t>(heard, 100)));
      const int peer = ::accept(fd, nullptr, nullptr);
      char buffer[512];
      for (ssize_t n; (n = ::read(peer, buffer, sizeof(buffer))) > 0;)
        heard += static_cast<std::size_t>(n);
      ::close(peer);
    }
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the other user could not listen";
  EXPECT_THROW(claim_single_instance(lock, socket, Handover{{"--secret"}, "/home/u", "t"}, 300ms),
               Error);
  ASSERT_EQ(::write(stop[1], "s", 1), 1);
  int status = -1;
  ASSERT_EQ(::waitpid(squatter, &status, 0), squatter);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bytes the other user heard";
  for (const int fd : {ready[0], ready[1], stop[0], stop[1]})
    ::close(fd);
}

// A launch whose arguments cannot be handed over whole says so, and claims nothing; the same
// launch as the first one runs as usual.
TEST(SingleInstance, ALaunchWhoseArgumentsDoNotFitIsRefused) {
  TempDir dir;
  const Handover long_one{{std::string(kMaxHandoverBytes, 'a')}, "/", ""};
  auto first = claim_single_instance(dir.path() / "app.lock", dir.path() / "app.sock", long_one);
  ASSERT_TRUE(first);
  EXPECT_EQ(error_text([&] {
              claim_single_instance(dir.path() / "app.lock", dir.path() / "app.sock", long_one,
                                    2000ms);
            }).rfind("The arguments are too long to hand over to the running instance (", 0),
            0u);
}

// Each data folder has a socket name of its own, the same for every path to it.
TEST(SingleInstance, TheSocketIsNamedForTheDataFolder) {
  TempDir dir;
  fs::create_directories(dir.path() / "a");
  fs::create_directories(dir.path() / "b");
  fs::create_directory_symlink(dir.path() / "a", dir.path() / "link-to-a");
  const auto a = instance_socket_name(dir.path() / "a");
  EXPECT_NE(a, instance_socket_name(dir.path() / "b"));
  EXPECT_EQ(a, instance_socket_name(dir.path() / "link-to-a"));
  EXPECT_EQ(a, instance_socket_name(dir.path() / "b" / ".." / "a"));
  EXPECT_EQ(a.size(), std::string("instance-0123456789abcdef.sock").size()) << a;
  EXPECT_EQ(a.rfind("instance-", 0), 0u);
}

// An instance that ends removes its socket only while it is still its own: one made at the same
// path by somebody else since (another instance, a restarted program) stays.
TEST(SingleInstance, AnInstanceThatEndsLeavesASocketThatIsNoLongerItsOwn) {
  TempDir dir, other;
  const auto path = dir.path() / "app.sock";
  {
    auto first = claim_single_instance(dir.path() / "app.lock", path, Handover{});
    ASSERT_TRUE(first);
    auto second = claim_single_instance(other.path() / "app.lock", path, Handover{});
    ASSERT_TRUE(second);
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    EXPECT_FALSE(first->socket_in_place());
    first.reset();
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0) << "the first took the second's socket with it";
    EXPECT_EQ(after.st_ino, before.st_ino);
    // The second still hears launches.
    auto taken = std::async(std::launch::async, [&] { return take_one(*second); });
    EXPECT_FALSE(claim_single_instance(other.path() / "app.lock", dir.path() / "elsewhere.sock",
                                       Handover{{}, "/", "to-the-second"}, 2000ms));
    const auto got = taken.get();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->activation_token, "to-the-second");
  }
  EXPECT_FALSE(fs::exists(path)) << "the second, ending, left its own socket";
}

TEST(SingleInstance, TheClaimPassesOnWhenTheFirstEndsAndAStaleSocketIsReplaced) {
  TempDir dir;
  {
    auto first =
        claim_single_instance(dir.path() / "app.lock", dir.path() / "app.sock", Handover{});
    ASSERT_TRUE(first);
  }
  // A socket file left behind by a crash does not stop the next start.
  const auto stale = dir.path() / "app.sock";
  { std::ofstream(stale) << "x"; }
  auto next =
      claim_single_instance(dir.path() / "app.lock", dir.path() / "app.sock", Handover{}, 500ms);
  ASSERT_TRUE(next);
  struct stat st {};
  ASSERT_EQ(::stat(stale.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

TEST(SingleInstance, AStrictUmaskStillGivesAUsableFolder) {
  TempDir dir;
  const auto env = [&](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "XDG_RUNTIME_DIR") return dir.path().string();
    return std::nullopt;
  };
  struct RestoreUmask {
    mode_t old = ::umask(0277);
    ~RestoreUmask() { ::umask(old); }
  } strict;
  const auto folder = runtime_folder(env);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// Without $XDG_RUNTIME_DIR the folder is a name in the shared temporary folder, which any
// local user can make first; and some set-ups name a shared folder as $XDG_RUNTIME_DIR.
TEST(SingleInstance, ARuntimeFolderOfAnyoneElseIsRefusedForOneInTheCache) {
  const std::string uid = std::to_string(::getuid());
  const bool root = ::getuid() == 0;
  constexpr uid_t kOther = 65534;
  struct Case {
    std::string name;
    std::function<void(const fs::path& shared)> arrange;
    std::string refusal;  // empty: the shared folder is used
  };
  const std::vector<Case> cases = {
      {"not there yet: made private", [](const fs::path&) {}, ""},
      {"ours and private", [](const fs::path& shared) { ::mkdir(shared.c_str(), 0700); }, ""},
      {"ours but open to others",
       [](const fs::path& shared) {
         ::mkdir(shared.c_str(), 0700);
         ::chmod(shared.c_str(), 0755);
       },
       "its mode is 0755, not 0700"},
      {"a file in its place", [](const fs::path& shared) { std::ofstream(shared) << "x"; },
       "it is not a folder"},
      {"a link to a folder of ours",
       [](const fs::path& shared) {
         fs::create_directory(shared.parent_path() / "elsewhere");
         ::chmod((shared.parent_path() / "elsewhere").c_str(), 0700);
         fs::create_directory_symlink(shared.parent_path() / "elsewhere", shared);
       },
       "it is not a folder"},
      {"another user's, private",
       [&](const fs::path& shared) {
         ::mkdir(shared.c_str(), 0700);
         ASSERT_EQ(::chown(shared.c_str(), kOther, kOther), 0);
       },
       "it belongs to user 65534, not to this user (" + uid + ")"},
      {"another user's, open to all",
       [&](const fs::path& shared) {
         ::mkdir(shared.c_str(), 0700);
         ::chmod(shared.c_str(), 0777);
         ASSERT_EQ(::chown(shared.c_str(), kOther, kOther), 0);
       },
       "it belongs to user 65534, not to this user (" + uid + ")"},
  };
  for (const bool named : {false, true})
    for (const Case& c : cases) {
      if (!root && c.name.starts_with("another user")) continue;
      SCOPED_TRACE(c.name + (named ? ", named by $XDG_RUNTIME_DIR" : ", in the shared folder"));
      TempDir tmp, home;
      ::chmod(tmp.path().c_str(), 01777);
      const auto shared = tmp.path() / (named ? "tidewell" : "tidewell-" + uid);
      c.arrange(shared);
      const auto env = [&](const char* name) -> std::optional<std::string> {
        if (std::string(name) == "HOME") return home.path().string();
        if (named && std::string(name) == "XDG_RUNTIME_DIR") return tmp.path().string();
        return std::nullopt;
      };
      std::vector<std::string> warnings;
      const auto folder = runtime_folder(
          env, tmp.path(), [&](const std::string& text) { warnings.push_back(text); });
      struct stat st {};
      ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_uid, ::getuid());
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      if (c.refusal.empty()) {
        EXPECT_EQ(folder, shared);
        EXPECT_TRUE(warnings.empty());
      } else {
        const auto fallback = home.path() / ".cache" / "tidewell" / "run";
        EXPECT_EQ(folder, fallback);
        EXPECT_EQ(warnings, std::vector<std::string>{"Refusing the runtime folder " +
                                                     shared.string() + ": " + c.refusal +
                                                     "; using " + fallback.string() + " instead"});
      }
    }
}

TEST(SingleInstance, TheCacheFolderComesFromTheEnvironmentAndMustBeUsableToo) {
  TempDir tmp, cache;
  const auto shared = tmp.path() / ("tidewell-" + std::to_string(::getuid()));
  ::mkdir(shared.c_str(), 0755);
  ::chmod(shared.c_str(), 0755);
  std::map<std::string, std::string> vars = {{"XDG_CACHE_HOME", cache.path().string()},
                                             {"HOME", "/nonexistent-home"}};
  const auto env = [&](const char* name) -> std::optional<std::string> {
    const auto found = vars.find(name);
    if (found == vars.end()) return std::nullopt;
    return found->second;
  };
  const auto quiet = [](const std::string&) {};
  EXPECT_EQ(runtime_folder(env, tmp.path(), quiet), cache.path() / "tidewell" / "run");

  // A cache folder that is not ours alone is refused in turn, and so is having none.
  ::chmod((cache.path() / "tidewell" / "run").c_str(), 0770);
  const std::string refused = "Refusing the runtime folder " + shared.string() +
                              ": its mode is 0755, not 0700; and no other runtime folder can "
                              "be used: ";
  EXPECT_EQ(error_text([&] { runtime_folder(env, tmp.path(), quiet); }),
            refused + "Refusing the runtime folder " +
                (cache.path() / "tidewell" / "run").string() + ": its mode is 0770, not 0700");
  vars = {{"XDG_CACHE_HOME", "relative/cache"}};
  EXPECT_EQ(error_text([&] { runtime_folder(env, tmp.path(), quiet); }),
            refused + "neither XDG_CACHE_HOME nor HOME names a folder");
}

}  // namespace
}  // namespace tw
