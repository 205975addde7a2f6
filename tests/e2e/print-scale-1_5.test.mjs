// The printed cheque at display scale 1.5 (QT_SCALE_FACTOR): the same page and
// the same places as at scale 1 (printing.mjs).
import { scaleTests } from './printing.mjs';

scaleTests(1.5);
