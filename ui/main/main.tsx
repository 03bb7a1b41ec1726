import { render } from 'preact';
import { Surface } from '../kit';
import './main.css';

function MainPage() {
  return (
    <div class="tw-main">
      {/* The window has no system frame: this bar moves it (the shell watches data-tw-drag). */}
      <header class="tw-titlebar" data-tw-drag>
        Tidewell
      </header>
      <div class="tw-content">
        <Surface>Tidewell</Surface>
      </div>
    </div>
  );
}

document.body.classList.add('ovk-root');
render(<MainPage />, document.getElementById('app')!);
