import { invoke } from '../shell/api';
import { startTrayPage } from './tray_page';

startTrayPage({
  window,
  root: document.getElementById('tray-root')!,
  language: navigator.language,
  invoke: (cmd, args) => invoke(cmd, args),
  hideWindow: (showing) => invoke('plugin:window|hide', { showing }),
});
