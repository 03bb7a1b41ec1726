#include "app/ai/secret_keyring.hpp"

#include <libsecret/secret.h>
#include <sodium.h>

#include <functional>
#include <utility>

#include "base/error.hpp"
#include "core/log/panic_guard.hpp"

namespace tw {

namespace {

const SecretSchema* master_key_schema() {
  static const SecretSchema schema = {
      "org.tidewell.Tidewell.MasterKey",
      SECRET_SCHEMA_NONE,
      {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

constexpr const char* kApplication = "tidewell";
constexpr const char* kEntryLabel = "Tidewell secret protection key";
constexpr const char* kNewKeyringLabel = "Default keyring";

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GRef = std::unique_ptr<T, Unref>;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct HashUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

std::unique_ptr<GHashTable, HashUnref> attributes() {
  return std::unique_ptr<GHashTable, HashUnref>(
      secret_attributes_build(master_key_schema(), "application", kApplication, nullptr));
}

struct ListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

}  // namespace

// The thread whose main context runs every libsecret call, and the Secret Service connection,
// which only that thread touches.
struct Keyring::Loop {
  GMainContext* context = g_main_context_new();
  GMainLoop* main_loop = g_main_loop_new(context, FALSE);
  GRef<SecretService> service;
  std::thread thread;

  Loop() {
    thread = std::thread([this] {
      g_main_context_push_thread_default(context);
      g_main_loop_run(main_loop);
      // Letting the service go schedules GDBus's own clean-up on this context: run what is
      // ready now, so nothing is left to a context that no thread runs any more.
      service.reset();
      for (int round = 0; round < 100 && g_main_context_iteration(context, FALSE); ++round) {
      }
      g_main_context_pop_thread_default(context);
    });
  }
  ~Loop() {
    // Calls still waiting on the service are abandoned: their callers have gone. The quit goes
    // through the loop, so it holds even if the loop has not started yet.
    post([this] { g_main_loop_quit(main_loop); });
    thread.join();
    g_main_loop_unref(main_loop);
    g_main_context_unref(context);
  }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Runs `job` on the keyring's thread.
  void post(std::function<void()> job) {
    auto owned = std::make_unique<std::function<void()>>(std::move(job));
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          run_guarded([&] { (*static_cast<std::function<void()>*>(data))(); });
          return G_SOURCE_REMOVE;
        },
        owned.release(),
        [](gpointer data) {
          std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data));
        });
  }
};

namespace {

// One call's answer, handed from the keyring's thread to the caller that waits for it.
template <class T>
struct Answer {
  std::mutex mutex;
  std::condition_variable_any ready;
  std::optional<T> value;
  GRef<GCancellable> cancellable{g_cancellable_new()};
  // While the user is asked to unlock (keyring thread only). gnome-keyring 42 aborts when its
  // caller dismisses an unlock prompt, so a stop then leaves the prompt to the user instead of
  // cancelling it; the keyring unlocks, or not, as they answer.
  bool unlocking = false;

