// Lint of the interface: the JavaScript and TypeScript recommendations, the rules of React's
// hooks, and the accessibility rules for JSX. Type checking itself is `tsc -p .`.
import js from '@eslint/js';
import jsxA11y from 'eslint-plugin-jsx-a11y';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/', 'src/assets/generated/', 'browser-tests/screenshots/'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  reactHooks.configs.flat.recommended,
  jsxA11y.flatConfigs.recommended,
  {
    languageOptions: { globals: { ...globals.browser } },
  },
  {
    files: ['browser-tests/**', 'scripts/**', 'bench/run.mjs', 'bench/vite.config.ts', 'vite.config.ts', 'eslint.config.js'],
    languageOptions: { globals: { ...globals.node } },
  },
);
