// The UI kit both pages build on. Every class it sets carries the prefix "ovk-".
import './tokens.css';
import type { ComponentChildren } from 'preact';

export const PREFIX = 'ovk-';

// Joins kit class names, each given without the prefix; false and empty entries drop out.
export function cls(...names: Array<string | false | null | undefined>): string {
  return names.filter((name): name is string => !!name).map((name) => PREFIX + name).join(' ');
}

export function Surface(props: { children?: ComponentChildren }) {
  return <div class={cls('surface')}>{props.children}</div>;
}

export function Button(props: { primary?: boolean; onClick?: () => void; children?: ComponentChildren }) {
  return (
    <button type="button" class={cls('button', props.primary && 'button--primary')} onClick={props.onClick}>
      {props.children}
    </button>
  );
}