  void give(T answer) {
    {
      const std::lock_guard lock(mutex);
      if (value) return;
      value = std::move(answer);
    }
    ready.notify_all();
  }
  bool cancelled() const { return g_cancellable_is_cancelled(cancellable.get()); }
};

// A libsecret callback's user data: the call it belongs to, kept alive until it runs.
template <class Call>
gpointer hold(const std::shared_ptr<Call>& call) {
  return std::make_unique<std::shared_ptr<Call>>(call).release();
}
template <class Call>
std::shared_ptr<Call> take(gpointer data) {
  return std::move(
      *std::unique_ptr<std::shared_ptr<Call>>(static_cast<std::shared_ptr<Call>*>(data)));
}

// Opens the Secret Service unless the loop holds it already, then runs `next` (on the keyring's
// thread) with it, or with null when no service answers.
void with_service(Keyring::Loop& loop, GCancellable* cancellable,
                  std::function<void(SecretService*)> next) {
  if (loop.service) return next(loop.service.get());
  struct Opening {
    Keyring::Loop* loop;
    std::function<void(SecretService*)> next;
  };
  auto opening = std::make_shared<Opening>(Opening{&loop, std::move(next)});
  secret_service_open(
      SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable,
      [](GObject*, GAsyncResult* result, gpointer data) {
        const auto opening = take<Opening>(data);
        GError* raw = nullptr;
        GRef<SecretService> service(secret_service_open_finish(result, &raw));
        const GErrorPtr error(raw);
        if (service && !opening->loop->service) opening->loop->service = std::move(service);
        run_guarded([&] { opening->next(error ? nullptr : opening->loop->service.get()); });
      },
      hold(opening));
}

// A call that failed on the loop's connection starts once more on a fresh one: the Secret
// Service may have been restarted since, which leaves the old connection's session useless.
// True when it was started again.
template <class Call>
bool retried(const std::shared_ptr<Call>& call, const GError* error,
             void (*start)(const std::shared_ptr<Call>&)) {
  if (!error || call->answer.cancelled() || call->retried) return false;
  call->retried = true;
  call->loop->service.reset();
  start(call);
  return true;
}

struct LookupCall {
  Keyring::Loop* loop;
  std::atomic<bool>* declined;
  bool unlock;
  bool retried = false;
  bool unlocked = false;  // an unlock was given: the search after it is the last
  Answer<KeyringLookup> answer;
  GRef<SecretService> service;
  GRef<SecretItem> item;
};

void start_lookup(const std::shared_ptr<LookupCall>& call);
void search(const std::shared_ptr<LookupCall>& call);

void load_secret(const std::shared_ptr<LookupCall>& call) {
  secret_item_load_secret(
      call->item.get(), call->answer.cancellable.get(),
      [](GObject*, GAsyncResult* result, gpointer data) {
        const auto call = take<LookupCall>(data);
        GError* raw = nullptr;
        const bool loaded = secret_item_load_secret_finish(call->item.get(), result, &raw);
        const GErrorPtr error(raw);
        if (retried(call, error.get(), &start_lookup)) return;
        KeyringLookup found{true, true, std::nullopt};
        if (loaded) {
          if (SecretValue* value = secret_item_get_secret(call->item.get())) {
            if (const char* text = secret_value_get_text(value)) {
              found.locked = false;
              found.value = std::string(text);
            }
            secret_value_unref(value);
          }
        }
        call->answer.give(std::move(found));
      },
      hold(call));
}

// Unlocks `object` (an entry, or the keyring itself), which asks the user, then searches again;
// turned down, the entry stays locked and no prompt is shown again.
void unlock_then_search(const std::shared_ptr<LookupCall>& call, gpointer object) {
  GList one{object, nullptr, nullptr};
  call->answer.unlocking = true;
  secret_service_unlock(
      call->service.get(), &one, call->answer.cancellable.get(),
      [](GObject*, GAsyncResult* result, gpointer data) {
        const auto call = take<LookupCall>(data);
        call->answer.unlocking = false;
        GError* raw = nullptr;
        const int unlocked =
            secret_service_unlock_finish(call->service.get(), result, nullptr, &raw);
        const GErrorPtr error(raw);
        if (unlocked > 0) {
          call->unlocked = true;
          return search(call);
        }
        if (!call->answer.cancelled()) *call->declined = true;
        call->answer.give(KeyringLookup{true, true, std::nullopt});
      },
      hold(call));
}

// No entry was found. A keyring that is locked when the Secret Service starts shows none of
// its entries until it is unlocked, so a locked default keyring may hold one still.
void look_into_default_keyring(const std::shared_ptr<LookupCall>& call) {
  secret_collection_for_alias(
      call->service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
      call->answer.cancellable.get(),
      [](GObject*, GAsyncResult* result, gpointer data) {
        const auto call = take<LookupCall>(data);
        GError* raw = nullptr;
        const GRef<SecretCollection> keyring(secret_collection_for_alias_finish(result, &raw));
        const GErrorPtr error(raw);
        if (!keyring || !secret_collection_get_locked(keyring.get()) || call->unlocked)
          return call->answer.give(KeyringLookup{true, false, std::nullopt});
        if (!call->unlock || *call->declined)
          return call->answer.give(KeyringLookup{true, true, std::nullopt});
        unlock_then_search(call, keyring.get());
      },
      hold(call));
}

void search(const std::shared_ptr<LookupCall>& call) {
  secret_service_search(
      call->service.get(), master_key_schema(), attributes().get(), SECRET_SEARCH_ALL,
      call->answer.cancellable.get(),
      [](GObject*, GAsyncResult* result, gpointer data) {
        const auto call = take<LookupCall>(data);
        GError* raw = nullptr;
        const std::unique_ptr<GList, ListFree> items(
            secret_service_search_finish(call->service.get(), result, &raw));
        const GErrorPtr error(raw);
        if (error) {
          if (retried(call, error.get(), &start_lookup)) return;
          return call->answer.give(KeyringLookup{});
        }
        SecretItem* locked = nullptr;
        for (GList* each = items.get(); each; each = each->next) {
          auto* item = SECRET_ITEM(each->data);
          if (!secret_item_get_locked(item)) {
            call->item.reset(SECRET_ITEM(g_object_ref(item)));
            return load_secret(call);
          }
          if (!locked) locked = item;
        }
        if (!locked) return look_into_default_keyring(call);
        if (!call->unlock || *call->declined || call->unlocked)
          return call->answer.give(KeyringLookup{true, true, std::nullopt});
        unlock_then_search(call, locked);
      },
      hold(call));
}

void start_lookup(const std::shared_ptr<LookupCall>& call) {
  with_service(*call->loop, call->answer.cancellable.get(), [call](SecretService* service) {
    if (!service) return call->answer.give(KeyringLookup{});
    call->service.reset(SECRET_SERVICE(g_object_ref(service)));
    search(call);
  });
}

struct StoreCall {
  Keyring::Loop* loop;
  std::atomic<bool>* declined;
  std::string value;
  bool retried = false;
  Answer<bool> answer;
  GRef<SecretService> service;
  GRef<SecretCollection> collection;

