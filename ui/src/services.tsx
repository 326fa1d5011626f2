// The page's two services, the bridge to the core and the activity reporter, reach every
// component through one context. The page's entry provides the real ones; tests provide fakes.
import { createContext, useContext } from 'react';
import type { ReactNode } from 'react';
import type { ActivityReporter } from './activity';
import type { ZuvBridge } from './bridge/bridge';

export interface Services {
  bridge: ZuvBridge;
  reporter: ActivityReporter;
}

const ServicesContext = createContext<Services | null>(null);

export function ServicesProvider({ services, children }: { services: Services; children?: ReactNode }) {
  return <ServicesContext.Provider value={services}>{children}</ServicesContext.Provider>;
}

export function useServices(): Services {
  const services = useContext(ServicesContext);
  // A component outside the provider would otherwise talk to nothing, silently.
  if (!services) throw new Error('Zuv components must be rendered inside ServicesProvider.');
  return services;
}

export const useBridge = (): ZuvBridge => useServices().bridge;
export const useReporter = (): ActivityReporter => useServices().reporter;
