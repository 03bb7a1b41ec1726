import { render } from 'preact';
import { createThemeStore } from '../kit/theme';
import { invoke } from '../shell/api';
import { langStore } from './i18n';
import { startLanguage } from './i18n/lang_store';
import { MainPage } from './MainPage';
import './main.css';

startLanguage(langStore, () => invoke('get_system_lang'));
const theme = createThemeStore();
document.body.classList.add('ovk-root');
render(<MainPage theme={theme} />, document.getElementById('app')!);
