#pragma once

#include <string_view>

namespace tw {

// The tray menu's entries in one of the page's languages.
struct TrayTexts {
  std::string_view pause, resume, prefs, quit;
};

// The texts for `lang` (a page language code); English for any other.
const TrayTexts& tray_texts(std::string_view lang);

}  // namespace tw
