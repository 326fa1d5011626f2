// The rewrite panel: what it shows for each state the core reports, and its JSON-keyed pending and
// failure marks, which make a double press or a press on a replaced state send nothing.
import { act, fireEvent, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { renderWith } from '../../test/services';
import { ExplicitRewritePanel } from './ExplicitRewritePanel';
import type { RewriteObject } from './rewrite';

const binding = { accountId: 'acct-1', sessionGeneration: 'g1', sourceId: 'transcript-2', sourceRevision: '1', consentRevision: '0' };
const identity = { sourceId: 'transcript-2', sourceRevision: '1', sessionGeneration: 'g1', consentRevision: '0' };

function rewrite(fields: Partial<RewriteObject> = {}, review?: Record<string, unknown>): RewriteObject {
  return {
    exposed: true,
    authenticated: true,
    evaluated: true,
    cloudOptIn: true,
    english: true,
    busy: false,
    source: 'see you tmrw',
    binding,
    ...(review ? { review: { requestId: 'r1', binding, original: 'see you tmrw', candidate: 'See you tomorrow.', style: 'casual', canApply: true, canUndo: true, ...review } } : {}),
    ...fields,
  };
}

const buttons = () => screen.queryAllByRole('button').map((button) => `${button.textContent}${(button as HTMLButtonElement).disabled ? ' (disabled)' : ''}`);

async function flush() {
  await act(async () => {
    await Promise.resolve();
    await Promise.resolve();
  });
}

describe('ExplicitRewritePanel', () => {
  it.each([
    ['a request is possible', rewrite(), null, ['Preview rewrite with Azure'], 'enabled'],
    ['running', rewrite({}, { state: 'running' }), null, ['Cancel rewrite'], 'disabled'],
    ['a proposal waits', rewrite({}, { state: 'review' }), null, ['Apply rewrite', 'Keep original'], 'disabled'],
    ['nothing suggested', rewrite({}, { state: 'unchanged' }), null, ['Preview rewrite with Azure'], 'enabled'],
    ['not evaluated', rewrite({ evaluated: false }), null, null, 'absent'],
    [
      'evaluated, no consent, applied',
      rewrite({ cloudOptIn: false, source: 'See you tomorrow.' }, { state: 'applied' }),
      'Enable cloud processing before requesting a rewrite.',
      ['Undo rewrite'],
      'absent',
    ],
    ['not English, review waiting', rewrite({ english: false }, { state: 'review' }), 'Style rewriting currently supports English drafts only.', ['Apply rewrite (disabled)', 'Keep original'], 'absent'],
    ['not evaluated, review waiting', rewrite({ evaluated: false }, { state: 'review' }), 'Formal and casual rewriting are not available yet.', ['Apply rewrite (disabled)', 'Keep original'], 'absent'],
  ])('when %s', (_, object, status, shown, style) => {
    renderWith(<ExplicitRewritePanel rewrite={object} command={vi.fn()} />);
    if (shown === null) {
      expect(screen.queryByRole('region')).toBeNull();
      expect(document.body.textContent).toBe('');
      return;
    }
    expect(screen.getByRole('heading', { name: 'Rewrite style' })).toBeInTheDocument();
    expect(screen.getByRole('status').textContent).toBe(status ?? '');
    expect(buttons()).toEqual(shown);
    const select = screen.queryByRole('combobox', { name: 'Style' });
    expect(select === null ? 'absent' : (select as HTMLSelectElement).disabled ? 'disabled' : 'enabled').toBe(style);
  });

  it('shows the disclosure and opens the privacy policy outside the window', () => {
    renderWith(<ExplicitRewritePanel rewrite={rewrite()} command={vi.fn()} />);
    expect(
      screen.getByText(
        'Requesting a preview sends only this English draft through Zuv to Microsoft Azure to rewrite it in your chosen style. Microsoft may retain and review text for abuse monitoring.',
      ),
    ).toBeInTheDocument();
    const link = screen.getByRole('link', { name: 'Privacy policy' });
    expect(link).toHaveAttribute('target', '_blank');
    expect(link.getAttribute('rel')?.split(' ').sort()).toEqual(['noopener', 'noreferrer']);
    expect(link.parentElement?.textContent).toBe('Privacy policy. Review the result before applying it.');
  });

  it('shows the original and the proposal side by side under the style of the review', () => {
    renderWith(<ExplicitRewritePanel rewrite={rewrite({}, { state: 'review' })} command={vi.fn()} />);
    expect(screen.getByLabelText('Original draft').textContent).toBe('see you tmrw');
    expect(screen.getByLabelText('Rewrite preview').textContent).toBe('See you tomorrow.');
    expect(screen.getByRole('heading', { name: 'Casual preview' })).toBeInTheDocument();
    expect(screen.getByText('Apply changes this draft only.')).toBeInTheDocument();
  });

  it('sends the chosen style once for a double press, and keeps the buttons off until the state changes', async () => {
    const command = vi.fn().mockResolvedValue(undefined);
    const view = renderWith(<ExplicitRewritePanel rewrite={rewrite()} command={command} />);
    fireEvent.change(screen.getByRole('combobox', { name: 'Style' }), { target: { value: 'casual' } });
    const press = screen.getByRole('button', { name: 'Preview rewrite with Azure' });
    fireEvent.click(press);
    fireEvent.click(press);
    await flush();
    expect(command.mock.calls).toEqual([
      ['rewrite.request', { ...identity, style: 'casual', actionDisclosure: 'zuv-azure-current-draft-rewrite-v1' }],
    ]);
    // The answer did not change the rewrite state: the press stays spent.
    expect(screen.getByRole('button', { name: 'Preview rewrite with Azure' })).toBeDisabled();
    view.rerender(<ExplicitRewritePanel rewrite={rewrite({}, { state: 'running' })} command={command} />);
    expect(screen.getByRole('button', { name: 'Cancel rewrite' })).toBeEnabled();
  });

  it('sends nothing for a press on a state that was replaced before the send', async () => {
    const command = vi.fn().mockResolvedValue(undefined);
    const view = renderWith(<ExplicitRewritePanel rewrite={rewrite({}, { state: 'review' })} command={command} />);
    fireEvent.click(screen.getByRole('button', { name: 'Apply rewrite' }));
    view.rerender(<ExplicitRewritePanel rewrite={rewrite({}, { state: 'review', candidate: 'See you tomorrow!' })} command={command} />);
    await flush();
    expect(command).not.toHaveBeenCalled();
  });

  it('shows its alert only for the state whose action failed', async () => {
    const command = vi.fn().mockRejectedValue(new Error('rewrite_source_changed'));
    const failing = rewrite({}, { state: 'review' });
    const view = renderWith(<ExplicitRewritePanel rewrite={failing} command={command} />);
    fireEvent.click(screen.getByRole('button', { name: 'Keep original' }));
    await flush();
    expect(command.mock.calls).toEqual([['rewrite.keep_original', { ...identity, requestId: 'r1' }]]);
    expect(screen.getByRole('alert').textContent).toBe('The rewrite action did not finish. Your draft has not been confirmed changed.');
    expect(screen.getByRole('button', { name: 'Keep original' })).toBeEnabled();
    view.rerender(<ExplicitRewritePanel rewrite={rewrite({}, { state: 'unchanged' })} command={command} />);
    expect(screen.queryByRole('alert')).toBeNull();
    // Back to the same state (a new object with the same JSON): the mark applies again.
    view.rerender(<ExplicitRewritePanel rewrite={JSON.parse(JSON.stringify(failing))} command={command} />);
    expect(within(document.body).getByRole('alert')).toBeInTheDocument();
  });

  it('drops the failure of a press when the panel is gone', async () => {
    let reject: (error: Error) => void = () => undefined;
    const command = vi.fn(() => new Promise<void>((_, fail) => (reject = fail)));
    const view = renderWith(<ExplicitRewritePanel rewrite={rewrite({}, { state: 'running' })} command={command} />);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel rewrite' }));
    await flush();
    expect(command).toHaveBeenCalledTimes(1);
    view.unmount();
    await act(async () => reject(new Error('late')));
    expect(document.body.textContent).toBe('');
  });
});
