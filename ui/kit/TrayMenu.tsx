import { kitTexts, type KitTable } from './texts';
import './tray_menu.css';

export const TRAY_MENU_TEXTS: KitTable<'name'> = {
  en: { name: 'Tray menu' },
  zh: { name: '菜单' },
  de: { name: 'Menü' },
  ja: { name: 'メニュー' },
  es: { name: 'Menú' },
};

export type TrayMenuEntry = { kind: 'item'; action: string; label: string } | { kind: 'separator' };

export interface TrayMenuProps {
  lang: string;
  entries: TrayMenuEntry[];
  onSelect(action: string): void;
}

// A small pop-up menu: items that send their action, separators between groups.
export function TrayMenu({ lang, entries, onSelect }: TrayMenuProps) {
  return (
    <div class="ovk-menu" role="menu" aria-label={kitTexts(TRAY_MENU_TEXTS, lang).name}>
      {entries.map((entry, i) =>
        entry.kind === 'separator' ? (
          <div key={`sep-${i}`} class="ovk-menu__sep" role="separator" />
        ) : (
          <button
            key={entry.action}
            type="button"
            class="ovk-menu__item"
            role="menuitem"
            data-action={entry.action}
            onClick={() => onSelect(entry.action)}
          >
            <span class="ovk-menu__label">{entry.label}</span>
          </button>
        ),
      )}
    </div>
  );
}
