/*
 * Switches the calling thread to one shared "C" locale when its holder count leaves zero, and
 * restores the saved locale when the count returns to zero.
 */
#include "core/script/script_locale.hpp"

#include <errno.h>
#include <locale.h>

#include <memory>

#include "base/error.hpp"

namespace tw {
namespace {

thread_local int t_holders = 0;
thread_local locale_t t_previous = LC_GLOBAL_LOCALE;

locale_t c_locale() {
  static const locale_t c = [] {
    const locale_t made = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    if (made == locale_t{}) {
      throw Error::from_errno(errno).context("Failed to make the \"C\" locale for scripts");
    }
    return made;
  }();
  return c;
}

}  // namespace

ScriptLocale::ScriptLocale() {
  // Fetched before the count changes, so a throw here leaves the thread's locale and count
  // untouched.
  const locale_t c = c_locale();
  if (t_holders == 0) t_previous = ::uselocale(c);
  ++t_holders;
}

ScriptLocale::~ScriptLocale() {
  if (--t_holders == 0) ::uselocale(t_previous);
}

}  // namespace tw
