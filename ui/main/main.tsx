import { render } from 'preact';
import { Surface } from '../kit';
import './main.css';

function MainPage() {
  return (
    <div class="tw-main">
      <Surface>Tidewell</Surface>
    </div>
  );
}

document.body.classList.add('ovk-root');
render(<MainPage />, document.getElementById('app')!);
