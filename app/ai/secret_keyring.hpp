#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace tw {

// What the keyring holds for this application.
struct KeyringLookup {
  bool answered = false;             // false: no Secret Service answered
  bool locked = false;               // an entry is, or may be, in a keyring that stays locked
  std::optional<std::string> value;  // the stored text, when there is one and it could be read
};

// The user's keyring, reached through the Secret Service (libsecret), holding one secret text
// for this application.
//
// Every libsecret call runs asynchronously on a thread of the keyring's own, whose main context
// delivers all of libsecret's answers and prompt signals; callers on other threads wait for the
// answer, and a stop requested through their `stop` ends their wait at once, whatever the
// keyring does; the call itself is cancelled, which takes a new keyring's prompt away (an
// unlock's stays for the user to answer: gnome-keyring aborts when its caller dismisses one).
// No caller ever waits inside libsecret, so quitting never waits for the user or the Secret
// Service.
//
// A prompt the user turns down (a new keyring's password, an unlock) is not shown again while
// this Keyring lives: later calls that would need one act as if it was turned down again.
class Keyring {
 public:
  Keyring();
  ~Keyring();
  Keyring(const Keyring&) = delete;
  Keyring& operator=(const Keyring&) = delete;

  // The program's keyring: one per process, for the whole session.
  static Keyring& session();

  // Looks the entry up. An entry in a locked keyring, or a locked default keyring that may hold
  // one, is unlocked first only with `unlock`, which asks the user (a prompt). Throws tw::Error
  // "the keyring call was stopped".
  KeyringLookup lookup(bool unlock, std::stop_token stop = {});

  // Stores `value` under this application's attribute in the default keyring, replacing what
  // was there; the keyring is made, or unlocked, first when needed (a prompt). False when it was
  // not stored: no Secret Service answered, a prompt was turned down, or the service failed.
  // Throws tw::Error "the keyring call was stopped".
  bool store(std::string_view value, std::stop_token stop = {});

  // Whether the user turned a prompt down while this Keyring lives.
  bool prompts_declined() const noexcept { return declined_; }

  // Runs `body` while no other caller's body runs: so two callers that find no entry do not
  // store one each. Waits for the turn until `stop` (throws tw::Error then).
  template <class F>
  auto in_turn(const std::stop_token& stop, F&& body) {
    const Turn turn(*this, stop);
    return body();
  }

  struct Loop;  // the keyring's thread and what it owns

 private:
  class Turn {
   public:
    Turn(Keyring& keyring, const std::stop_token& stop);
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    Keyring& keyring_;
  };

  std::unique_ptr<Loop> loop_;
  std::atomic<bool> declined_ = false;
  std::mutex turn_mutex_;
  std::condition_variable_any turn_free_;
  bool turn_taken_ = false;
};

}  // namespace tw
