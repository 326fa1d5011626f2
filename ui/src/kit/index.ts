export { Icon, ICONS } from './Icon';
export type { IconName } from './Icon';
export { Button, IconButton, Toggle, TextField, SelectField, SearchField } from './controls';
export type { ButtonProps, ButtonVariant, ButtonSize, SelectOption } from './controls';
export {
  StatusChip,
  KeySequence,
  keyDisplayName,
  MicLevelMeter,
  meterHeights,
  InlineAlert,
  EmptyState,
  Toast,
  HistoryCopyButton,
  ReadOnlyText,
  STATUS_ICONS,
  TONE_ICONS,
} from './display';
export { Modal } from './Modal';
export { cx } from './classes';
