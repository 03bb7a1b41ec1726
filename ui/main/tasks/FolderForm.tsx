import type { ComponentChildren } from 'preact';
import { Button } from '../../kit';
import type { Page } from '../page';
import { pickFolder, type FolderFields } from './tasks_state';

export interface FolderFormProps {
  page: Page;
  idPrefix: string;
  fields: FolderFields;
  error: string;
  onChange(fields: FolderFields): void;
  onSubmit(): void;
  // The submit button and the others beside it.
  actions: ComponentChildren;
}

// Task name, watch folder and output folder; Enter in a field submits.
export function FolderForm({ page, idPrefix, fields, error, onChange, onSubmit, actions }: FolderFormProps) {
  const { t } = page;
  const set = (key: keyof FolderFields, value: string) => onChange({ ...fields, [key]: value });
  const browse = async (key: 'watch' | 'output') => {
    const chosen = await pickFolder(t('form.pickDir'), fields[key]);
    if (chosen !== undefined) set(key, chosen);
  };
  const folder = (key: 'watch' | 'output', placeholder: string) => (
    <>
      <label class="tw-label" for={`${idPrefix}-${key}`}>
        {t(key === 'watch' ? 'form.watch' : 'form.output')}
      </label>
      <div class="tw-folder-row">
        <input
          id={`${idPrefix}-${key}`}
          type="text"
          spellcheck={false}
          placeholder={placeholder}
          value={fields[key]}
          onInput={(event) => set(key, event.currentTarget.value)}
        />
        <Button onClick={() => browse(key)}>{t('form.browse')}</Button>
      </div>
    </>
  );
  return (
    <form
      class="tw-form"
      onSubmit={(event) => {
        event.preventDefault();
        onSubmit();
      }}
    >
      {error !== '' && (
        <div class="tw-form-error" role="alert">
          {error}
        </div>
      )}
      <label class="tw-label" for={`${idPrefix}-name`}>
        {t('form.name')}
      </label>
      <input
        id={`${idPrefix}-name`}
        type="text"
        spellcheck={false}
        placeholder="pics"
        value={fields.name}
        onInput={(event) => set('name', event.currentTarget.value)}
      />
      {folder('watch', '/home/you/Pictures/inbox')}
      {folder('output', '/home/you/Pictures/inbox-webp')}
      <div class="tw-form-actions">{actions}</div>
    </form>
  );
}
