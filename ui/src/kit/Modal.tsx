// A modal dialog drawn over the whole page: it takes the focus, keeps Tab inside itself,
// closes on Escape or a press on the backdrop, and gives the focus back when it goes.
import { useEffect, useId, useRef } from 'react';
import type { MouseEvent, ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { useLatestRef } from '../hooks/race';
import { KIT } from '../strings';
import { cx } from './classes';
import { IconButton } from './controls';

export interface ModalProps {
  open: boolean;
  title: string;
  description?: ReactNode;
  children?: ReactNode;
  footer?: ReactNode;
  wide?: boolean;
  className?: string;
  onClose: () => void;
}

const INITIAL_FOCUS = 'button, input, select, textarea';
const FOCUSABLE = [
  'button:not([disabled])',
  'input:not([disabled])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  'a[href]',
  '[tabindex]:not([tabindex="-1"])',
].join(', ');

function uniqueFocusables(dialog: HTMLElement): HTMLElement[] {
  return [...new Set(dialog.querySelectorAll<HTMLElement>(FOCUSABLE))];
}

export function Modal({ open, title, description, children, footer, wide = false, className, onClose }: ModalProps) {
  const dialogRef = useRef<HTMLDivElement>(null);
  const onCloseRef = useLatestRef(onClose);
  const titleId = useId();
  const descriptionId = useId();

  useEffect(() => {
    if (!open) return undefined;
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const focusTimer = setTimeout(() => {
      dialogRef.current?.querySelector<HTMLElement>(INITIAL_FOCUS)?.focus();
    }, 0);
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        onCloseRef.current();
        return;
      }
      if (event.key !== 'Tab' || !dialogRef.current) return;
      const focusables = uniqueFocusables(dialogRef.current);
      const first = focusables[0];
      const last = focusables.at(-1);
      if (!first || !last) return;
      const active = document.activeElement;
      const inside = active instanceof Node && dialogRef.current.contains(active);
      if (event.shiftKey && (active === first || !inside)) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (active === last || !inside)) {
        event.preventDefault();
        first.focus();
      }
    };
    document.addEventListener('keydown', onKeyDown);
    return () => {
      clearTimeout(focusTimer);
      document.removeEventListener('keydown', onKeyDown);
      previous?.focus();
    };
  }, [open, onCloseRef]);

  if (!open) return null;
  const onLayerMouseDown = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget) onCloseRef.current();
  };
  const hasDescription = description !== undefined && description !== null && description !== '';
  return createPortal(
    <div className="modal-layer" role="presentation" onMouseDown={onLayerMouseDown}>
      <div
        ref={dialogRef}
        className={cx('modal', wide && 'modal--wide', className)}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={hasDescription ? descriptionId : undefined}
      >
        <div className="modal__header">
          <div className="modal__heading">
            <h2 id={titleId}>{title}</h2>
            {hasDescription && <p id={descriptionId}>{description}</p>}
          </div>
          <IconButton icon="x" label={KIT.closePrefix + title} onClick={() => onCloseRef.current()} />
        </div>
        {children !== undefined && children !== null && <div className="modal__body">{children}</div>}
        {footer !== undefined && footer !== null && <div className="modal__footer">{footer}</div>}
      </div>
    </div>,
    document.body,
  );
}
