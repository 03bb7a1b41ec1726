// An id for one AI request, by which the page can cancel it ("cancel_ai_call"). Unique within
// the page's life; the backend keeps it only while the request runs.
let requests = 0;

export function newCallId(): string {
  requests += 1;
  return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}-${requests}`;
}
