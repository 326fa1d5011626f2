// The one clipboard helper: the asynchronous interface when the web view has it, else the copy
// command on a selected off-screen text area; a refusal always rejects.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { writeClipboard } from './clipboard';

afterEach(() => {
  Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });
  Object.defineProperty(document, 'execCommand', { value: undefined, configurable: true });
});

function withoutClipboardInterface(copy: boolean) {
  Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });
  const seen: Array<{ command: string; selected: string; inDocument: boolean }> = [];
  const execCommand = vi.fn((command: string) => {
    const area = document.activeElement as HTMLTextAreaElement;
    seen.push({ command, selected: area.value.slice(area.selectionStart, area.selectionEnd), inDocument: document.body.contains(area) });
    return copy;
  });
  Object.defineProperty(document, 'execCommand', { value: execCommand, configurable: true });
  return seen;
}

describe('writeClipboard', () => {
  it('uses the clipboard interface and passes its refusal on', async () => {
    const writeText = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error('denied'));
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await writeClipboard('one');
    await expect(writeClipboard('two')).rejects.toThrow('denied');
    expect(writeText.mock.calls).toEqual([['one'], ['two']]);
  });

  it('falls back to the copy command on the selected text, leaves nothing behind and gives the focus back', async () => {
    const button = document.createElement('button');
    document.body.append(button);
    button.focus();
    const seen = withoutClipboardInterface(true);
    await writeClipboard('kept words');
    expect(seen).toEqual([{ command: 'copy', selected: 'kept words', inDocument: true }]);
    expect(document.querySelectorAll('textarea')).toHaveLength(0);
    expect(document.activeElement).toBe(button);
    button.remove();
  });

  it('rejects when the copy command is refused', async () => {
    withoutClipboardInterface(false);
    await expect(writeClipboard('kept words')).rejects.toThrow('The system clipboard refused the copy.');
    expect(document.querySelectorAll('textarea')).toHaveLength(0);
  });
});
