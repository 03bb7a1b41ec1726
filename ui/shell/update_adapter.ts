// The update controller's bridge to the shell's updater and process commands.
import type { FoundUpdate, UpdateAdapter } from '../kit/update_controller';
import { process, updater, type DownloadEvent, type UpdateInfo } from './api';

export const NO_PENDING_UPDATE = 'updater: no pending update (check first)';

export interface UpdaterCommands {
  check(): Promise<UpdateInfo | null>;
  downloadAndInstall(rid: number, onEvent: (event: DownloadEvent) => void): Promise<void>;
  restart(): Promise<unknown>;
}

const shellCommands: UpdaterCommands = {
  check: () => updater.check(),
  downloadAndInstall: (rid, onEvent) => updater.downloadAndInstall(rid, onEvent),
  restart: () => process.restart(),
};

export function createUpdateAdapter(commands: UpdaterCommands = shellCommands): UpdateAdapter {
  // The shell's handle of what the last check found.
  let pending: number | undefined;
  return {
    async check(): Promise<FoundUpdate | null> {
      let found: UpdateInfo | null;
      try {
        found = await commands.check();
      } catch (reason) {
        console.warn('update check failed:', reason);
        throw reason;
      }
      if (!found) {
        pending = undefined;
        return null;
      }
      pending = found.rid;
      return { version: found.version, notes: typeof found.body === 'string' ? found.body : '' };
    },
    async downloadAndInstall(onProgress) {
      if (pending === undefined) throw new Error(NO_PENDING_UPDATE);
      let total = 0;
      let received = 0;
      await commands.downloadAndInstall(pending, (message) => {
        switch (message?.event) {
          case 'Started':
            total = Number(message.data?.contentLength ?? 0) || 0;
            received = 0;
            break;
          case 'Progress':
            received += Number(message.data?.chunkLength ?? 0) || 0;
            onProgress(total > 0 ? Math.floor((received / total) * 100) : 0);
            break;
          case 'Finished':
            onProgress(100);
            break;
        }
      });
    },
    relaunch: () => commands.restart(),
  };
}
