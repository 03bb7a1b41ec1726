import { Button } from '../../kit';
import { categoriesOf, categoryLabel, templateTexts, type TemplateInfo } from '../i18n/templates';
import { Modal } from '../Modal';
import type { Page } from '../page';
import { FolderForm } from './FolderForm';
import type { TasksState } from './tasks_state';

function Tags({ tags }: { tags: string[] }) {
  return (
    <div class="tw-tags">
      {tags.map((tag, index) => (
        <span key={index} class="tw-tag">
          {tag}
        </span>
      ))}
    </div>
  );
}

function TemplateCard({ page, template, onUse }: { page: Page; template: TemplateInfo; onUse(): void }) {
  const texts = templateTexts(template, page.lang);
  return (
    <div class="tw-tplcard">
      <div class="tw-tplcard__name">{texts.name}</div>
      <Tags tags={texts.tags} />
      <div class="tw-tplcard__desc">{texts.description}</div>
      <div class="tw-tplcard__label">{page.t('tpl.whenToUse')}</div>
      <ul class="tw-tplcard__uses">
        {texts.use_cases.map((use, index) => (
          <li key={index}>{use}</li>
        ))}
      </ul>
      <div class="tw-tplcard__foot">
        <Button small onClick={onUse}>
          {page.t('tpl.use')}
        </Button>
      </div>
    </div>
  );
}

export function TemplateBox({ page, state }: { page: Page; state: TasksState }) {
  const { t } = page;
  const step2 = state.step2;
  if (step2) {
    const texts = templateTexts(step2.template, page.lang);
    const title = t('tpl.newTitle', { name: texts.name });
    return (
      <Modal label={title} onClose={state.closeTemplateBox} focusReady={state.templatesLoaded}>
        <div class="tw-modal__head">
          <div class="tw-modal__heading">
            <h2 class="tw-modal__title">{title}</h2>
            <p class="tw-modal__hint tw-hint">{texts.description}</p>
          </div>
          <Button small onClick={state.backToList}>
            {t('tpl.back')}
          </Button>
        </div>
        <div class="tw-tplcard__label tw-what">{t('tpl.whatItDoes')}</div>
        <ul class="tw-tplcard__uses">
          {texts.use_cases.map((use, index) => (
            <li key={index}>{use}</li>
          ))}
        </ul>
        <FolderForm
          page={page}
          idPrefix="tpl"
          fields={step2}
          error={state.formError}
          onChange={(fields) => state.setStep2({ ...step2, ...fields })}
          onSubmit={state.createFromTemplate}
          actions={
            <>
              <Button kind="primary" type="submit">
                {t('tpl.create')}
              </Button>
              <Button kind="ghost" onClick={state.backToList}>
                {t('tpl.backToList')}
              </Button>
            </>
          }
        />
      </Modal>
    );
  }

  // Until the list has answered, nothing of it is drawn: what the user could aim at would move
  // when it arrives. The box then grows downwards only.
  const loaded = state.templatesLoaded;
  const templates = loaded ? state.templates : [];
  const categories = categoriesOf(templates);
  const shown = state.category === 'all' ? templates : templates.filter((tpl) => tpl.category === state.category);
  const title = t('tpl.modalTitle');
  const chip = (id: string, label: string) => (
    <button
      key={id}
      type="button"
      class={state.category === id ? 'tw-seg tw-seg--on' : 'tw-seg'}
      aria-pressed={state.category === id}
      onClick={() => state.setCategory(id)}
    >
      {label}
    </button>
  );
  return (
    <Modal label={title} onClose={state.closeTemplateBox} focusReady={state.templatesLoaded}>
      <div class="tw-modal__head">
        <div class="tw-modal__heading">
          <h2 class="tw-modal__title">{title}</h2>
          <p class="tw-modal__hint tw-hint">{t('tpl.modalHint')}</p>
        </div>
        <Button small onClick={state.closeTemplateBox}>
          {t('tpl.close')}
        </Button>
      </div>
      <div class="tw-segbar" role="group">
        {chip('all', t('tpl.catAll'))}
        {categories.map((category) => chip(category.category, categoryLabel(category, page.lang)))}
      </div>
      <div class="tw-tplgrid" aria-busy={loaded ? 'false' : 'true'}>
        {loaded && shown.length === 0 && <div class="tw-tplgrid__empty tw-hint">{t('tpl.loadFailEmpty')}</div>}
        {shown.map((template) => (
          <TemplateCard key={template.id} page={page} template={template} onUse={() => state.chooseTemplate(template)} />
        ))}
        {loaded && state.category === 'all' && (
          <div class="tw-tplcard tw-tplcard--blank">
            <div class="tw-tplcard__name">{t('tpl.blankName')}</div>
            <Tags tags={[t('tpl.blankTag')]} />
            <div class="tw-tplcard__desc">{t('tpl.blankDesc')}</div>
            <div class="tw-tplcard__foot">
              <Button small onClick={state.startBlank}>
                {t('tpl.blankBtn')}
              </Button>
            </div>
          </div>
        )}
      </div>
    </Modal>
  );
}
