// The printed page, measured: each template is printed to PDF in Chromium (print
// media, CSS page size) and the glyph boxes are read back with poppler. Every
// item must sit where its template puts it; templates are compared with
// "Default" so that the fonts' ascent cancels out (print-layout.mjs).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pageEnv, PDF_UNAVAILABLE } from './harness.mjs';
import {
  TOLERANCE, PX_MM, SHIFTED, SHIFT, CROSSINGS, fillChequeInPage, showOnlyCrossingInPage, addTemplatesInPage,
  readWords, items, placementOffsets, inkExtent, crossingOffsets,
} from './print-layout.mjs';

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

/** Applies a template through the main list, prints a cheque with every mark, returns the PDF's path. */
async function printToPdf(name, { crossingOnly = false } = {}) {
  await page.selectOption('#mainTemplateSelect', name);
  await page.evaluate(fillChequeInPage);
  await page.evaluate(() => printCheque());
  await page.evaluate(showOnlyCrossingInPage, crossingOnly);
  const file = path.join(dir, `${name.replace(/\W+/g, '_')}${crossingOnly ? '-crossing' : ''}.pdf`);
  fs.writeFileSync(file, await page.pdf({ preferCSSPageSize: true, printBackground: true }));
  await page.evaluate(showOnlyCrossingInPage, false);
  return file;
}

test('every item of all 27 templates prints where its template puts it', { skip: PDF_UNAVAILABLE }, async (t) => {
  const profiles = await page.evaluate(addTemplatesInPage, { [SHIFTED]: SHIFT });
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

  const offsets = placementOffsets(measured, profiles);
  for (const o of offsets.filter((o) => o.template === 'Default')) {
    assert.ok(Math.abs(o.off) <= TOLERANCE, `Default ${o.item}: ${o.off.toFixed(3)} mm off in ${o.axis}`);
  }
  for (const name of names.filter((n) => n !== 'Default')) {
    await t.test(name, () => {
      const errors = offsets.filter((o) => o.template === name && Math.abs(o.off) > TOLERANCE)
        .map((o) => `${o.item} off by ${o.off.toFixed(3)} mm in ${o.axis}`);
      assert.deepEqual(errors, []);
    });
  }
});

test('the crossing: two rules turned 38 degrees about their top-left corner, moved 1:1 by its template', { skip: PDF_UNAVAILABLE }, async () => {
  // The built-in crossing runs off the page's top and left edges, so it is measured
  // at two places fully on the page, 10 mm apart.
  await page.evaluate(addTemplatesInPage, CROSSINGS);
  const ink = {};
  for (const name of Object.keys(CROSSINGS)) ink[name] = inkExtent(await printToPdf(name, { crossingOnly: true }));
  // The rules' box height as laid out for print (rules included).
  await page.emulateMedia({ media: 'print' });
  const h = await page.evaluate(() => document.getElementById('p-crossing').offsetHeight) * PX_MM;
  await page.emulateMedia({ media: null });
  for (const o of crossingOffsets(ink, h)) {
    assert.ok(Math.abs(o.off) <= TOLERANCE, `${o.crossing} ${o.side} edge ${o.off.toFixed(3)} mm off`);
  }
});
