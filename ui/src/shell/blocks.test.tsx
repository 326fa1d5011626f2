import { fireEvent, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { renderWith } from '../test/services';
import { AppShell, Brand, PermissionGuide, SettingRow, Tabs, permissionGranted } from './blocks';

function TabsHarness() {
  const [selected, setSelected] = useState('vocabulary');
  const items = [
    { id: 'vocabulary', label: 'Vocabulary' },
    { id: 'snippets', label: 'Snippets' },
    { id: 'apps', label: 'Apps' },
  ];
  return <Tabs items={items} selected={selected} onSelect={setSelected} label="Personalisation" />;
}

describe('Tabs', () => {
  it('moves selection and focus with the arrow, Home and End keys, wrapping around', async () => {
    renderWith(<TabsHarness />);
    const tab = (name: string) => screen.getByRole('tab', { name });
    tab('Vocabulary').focus();
    await userEvent.keyboard('{ArrowLeft}');
    expect(tab('Apps')).toHaveAttribute('aria-selected', 'true');
    expect(tab('Apps')).toHaveFocus();
    await userEvent.keyboard('{ArrowRight}');
    expect(tab('Vocabulary')).toHaveFocus();
    await userEvent.keyboard('{End}');
    expect(tab('Apps')).toHaveFocus();
    await userEvent.keyboard('{Home}');
    expect(tab('Vocabulary')).toHaveAttribute('aria-selected', 'true');
    await userEvent.keyboard('{ArrowDown}');
    expect(tab('Vocabulary')).toHaveFocus();
    expect(tab('Snippets')).toHaveAttribute('tabindex', '-1');
    expect(tab('Vocabulary')).toHaveAttribute('tabindex', '0');
    expect(screen.getByRole('tablist', { name: 'Personalisation' })).toBeInTheDocument();
  });
});

describe('AppShell', () => {
  it('marks the selected destination in both navigations and reports presses', () => {
    const onSelect = vi.fn();
    renderWith(<AppShell selected="profile" onSelect={onSelect} status="ready" />);
    const [sidebar, tabbar] = screen.getAllByRole('navigation', { name: 'Zuv navigation' }) as [HTMLElement, HTMLElement];
    for (const nav of [sidebar, tabbar]) {
      expect(within(nav).getByRole('button', { name: 'Profile' })).toHaveAttribute('aria-current', 'page');
      expect(within(nav).getByRole('button', { name: 'Dictate' })).not.toHaveAttribute('aria-current');
    }
    fireEvent.click(within(tabbar).getByRole('button', { name: 'History' }));
    expect(onSelect).toHaveBeenCalledWith('history');
    expect(screen.getByText('Speech recognition runs on this device.')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Back' })).toBeNull();
    expect(document.getElementById('main-content')).toHaveAttribute('tabindex', '-1');
  });

  it('shows the status label given, hides the chip on request, and offers Back', () => {
    const onBack = vi.fn();
    const { rerender } = renderWith(
      <AppShell selected="dictate" onSelect={() => undefined} status="needs_attention" statusLabel="Access needed" onBack={onBack} />,
    );
    const sidebar = screen.getAllByRole('navigation', { name: 'Zuv navigation' })[0]!;
    expect(within(sidebar).getByText('Access needed')).toBeInTheDocument();
    expect(screen.getByRole('status')).toHaveTextContent('Access needed');
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    expect(onBack).toHaveBeenCalled();
    rerender(<AppShell selected="dictate" onSelect={() => undefined} status="needs_attention" hideStatus />);
    expect(document.querySelector('.status-chip')).toBeNull();
  });
});

describe('page blocks', () => {
  it('draws the hero brand as the logo alone and the compact one with the name', () => {
    const { container, rerender } = renderWith(<Brand variant="hero" />);
    expect(screen.getByRole('img', { name: 'Zuv' })).toHaveAttribute('draggable', 'false');
    expect(container.querySelector('.zuv-brand__name')).toBeNull();
    rerender(<Brand />);
    expect(container.querySelector('img')).toHaveAttribute('alt', '');
    expect(container.querySelector('.zuv-brand__name')).toHaveTextContent('Zuv');
  });

  it('a disabled value row draws the value and no toggle; a disabled navigation row cannot be pressed', () => {
    const onClick = vi.fn();
    renderWith(
      <>
        <SettingRow kind="value" title="Language" value="English (India)" disabled />
        <SettingRow kind="navigation" title="Shortcut" actionLabel="Change shortcut" onClick={onClick} disabled />
        <SettingRow kind="toggle" title="Wake phrase" checked />
      </>,
    );
    expect(screen.getByText('English (India)')).toBeInTheDocument();
    expect(screen.getAllByRole('checkbox')).toHaveLength(1);
    expect(screen.getByRole('checkbox', { name: 'Wake phrase' })).toBeChecked();
    const navigation = screen.getByRole('button', { name: 'Change shortcut' });
    expect(navigation).toBeDisabled();
    fireEvent.click(navigation);
    expect(onClick).not.toHaveBeenCalled();
  });

  it.each([
    ['allowed', true],
    ['not_required', true],
    ['unknown', false],
    ['denied', false],
    ['restricted', false],
  ])('permission %s is granted: %s', (state, granted) => {
    expect(permissionGranted(state)).toBe(granted);
  });

  it('ends the guide’s help by the context it is shown in', () => {
    const { rerender } = renderWith(<PermissionGuide />);
    expect(
      screen.getByText('macOS may ask for your Mac password or Touch ID. Return to Zuv after turning the switch on, then choose Continue.'),
    ).toBeInTheDocument();
    rerender(<PermissionGuide recovery />);
    expect(
      screen.getByText('macOS may ask for your Mac password or Touch ID. Return to Zuv after turning the switch on, then start dictation.'),
    ).toBeInTheDocument();
    expect(screen.getByRole('img', { name: 'In System Settings, turn on the switch beside Zuv' })).toBeInTheDocument();
    expect(screen.getByText('Off → On')).toHaveAttribute('aria-hidden', 'true');
  });
});
