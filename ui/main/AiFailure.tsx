// A failed AI request as the user reads it: what happened, in the page's language, with the
// service's and the HTTP client's own words one click away.
import type { Values } from './i18n';
import { translateBackendMessage } from './i18n/backend_text';
import type { Page } from './page';

export interface AiFailureSummary {
  key: string;
  values?: Values;
}

const REQUEST_FAILED = /^AI 请求失败:(.*)\(根因: (.*)\)$/s;
const READ_FAILED = /^AI 响应读取失败\(HTTP .*?\):(.*)$/s;
const SERVICE_ERROR = /^AI 服务错误 HTTP (\d{3})\b/;

// What a backend text says happened to an AI request, when it is one of the failures a user can
// act on; nothing for any other text, which is shown as it is.
export function aiFailureSummary(text: string): AiFailureSummary | undefined {
  const cause = REQUEST_FAILED.exec(text)?.[2] ?? READ_FAILED.exec(text)?.[1];
  if (cause !== undefined) {
    const timeout = /timed out after (\d+) milliseconds/i.exec(cause);
    if (timeout) return { key: 'aiFail.timeout', values: { n: Math.max(1, Math.round(Number(timeout[1]) / 1000)) } };
    if (/resolve (host|proxy)/i.test(cause)) return { key: 'aiFail.resolve' };
    if (/\bSSL\b|certificate|\bTLS\b/i.test(cause)) return { key: 'aiFail.tls' };
    if (/connect|refused|unreachable/i.test(cause)) return { key: 'aiFail.connect' };
    return undefined;
  }
  const status = SERVICE_ERROR.exec(text);
  if (!status) return undefined;
  const code = Number(status[1]);
  if (code === 401 || code === 403) return { key: 'aiFail.key', values: { status: code } };
  if (code === 404) return { key: 'aiFail.notFound' };
  if (code === 429) return { key: 'aiFail.busy' };
  if (code >= 500) return { key: 'aiFail.service', values: { status: code } };
  return undefined;
}

// The text for `backend` in the page's language: its summary when there is one, else the whole
// message; and the whole message to show behind Details, when the summary stands for it.
export function aiFailureText(backend: string, page: Pick<Page, 't' | 'lang'>): { text: string; details?: string } {
  const message = translateBackendMessage(backend, page.lang);
  const summary = aiFailureSummary(backend);
  return summary ? { text: page.t(summary.key, summary.values), details: message } : { text: message };
}

// The whole message behind a summary, opened and closed by the user.
export function FailureDetails({ page, details }: { page: Pick<Page, 't'>; details?: string }) {
  if (details === undefined) return null;
  return (
    <details class="tw-details">
      <summary>{page.t('aiFail.details')}</summary>
      <div class="tw-details__text">{details}</div>
    </details>
  );
}
