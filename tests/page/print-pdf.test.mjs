// The printed page, measured: each template is printed to PDF in Chromium (print
// media, CSS page size) and the glyph boxes are read back with poppler. Every
// item must sit where its template puts it; templates are compared with
// "Default" so that the fonts' ascent cancels out.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pageEnv, PDF_UNAVAILABLE } from './harness.mjs';

const MM_PER_PT = 25.4 / 72;
const PX_MM = 25.4 / 96;
const TOLERANCE = 0.2; // mm

let env;
let page;
let dir;
before(async () => {
  if (PDF_UNAVAILABLE) return;
  env = await pageEnv();
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmark-pdf-'));
  page = await env.open({
    storage: { tellora_lang: 'en' },
    init: () => { window.print = () => {}; },
  });
});
after(async () => {
  await env?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// "Default" with every position moved by 10 mm: down, and right, or left where
// the item would otherwise leave the page; the century gap 10 mm narrower.
const SHIFTED = 'Shifted 10 mm';
const SHIFT = {
  dateTop: 10, dateLeft: -10, dateJump: -10, payTop: 10, payLeft: 10, line1Top: 10, line1Left: 10,
  line2Top: 10, line2Left: 10, line3Top: 10, line3Left: 10, numTop: 10, numLeft: -10, crossTop: 10,
  crossLeft: 10, acTop: 10, acLeft: 10, combTop: 10, combLeft: 10, cutTop: 10, cutLeft: -10,
};

/** Applies a template through the main list, prints a cheque with every mark, returns the PDF's path. */
async function printToPdf(name, { crossingOnly = false } = {}) {
  await page.selectOption('#mainTemplateSelect', name);
  await page.evaluate((only) => {
    const set = (id, v) => { const el = document.getElementById(id); if (typeof v === 'boolean') el.checked = v; else el.value = v; };
    set('date', '2026-12-15');
    set('pay', 'Norvane Holdings');
    set('number', '373373373.73');
    convertToWords();
    set('bankName', '');
    set('chequeNo', '');
    for (const id of ['has20', 'crossCheque', 'acPayeeCheck', 'notNegCheck', 'cutBearer', 'validDaysCheck']) set(id, true);
    set('validDaysInput', '45');
    printCheque();
    if (only) {
      for (const el of document.querySelectorAll('.print-only > div')) if (el.id !== 'p-crossing') el.style.visibility = 'hidden';
    }
  }, crossingOnly);
  const file = path.join(dir, `${name.replace(/\W+/g, '_')}${crossingOnly ? '-crossing' : ''}.pdf`);
  fs.writeFileSync(file, await page.pdf({ preferCSSPageSize: true, printBackground: true }));
  await page.evaluate(() => {
    for (const el of document.querySelectorAll('.print-only > div')) el.style.visibility = '';
  });
  return file;
}

/** Glyph words in drawing order, positions in mm, and the page size. */
function readWords(file) {
  const xml = execFileSync('pdftotext', ['-raw', '-bbox', file, '-']).toString();
  const pages = [...xml.matchAll(/<page width="([\d.]+)" height="([\d.]+)">/g)];
  const words = [...xml.matchAll(/<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="[-\d.]+" yMax="[-\d.]+">([^<]*)<\/word>/g)]
    .map((m) => ({ x: m[1] * MM_PER_PT, y: m[2] * MM_PER_PT, text: m[3] }));
  return { pages: pages.map((p) => [p[1] * MM_PER_PT, p[2] * MM_PER_PT]), words };
}

const LINE1 = 'Three Hundred and Seventy Three Million Three Hundred';
const LINE2 = 'and Seventy Three Thousand Three Hundred and Seventy';
const LINE3 = 'Three and Cents Seventy Three Only.';

/** Splits the words into the printed items (in the print block's order) and takes each item's first glyph box. */
function items(words) {
  let i = 0;
  const take = (expected) => {
    const got = words.slice(i, i + expected.length).map((w) => w.text);
    assert.deepEqual(got, expected);
    const first = words[i];
    i += expected.length;
    return first;
  };
  const found = {};
  found.ac = take(['A/C', 'PAYEE', 'ONLY']);
  found.notNeg = take(['NOT', 'NEGOTIABLE']);
  found.valid = take(['VALID', '45', 'DAYS', 'ONLY']);
  found.cut = words[i];
  let xs = 0;
  while (words[i] && words[i].text === 'x') { i += 1; xs += 1; }
  assert.ok(xs > 40 && xs <= 78, `${xs} x characters printed`);
  found.date = take(['1', '5', '1', '2']);
  found.year = take(['2', '6']);
  found.pay = take(['Norvane', 'Holdings']);
  found.line1 = take(LINE1.split(' '));
  found.line2 = take(LINE2.split(' '));
  found.line3 = take(LINE3.split(' '));
  found.figures = take(['**373,373,373.73**']);
  assert.equal(i, words.length, 'nothing else is printed');
  return found;
}

// Where each item should start, from the template: [left, top] in mm.
const expectedPlace = (t) => ({
  ac: [t.acLeft, t.acTop], notNeg: [t.combLeft, t.combTop], valid: [t.combLeft, t.combTop],
  cut: [t.cutLeft, t.cutTop], date: [t.dateLeft, t.dateTop], year: [t.dateLeft + t.dateJump, t.dateTop],
  pay: [t.payLeft, t.payTop], line1: [t.line1Left, t.line1Top], line2: [t.line2Left, t.line2Top],
  line3: [t.line3Left, t.line3Top], figures: [t.numLeft, t.numTop],
});

/** Adds templates made from the built-in "Default" plus the given offsets; returns the whole set. */
function addTemplates(shifts) {
  return page.evaluate((added) => {
    const set = getProfiles();
    for (const [name, shift] of Object.entries(added)) {
      const t = { ...defaultProfiles.Default };
      for (const [member, by] of Object.entries(shift)) t[member] += by;
      set[name] = t;
    }
    localStorage.setItem('tellora_calib_profiles', JSON.stringify(set));
    updateTemplateDropdowns();
    return set;
  }, shifts);
}

/** Reads a gray PGM image written by pdftoppm. */
function readPgm(file) {
  const data = fs.readFileSync(file);
  const header = data.toString('latin1', 0, 64).match(/^P5\s+(\d+)\s+(\d+)\s+(\d+)\s/);
  return { width: Number(header[1]), height: Number(header[2]), pixels: data.subarray(header[0].length) };
}

/** The extent of the ink on a page, in mm. */
function inkExtent(pdf, dpi = 600) {
  const base = pdf.replace(/\.pdf$/, '');
  execFileSync('pdftoppm', ['-r', String(dpi), '-gray', '-singlefile', pdf, base]);
  const { width, height, pixels } = readPgm(base + '.pgm');
  let [minX, minY, maxX, maxY] = [width, height, -1, -1];
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      if (pixels[y * width + x] < 128) {
        minX = Math.min(minX, x);
        maxX = Math.max(maxX, x);
        minY = Math.min(minY, y);
        maxY = Math.max(maxY, y);
      }
    }
  }
  const mm = 25.4 / dpi;
  return { left: minX * mm, top: minY * mm, right: (maxX + 1) * mm, bottom: (maxY + 1) * mm };
}

