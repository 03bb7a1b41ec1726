// Writes text that is still on its way to the system clipboard. The write starts at once, inside
// the click that asked for it, and the text follows as a promise: a web view that allows
// clipboard writes only during user activation (WebKit) would refuse a write made after the
// command's round trip.
export function writeClipboardLater(text: Promise<string>): Promise<void> {
  const clipboard = globalThis.navigator?.clipboard;
  if (!clipboard) return Promise.reject(new Error('the clipboard is not available'));
  if (typeof ClipboardItem === 'function' && typeof clipboard.write === 'function') {
    const blob = text.then((value) => new Blob([value], { type: 'text/plain' }));
    // Rejections reach the caller through the write; this only keeps them from counting as
    // unhandled on the way.
    blob.catch(() => undefined);
    return clipboard.write([new ClipboardItem({ 'text/plain': blob })]);
  }
  return text.then((value) => clipboard.writeText(value));
}
