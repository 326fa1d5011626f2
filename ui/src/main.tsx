import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { ActivityReporter } from './activity';
import { createPageBridge } from './bridge';
import { InterfaceRoot } from './root/InterfaceRoot';
import { ServicesProvider } from './services';
import './styles/index.css';

const reporter = new ActivityReporter();
void createPageBridge(reporter).then((bridge) => {
  createRoot(document.getElementById('root') as HTMLElement).render(
    <StrictMode>
      <ServicesProvider services={{ bridge, reporter }}>
        <InterfaceRoot />
      </ServicesProvider>
    </StrictMode>,
  );
});
