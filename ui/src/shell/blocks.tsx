// The application shell and the shared page blocks. All stateless: the root owns the route.
import type { KeyboardEvent, ReactNode } from 'react';
import { useRef } from 'react';
import logo from '../assets/generated/zuv-logo.png';
import { Button, Icon, StatusChip, Toggle, cx } from '../kit';
import type { IconName } from '../kit';
import type { DictationStatus } from '../snapshot';
import { DESTINATIONS, PERMISSION_GUIDE, SHELL, STATUS_LABELS } from '../strings';

export type Destination = (typeof DESTINATIONS)[number]['id'];

export function isDestination(value: unknown): value is Destination {
  return DESTINATIONS.some((destination) => destination.id === value);
}

export { permissionGranted } from '../vocab';

export function Brand({ variant = 'compact', className }: { variant?: 'compact' | 'hero'; className?: string }) {
  return (
    <div className={cx('zuv-brand', `zuv-brand--${variant}`, className)}>
      <img
        className="zuv-brand__artwork"
        src={logo}
        width={480}
        height={480}
        alt={variant === 'hero' ? SHELL.brand : ''}
        draggable={false}
      />
      {variant === 'compact' && <strong className="zuv-brand__name">{SHELL.brand}</strong>}
    </div>
  );
}

function DestinationButtons({
  selected,
  onSelect,
  itemClass,
}: {
  selected: Destination;
  onSelect: (id: Destination) => void;
  itemClass: string;
}) {
  return (
    <>
      {DESTINATIONS.map((destination) => (
        <button
          key={destination.id}
          type="button"
          className={cx(itemClass, destination.id === 'profile' && `${itemClass}--profile`)}
          aria-current={destination.id === selected ? 'page' : undefined}
          onClick={() => onSelect(destination.id)}
        >
          {itemClass === 'sidebar-item' && <span className="sidebar-item__indicator" aria-hidden="true" />}
          <Icon name={destination.icon} />
          <span>{destination.label}</span>
        </button>
      ))}
    </>
  );
}

export interface AppShellProps {
  selected: Destination;
  onSelect: (id: Destination) => void;
  status: DictationStatus;
  statusLabel?: string;
  hideStatus?: boolean;
  onBack?: () => void;
  children?: ReactNode;
}

export function AppShell({ selected, onSelect, status, statusLabel, hideStatus = false, onBack, children }: AppShellProps) {
  return (
    <div className="app-shell">
      <nav className="sidebar" aria-label={SHELL.navigation}>
        <div className="sidebar__header">
          <Brand />
          <div className="sidebar__status">{!hideStatus && <StatusChip state={status} label={statusLabel} compact />}</div>
        </div>
        <div className="sidebar__nav">
          <DestinationButtons selected={selected} onSelect={onSelect} itemClass="sidebar-item" />
        </div>
        <p className="sidebar__privacy">{SHELL.privacy}</p>
      </nav>
      <main className="main-content" id="main-content" tabIndex={-1}>
        {onBack && (
          <div className="app-back">
            <Button variant="tertiary" icon="arrow-left" onClick={onBack}>
              {SHELL.back}
            </Button>
          </div>
        )}
        {children}
      </main>
      <nav className="mobile-tabbar" aria-label={SHELL.navigation}>
        <DestinationButtons selected={selected} onSelect={onSelect} itemClass="mobile-tabbar__item" />
      </nav>
      {/* Outside both navigations, so that it is heard at every window width. Its text changes
          only when the status itself does, never with the audio level. */}
      <p className="visually-hidden" role="status">
        {hideStatus ? '' : (statusLabel ?? STATUS_LABELS[status].label)}
      </p>
    </div>
  );
}

export function PageHeader({ title, detail, action }: { title: ReactNode; detail?: ReactNode; action?: ReactNode }) {
  return (
    <header className="page-header">
      <div className="page-header__copy">
        <h1>{title}</h1>
        {detail !== undefined && detail !== null && <p>{detail}</p>}
      </div>
      {action !== undefined && action !== null && <div className="page-header__action">{action}</div>}
    </header>
  );
}

export function SectionHeader({ title, detail, action }: { title: ReactNode; detail?: ReactNode; action?: ReactNode }) {
  return (
    <header className="section-header">
      <div className="section-header__copy">
        <h2>{title}</h2>
        {detail !== undefined && detail !== null && <p>{detail}</p>}
      </div>
      {action}
    </header>
  );
}

export function Surface({ className, children }: { className?: string; children?: ReactNode }) {
  return <section className={cx('surface', className)}>{children}</section>;
}

