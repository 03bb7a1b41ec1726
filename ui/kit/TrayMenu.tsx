import { useLayoutEffect, useRef } from 'preact/hooks';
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

// Where a key moves the focus among `count` items from `at` (-1: none has it); nothing for a
// key that moves nothing. Up and down wrap around, as in a desktop menu.
export function menuKeyTarget(key: string, at: number, count: number): number | undefined {
  if (count === 0) return undefined;
  switch (key) {
    case 'ArrowDown':
      return at < 0 ? 0 : (at + 1) % count;
    case 'ArrowUp':
      return at < 0 ? count - 1 : (at - 1 + count) % count;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return undefined;
  }
}

// A small pop-up menu: items that send their action, separators between groups. The arrow keys,
// Home and End move between the items, also before any of them has the focus; Enter or Space
// chooses one.
export function TrayMenu({ lang, entries, onSelect }: TrayMenuProps) {
  const menu = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const element = menu.current;
    if (!element) return;
    const doc = element.ownerDocument;
    const onKey = (event: KeyboardEvent) => {
      const items = [...element.querySelectorAll<HTMLElement>('[role="menuitem"]')];
      const target = menuKeyTarget(event.key, items.indexOf(doc.activeElement as HTMLElement), items.length);
      if (target === undefined) return;
      event.preventDefault();
      items[target].focus();
    };
    doc.addEventListener('keydown', onKey);
    return () => doc.removeEventListener('keydown', onKey);
  }, []);
  return (
    <div ref={menu} class="ovk-menu" role="menu" aria-label={kitTexts(TRAY_MENU_TEXTS, lang).name}>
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
