import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppRoot } from './App';
import { registerBuiltInConnectors } from './connectors';
import { loadServiceSetup } from './connectors/serviceSetup';
import { readAhead } from './services';

// The store's reads need nothing of what follows, so they start first.
readAhead();

// The connectors sign in with the client ids the host says are in effect, so it is asked first;
// the registration comes before the first render, since the root's start-up sync walks the registry.
void loadServiceSetup().then(() => {
  registerBuiltInConnectors();
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  );
});
