import { act, fireEvent, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { renderWith, testServices } from '../test/services';
import { Button, HistoryCopyButton, InlineAlert, KeySequence, MicLevelMeter, Modal, ReadOnlyText, StatusChip, TextField, Toggle, meterHeights } from '.';

afterEach(() => vi.restoreAllMocks());

describe('Button', () => {
  it('is disabled, busy and spinning while loading', () => {
    renderWith(
      <Button loading icon="mic">
        Start
      </Button>,
    );
    const button = screen.getByRole('button', { name: 'Start' });
    expect(button).toBeDisabled();
    expect(button).toHaveAttribute('aria-busy', 'true');
    expect(button.querySelector('.button__spinner')).not.toBeNull();
    expect(button.querySelector('[data-icon="mic"]')).toBeNull();
    expect(button).toHaveClass('button', 'button--primary', 'button--medium');
  });

  it.each([
    [{ loading: true }, 'busy'],
    [{ disabled: true }, 'disabled'],
    [{}, 'enabled'],
  ])('reports a primary press with %j as %s', (props, state) => {
    const services = testServices();
    const press = vi.spyOn(services.reporter, 'press').mockImplementation(() => undefined);
    renderWith(
      <Button activityControl="dictation_start" {...props}>
        Start
      </Button>,
      services,
    );
    const button = screen.getByRole('button', { name: 'Start' });
    fireEvent.pointerDown(button, { button: 0, isPrimary: true });
    fireEvent.pointerDown(button, { button: 2, isPrimary: true });
    fireEvent.pointerDown(button, { button: 0, isPrimary: false });
    expect(press.mock.calls).toEqual([['dictation_start', state]]);
  });

  it('reports an activation before the caller’s click handler', async () => {
    const order: string[] = [];
    const services = testServices();
    vi.spyOn(services.reporter, 'activate').mockImplementation(() => void order.push('activate'));
    renderWith(
      <Button activityControl="dictation_stop" onClick={() => order.push('click')}>
        Stop
      </Button>,
      services,
    );
    await userEvent.click(screen.getByRole('button', { name: 'Stop' }));
    expect(order).toEqual(['activate', 'click']);
  });
});

describe('TextField', () => {
  it('describes the input by the error only and marks it invalid', () => {
    renderWith(<TextField label="Email" helper="We never share it." error="Enter your email." id="email" />);
    const input = screen.getByLabelText('Email');
    expect(input).toHaveAttribute('aria-describedby', 'email-error');
    expect(input).toHaveAttribute('aria-invalid', 'true');
    expect(input).toHaveAccessibleDescription('Enter your email.');
    expect(screen.queryByText('We never share it.')).toBeNull();
  });

  it('reveals and hides a password', async () => {
    renderWith(<TextField label="Password" type="password" />);
    const input = screen.getByLabelText('Password', { selector: 'input' });
    const reveal = screen.getByRole('button', { name: 'Show password' });
    expect(reveal).toHaveAttribute('aria-pressed', 'false');
    expect(reveal).toHaveAttribute('aria-controls', input.id);
    await userEvent.click(reveal);
    expect(input).toHaveAttribute('type', 'text');
    expect(screen.getByRole('button', { name: 'Hide password' })).toHaveAttribute('aria-pressed', 'true');
  });
});

describe('display pieces', () => {
  it('names a key sequence for assistive technology', () => {
    renderWith(<KeySequence keys={['Ctrl', 'Shift', 'Space']} />);
    expect(screen.getByRole('img', { name: 'Keyboard shortcut: Ctrl + Shift + Space' })).toBeInTheDocument();
  });

  it.each([
    ['linux', 'Keyboard shortcut: Super + Shift + Space', ['Super', 'Shift', 'Space']],
    ['macos', 'Keyboard shortcut: ⌘ + Shift + Space', ['⌘', 'Shift', 'Space']],
    ['windows', 'Keyboard shortcut: ⌘ + Shift + Space', ['⌘', 'Shift', 'Space']],
  ])('shows the stored Command key on %s in its text and its name', (platform, name, shown) => {
    renderWith(<KeySequence keys={['⌘', 'Shift', 'Space']} platform={platform} />);
    const sequence = screen.getByRole('img', { name });
    expect([...sequence.querySelectorAll('.key')].map((key) => key.textContent)).toEqual(shown);
  });

  it.each([
    [0, [4, 5, 7, 9, 8, 6, 8, 6, 4, 7, 4, 4]],
    [0.48, [6, 9, 13, 17, 14, 11, 15, 11, 8, 13, 7, 4]],
    [1, [8, 13, 18, 18, 18, 16, 18, 17, 12, 18, 11, 7]],
  ])('meter bars at level %s', (level, heights) => {
    expect(meterHeights(level)).toEqual(heights);
  });

  it('draws the default level when none is given', () => {
    const { container } = renderWith(<MicLevelMeter />);
    const bars = [...container.querySelectorAll<HTMLElement>('.mic-level__bar')].map((bar) => bar.style.height);
    expect(bars).toEqual(meterHeights(0.48).map((h) => `${h}px`));
    expect(screen.getByRole('img', { name: 'Microphone level' })).toHaveClass('mic-level--active');
  });

  it.each([
    ['error', 'alert'],
    ['warning', 'status'],
    ['information', 'status'],
  ] as const)('an %s alert has the role %s', (tone, role) => {
    const onDismiss = vi.fn();
    renderWith(<InlineAlert tone={tone} title="Offline" detail="Available features keep working offline." onDismiss={onDismiss} />);
    expect(screen.getByRole(role)).toHaveClass(`inline-alert--${tone}`);
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss Offline' }));
    expect(onDismiss).toHaveBeenCalled();
  });

  it('spins the status chip only while preparing or processing', () => {
    const { container, rerender } = renderWith(<StatusChip state="processing" />);
    expect(container.querySelector('.status-chip__spinner')).not.toBeNull();
    expect(screen.getByText('Processing')).toBeInTheDocument();
    rerender(<StatusChip state="listening" label="Recording" compact />);
    expect(container.querySelector('.status-chip__spinner')).toBeNull();
    expect(container.firstChild).toHaveClass('status-chip--listening', 'status-chip--compact');
    expect(screen.getByText('Recording')).toBeInTheDocument();
  });

  it('names a toggle by its label and hides the On/Off word', () => {
    const onChange = vi.fn();
    renderWith(<Toggle label="Wake phrase" checked={false} onChange={onChange} />);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Wake phrase' }));
    expect(onChange).toHaveBeenCalledWith(true);
    expect(screen.getByText('Off')).toHaveAttribute('aria-hidden', 'true');
  });

  it('Control-A in read-only text selects its own text only', () => {
    renderWith(
      <>
        <p>Elsewhere</p>
        <ReadOnlyText text="Only these words" label="Saved text" />
      </>,
    );
    const box = screen.getByRole('textbox', { name: 'Saved text' });
    fireEvent.keyDown(box, { key: 'A', ctrlKey: true });
    expect(window.getSelection()?.toString()).toBe('Only these words');
  });

  it('copies a transcript and calls back only on success', async () => {
    const writeText = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error('denied'));
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const onCopied = vi.fn();
    const services = testServices();
    const sink = vi.fn();
    services.reporter.setSink(sink);
    services.reporter.setEnabled(true);
    renderWith(<HistoryCopyButton text="Call Maya" onCopied={onCopied} />, services);
    const button = screen.getByRole('button', { name: 'Copy transcript' });
    await userEvent.click(button);
    await userEvent.click(button);
    expect(writeText).toHaveBeenCalledWith('Call Maya');
    expect(onCopied).toHaveBeenCalledTimes(1);
    // Both outcomes reach the reporter the component was given.
    expect(sink.mock.calls.map(([signal]) => signal)).toEqual([
      { kind: 'effect_finished', effect: 'history_copy', outcome: 'success' },
      { kind: 'effect_finished', effect: 'history_copy', outcome: 'failed' },
    ]);
  });
});

