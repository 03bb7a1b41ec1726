// Application name, version with the update check, and the links to the maker.
import { useState } from 'preact/hooks';
import { Button, cls } from './index';

export interface AboutLabels {
  appName: string;
  version: string;
  checkNow: string;
  checking: string;
  terms: string;
  privacy: string;
  contact: string;
  report: string;
  hint: string;
  // Shown with the address when no mail program opened a mail link.
  noMail: string;
  copy: string;
  copied: string;
}

export interface AboutLinks {
  terms: string;
  privacy: string;
  // A mail address.
  support: string;
}

export interface AboutPanelProps {
  labels: AboutLabels;
  appName: string;
  version: string;
  checking: boolean;
  // The program does not update itself (a package manager's copy): no check to press.
  updatesOff?: boolean;
  links: AboutLinks;
  reportSubject: string;
  onUpdateCheck(): void;
  // Settles once the address was handed to the system; a failure to open a mail link shows the
  // address instead, for the user to copy.
  onOpenUrl(url: string): Promise<unknown>;
}

const ARROW = (
  <svg
    viewBox="0 0 16 16"
    fill="none"
    stroke="currentColor"
    stroke-width="1.5"
    stroke-linecap="round"
    stroke-linejoin="round"
    aria-hidden="true"
  >
    <path d="M6 3.5h6.5V10M12.5 3.5L4 12" />
  </svg>
);

export function AboutPanel({
  labels,
  appName,
  version,
  checking,
  updatesOff = false,
  links,
  reportSubject,
  onUpdateCheck,
  onOpenUrl,
}: AboutPanelProps) {
  const [mailShown, setMailShown] = useState(false);
  const [copied, setCopied] = useState(false);
  const open = (url: string) => {
    onOpenUrl(url).catch(() => {
      if (!url.startsWith('mailto:')) return;
      setCopied(false);
      setMailShown(true);
    });
  };
  const copy = () => {
    // Started inside the click, which is when the clipboard takes a write.
    const clipboard = globalThis.navigator?.clipboard;
    if (!clipboard) return;
    clipboard.writeText(links.support).then(
      () => setCopied(true),
      () => undefined,
    );
  };
  const rows: Array<[string, string]> = [
    [labels.terms, links.terms],
    [labels.privacy, links.privacy],
    [labels.contact, `mailto:${links.support}`],
    [labels.report, `mailto:${links.support}?subject=${encodeURIComponent(reportSubject)}`],
  ];
  return (
    <div class={cls('about')}>
      <div class={cls('about__row')}>
        <span class={cls('about__label')}>{labels.appName}</span>
        <span>{appName}</span>
      </div>
      <div class={cls('about__row')}>
        <span class={cls('about__label')}>{labels.version}</span>
        <span class={cls('about__version')}>{version === '' ? '…' : `v${version}`}</span>
        <Button small disabled={checking || updatesOff} onClick={onUpdateCheck}>
          {checking ? labels.checking : labels.checkNow}
        </Button>
      </div>
      {rows.map(([label, url]) => (
        <button key={label} type="button" class={cls('about__link')} onClick={() => open(url)}>
          <span>{label}</span>
          {ARROW}
        </button>
      ))}
      {mailShown && (
        <div class={cls('about__mail')} role="status">
          <span>{labels.noMail}</span>
          <div class={cls('about__mailrow')}>
            <input
              type="text"
              readOnly
              value={links.support}
              aria-label={labels.noMail}
              onFocus={(event) => event.currentTarget.select()}
            />
            <Button small onClick={copy}>
              {copied ? labels.copied : labels.copy}
            </Button>
          </div>
        </div>
      )}
      <p class={cls('about__hint')}>{labels.hint}</p>
    </div>
  );
}
