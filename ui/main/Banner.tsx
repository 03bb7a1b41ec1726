import type { ComponentChildren } from 'preact';
import { Button } from '../kit';

export interface BannerProps {
  text: string;
  // A warning by default; "ok" for a note that something is done.
  tone?: 'warn' | 'ok';
  // At least this tall (its border included), to stand in for another banner.
  height?: number;
  actionLabel?: string;
  onAction?(): void;
  actionDisabled?: boolean;
  children?: ComponentChildren;
}

// A warning-toned line with at most one button at its right.
export function Banner(props: BannerProps) {
  return (
    <div
      class={props.tone === 'ok' ? 'tw-banner tw-banner--ok' : 'tw-banner'}
      style={props.height ? { boxSizing: 'border-box', minHeight: `${props.height}px` } : undefined}
    >
      <div class="tw-banner__text">{props.text}</div>
      {props.actionLabel !== undefined && (
        <Button small onClick={props.onAction} disabled={props.actionDisabled}>
          {props.actionLabel}
        </Button>
      )}
    </div>
  );
}
