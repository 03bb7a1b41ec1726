#include "app/ai/secret_keyring.hpp"

#include <libsecret/secret.h>
#include <sodium.h>

#include <memory>

#include "base/error.hpp"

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

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct PasswordFree {
  void operator()(gchar* p) const { secret_password_free(p); }
};

// A cancellable that a stop request cancels, from whichever thread asks.
class StopCancellable {
 public:
  explicit StopCancellable(std::stop_token stop)
      : stop_(stop),
        cancellable_(g_cancellable_new()),
        on_stop_(stop, Cancel{cancellable_.get()}) {}

  GCancellable* get() const { return cancellable_.get(); }
  // Throws when the call failed after a stop was asked for: whatever the error says then, the
  // keyring did not answer this call, and the caller must not take that for no keyring at all.
  void check(const GError* error) const {
    if (error && stop_.stop_requested()) throw Error("the keyring call was stopped");
  }

 private:
  struct Unref {
    void operator()(GCancellable* c) const { g_object_unref(c); }
  };
  struct Cancel {
    GCancellable* cancellable;
    void operator()() const { g_cancellable_cancel(cancellable); }
  };
  std::stop_token stop_;
  std::unique_ptr<GCancellable, Unref> cancellable_;
  // Last, so it is gone before the cancellable it cancels.
  std::stop_callback<Cancel> on_stop_;
};

}  // namespace

KeyringLookup keyring_lookup_master_key(std::stop_token stop) {
  const StopCancellable cancellable(std::move(stop));
  GError* raw_error = nullptr;
  std::unique_ptr<gchar, PasswordFree> value(secret_password_lookup_sync(
      master_key_schema(), cancellable.get(), &raw_error, "application", kApplication, nullptr));
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  cancellable.check(error.get());
  if (error) return {};
  KeyringLookup result{true, std::nullopt};
  if (value) result.value = std::string(value.get());
  return result;
}

bool keyring_store_master_key(std::string_view value, std::stop_token stop) {
  const StopCancellable cancellable(std::move(stop));
  std::string text(value);
  GError* raw_error = nullptr;
  const gboolean stored = secret_password_store_sync(
      master_key_schema(), SECRET_COLLECTION_DEFAULT, "Tidewell secret protection key",
      text.c_str(), cancellable.get(), &raw_error, "application", kApplication, nullptr);
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  sodium_memzero(text.data(), text.size());
  cancellable.check(error.get());
  return stored && !error;
}

}  // namespace tw
