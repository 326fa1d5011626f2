// Navigation between the main pages with a bounded back history, the languages dialog that
// belongs to one account, and the screen reports that follow the destination.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { ActivityReporter } from '../activity';
import type { NavigateOptions } from '../screens/types';
import type { Destination } from '../shell/blocks';
import { BACK_HISTORY_LIMIT } from './rules';

export interface Route {
  destination: Destination;
  personaliseTab: string;
  settingsDetail: string | null;
}

interface Navigation {
  route: Route;
  history: Route[];
}

const START: Navigation = {
  route: { destination: 'dictate', personaliseTab: 'vocabulary', settingsDetail: null },
  history: [],
};

function focusMain() {
  setTimeout(() => document.getElementById('main-content')?.focus(), 0);
}

export function useNavigation({
  authenticated,
  identity,
  clearPageError,
}: {
  authenticated: boolean;
  /** The account identity; the languages dialog closes when it changes. */
  identity: string;
  clearPageError: () => void;
}) {
  const [navigation, setNavigationState] = useState<Navigation>(START);
  // Handlers read the navigation of this moment, which may be ahead of the last render.
  const navigationRef = useRef(navigation);
  const [languagesKey, setLanguagesKey] = useState<string | null>(null);

  const setNavigation = useCallback((next: Navigation) => {
    navigationRef.current = next;
    setNavigationState(next);
  }, []);

  // Signing out returns to the start with no history, and any change of the account closes
  // the languages dialog. Both are adjusted while rendering, so no frame shows the old state.
  const [seen, setSeen] = useState({ authenticated, identity });
  if (seen.authenticated !== authenticated || seen.identity !== identity) {
    setSeen({ authenticated, identity });
    if (seen.identity !== identity) setLanguagesKey(null);
    if (seen.authenticated && !authenticated) setNavigationState(START);
  }
  useLayoutEffect(() => {
    navigationRef.current = navigation;
  }, [navigation]);

  const navigate = useCallback(
    (destination: Destination, options?: NavigateOptions) => {
      const current = navigationRef.current;
      if (destination === current.route.destination && options === undefined) return;
      setNavigation({
        route: {
          destination,
          settingsDetail: options?.settingsDetail ?? null,
          personaliseTab: options?.personaliseTab ?? current.route.personaliseTab,
        },
        history: [...current.history, current.route].slice(-BACK_HISTORY_LIMIT),
      });
      setLanguagesKey(null);
      clearPageError();
      focusMain();
    },
    [setNavigation, clearPageError],
  );

  const goBack = useCallback(() => {
    const current = navigationRef.current;
    const previous = current.history.at(-1);
    if (!previous) return;
    setNavigation({ route: previous, history: current.history.slice(0, -1) });
    setLanguagesKey(null);
    clearPageError();
    focusMain();
  }, [setNavigation, clearPageError]);

  const closeSettingsDetail = useCallback(() => {
    const current = navigationRef.current;
    setNavigation({ ...current, route: { ...current.route, settingsDetail: null } });
  }, [setNavigation]);

  const openLanguages = useCallback(() => setLanguagesKey(identity), [identity]);
  const closeLanguages = useCallback(() => setLanguagesKey(null), []);

  return {
    route: navigation.route,
    canGoBack: navigation.history.length > 0,
    navigate,
    goBack,
    closeSettingsDetail,
    languagesOpen: languagesKey !== null && languagesKey === identity && navigation.route.destination === 'dictate',
    openLanguages,
    closeLanguages,
  };
}

/**
 * Tells the reporter which main page is shown; the settings page reports its own sections. The
 * report is repeated when the analytics flag or the consent epoch changes, so that a new epoch
 * starts with the current screen.
 */
export function useScreenReporting({
  reporter,
  active,
  destination,
  analytics,
  consentEpoch,
}: {
  reporter: ActivityReporter;
  active: boolean;
  destination: Destination;
  analytics: unknown;
  consentEpoch: unknown;
}) {
  useEffect(() => {
    if (!active || destination === 'settings') return;
    reporter.view(destination === 'profile' ? 'settings_other' : destination);
  }, [reporter, active, destination, analytics, consentEpoch]);
}
