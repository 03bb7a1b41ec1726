import type { ComponentChildren } from 'preact';
import { Button } from '../kit';

export interface BannerProps {
  text: string;
  actionLabel?: string;
  onAction?(): void;
  actionDisabled?: boolean;
  children?: ComponentChildren;
}

// A warning-toned line with at most one button at its right.
export function Banner(props: BannerProps) {
  return (
    <div class="tw-banner">
      <div class="tw-banner__text">{props.text}</div>
      {props.actionLabel !== undefined && (
        <Button small onClick={props.onAction} disabled={props.actionDisabled}>
          {props.actionLabel}
        </Button>
      )}
    </div>
  );
}
