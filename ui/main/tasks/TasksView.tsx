import { Button } from '../../kit';
import { Banner } from '../Banner';
import type { EditorState } from '../editor/editor_state';
import { ScriptEditor } from '../editor/ScriptEditor';
import type { Page } from '../page';
import { FolderForm } from './FolderForm';
import { TaskCard } from './TaskCard';
import type { TasksState } from './tasks_state';

export function TasksView({ page, state, editor }: { page: Page; state: TasksState; editor?: EditorState }) {
  const { t, status, tasks } = page;
  const engine = status?.engine;
  return (
    <div class="tw-tasks">
      {tasks.length > 0 && (
        <div class="tw-toolbar">
          <Button kind="primary" onClick={state.openTemplateBox}>
            {t('tpl.newBtn')}
          </Button>
          <span class="tw-hint">{t('toolbar.hint')}</span>
        </div>
      )}
      {status !== undefined && engine !== 'running' && engine !== 'external' && (
        <Banner
          text={t('guide.engineOff')}
          actionLabel={t('guide.startNow')}
          actionDisabled={engine !== 'stopped'}
          onAction={page.startEngine}
        />
      )}
      {state.blankOpen && (
        <div class="tw-card">
          <h2 class="tw-card__title">{t('form.title')}</h2>
          <FolderForm
            page={page}
            idPrefix="blank"
            fields={state.blank}
            error={state.formError}
            onChange={state.setBlank}
            onSubmit={state.createBlank}
            actions={
              <>
                <Button kind="primary" type="submit">
                  {t('form.save')}
                </Button>
                <Button kind="ghost" onClick={state.cancelBlank}>
                  {t('form.cancel')}
                </Button>
              </>
            }
          />
        </div>
      )}
      {tasks.length > 0 &&
        tasks.map((task) => (
          <TaskCard
            key={task.name}
            page={page}
            task={task}
            state={state}
            onEditScript={editor?.open}
            onRemoved={editor?.taskRemoved}
          >
            {editor && editor.task === task.name && <ScriptEditor page={page} editor={editor} />}
          </TaskCard>
        ))}
      {tasks.length === 0 && page.tasksAnswered && (
        <div class="tw-card tw-card--guide">
          <h2 class="tw-card__title">{t('guide.title')}</h2>
          <ul class="tw-guide-steps">
            <li>{t('guide.step1')}</li>
            <li>{t('guide.step2')}</li>
            <li>{t('guide.step3')}</li>
          </ul>
          <Button kind="primary" class="tw-guide-new" onClick={state.openTemplateBox}>
            {t('tpl.newBtn')}
          </Button>
        </div>
      )}
    </div>
  );
}
