// The main page's update controller: one for the page's life, checking on a schedule.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { createUpdateController, type UpdateController, type UpdateSnapshot } from '../../kit/update_controller';
import { createUpdateAdapter } from '../../shell/update_adapter';

export const UPDATE_SCHEDULE = { initialDelayMs: 3000, intervalMs: 14_400_000 };

export function useUpdates(): { controller: UpdateController; snapshot: UpdateSnapshot } {
  const controller = useMemo(() => createUpdateController(createUpdateAdapter(), { checkSchedule: UPDATE_SCHEDULE }), []);
  const [snapshot, setSnapshot] = useState(controller.getSnapshot());
  useEffect(() => {
    const release = controller.subscribe(() => setSnapshot(controller.getSnapshot()));
    controller.startSchedule();
    return () => {
      release();
      controller.dispose();
    };
  }, []);
  return { controller, snapshot };
}
