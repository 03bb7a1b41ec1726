import { render } from 'preact';
import { Surface } from '../kit';

function TrayMenu() {
  return <Surface>Tidewell</Surface>;
}

document.body.classList.add('ovk-root');
render(<TrayMenu />, document.getElementById('app')!);
