// Prints how long printing takes in the real program, with the bare engine's
// own print to PDF of the same page (build/bench/print_reference) as the
// reference:
//   click on PRINT CHEQUE -> the print preview shown (what the user waits for)
//   "Print" in the system's print dialog -> the PDF written by the queue
// The queue is a CUPS server of the benchmark's own with a PDF printer, as in
// the end-to-end tests (tests/e2e/printing.mjs); it needs root. Under Xvfb.
//   node bench/print/print.bench.mjs [runs]
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { ROOT, waitFor } from '../../tests/e2e/harness.mjs';
import { cupsUnavailable, printSession, click, inPage } from '../../tests/e2e/printing.mjs';
import { fillChequeInPage } from '../../tests/page/print-layout.mjs';

const RUNS = Number(process.argv[2]) || 10;
const REFERENCE = process.env.PRINT_REFERENCE_BIN || path.join(ROOT, 'build/bench/print_reference');

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const fmt = (xs) => `median ${median(xs).toFixed(0)} ms (min ${Math.min(...xs).toFixed(0)}, max ${Math.max(...xs).toFixed(0)})`;

const unavailable = cupsUnavailable();
if (unavailable) {
  console.log(`print benchmark not run: ${unavailable}`);
  process.exit(0);
}

const session = await printSession({ scale: 1 });
const toPreview = [];
const toPdf = [];
let reference;
try {
  const { page, keys, cups } = session;
  // Polls as closely as the window system allows.
  const shown = (title) => waitFor(() => keys.shown(title), { interval: 5, what: title });
  for (let run = 0; run < RUNS; run++) {
    await inPage(page, fillChequeInPage);
    const clicked = performance.now();
    await click(page, '.btn-print');
    await shown('Print Preview');
    toPreview.push(performance.now() - clicked);
    await keys.press(await keys.window('Print Preview'), 'Return');
    const dialog = await keys.window('Print');
    const printed = performance.now();
    await keys.press(dialog, 'Return');
    await cups.nextPdf();
    toPdf.push(performance.now() - printed);
  }

  // The bare engine on the same display, the same cheque filled in.
  const output = execFileSync(REFERENCE, [path.join(ROOT, 'frontend/index.html'), String(RUNS),
    `localStorage.setItem('tellora_lang', 'en'); (${fillChequeInPage})(); printCheque(); true`], {
    env: { ...process.env, ...session.display.env, ...session.home.env,
      ...(process.getuid() === 0 ? { QTWEBENGINE_DISABLE_SANDBOX: '1' } : {}) },
    stdio: ['ignore', 'pipe', 'ignore'],
  }).toString();
  reference = [...output.matchAll(/^printToPdf ([\d.]+)/gm)].map((m) => Number(m[1]));
} finally {
  await session.stop();
}

const ref = median(reference);
console.log(`print benchmark, ${RUNS} prints of the cheque (scale 1):`);
console.log(`  bare engine printToPdf of the page:          ${fmt(reference)}`);
console.log(`  click -> print preview shown:                ${fmt(toPreview)}  = ${(median(toPreview) / ref).toFixed(2)} x printToPdf`);
console.log(`  "Print" -> PDF written by the printer queue: ${fmt(toPdf)}  = ${(median(toPdf) / ref).toFixed(2)} x printToPdf`);