test('every item of all 27 templates prints where its template puts it', { skip: PDF_UNAVAILABLE }, async (t) => {
  const profiles = await addTemplates({ [SHIFTED]: SHIFT });
  const names = Object.keys(profiles);
  assert.equal(names.length, 28);

  const measured = {};
  for (const name of names) {
    const { pages, words } = readWords(await printToPdf(name));
    assert.equal(pages.length, 1, `${name}: one page`);
    assert.ok(Math.abs(pages[0][0] - 178) <= TOLERANCE && Math.abs(pages[0][1] - 90) <= TOLERANCE,
      `${name}: page is ${pages[0][0].toFixed(2)} x ${pages[0][1].toFixed(2)} mm`);
    measured[name] = items(words);
  }

  // "Default" itself: each item starts at its left edge (the framed marks after
  // their 10 px padding); tops differ from the template only by the fonts' leading.
  const base = measured.Default;
  const baseAt = expectedPlace(profiles.Default);
  const pad = 10 * PX_MM;
  const offsets = { ac: pad, valid: pad };
  for (const item of ['ac', 'valid', 'cut', 'date', 'pay', 'line1', 'line2', 'line3', 'figures']) {
    const dx = base[item].x - baseAt[item][0] - (offsets[item] ?? 0);
    assert.ok(Math.abs(dx) <= TOLERANCE, `Default ${item}: ${dx.toFixed(3)} mm off in x`);
  }
  for (const item of ['date', 'pay', 'figures', 'line1', 'line2', 'line3']) {
    const dy = base[item].y - baseAt[item][1];
    assert.ok(Math.abs(dy) <= TOLERANCE, `Default ${item}: ${dy.toFixed(3)} mm off in y`);
  }

  for (const name of names) {
    await t.test(name, () => {
      const at = expectedPlace(profiles[name]);
      const errors = [];
      for (const item of Object.keys(at)) {
        const dx = (measured[name][item].x - base[item].x) - (at[item][0] - baseAt[item][0]);
        const dy = (measured[name][item].y - base[item].y) - (at[item][1] - baseAt[item][1]);
        if (Math.abs(dx) > TOLERANCE || Math.abs(dy) > TOLERANCE) errors.push(`${item} off by ${dx.toFixed(3)}, ${dy.toFixed(3)} mm`);
      }
      assert.deepEqual(errors, []);
    });
  }
});

test('the crossing: two rules turned 38 degrees about their top-left corner, moved 1:1 by its template', { skip: PDF_UNAVAILABLE }, async () => {
  // The built-in crossing runs off the page's top and left edges, so it is measured
  // at two places fully on the page, 10 mm apart.
  await addTemplates({ 'Crossing A': { crossTop: 15, crossLeft: 22 }, 'Crossing B': { crossTop: 25, crossLeft: 32 } });
  const ink = {};
  for (const name of ['Crossing A', 'Crossing B']) ink[name] = inkExtent(await printToPdf(name, { crossingOnly: true }));
  // The rules' box: 27.94 mm wide, its height as laid out for print (rules included).
  await page.emulateMedia({ media: 'print' });
  const h = await page.evaluate(() => document.getElementById('p-crossing').offsetHeight) * PX_MM;
  await page.emulateMedia({ media: null });
  const w = 27.94;
  const a = 38 * Math.PI / 180;
  const [left, top] = [20, 30];
  const expected = {
    left, top: top - w * Math.sin(a), right: left + w * Math.cos(a) + h * Math.sin(a), bottom: top + h * Math.cos(a),
  };
  const A = ink['Crossing A'];
  const B = ink['Crossing B'];
  for (const side of ['left', 'top', 'right', 'bottom']) {
    assert.ok(Math.abs(A[side] - expected[side]) <= TOLERANCE, `${side} edge at ${A[side].toFixed(3)} mm, expected ${expected[side].toFixed(3)}`);
    assert.ok(Math.abs(B[side] - A[side] - 10) <= TOLERANCE, `${side} edge moved ${(B[side] - A[side]).toFixed(3)} mm`);
  }
});