  StoreCall(Keyring::Loop* l, std::atomic<bool>* d, std::string_view v)
      : loop(l), declined(d), value(v) {}
  StoreCall(const StoreCall&) = delete;
  StoreCall& operator=(const StoreCall&) = delete;
  ~StoreCall() { sodium_memzero(value.data(), value.size()); }

  // A prompt that ended without the keyring ready was turned down, unless the call was
  // cancelled.
  void turned_down() {
    if (!answer.cancelled()) *declined = true;
    answer.give(false);
  }
};

void start_store(const std::shared_ptr<StoreCall>& call);

void store_entry(const std::shared_ptr<StoreCall>& call) {
  SecretValue* value = secret_value_new(call->value.c_str(), -1, "text/plain");
  secret_service_store(
      call->service.get(), master_key_schema(), attributes().get(), SECRET_COLLECTION_DEFAULT,
      kEntryLabel, value, call->answer.cancellable.get(),
      [](GObject*, GAsyncResult* result, gpointer data) {
        const auto call = take<StoreCall>(data);
        GError* raw = nullptr;
        const bool stored = secret_service_store_finish(call->service.get(), result, &raw);
        const GErrorPtr error(raw);
        if (retried(call, error.get(), &start_store)) return;
        call->answer.give(stored && !error);
      },
      hold(call));
  secret_value_unref(value);
}

void start_store(const std::shared_ptr<StoreCall>& call) {
  with_service(*call->loop, call->answer.cancellable.get(), [call](SecretService* service) {
    if (!service) return call->answer.give(false);
    call->service.reset(SECRET_SERVICE(g_object_ref(service)));
    // The default keyring is made or unlocked here rather than inside the store, so that a
    // prompt turned down is told apart from any other failure.
    secret_collection_for_alias(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, call->answer.cancellable.get(),
        [](GObject*, GAsyncResult* result, gpointer data) {
          const auto call = take<StoreCall>(data);
          GError* raw = nullptr;
          call->collection.reset(secret_collection_for_alias_finish(result, &raw));
          const GErrorPtr error(raw);
          if (error) {
            if (retried(call, error.get(), &start_store)) return;
            return call->answer.give(false);
          }
          if (call->collection && !secret_collection_get_locked(call->collection.get()))
            return store_entry(call);
          if (*call->declined) return call->answer.give(false);
          if (!call->collection) {
            secret_collection_create(
                call->service.get(), kNewKeyringLabel, SECRET_COLLECTION_DEFAULT,
                SECRET_COLLECTION_CREATE_NONE, call->answer.cancellable.get(),
                [](GObject*, GAsyncResult* result, gpointer data) {
                  const auto call = take<StoreCall>(data);
                  GError* raw = nullptr;
                  call->collection.reset(secret_collection_create_finish(result, &raw));
                  const GErrorPtr error(raw);
                  if (!call->collection) return call->turned_down();
                  store_entry(call);
                },
                hold(call));
            return;
          }
          GList one{call->collection.get(), nullptr, nullptr};
          call->answer.unlocking = true;
          secret_service_unlock(
              call->service.get(), &one, call->answer.cancellable.get(),
              [](GObject*, GAsyncResult* result, gpointer data) {
                const auto call = take<StoreCall>(data);
                call->answer.unlocking = false;
                GError* raw = nullptr;
                const int unlocked =
                    secret_service_unlock_finish(call->service.get(), result, nullptr, &raw);
                const GErrorPtr error(raw);
                if (unlocked <= 0) return call->turned_down();
                store_entry(call);
              },
              hold(call));
        },
        hold(call));
  });
}

// Waits for `answer` until `stop`; a stop ends the wait at once and cancels the call on the
// keyring's thread, which takes its prompt away (but an unlock's, see Answer::unlocking).
template <class T>
T wait_for(Keyring::Loop& loop, Answer<T>& answer, const std::shared_ptr<void>& keep,
           const std::stop_token& stop) {
  std::unique_lock lock(answer.mutex);
  if (!answer.ready.wait(lock, stop, [&] { return answer.value.has_value(); })) {
    lock.unlock();
    // Cancelled where libsecret runs: a cancellable's handlers run on the thread that cancels.
    loop.post([keep, &answer] {
      if (!answer.unlocking) g_cancellable_cancel(answer.cancellable.get());
    });
    throw Error("the keyring call was stopped");
  }
  return std::move(*answer.value);
}

}  // namespace

