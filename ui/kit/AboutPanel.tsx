// Application name, version with the update check, and the links to the maker.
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
  links: AboutLinks;
  reportSubject: string;
  onUpdateCheck(): void;
  onOpenUrl(url: string): void;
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

export function AboutPanel({ labels, appName, version, checking, links, reportSubject, onUpdateCheck, onOpenUrl }: AboutPanelProps) {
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
        <Button small disabled={checking} onClick={onUpdateCheck}>
          {checking ? labels.checking : labels.checkNow}
        </Button>
      </div>
      {rows.map(([label, url]) => (
        <button key={label} type="button" class={cls('about__link')} onClick={() => onOpenUrl(url)}>
          <span>{label}</span>
          {ARROW}
        </button>
      ))}
      <p class={cls('about__hint')}>{labels.hint}</p>
    </div>
  );
}
