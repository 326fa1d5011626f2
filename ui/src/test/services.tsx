// Fake services for component tests: a bridge over a scriptable shell and a reporter whose
// clock stands still, handed to components the way the page hands the real ones.
import { render } from '@testing-library/react';
import type { ReactElement } from 'react';
import { ActivityReporter } from '../activity';
import { ZuvBridge } from '../bridge/bridge';
import { ServicesProvider } from '../services';
import type { Services } from '../services';
import { fakeShell } from './fakeShell';
import type { FakeShell } from './fakeShell';

export interface TestServices extends Services {
  shell: FakeShell;
}

export function testServices(shell: FakeShell = fakeShell(), now: () => number = () => 0): TestServices {
  const reporter = new ActivityReporter(now);
  const bridge = new ZuvBridge({ shell, reporter, document });
  return { shell, bridge, reporter };
}

/** `render` with the given services (fresh fakes when none are given) provided to the tree. */
export function renderWith(ui: ReactElement, services: Services = testServices()) {
  return render(ui, {
    wrapper: ({ children }) => <ServicesProvider services={services}>{children}</ServicesProvider>,
  });
}
