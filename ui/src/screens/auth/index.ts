export { OnboardingFlow } from './OnboardingFlow';
export { EmailAuthForm } from './EmailAuthForm';
export { PasswordResetForm } from './PasswordResetForm';
export { authErrorMessage, passwordProblem, resetErrorMessage, setupKey } from './rules';