export function SettingsSection({ title, detail, children }: { title: ReactNode; detail?: ReactNode; children?: ReactNode }) {
  return (
    <section className="settings-section">
      <SectionHeader title={title} detail={detail} />
      <div className="settings-group">{children}</div>
    </section>
  );
}

export interface SettingRowProps {
  kind?: string;
  icon?: IconName;
  title: string;
  detail?: ReactNode;
  value?: ReactNode;
  control?: ReactNode;
  checked?: boolean;
  onChange?: (checked: boolean) => void;
  disabled?: boolean;
  onClick?: () => void;
  actionLabel?: string;
}

export function SettingRow({
  kind = 'navigation',
  icon,
  title,
  detail,
  value,
  control,
  checked = false,
  onChange,
  disabled = false,
  onClick,
  actionLabel,
}: SettingRowProps) {
  const copy = (
    <>
      {icon && <Icon name={icon} className="setting-row__icon" />}
      <span className="setting-row__copy">
        <span className="setting-row__title">{title}</span>
        {detail !== undefined && detail !== null && <span className="setting-row__detail">{detail}</span>}
      </span>
    </>
  );
  if (kind === 'navigation') {
    return (
      <button
        type="button"
        className="setting-row setting-row--button"
        onClick={onClick}
        disabled={disabled}
        aria-label={actionLabel}
      >
        {copy}
        <span className="setting-row__control">
          {value}
          <Icon name="chevron-right" />
        </span>
      </button>
    );
  }
  return (
    <div className={cx('setting-row', disabled && 'setting-row--disabled')}>
      {copy}
      <span className="setting-row__control">
        {kind === 'toggle' ? (
          <Toggle label={title} checked={checked} disabled={disabled} onChange={onChange} />
        ) : kind === 'value' ? (
          value
        ) : (
          control
        )}
      </span>
    </div>
  );
}

export interface TabItem {
  id: string;
  label: string;
}

export function Tabs({
  items,
  selected,
  onSelect,
  label,
}: {
  items: TabItem[];
  selected: string;
  onSelect: (id: string) => void;
  label: string;
}) {
  const listRef = useRef<HTMLDivElement>(null);
  const move = (index: number) => {
    const item = items[index];
    if (!item) return;
    onSelect(item.id);
    listRef.current?.querySelectorAll<HTMLButtonElement>('[role="tab"]')[index]?.focus();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>, index: number) => {
    const last = items.length - 1;
    const target =
      event.key === 'ArrowRight'
        ? (index + 1) % items.length
        : event.key === 'ArrowLeft'
          ? (index + last) % items.length
          : event.key === 'Home'
            ? 0
            : event.key === 'End'
              ? last
              : null;
    if (target === null) return;
    event.preventDefault();
    move(target);
  };
  return (
    <div ref={listRef} className="tabs" role="tablist" aria-label={label}>
      {items.map((item, index) => (
        <button
          key={item.id}
          type="button"
          role="tab"
          className="tabs__item"
          aria-selected={item.id === selected}
          tabIndex={item.id === selected ? 0 : -1}
          onClick={() => onSelect(item.id)}
          onKeyDown={(event) => onKeyDown(event, index)}
        >
          {item.label}
        </button>
      ))}
    </div>
  );
}

export function RowList({ children }: { children?: ReactNode }) {
  return <div className="row-list">{children}</div>;
}

export function PermissionGuide({ recovery = false }: { recovery?: boolean }) {
  return (
    <div className="permission-guide">
      <p className="permission-guide__path">{PERMISSION_GUIDE.path}</p>
      <div className="permission-guide__target" role="img" aria-label={PERMISSION_GUIDE.targetName}>
        <img src={logo} alt="" width={32} height={32} draggable={false} />
        <span className="permission-guide__copy">
          <strong>{SHELL.brand}</strong>
          <span>{PERMISSION_GUIDE.targetHint}</span>
        </span>
        <span className="permission-guide__direction" aria-hidden="true">
          {PERMISSION_GUIDE.direction}
        </span>
      </div>
      <p className="permission-help">
        {PERMISSION_GUIDE.help}
        {recovery ? PERMISSION_GUIDE.helpRecovery : PERMISSION_GUIDE.helpContinue}.
      </p>
      <details className="permission-help">
        <summary>{PERMISSION_GUIDE.disclosure}</summary>
        <p>{PERMISSION_GUIDE.notListed}</p>
        <p>{PERMISSION_GUIDE.stillOff}</p>
      </details>
    </div>
  );
}
