// The page's one way to put text on the system clipboard. The asynchronous clipboard interface
// is used wherever the web view offers it; a web view without it gets the older copy command
// on a selected, off-screen text area. Either way a refusal rejects, so callers never report a
// copy that did not happen.

export async function writeClipboard(text: string): Promise<void> {
  const api = typeof navigator === 'undefined' ? undefined : navigator.clipboard;
  if (api && typeof api.writeText === 'function') {
    await api.writeText(text);
    return;
  }
  const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.setAttribute('aria-hidden', 'true');
  area.style.position = 'fixed';
  area.style.left = '-10000px';
  area.style.top = '0';
  document.body.append(area);
  let copied = false;
  try {
    area.focus();
    area.select();
    copied = typeof document.execCommand === 'function' && document.execCommand('copy');
  } finally {
    area.remove();
    previous?.focus();
  }
  if (!copied) throw new Error('The system clipboard refused the copy.');
}
