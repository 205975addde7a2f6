// End-to-end printing: a CUPS server of the test's own with a PDF printer, the
// program's print dialogs driven by keyboard as a user would, and what the
// queue printed read back with poppler.
//
//   const cups = await startCups();            // as root: cupsd + a CUPS-PDF queue
//   const program = await startProgram({ display, home, env: cups.env });
//   const keys = keyboard(display);
//   await keys.press(await keys.window('Print Preview'), 'Return');
//   const pdf = await cups.nextPdf();
//   await cups.stop();
//
// The server listens on a socket in its own temporary folder and knows only
// its own queue, whose CUPS-PDF settings (cups-pdf-<queue>.conf, where
// CUPS-PDF looks for them) write into that folder. The queue renders with
// cups-filters' pdftocairo, which keeps the text in its own font: the default
// renderer (Ghostscript) turns every glyph into a Type 3 procedure with a
// custom encoding that poppler cannot read back as the letters printed.
// stop() ends the server by its process id and removes what it made.
import { spawn, execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { sleep, waitFor, startDisplay, makeHome, startProgram } from './harness.mjs';
import assert from 'node:assert/strict';
import { test, before, after } from 'node:test';
import {
  MM_PER_PT, PX_MM, TOLERANCE, ITEM_SIZES, SHIFTED, SHIFT, CROSSINGS, readWords, items, fillChequeInPage,
  showOnlyCrossingInPage, addTemplatesInPage, placementOffsets, inkExtent, crossingOffsets,
} from '../page/print-layout.mjs';

const CUPS_PDF_PPD = '/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd';
const CUPS_PDF_CONFIG_DIR = '/etc/cups';

/** Why this machine cannot run a CUPS server for the tests, or null when it can. */
export function cupsUnavailable() {
  if (!process.getuid || process.getuid() !== 0) return 'a CUPS server of the test\'s own needs root';
  for (const file of ['/usr/sbin/cupsd', '/usr/sbin/lpadmin', '/usr/lib/cups/backend/cups-pdf', CUPS_PDF_PPD]) {
    if (!fs.existsSync(file)) return `${file} is missing (scripts/install-deps.sh installs it)`;
  }
  return null;
}

/** Starts cupsd with one CUPS-PDF queue, the default destination. */
export async function startCups() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tellora-cups-'));
  const dirs = Object.fromEntries(['conf', 'spool', 'spool/tmp', 'cache', 'state', 'log', 'out', 'pdf-spool']
    .map((d) => [d, path.join(root, d)]));
  for (const dir of Object.values(dirs)) fs.mkdirSync(dir, { recursive: true });
  fs.mkdirSync(path.join(dirs.conf, 'ppd'));
  fs.chmodSync(root, 0o755);
  const socket = path.join(root, 'cups.sock');
  const queue = `tellora-test-${process.pid}-${crypto.randomBytes(3).toString('hex')}`;
  const pdfConfig = path.join(CUPS_PDF_CONFIG_DIR, `cups-pdf-${queue}.conf`);
  fs.writeFileSync(path.join(dirs.conf, 'cupsd.conf'), [
    'LogLevel warn', `Listen ${socket}`, 'Browsing No', 'WebInterface No', 'DefaultAuthType None',
    // A failed job never stops the queue for the next test.
    'ErrorPolicy abort-job',
    '<Location />', '  Order allow,deny', '  Allow all', '</Location>',
    '<Policy default>', '  <Limit All>', '    Order deny,allow', '  </Limit>', '</Policy>', '',
  ].join('\n'));
  fs.writeFileSync(path.join(dirs.conf, 'cups-files.conf'), [
    'SystemGroup root', `ServerRoot ${dirs.conf}`, `RequestRoot ${dirs.spool}`, `TempDir ${dirs['spool/tmp']}`,
    `CacheDir ${dirs.cache}`, `StateDir ${dirs.state}`, `AccessLog ${dirs.log}/access_log`,
    `ErrorLog ${dirs.log}/error_log`, `PageLog ${dirs.log}/page_log`, '',
  ].join('\n'));
  fs.writeFileSync(pdfConfig, [
    `Out ${dirs.out}`, `AnonDirName ${dirs.out}`, `Spool ${dirs['pdf-spool']}`, `Log ${dirs.log}`, 'Grp root', '',
  ].join('\n'));

  const env = { ...process.env, CUPS_SERVER: socket };
  const daemon = spawn('/usr/sbin/cupsd', ['-f', '-c', path.join(dirs.conf, 'cupsd.conf'), '-s',
    path.join(dirs.conf, 'cups-files.conf')], { stdio: 'ignore' });
  const exited = new Promise((resolve) => daemon.once('exit', resolve));
  const run = (cmd, args) => execFileSync(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'], timeout: 30000 }).toString();
  const cups = {
    queue,
    out: dirs.out,
    /** What the program needs to reach this server. */
    env: { CUPS_SERVER: socket },
    run,
    seen: new Set(),
    /** Waits until the queue has printed a PDF not seen before, and returns its path. */
    async nextPdf({ timeout = 60000 } = {}) {
      const file = await waitFor(() => {
        const fresh = fs.readdirSync(dirs.out).filter((f) => f.endsWith('.pdf') && !cups.seen.has(f));
        if (fresh.length === 0 || run('/usr/bin/lpstat', ['-o', queue]).trim() !== '') return null;
        return fresh[0];
      }, { timeout, what: `a PDF from ${queue}` });
      cups.seen.add(file);
      return path.join(dirs.out, file);
    },
    /** The PDFs the queue has printed so far. */
    printed() { return fs.readdirSync(dirs.out).filter((f) => f.endsWith('.pdf')); },
    async stop() {
      if (daemon.exitCode === null && daemon.signalCode === null) {
        process.kill(daemon.pid, 'SIGTERM');
        await Promise.race([exited, sleep(10000)]);
        if (daemon.exitCode === null && daemon.signalCode === null) process.kill(daemon.pid, 'SIGKILL');
      }
      fs.rmSync(pdfConfig, { force: true });
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
  try {
    const ended = () => (daemon.exitCode !== null || daemon.signalCode !== null
      ? `cupsd ended (${daemon.exitCode ?? daemon.signalCode})` : null);
    await waitFor(() => {
      try { run('/usr/bin/lpstat', ['-r']); return true; } catch { return false; }
    }, { what: 'cupsd', fatal: ended });
    // A server that has just answered may still drop a connection while it
    // settles on a busy machine; both commands may be given again.
    const settled = (what, args) => waitFor(() => {
      run('/usr/sbin/lpadmin', args);
      return true;
    }, { what, interval: 500, fatal: ended });
    await settled(`the queue ${queue}`, ['-p', queue, '-v', `cups-pdf:/${queue}`, '-E', '-P', CUPS_PDF_PPD,
      '-o', 'pdftops-renderer-default=pdftocairo']);
    await settled(`${queue} as the default`, ['-d', queue]);
  } catch (e) {
    await cups.stop();
    throw e;
  }
  return cups;
}

/** The keyboard of a display, sent to the windows of the program's dialogs. */
export function keyboard(display) {
  const env = { ...process.env, DISPLAY: display.display };
  const xdotool = (...args) => execFileSync('xdotool', args, { env, stdio: ['ignore', 'pipe', 'ignore'], timeout: 10000 })
    .toString().trim();
  const find = (title) => {
    try { return xdotool('search', '--onlyvisible', '--name', `^${title}$`).split('\n')[0] || null; } catch { return null; }
  };
  return {
    /** The id of the shown window with this exact title, once there is one. */
    window: (title, { timeout = 90000 } = {}) => waitFor(() => find(title), { timeout, what: `the window "${title}"` }),
    /** Whether a window with this exact title is shown now. */
    shown: (title) => find(title) !== null,
    /** Waits until no window with this title is shown. */
    gone: (title) => waitFor(() => find(title) === null, { what: `the window "${title}" to close` }),
    /** Gives the window the focus and types the keys, one after the other. */
    async press(id, ...keys) {
      xdotool('windowactivate', '--sync', id);
      for (const key of keys) xdotool('key', '--clearmodifiers', key);
    },
  };
}

/** Clicks the centre of the first element matching `selector`, as a mouse would. */
export async function click(page, selector) {
  const at = await page.evaluate(`(() => {
    const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
    return [r.x + r.width / 2, r.y + r.height / 2]; })()`);
  for (const type of ['mousePressed', 'mouseReleased']) {
    await page.send('Input.dispatchMouseEvent', { type, x: at[0], y: at[1], button: 'left', clickCount: 1 });
  }
}

/** Runs a page function of print-layout.mjs in the program's page. */
export const inPage = (page, fn, arg) => page.evaluate(`(${fn})(${arg === undefined ? '' : JSON.stringify(arg)})`);

const run = (cmd, args) => execFileSync(cmd, args, { stdio: ['ignore', 'pipe', 'ignore'] }).toString();

// The ascent of a TrueType font file, in ems ('hhea' ascender over 'head' unitsPerEm).
function fontFileAscent(file) {
  const data = fs.readFileSync(file);
  const tables = {};
  for (let i = 0, n = data.readUInt16BE(4); i < n; i++) {
    const at = 12 + 16 * i;
    tables[data.toString('latin1', at, at + 4)] = data.readUInt32BE(at + 8);
  }
  return data.readInt16BE(tables.hhea + 4) / data.readUInt16BE(tables.head + 18);
}

/**
 * What the queue printed: page count, page size in mm as seen (turned as the
 * page says), the fonts and images in it, and each item's first glyph box
 * (items() of print-layout.mjs). Glyph tops are given as the engine gives them
 * (the baseline less the font's own ascent): poppler takes a glyph's top from
 * the ascent in the printed file, which the queue's font subset sets to its
 * tallest glyph.
 */
export function readPrinted(file) {
  const info = run('pdfinfo', [file]);
  const pages = Number(/^Pages:\s+(\d+)/m.exec(info)[1]);
  const [w, h] = /^Page size:\s+([\d.]+) x ([\d.]+) pts/m.exec(info).slice(1).map(Number);
  const turned = Number(/^Page rot:\s+(\d+)/m.exec(info)?.[1] ?? 0) % 180 === 90;
  const size = (turned ? [h, w] : [w, h]).map((pt) => pt * MM_PER_PT);
  const fonts = run('pdffonts', [file]).split('\n').slice(2).filter(Boolean);
  const images = run('pdfimages', ['-list', file]).split('\n').slice(2).filter(Boolean);
  const result = { pages, size, fonts, images };
  const ascents = [...fs.readFileSync(file).toString('latin1').matchAll(/\/Ascent\s+([-\d.]+)/g)].map((m) => Number(m[1]));
  result.items = () => {
    if (ascents.length !== 1) throw new Error(`${file}: ${ascents.length} font descriptors, one expected`);
    const fontFile = run('fc-match', ['-f', '%{file}', 'Arial']);
    const shift = ascents[0] / 1000 - fontFileAscent(fontFile);
    const found = items(readWords(file).words);
    for (const [item, word] of Object.entries(found)) found[item] = { ...word, y: word.y + shift * ITEM_SIZES[item] * MM_PER_PT };
    return found;
  };
  return result;
}

/**
 * The real program at a display scale (QT_SCALE_FACTOR), printing to a queue
 * of its own:
 *   const session = await printSession({ scale: 1.5 });
 *   const pdf = await session.printCheque('BOC');   // through both dialogs
 *   await session.stop();
 */
export async function printSession({ scale = 1, env = {} } = {}) {
  // Room for the window at its scale: 1020 x 750 logical pixels.
  const display = await startDisplay({ windowManager: true, size: scale > 1.2 ? '2400x1800x24' : '1280x1024x24' });
  const home = makeHome();
  let cups = null;
  let program = null;
  try {
    cups = await startCups();
    program = await startProgram({ display, home, env: { ...cups.env, QT_SCALE_FACTOR: String(scale), ...env } });
    const page = await program.page();
    await page.loaded();
    await page.evaluate('localStorage.setItem("tellora_lang", "en"); applyLanguage("en"); currentLang = "en"; 1');
    const keys = keyboard(display);
    const session = {
      display, home, cups, program, page, keys,
      /** Prints the cheque of fillChequeInPage on template `name`, confirming both dialogs; returns the PDF. */
      async printCheque(name, { crossingOnly = false } = {}) {
        await page.evaluate(`(() => {
          const list = document.getElementById('mainTemplateSelect');
          list.value = ${JSON.stringify(name)};
          changeMainTemplate();
          window.__crossingOnly = ${crossingOnly};
          return list.value; })()`);
        await inPage(page, fillChequeInPage);
        await click(page, '.btn-print');
        await keys.press(await keys.window('Print Preview'), 'Return');
        await keys.press(await keys.window('Print'), 'Return');
        await keys.gone('Print Preview');
        return cups.nextPdf();
      },
      async stop() {
        await program?.stop();
        await cups?.stop();
        home.remove();
        await display.stop();
      },
    };
    // The prints that measure the crossing alone hide everything else, before
    // the program takes the page.
    await page.evaluate(`window.addEventListener('beforeprint', () => {
      (${showOnlyCrossingInPage})(window.__crossingOnly === true);
      window.__crossingOnly = false;
    }); 1`);
    return session;
  } catch (e) {
    await program?.stop();
    await cups?.stop();
    home.remove();
    await display.stop();
    throw e;
  }
}

/**
 * Prints the cheque on every template (the 27 built-ins and "Default" moved by
 * 10 mm) and checks what the queue printed: one page of 178 x 90 mm, text as
 * text, every item at its template position (print-layout.mjs). Reports the
 * worst offset as a diagnostic.
 */
export async function checkTemplatePositions(t, session, scale) {
  const profiles = await inPage(session.page, addTemplatesInPage, { [SHIFTED]: SHIFT });
  const names = Object.keys(profiles);
  assert.equal(names.length, 28);
  const measured = {};
  let pageSize;
  for (const name of names) {
    const printed = readPrinted(await session.printCheque(name));
    pageSize = printed.size;
    assert.equal(printed.pages, 1, `${name}: one page`);
    const [w, h] = printed.size;
    assert.ok(Math.abs(w - 178) <= TOLERANCE && Math.abs(h - 90) <= TOLERANCE, `${name}: page is ${w.toFixed(2)} x ${h.toFixed(2)} mm`);
    assert.ok(printed.fonts.length > 0, `${name}: the text is printed as text`);
    assert.deepEqual(printed.images, [], `${name}: nothing is printed as an image`);
    measured[name] = printed.items();
  }
  const offsets = placementOffsets(measured, profiles);
  const worst = (axis) => offsets.filter((o) => o.axis === axis).reduce((a, b) => (Math.abs(b.off) > Math.abs(a.off) ? b : a));
  t.diagnostic(`scale ${scale}: page ${pageSize.map((v) => v.toFixed(2)).join(' x ')} mm; worst offsets ` +
    ['x', 'y'].map((axis) => { const w = worst(axis); return `${axis} ${w.off.toFixed(3)} mm (${w.template}, ${w.item})`; }).join(', '));
  for (const o of offsets.filter((o) => o.template === 'Default')) {
    assert.ok(Math.abs(o.off) <= TOLERANCE, `Default ${o.item}: ${o.off.toFixed(3)} mm off in ${o.axis}`);
    // A glyph box starts exactly where its text does: an item further off in x
    // tells of a print that was scaled or moved (an engine's page shrunk to
    // whole points put the figures at 122 mm 0.18 mm short).
    if (o.axis === 'x') assert.ok(Math.abs(o.off) <= 0.05, `Default ${o.item}: ${o.off.toFixed(3)} mm off in x: not 1:1`);
  }
  for (const name of names.filter((n) => n !== 'Default')) {
    await t.test(name, () => {
      const errors = offsets.filter((o) => o.template === name && Math.abs(o.off) > TOLERANCE)
        .map((o) => `${o.item} off by ${o.off.toFixed(3)} mm in ${o.axis}`);
      assert.deepEqual(errors, []);
    });
  }
}

/** The crossing, printed alone at two places: turned 38 degrees, moved 1:1 by its template. */
export async function checkCrossing(t, session) {
  await inPage(session.page, addTemplatesInPage, CROSSINGS);
  const ink = {};
  for (const name of Object.keys(CROSSINGS)) ink[name] = inkExtent(await session.printCheque(name, { crossingOnly: true }));
  await session.page.send('Emulation.setEmulatedMedia', { media: 'print' });
  const h = await session.page.evaluate('document.getElementById("p-crossing").offsetHeight') * PX_MM;
  await session.page.send('Emulation.setEmulatedMedia', { media: '' });
  for (const o of crossingOffsets(ink, h)) {
    assert.ok(Math.abs(o.off) <= TOLERANCE, `${o.crossing} ${o.side} edge ${o.off.toFixed(3)} mm off`);
  }
}

/** The print tests of one display scale: its own program, queue and display. */
export function scaleTests(scale) {
  const skip = cupsUnavailable() ?? false;
  let session;
  before(async () => { if (!skip) session = await printSession({ scale }); });
  after(async () => { await session?.stop(); });
  test('every item of every template prints at its template position', { skip }, (t) => checkTemplatePositions(t, session, scale));
  test('the crossing prints turned and moved as its template says', { skip }, (t) => checkCrossing(t, session));
}
