// The outline icons the interface uses, by name. Icons are decorative: hidden from assistive
// technology and drawn in the current text colour.
import {
  Accessibility, AppWindow, ArrowLeft, AudioLines, BookOpenText, Brain, Check, ChevronDown, ChevronRight,
  CircleAlert, CircleCheck, Clock3, Cloud, Copy, Download, Ear, Eye, EyeOff, FileText, Info, Keyboard,
  Languages, LoaderCircle, LockKeyhole, Mail, Mic, Monitor, Pencil, Plus, RefreshCw, RotateCcwClock, Send,
  Settings, ShieldCheck, SlidersHorizontal, Smartphone, Trash, TriangleAlert, Undo2, UserRound, Wifi, WifiOff, X,
} from 'lucide-react';
import type { LucideIcon } from 'lucide-react';

export const ICONS = {
  accessibility: Accessibility,
  'app-window': AppWindow,
  'arrow-left': ArrowLeft,
  'audio-lines': AudioLines,
  'book-open-text': BookOpenText,
  brain: Brain,
  check: Check,
  'chevron-down': ChevronDown,
  'chevron-right': ChevronRight,
  'circle-alert': CircleAlert,
  'circle-check': CircleCheck,
  'clock-3': Clock3,
  cloud: Cloud,
  copy: Copy,
  download: Download,
  ear: Ear,
  'eye-off': EyeOff,
  eye: Eye,
  'file-text': FileText,
  info: Info,
  keyboard: Keyboard,
  languages: Languages,
  'loader-circle': LoaderCircle,
  'lock-keyhole': LockKeyhole,
  mail: Mail,
  mic: Mic,
  monitor: Monitor,
  pencil: Pencil,
  plus: Plus,
  'refresh-cw': RefreshCw,
  'rotate-ccw-clock': RotateCcwClock,
  send: Send,
  settings: Settings,
  'shield-check': ShieldCheck,
  'sliders-horizontal': SlidersHorizontal,
  smartphone: Smartphone,
  trash: Trash,
  'triangle-alert': TriangleAlert,
  'undo-2': Undo2,
  'user-round': UserRound,
  'wifi-off': WifiOff,
  wifi: Wifi,
  x: X,
} satisfies Record<string, LucideIcon>;

export type IconName = keyof typeof ICONS;

export function Icon({ name, className }: { name: IconName; className?: string }) {
  const Drawing = ICONS[name];
  return <Drawing className={className} aria-hidden="true" focusable="false" data-icon={name} />;
}
