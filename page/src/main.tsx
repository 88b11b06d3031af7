import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppRoot } from './App';
import { registerBuiltInConnectors } from './connectors';

// Before the first render: the root's start-up sync walks the registry.
registerBuiltInConnectors();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
