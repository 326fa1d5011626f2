import './dictate.css';

export { DictatePage } from './DictatePage';
export type { DictatePageProps } from './DictatePage';
export { LanguageSetup, LanguagesModal } from './LanguageSetup';
export type { LanguageSetupProps, LanguagesModalProps } from './LanguageSetup';
export { ExplicitRewritePanel } from './ExplicitRewritePanel';
export {
  bindingMatches,
  canRequestRewrite,
  createRequestRewrite,
  currentReview,
  rewriteActionAllowed,
  rewriteAppliesToSnapshot,
  rewritePayload,
} from './rewrite';
export type { RequestRewrite } from './rewrite';
