// The printed cheque, measured: what the page's PDF test (Chromium's own
// print to PDF) and the end-to-end print tests (the program's print through a
// printer queue) share. A cheque with every mark ticked is printed per
// template; poppler reads each item's first glyph box back; "Default" is
// checked against its template directly, every other template against
// "Default", so that the fonts' ascent cancels out.
//
// Functions named *InPage run inside the page (playwright's evaluate takes
// them as they are; over a bare DevTools connection, pass `(${fn})(args)`).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';

export const MM_PER_PT = 25.4 / 72;
export const PX_MM = 25.4 / 96;
export const TOLERANCE = 0.2; // mm

// "Default" with every position moved by 10 mm: down, and right, or left where
// the item would otherwise leave the page; the century gap 10 mm narrower.
export const SHIFTED = 'Shifted 10 mm';
export const SHIFT = {
  dateTop: 10, dateLeft: -10, dateJump: -10, payTop: 10, payLeft: 10, line1Top: 10, line1Left: 10,
  line2Top: 10, line2Left: 10, line3Top: 10, line3Left: 10, numTop: 10, numLeft: -10, crossTop: 10,
  crossLeft: 10, acTop: 10, acLeft: 10, combTop: 10, combLeft: 10, cutTop: 10, cutLeft: -10,
};

// The two places at which the crossing is measured, fully on the page.
export const CROSSINGS = { 'Crossing A': { crossTop: 15, crossLeft: 22 }, 'Crossing B': { crossTop: 25, crossLeft: 32 } };

/** Fills the form for a cheque that prints every item (without printing it). */
export function fillChequeInPage() {
  const set = (id, v) => { const el = document.getElementById(id); if (typeof v === 'boolean') el.checked = v; else el.value = v; };
  set('date', '2026-12-15');
  set('pay', 'Norvane Holdings');
  set('number', '373373373.73');
  convertToWords();
  set('bankName', '');
  set('chequeNo', '');
  for (const id of ['has20', 'crossCheque', 'acPayeeCheck', 'notNegCheck', 'cutBearer', 'validDaysCheck']) set(id, true);
  set('validDaysInput', '45');
}

/** While `only` is set, every print element but the crossing is invisible (its place kept). */
export function showOnlyCrossingInPage(only) {
  for (const el of document.querySelectorAll('.print-only > div')) {
    el.style.visibility = only && el.id !== 'p-crossing' ? 'hidden' : '';
  }
}

/** Adds templates made from the built-in "Default" plus the given offsets; returns the whole set. */
export function addTemplatesInPage(added) {
  const set = getProfiles();
  for (const [name, shift] of Object.entries(added)) {
    const t = { ...defaultProfiles.Default };
    for (const [member, by] of Object.entries(shift)) t[member] += by;
    set[name] = t;
  }
  localStorage.setItem('tellora_calib_profiles', JSON.stringify(set));
  updateTemplateDropdowns();
  return set;
}

/** Glyph words in drawing order, positions in mm, and the page size. */
export function readWords(file) {
  const xml = execFileSync('pdftotext', ['-raw', '-bbox', file, '-'], { stdio: ['ignore', 'pipe', 'ignore'] }).toString();
  const pages = [...xml.matchAll(/<page width="([\d.]+)" height="([\d.]+)">/g)];
  const words = [...xml.matchAll(/<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="[-\d.]+" yMax="[-\d.]+">([^<]*)<\/word>/g)]
    .map((m) => ({ x: m[1] * MM_PER_PT, y: m[2] * MM_PER_PT, text: m[3] }));
  return { pages: pages.map((p) => [p[1] * MM_PER_PT, p[2] * MM_PER_PT]), words };
}

export const LINE1 = 'Three Hundred and Seventy Three Million Three Hundred';
export const LINE2 = 'and Seventy Three Thousand Three Hundred and Seventy';
export const LINE3 = 'Three and Cents Seventy Three Only.';

