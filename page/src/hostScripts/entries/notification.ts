import { entryPoint } from '../invoke';
import { installNotification } from '../notification';

installNotification(window, entryPoint(window).invoke);
