// Injected first: every other injected script and the page itself call the host through it.
import { hostHandler, installInvoke } from '../invoke';

installInvoke(window, hostHandler(window));
