import { describe, expect, it } from 'vitest';
import { aiFailureSummary } from './AiFailure';

const request = (cause: string) => `AI 请求失败:error sending request for url (https://api.example/v1/chat/completions)(根因: ${cause})`;

describe('an AI failure in plain words', () => {
  // [backend text, the summary's key and values; none: the text is shown as it is]
  it.each([
    [request('Operation timed out after 60002 milliseconds with 0 bytes received'), { key: 'aiFail.timeout', values: { n: 60 } }],
    [request('Connection timed out after 10001 milliseconds'), { key: 'aiFail.timeout', values: { n: 10 } }],
    [request('Operation timed out after 200 milliseconds with 0 bytes received'), { key: 'aiFail.timeout', values: { n: 1 } }],
    [
      'AI 响应读取失败(HTTP 200 OK):error reading response body: Operation timed out after 30000 milliseconds with 12 out of 900 bytes received',
      { key: 'aiFail.timeout', values: { n: 30 } },
    ],
    [request('Could not connect to server'), { key: 'aiFail.connect' }],
    [request('Failed to connect to 127.0.0.1 port 9 after 0 ms: Connection refused'), { key: 'aiFail.connect' }],
    [request('Could not resolve host: api.example'), { key: 'aiFail.resolve' }],
    [request('SSL certificate problem: unable to get local issuer certificate'), { key: 'aiFail.tls' }],
    [request('invalid HTTP header value'), undefined],
    ['AI 服务错误 HTTP 401 Unauthorized: invalid api key', { key: 'aiFail.key', values: { status: 401 } }],
    ['AI 服务错误 HTTP 403 Forbidden', { key: 'aiFail.key', values: { status: 403 } }],
    ['AI 服务错误 HTTP 404 Not Found', { key: 'aiFail.notFound' }],
    ['AI 服务错误 HTTP 429 Too Many Requests', { key: 'aiFail.busy' }],
    ['AI 服务错误 HTTP 503 Service Unavailable', { key: 'aiFail.service', values: { status: 503 } }],
    ['AI 服务错误 HTTP 400 Bad Request: model is required', undefined],
    ['AI 服务错误 HTTP 4011', undefined],
    ['AI 请求已取消', undefined],
    ['生成内容未通过校验: 脚本校验失败: bad\n---生成内容---\nx', undefined],
    ['Operation timed out after 60002 milliseconds', undefined],
  ])('%s', (text, summary) => {
    expect(aiFailureSummary(text)).toEqual(summary);
  });
});
