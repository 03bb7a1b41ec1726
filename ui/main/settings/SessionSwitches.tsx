// The General panel's two switches for starting with the session. They live in the desktop
// program's own settings; what the backend answers is what they show, also after a failure.
import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../../shell/api';
import type { Page } from '../page';

export interface Switches {
  start_at_login: boolean;
  start_watching: boolean;
  // The autostart entry is the user's own: the program leaves it as it is.
  own_entry: boolean;
}

export type SwitchName = 'start_at_login' | 'start_watching';

function asSwitches(value: unknown): Switches | undefined {
  const record = value as Record<string, unknown> | null;
  if (!record || typeof record !== 'object') return undefined;
  if (typeof record.start_at_login !== 'boolean' || typeof record.start_watching !== 'boolean') return undefined;
  return { start_at_login: record.start_at_login, start_watching: record.start_watching, own_entry: record.own_entry === true };
}

const ROWS: Array<[SwitchName, string]> = [
  ['start_at_login', 'set.startAtLogin'],
  ['start_watching', 'set.startWatching'],
];

export function SessionSwitches({ page }: { page: Page }) {
  const [switches, setSwitches] = useState<Switches | undefined>(undefined);
  // One change at a time: each answer is the state the next one starts from. A switch being
  // saved stays usable to the keyboard (busy, not disabled), so the focus stays on it; a press
  // meanwhile changes nothing. The ref sees a press that lands before the page draws again.
  const [busy, setBusy] = useState(false);
  const busyNow = useRef(false);
  const [error, setError] = useState('');

  const load = () =>
    invoke('get_desktop_settings').then(
      (value) => setSwitches(asSwitches(value)),
      (reason) => setError(page.t('set.sessionFail', { err: page.message(reason) })),
    );
  useEffect(() => {
    load();
  }, []);

  const change = (name: SwitchName, on: boolean) => {
    if (busyNow.current) return;
    busyNow.current = true;
    setBusy(true);
    setError('');
    invoke('set_desktop_settings', { s: { [name]: on } })
      .then(
        (value) => setSwitches(asSwitches(value)),
        (reason) => {
          setError(page.t('set.sessionFail', { err: page.message(reason) }));
          // Part of a change may have taken: show what holds now.
          return load();
        },
      )
      .finally(() => {
        busyNow.current = false;
        setBusy(false);
      });
  };

  return (
    <div class="tw-session" aria-busy={switches === undefined || busy ? 'true' : 'false'}>
      {ROWS.map(([name, key]) => (
        <label key={name} class="ovk-general__row">
          <span>{page.t(key)}</span>
          <input
            type="checkbox"
            name={name}
            checked={switches?.[name] ?? false}
            disabled={switches === undefined || (name === 'start_at_login' && switches.own_entry)}
            onChange={(event) => {
              const on = event.currentTarget.checked;
              // The switch shows what the backend says, once it has said it.
              event.currentTarget.checked = switches?.[name] ?? false;
              change(name, on);
            }}
          />
        </label>
      ))}
      <p class="tw-hint">{page.t('set.sessionHint')}</p>
      {switches?.own_entry && <p class="tw-hint tw-session__own">{page.t('set.ownEntry')}</p>}
      {error !== '' && (
        <p class="tw-settings__error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
