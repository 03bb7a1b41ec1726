import { Button } from '../kit';
import type { Page } from './page';

export interface EngineBarProps {
  page: Page;
  paused: boolean;
  onPauseToggle(): void;
  onStop(): void;
}

export function EngineBar({ page, paused, onPauseToggle, onStop }: EngineBarProps) {
  const { t, status } = page;
  const engine = status?.engine;
  return (
    <div class="tw-enginebar tw-block">
      {engine === 'running' ? (
        <>
          <Button onClick={onPauseToggle}>{paused ? t('ctrl.resume') : t('ctrl.pause')}</Button>
          <Button onClick={onStop}>{t('ctrl.stop')}</Button>
        </>
      ) : (
        <Button onClick={page.startEngine} disabled={engine !== 'stopped'}>
          {t('ctrl.start')}
        </Button>
      )}
      {engine === 'external' && <span class="tw-hint">{t('state.externalHint')}</span>}
      {engine === 'running' && paused && <span class="tw-hint">{t('state.paused')}</span>}
      {status && (
        <span class="tw-enginebar__count">
          {t('header.tasks', { enabled: status.tasks_enabled, total: status.tasks_total })}
        </span>
      )}
    </div>
  );
}
