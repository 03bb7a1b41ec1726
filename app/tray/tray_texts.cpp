#include "app/tray/tray_texts.hpp"

#include <array>
#include <utility>

namespace tw {

namespace {

// The web menu (ui/tray/tray_page.tsx) carries the same table; a page test compares the two.
constexpr std::array<std::pair<std::string_view, TrayTexts>, 5> kTexts = {{
    {"en", {"Pause watching", "Resume watching", "Preferences...", "Quit"}},
    {"zh", {"暂停监控", "恢复监控", "首选项...", "退出"}},
    {"de", {"Überwachung pausieren", "Überwachung fortsetzen", "Einstellungen...", "Beenden"}},
    {"ja", {"監視を一時停止", "監視を再開", "環境設定...", "終了"}},
    {"es", {"Pausar la vigilancia", "Reanudar la vigilancia", "Preferencias...", "Salir"}},
}};

}  // namespace

const TrayTexts& tray_texts(std::string_view lang) {
  for (const auto& [code, texts] : kTexts)
    if (code == lang) return texts;
  return kTexts.front().second;
}

}  // namespace tw
