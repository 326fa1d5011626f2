import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { InterfaceRoot } from './root/InterfaceRoot';
import './styles/index.css';

createRoot(document.getElementById('root') as HTMLElement).render(
  <StrictMode>
    <InterfaceRoot />
  </StrictMode>,
);
