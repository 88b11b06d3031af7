import { entryPoint } from '../invoke';
import { watchLinks } from '../links';

watchLinks(window, entryPoint(window).invoke);
