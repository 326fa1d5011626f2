// Addresses set at deployment: filled from the build's environment (VITE_ZUV_WEBSITE,
// VITE_ZUV_PRIVACY_POLICY, VITE_ZUV_SUPPORT_EMAIL), with the product's own addresses as defaults.
const env = import.meta.env as Record<string, string | undefined>;

function setting(name: string, fallback: string): string {
  const value = env[name];
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : fallback;
}

export const WEBSITE = setting('VITE_ZUV_WEBSITE', 'https://zuv.app');
export const PRIVACY_POLICY = setting('VITE_ZUV_PRIVACY_POLICY', `${WEBSITE}/privacy`);
export const SUPPORT_EMAIL = setting('VITE_ZUV_SUPPORT_EMAIL', 'support@zuv.app');