Keyring::Keyring() : loop_(std::make_unique<Loop>()) {}

Keyring::~Keyring() = default;

Keyring& Keyring::session() {
  static Keyring keyring;
  return keyring;
}

KeyringLookup Keyring::lookup(bool unlock, std::stop_token stop) {
  if (stop.stop_requested()) throw Error("the keyring call was stopped");
  auto call = std::make_shared<LookupCall>();
  call->loop = loop_.get();
  call->declined = &declined_;
  call->unlock = unlock;
  loop_->post([call] { start_lookup(call); });
  return wait_for(*loop_, call->answer, call, stop);
}

bool Keyring::store(std::string_view value, std::stop_token stop) {
  if (stop.stop_requested()) throw Error("the keyring call was stopped");
  auto call = std::make_shared<StoreCall>(loop_.get(), &declined_, value);
  loop_->post([call] { start_store(call); });
  return wait_for(*loop_, call->answer, call, stop);
}

Keyring::Turn::Turn(Keyring& keyring, const std::stop_token& stop) : keyring_(keyring) {
  std::unique_lock lock(keyring_.turn_mutex_);
  if (!keyring_.turn_free_.wait(lock, stop, [&] { return !keyring_.turn_taken_; }))
    throw Error("the keyring call was stopped");
  keyring_.turn_taken_ = true;
}

Keyring::Turn::~Turn() {
  {
    const std::lock_guard lock(keyring_.turn_mutex_);
    keyring_.turn_taken_ = false;
  }
  keyring_.turn_free_.notify_one();
}

}  // namespace tw