function ModalHarness({ onClose, body }: { onClose: () => void; body?: boolean }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Open
      </button>
      <Modal
        open={open}
        title="Add a word"
        description="Zuv will prefer this spelling during dictation."
        onClose={() => {
          onClose();
          setOpen(false);
        }}
        footer={
          body ? (
            <>
              <input aria-label="Word" />
              <button type="button">Save</button>
            </>
          ) : undefined
        }
      />
    </>
  );
}

describe('Modal', () => {
  async function open(body?: boolean) {
    const onClose = vi.fn();
    renderWith(<ModalHarness onClose={onClose} body={body} />);
    const opener = screen.getByRole('button', { name: 'Open' });
    opener.focus();
    await userEvent.click(opener);
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    return { onClose, opener };
  }

  it('is a labelled modal dialog that focuses its close button first', async () => {
    await open(true);
    const dialog = screen.getByRole('dialog', { name: 'Add a word' });
    expect(dialog).toHaveAttribute('aria-modal', 'true');
    expect(dialog).toHaveAccessibleDescription('Zuv will prefer this spelling during dictation.');
    expect(screen.getByRole('button', { name: 'Close Add a word' })).toHaveFocus();
  });

  it('cycles Tab and Shift-Tab inside the dialog', async () => {
    await open(true);
    const close = screen.getByRole('button', { name: 'Close Add a word' });
    const save = screen.getByRole('button', { name: 'Save' });
    await userEvent.tab({ shift: true });
    expect(save).toHaveFocus();
    await userEvent.tab();
    expect(close).toHaveFocus();
    await userEvent.tab();
    expect(screen.getByRole('textbox', { name: 'Word' })).toHaveFocus();
  });

  it('keeps Tab on the close button when nothing else can take the focus', async () => {
    await open(false);
    const close = screen.getByRole('button', { name: 'Close Add a word' });
    await userEvent.tab();
    expect(close).toHaveFocus();
    await userEvent.tab({ shift: true });
    expect(close).toHaveFocus();
  });

  it('closes on Escape and gives the focus back', async () => {
    const { onClose, opener } = await open();
    await userEvent.keyboard('{Escape}');
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(opener).toHaveFocus();
  });

  it('calls the close handler of the latest render on Escape', async () => {
    const first = vi.fn();
    const second = vi.fn();
    const { rerender } = renderWith(<Modal open title="T" onClose={first} />);
    rerender(<Modal open title="T" onClose={second} />);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
  });

  it('closes on a press on the backdrop, not on one that starts inside the dialog', async () => {
    const { onClose } = await open();
    const dialog = screen.getByRole('dialog');
    fireEvent.mouseDown(dialog);
    fireEvent.mouseUp(dialog.parentElement as HTMLElement);
    fireEvent.click(dialog.parentElement as HTMLElement);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(dialog.parentElement as HTMLElement);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
