// The UI kit both pages build on. Every class it sets carries the prefix "ovk-".
import './tokens.css';
import type { ButtonHTMLAttributes, ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { GENERAL_TEXTS, kitTexts, WIN_HEADER_TEXTS } from './texts';

export { GENERAL_TEXTS, kitTexts, UPDATE_DIALOG_TEXTS, WIN_HEADER_TEXTS } from './texts';
export { TRAY_MENU_TEXTS, TrayMenu, type TrayMenuEntry, type TrayMenuProps } from './TrayMenu';
export { AboutPanel, type AboutLabels, type AboutLinks, type AboutPanelProps } from './AboutPanel';
export { UpdateDialog, type UpdateDialogProps } from './UpdateDialog';
export * from './update_controller';

export const PREFIX = 'ovk-';

// Joins kit class names, each given without the prefix; false and empty entries drop out.
export function cls(...names: Array<string | false | null | undefined>): string {
  return names.filter((name): name is string => !!name).map((name) => PREFIX + name).join(' ');
}

export function Surface(props: { children?: ComponentChildren }) {
  return <div class={cls('surface')}>{props.children}</div>;
}

export type ButtonKind = 'primary' | 'secondary' | 'ghost' | 'danger';

export interface ButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'type'> {
  kind?: ButtonKind;
  small?: boolean;
  active?: boolean;
  type?: 'button' | 'submit';
}

export function Button({ kind = 'secondary', small, active, type = 'button', class: extra, ...rest }: ButtonProps) {
  const classes = [cls('btn', `btn--${kind}`, small && 'btn--sm', active && 'btn--active'), extra]
    .filter(Boolean)
    .join(' ');
  return <button type={type} class={classes} {...rest} />;
}

// A Macintosh draws its own window buttons at the left of a frameless window.
export function isMacintosh(nav: Pick<Navigator, 'userAgent' | 'maxTouchPoints'> = navigator): boolean {
  return nav.userAgent.includes('Macintosh') && (nav.maxTouchPoints ?? 0) < 2;
}

const ICON_PROPS = {
  viewBox: '0 0 16 16',
  fill: 'none',
  stroke: 'currentColor',
  'stroke-width': 1.5,
  'stroke-linecap': 'round',
  'stroke-linejoin': 'round',
  'aria-hidden': 'true',
} as const;

export interface WinHeaderProps {
  title: string;
  lang: string;
  maximized: boolean;
  onMinimize(): void;
  onToggleMaximize(): void;
  onClose(): void;
  mac?: boolean;
}

export function WinHeader(props: WinHeaderProps) {
  const texts = kitTexts(WIN_HEADER_TEXTS, props.lang);
  const mac = props.mac ?? isMacintosh();
  const maxLabel = props.maximized ? texts.restore : texts.maximize;
  return (
    // The desktop shell's bridge moves the window on a left press on a data-tw-drag region
    // (not on its buttons) and toggles maximize on a double press.
    <header class={cls('winheader', mac && 'winheader--mac')} data-tw-drag>
      <h1 class={cls('winheader__title')}>{props.title}</h1>
      {!mac && (
        <div class={cls('winheader__buttons')}>
          <button type="button" class={cls('winbtn')} title={texts.minimize} aria-label={texts.minimize} onClick={props.onMinimize}>
            <svg {...ICON_PROPS}>
              <path d="M3.5 8h9" />
            </svg>
          </button>
          <button type="button" class={cls('winbtn')} title={maxLabel} aria-label={maxLabel} onClick={props.onToggleMaximize}>
            {props.maximized ? (
              <svg {...ICON_PROPS}>
                <rect x="3" y="5.5" width="7.5" height="7.5" rx="1.5" />
                <path d="M5.5 3h6a1.5 1.5 0 0 1 1.5 1.5v6" />
              </svg>
            ) : (
              <svg {...ICON_PROPS}>
                <rect x="3.25" y="3.25" width="9.5" height="9.5" rx="1.75" />
              </svg>
            )}
          </button>
          <button
            type="button"
            class={cls('winbtn', 'winbtn--close')}
            title={texts.close}
            aria-label={texts.close}
            onClick={props.onClose}
          >
            <svg {...ICON_PROPS}>
              <path d="M4 4l8 8M12 4l-8 8" />
            </svg>
          </button>
        </div>
      )}
    </header>
  );
}

export interface ConfirmDialogProps {
  open: boolean;
  title: string;
  body?: ComponentChildren;
  confirmLabel: string;
  cancelLabel: string;
  confirmDisabled?: boolean;
  onConfirm(): void;
  onCancel(): void;
}

// A modal dialog of the web view: the page behind cannot be used; Escape counts as Cancel.
export function ConfirmDialog(props: ConfirmDialogProps) {
  const ref = useRef<HTMLDialogElement>(null);
  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (props.open && !dialog.open) {
      if (typeof dialog.showModal === 'function') dialog.showModal();
      else dialog.setAttribute('open', '');
    } else if (!props.open && dialog.open) {
      if (typeof dialog.close === 'function') dialog.close();
      else dialog.removeAttribute('open');
    }
  }, [props.open]);
  const onCancelEvent = (event: Event) => {
    event.preventDefault();
    props.onCancel();
  };
  return (
    <dialog ref={ref} class={cls('dialog')} onCancel={onCancelEvent} aria-label={props.open ? props.title : undefined}>
      {props.open && (
        <>
          <h2 class={cls('dialog__title')}>{props.title}</h2>
          {props.body !== undefined && <div class={cls('dialog__body')}>{props.body}</div>}
          <div class={cls('dialog__actions')}>
            <Button kind="ghost" onClick={props.onCancel}>
              {props.cancelLabel}
            </Button>
            <Button kind="danger" disabled={props.confirmDisabled} onClick={props.onConfirm}>
              {props.confirmLabel}
            </Button>
          </div>
        </>
      )}
    </dialog>
  );
}

export interface GeneralPanelProps {
  lang: string;
  languages: ReadonlyArray<readonly [string, string]>;
  theme?: 'system' | 'light' | 'dark';
  onTheme?(theme: 'system' | 'light' | 'dark'): void;
  onLang(code: string): void;
}

const THEMES = [
  ['system', 'themeSystem'],
  ['light', 'themeLight'],
  ['dark', 'themeDark'],
] as const;

// Theme and language, labelled from the kit's own table in the given language.
export function GeneralPanel(props: GeneralPanelProps) {
  const texts = kitTexts(GENERAL_TEXTS, props.lang);
  return (
    <div class={cls('general')}>
      {props.theme !== undefined && (
        <div class={cls('general__row')}>
          <span>{texts.theme}</span>
          <div class={cls('segmented')} role="group" aria-label={texts.theme}>
            {THEMES.map(([value, key]) => (
              <button
                key={value}
                type="button"
                class={cls('segmented__item')}
                aria-pressed={props.theme === value}
                onClick={() => props.onTheme?.(value)}
              >
                {texts[key]}
              </button>
            ))}
          </div>
        </div>
      )}
      <label class={cls('general__row')}>
        <span>{texts.language}</span>
        <select value={props.lang} onChange={(event) => props.onLang(event.currentTarget.value)}>
          {props.languages.map(([code, name]) => (
            <option key={code} value={code}>
              {name}
            </option>
          ))}
        </select>
      </label>
    </div>
  );
}