// The size of each item's text in pt (base size 13; the 142 characters of
// words take the base size less 4).
export const ITEM_SIZES = {
  ac: 10, notNeg: 8, valid: 8, cut: 6, date: 13, year: 13, pay: 13, line1: 9, line2: 9, line3: 9, figures: 13,
};

/** Splits the words into the printed items (in the print block's order) and takes each item's first glyph box. */
export function items(words) {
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
export const expectedPlace = (t) => ({
  ac: [t.acLeft, t.acTop], notNeg: [t.combLeft, t.combTop], valid: [t.combLeft, t.combTop],
  cut: [t.cutLeft, t.cutTop], date: [t.dateLeft, t.dateTop], year: [t.dateLeft + t.dateJump, t.dateTop],
  pay: [t.payLeft, t.payTop], line1: [t.line1Left, t.line1Top], line2: [t.line2Left, t.line2Top],
  line3: [t.line3Left, t.line3Top], figures: [t.numLeft, t.numTop],
});

/**
 * Every item's distance from its template position, in mm: "Default" against its
 * template (each item starts at its left edge, the framed marks after their 10 px
 * padding; tops differ from the template only by the fonts' leading), every other
 * template against "Default". measured: name -> items(); profiles: the template set.
 * Returns [{ template, item, axis, off }], one entry per measured coordinate.
 */
export function placementOffsets(measured, profiles) {
  const base = measured.Default;
  const baseAt = expectedPlace(profiles.Default);
  const pad = 10 * PX_MM;
  const padding = { ac: pad, valid: pad };
  const out = [];
  for (const item of ['ac', 'valid', 'cut', 'date', 'pay', 'line1', 'line2', 'line3', 'figures']) {
    out.push({ template: 'Default', item, axis: 'x', off: base[item].x - baseAt[item][0] - (padding[item] ?? 0) });
  }
  for (const item of ['date', 'pay', 'figures', 'line1', 'line2', 'line3']) {
    out.push({ template: 'Default', item, axis: 'y', off: base[item].y - baseAt[item][1] });
  }
  for (const name of Object.keys(measured)) {
    if (name === 'Default') continue;
    const at = expectedPlace(profiles[name]);
    for (const item of Object.keys(at)) {
      out.push({ template: name, item, axis: 'x', off: (measured[name][item].x - base[item].x) - (at[item][0] - baseAt[item][0]) });
      out.push({ template: name, item, axis: 'y', off: (measured[name][item].y - base[item].y) - (at[item][1] - baseAt[item][1]) });
    }
  }
  return out;
}

/** Reads a gray PGM image written by pdftoppm. */
function readPgm(file) {
  const data = fs.readFileSync(file);
  const header = data.toString('latin1', 0, 64).match(/^P5\s+(\d+)\s+(\d+)\s+(\d+)\s/);
  return { width: Number(header[1]), height: Number(header[2]), pixels: data.subarray(header[0].length) };
}

/** The extent of the ink on a page, in mm. */
export function inkExtent(pdf, dpi = 600) {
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

/**
 * How far each edge of the crossing's ink is from where its geometry puts it:
 * `ink` maps each of CROSSINGS to its inkExtent; `heightMm` is the rules' box
 * height as laid out for print. Crossing A is checked against the geometry,
 * Crossing B against A moved by 10 mm. Returns [{ crossing, side, off }].
 */
export function crossingOffsets(ink, heightMm) {
  // The rules' box: 27.94 mm wide, turned 38 degrees about its top-left corner at (20, 30).
  const w = 27.94;
  const a = 38 * Math.PI / 180;
  const [left, top] = [20, 30];
  const expected = {
    left, top: top - w * Math.sin(a), right: left + w * Math.cos(a) + heightMm * Math.sin(a), bottom: top + heightMm * Math.cos(a),
  };
  const A = ink['Crossing A'];
  const B = ink['Crossing B'];
  const out = [];
  for (const side of ['left', 'top', 'right', 'bottom']) {
    out.push({ crossing: 'Crossing A', side, off: A[side] - expected[side] });
    out.push({ crossing: 'Crossing B', side, off: B[side] - A[side] - 10 });
  }
  return out;
}
