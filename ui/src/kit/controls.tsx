// Input controls of the component kit: buttons, toggles and fields.
import { useId, useState } from 'react';
import type {
  ButtonHTMLAttributes,
  InputHTMLAttributes,
  MouseEvent,
  PointerEvent,
  ReactNode,
  SelectHTMLAttributes,
} from 'react';
import { useReporter } from '../services';
import { KIT } from '../strings';
import { cx } from './classes';
import { Icon } from './Icon';
import type { IconName } from './Icon';

export type ButtonVariant = 'primary' | 'secondary' | 'tertiary' | 'destructive';
export type ButtonSize = 'small' | 'medium' | 'large';

export interface ButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'className'> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  icon?: IconName;
  loading?: boolean;
  fullWidth?: boolean;
  activityControl?: string;
  className?: string;
  children?: ReactNode;
}

export function Button({
  variant = 'primary',
  size = 'medium',
  icon,
  loading = false,
  fullWidth = false,
  disabled,
  activityControl,
  onClick,
  onPointerDown,
  className,
  children,
  type = 'button',
  ...rest
}: ButtonProps) {
  const reporter = useReporter();
  const inactive = disabled === true || loading;
  const handlePointerDown = (event: PointerEvent<HTMLButtonElement>) => {
    if (activityControl && event.button === 0 && event.isPrimary !== false) {
      reporter.press(activityControl, loading ? 'busy' : disabled ? 'disabled' : 'enabled');
    }
    onPointerDown?.(event);
  };
  const handleClick = (event: MouseEvent<HTMLButtonElement>) => {
    if (activityControl) reporter.activate(activityControl);
    onClick?.(event);
  };
  return (
    <button
      {...rest}
      type={type}
      className={cx('button', `button--${variant}`, `button--${size}`, fullWidth && 'button--full', className)}
      disabled={inactive}
      aria-busy={loading || undefined}
      onPointerDown={handlePointerDown}
      onClick={handleClick}
    >
      {loading ? <Icon name="loader-circle" className="button__spinner" /> : icon ? <Icon name={icon} /> : null}
      {children !== undefined && children !== null && <span>{children}</span>}
    </button>
  );
}

export interface IconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'className'> {
  label: string;
  icon: IconName;
  variant?: 'subtle' | 'destructive';
  size?: 'medium' | 'large';
  className?: string;
}

export function IconButton({ label, icon, variant = 'subtle', size = 'medium', className, type = 'button', ...rest }: IconButtonProps) {
  return (
    <button
      {...rest}
      type={type}
      className={cx('icon-button', `icon-button--${variant}`, `icon-button--${size}`, className)}
      aria-label={label}
      title={label}
    >
      <Icon name={icon} />
    </button>
  );
}

export interface ToggleProps {
  label: string;
  checked: boolean;
  onChange?: (checked: boolean) => void;
  disabled?: boolean;
  id?: string;
}

export function Toggle({ label, checked, onChange, disabled, id }: ToggleProps) {
  const generated = useId();
  return (
    <label className={cx('toggle', disabled && 'toggle--disabled')}>
      <input
        id={id ?? generated}
        className="toggle__input"
        type="checkbox"
        aria-label={label}
        checked={checked}
        disabled={disabled}
        onChange={(event) => onChange?.(event.target.checked)}
      />
      <span className="toggle__track" aria-hidden="true">
        <span className="toggle__knob" />
      </span>
      <span className="toggle__state" aria-hidden="true">
        {checked ? KIT.on : KIT.off}
      </span>
    </label>
  );
}

export interface TextFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'className'> {
  label: string;
  helper?: ReactNode;
  error?: ReactNode;
  className?: string;
}

export function TextField({ label, helper, error, id, type = 'text', className, ...input }: TextFieldProps) {
  const generated = useId();
  const fieldId = id ?? generated;
  const [revealed, setRevealed] = useState(false);
  const hasError = error !== undefined && error !== null && error !== '';
  const hasHelper = helper !== undefined && helper !== null && helper !== '';
  const messageId = hasError ? `${fieldId}-error` : hasHelper ? `${fieldId}-helper` : undefined;
  const control = (
    <input
      {...input}
      id={fieldId}
      className="field__control"
      type={type === 'password' && revealed ? 'text' : type}
      aria-describedby={messageId}
      aria-invalid={hasError || undefined}
    />
  );
  return (
    <div className={cx('field', hasError && 'field--error', className)}>
      <label className="field__label" htmlFor={fieldId}>
        {label}
      </label>
      {type === 'password' ? (
        <div className="field__password">
          {control}
          <button
            type="button"
            className="field__reveal"
            aria-label={(revealed ? KIT.hidePrefix : KIT.showPrefix) + label.toLowerCase()}
            aria-pressed={revealed}
            aria-controls={fieldId}
            onClick={() => setRevealed((value) => !value)}
          >
            <Icon name={revealed ? 'eye-off' : 'eye'} />
          </button>
        </div>
      ) : (
        control
      )}
      {hasError ? (
        <p id={messageId} className="field__message field__message--error">
          {error}
        </p>
      ) : hasHelper ? (
        <p id={messageId} className="field__message">
          {helper}
        </p>
      ) : null}
    </div>
  );
}

export interface SelectOption {
  value: string;
  label: string;
  disabled?: boolean;
}

export interface SelectFieldProps extends Omit<SelectHTMLAttributes<HTMLSelectElement>, 'className'> {
  label: string;
  helper?: ReactNode;
  options: SelectOption[];
  className?: string;
}

export function SelectField({ label, helper, options, id, className, ...select }: SelectFieldProps) {
  const generated = useId();
  const fieldId = id ?? generated;
  const helperId = helper ? `${fieldId}-helper` : undefined;
  return (
    <label className={cx('field', className)} htmlFor={fieldId}>
      <span className="field__label">{label}</span>
      <span className="select-control">
        <select {...select} id={fieldId} className="field__control" aria-describedby={helperId}>
          {options.map((option) => (
            <option key={option.value} value={option.value} disabled={option.disabled}>
              {option.label}
            </option>
          ))}
        </select>
        <Icon name="chevron-down" />
      </span>
      {helper ? (
        <span id={helperId} className="field__message">
          {helper}
        </span>
      ) : null}
    </label>
  );
}

export interface SearchFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'className' | 'value'> {
  label: string;
  value: string;
  onClear?: () => void;
}

export function SearchField({ label, value, onClear, ...input }: SearchFieldProps) {
  return (
    <label className="search-field">
      <span className="visually-hidden">{label}</span>
      <svg className="search-field__icon" viewBox="0 0 24 24" aria-hidden="true" focusable="false">
        <circle cx="11" cy="11" r="7" fill="none" stroke="currentColor" strokeWidth="2" />
        <path d="m20 20-4-4" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
      </svg>
      <input {...input} type="search" className="search-field__input" placeholder={label} value={value} />
      {value !== '' && <IconButton type="button" icon="x" label={KIT.clearSearch} onClick={onClear} />}
    </label>
  );
}
