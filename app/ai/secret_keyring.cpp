#include "app/ai/secret_keyring.hpp"

#include <libsecret/secret.h>
#include <sodium.h>

#include <memory>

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

}  // namespace

KeyringLookup keyring_lookup_master_key() {
  GError* raw_error = nullptr;
  std::unique_ptr<gchar, PasswordFree> value(secret_password_lookup_sync(
      master_key_schema(), nullptr, &raw_error, "application", kApplication, nullptr));
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (error) return {};
  KeyringLookup result{true, std::nullopt};
  if (value) result.value = std::string(value.get());
  return result;
}

bool keyring_store_master_key(std::string_view value) {
  std::string text(value);
  GError* raw_error = nullptr;
  const gboolean stored = secret_password_store_sync(
      master_key_schema(), SECRET_COLLECTION_DEFAULT, "Tidewell secret protection key",
      text.c_str(), nullptr, &raw_error, "application", kApplication, nullptr);
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  sodium_memzero(text.data(), text.size());
  return stored && !error;
}

}  // namespace tw
