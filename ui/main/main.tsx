import { render } from 'preact';
import { createThemeStore } from '../kit/theme';
import { invoke } from '../shell/api';
import { langStore } from './i18n';
import { startLanguage } from './i18n/lang_store';
import { MainPage } from './MainPage';
import { reportLook } from './page_look';
import './main.css';

startLanguage(langStore, () => invoke('get_system_lang'));
const theme = createThemeStore();
reportLook(theme, langStore, (look) => invoke('set_page_look', { ...look }));
document.body.classList.add('ovk-root');
render(<MainPage theme={theme} />, document.getElementById('app')!);
