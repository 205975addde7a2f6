// Restore files that are damaged, foreign or made to harm: each gets its message,
// a refused one changes nothing stored, and after an accepted one the page still
// starts and prints.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { pageEnv, alertText } from './harness.mjs';

let env;
let tmpDir;
before(async () => {
  env = await pageEnv();
  tmpDir = await fs.mkdtemp(path.join(os.tmpdir(), 'tellora-restore-'));
});
after(async () => {
  await env?.close();
  if (tmpDir) await fs.rm(tmpDir, { recursive: true, force: true });
});

const TEMPLATE = {
  dateTop: 9, dateLeft: 122, dateSpace: 3.8, dateJump: 14, payTop: 23, payLeft: 20, line1Top: 34, line1Left: 20,
  line2Top: 42, line2Left: 20, line3Top: 50, line3Left: 20, numTop: 39, numLeft: 122, crossTop: 15, crossLeft: -2,
  acTop: 17.5, acLeft: 55, combTop: 58, combLeft: 55, cutTop: 28, cutLeft: 111, fontSize: 13,
};
const RECORD = { printDate: '3/1/2026 10:15 AM', chequeDate: '2026-03-01', payee: 'Kamal', amount: '1,500.00', bankName: 'Hnb', chequeNo: '101', timestamp: 1772340300000 };
// What is stored before every restore.
const STORAGE = {
  tellora_lang: 'en',
  tellora_calib_profiles: JSON.stringify({ Default: TEMPLATE, Mine: { ...TEMPLATE, dateTop: 5 } }),
  tellora_active_profile: 'Mine',
  tellora_history: JSON.stringify([RECORD]),
  tellora_payees: '["Kamal","Nimal"]',
  tellora_banks: '["Hnb"]',
};

const MB = 1024 * 1024;
const INVALID_DATA = 'Invalid Data File!';
const INVALID_TEMPLATES = 'Invalid Templates File!';
const STORAGE_FULL = 'Storage is full: the backup could not be restored. Nothing was changed.';
const TOO_LARGE = 'This file is too large to restore! Nothing was changed.';
const RESTORED = 'Backup Data Restored Successfully!';

function countPrints() {
  window.__prints = 0;
  window.print = () => { window.__prints += 1; };
}

const open = () => env.open({ storage: STORAGE, init: countPrints });
const snapshot = (page) => page.evaluate(() => Object.fromEntries(Object.keys(localStorage).sort().map((k) => [k, localStorage.getItem(k)])));

// Chooses a file in a hidden chooser, as the user's choice would, and returns the
// Alert it ends in, closing it. `file` is the file's text or { path } of a file on
// disk (large files go through the disk: that is far quicker than through the driver).
let fileCount = 0;
async function restore(page, inputId, file) {
  let filePath = file.path;
  if (filePath === undefined) {
    filePath = path.join(tmpDir, `backup-${++fileCount}.json`);
    await fs.writeFile(filePath, file);
  }
  await page.setInputFiles(`#${inputId}`, filePath);
  await page.waitForFunction(() => getComputedStyle(document.getElementById('customAlert')).display !== 'none', null, { timeout: 120000 });
  const text = await alertText(page);
  await page.click('#customAlert .alert-btn');
  return text;
}

async function bigFile(name, bytes, prefix, suffix) {
  const file = path.join(tmpDir, name);
  const fill = Buffer.alloc(bytes - prefix.length - suffix.length, 'a');
  await fs.writeFile(file, Buffer.concat([Buffer.from(prefix), fill, Buffer.from(suffix)]));
  return { path: file };
}

const deep = (depth) => '['.repeat(depth) + ']'.repeat(depth);

test('refused template files change nothing', async () => {
  const page = await open();
  const before = await snapshot(page);
  const cases = [
    ['not JSON', '{"Default": {', INVALID_DATA],
    ['empty file', '', INVALID_DATA],
    ['null', 'null', INVALID_TEMPLATES],
    ['an array', '[{"Default":{"dateTop":1}}]', INVALID_TEMPLATES],
    ['a number', '42', INVALID_TEMPLATES],
    ['a text', '"Default"', INVALID_TEMPLATES],
    ['no Default', '{"BOC":{"dateTop":1},"HNB":{}}', INVALID_TEMPLATES],
    ['Default 0', '{"Default":0,"B":{}}', INVALID_TEMPLATES],
    ['Default false', '{"Default":false,"B":{}}', INVALID_TEMPLATES],
    ['Default empty text', '{"Default":"","B":{}}', INVALID_TEMPLATES],
    ['Default null', '{"Default":null,"B":{}}', INVALID_TEMPLATES],
    ['Default only behind __proto__', '{"__proto__":{"Default":{"dateTop":1}},"B":{}}', INVALID_TEMPLATES],
    ['a database backup', JSON.stringify({ history: [RECORD], payees: ['A'], banks: [], exportDate: '2026-03-01T00:00:00.000Z' }, null, 2), INVALID_TEMPLATES],
    ['deeply nested', `{"Default":${JSON.stringify(TEMPLATE)},"Deep":${deep(100000)}}`, INVALID_DATA],
    ['tens of MB', `{"Default":{"dateTop":"${'a'.repeat(30 * MB)}"},"B":{}}`, STORAGE_FULL],
  ];
  for (const [label, file, message] of cases) {
    assert.equal(await restore(page, 'templateFileInput', file), message, label);
    assert.deepEqual(await snapshot(page), before, label);
    assert.equal(await page.$eval('#templateFileInput', (i) => i.files.length), 1, `${label}: the chooser keeps the file`);
  }
  const huge = await bigFile('huge-templates.json', 65 * MB, '{"Default":{"dateTop":"', '"},"B":{}}');
  assert.equal(await restore(page, 'templateFileInput', huge), TOO_LARGE);
  assert.deepEqual(await snapshot(page), before);
  assert.deepEqual(page.pageErrors, []);
});

test('refused database files change nothing, not even the lists written before the refusal', async () => {
  const page = await open();
  const before = await snapshot(page);
  const cases = [
    ['not JSON', '{"history": [', INVALID_DATA],
    ['empty file', '', INVALID_DATA],
    ['null', 'null', INVALID_DATA],
    ['an array', '[{"history":[]}]', INVALID_DATA],
    ['a number', '42', INVALID_DATA],
    ['a templates backup', STORAGE.tellora_calib_profiles, INVALID_DATA],
    ['deeply nested', `{"payees":["A"],"history":[${deep(100000)}]}`, INVALID_DATA],
    ['tens of MB in the last list', `{"history":[],"payees":["A"],"banks":["${'b'.repeat(30 * MB)}"]}`, STORAGE_FULL],
  ];
  for (const [label, file, message] of cases) {
    assert.equal(await restore(page, 'csvFileInput', file), message, label);
    assert.deepEqual(await snapshot(page), before, label);
    assert.equal(await page.$eval('#csvFileInput', (i) => i.files.length), 1, `${label}: the chooser keeps the file`);
  }
  const huge = await bigFile('huge-database.json', 65 * MB, '{"payees":["', '"]}');
  assert.equal(await restore(page, 'csvFileInput', huge), TOO_LARGE);
  assert.deepEqual(await snapshot(page), before);
  assert.deepEqual(page.pageErrors, []);
});

// After an accepted file: reload, the start-up sequence completes, the dialogs
// open, and a cheque prints (or is refused with a message).
async function assertStillWorks(page, label) {
  await page.reload({ waitUntil: 'load' });
  assert.deepEqual(page.pageErrors, [], label);
  assert.equal(page.consoleMessages.filter((m) => m.text.startsWith('App Loading Error')).length, 0, label);
  const state = await page.evaluate(() => ({
    date: document.getElementById('date').value,
    templates: document.getElementById('mainTemplateSelect').options.length,
    vars: ['--date-top', '--pay-left', '--line1-top', '--num-left', '--ac-top', '--words-font-size']
      .map((v) => getComputedStyle(document.documentElement).getPropertyValue(v).trim()),
  }));
  assert.match(state.date, /^\d{4}-\d{2}-\d{2}$/, `${label}: the date is set`);
  assert.ok(state.templates >= 2, `${label}: the template list is filled`);
  for (const v of state.vars) assert.match(v, /^-?\d+(\.\d+)?(mm|pt)$/, `${label}: every position is a length`);

  await page.click('.btn-settings');
  await page.click('.calib-btn-sample');
  await page.click('.calib-btn-close');
  await page.fill('#pay', 'Test Payee');
  await page.fill('#number', '1500');
  await page.click('.btn-print');
  const prints = await page.evaluate(() => window.__prints);
  const message = await alertText(page);
  assert.ok(prints === 2 || (prints === 1 && message), `${label}: the cheque prints or is refused with a message`);
  assert.deepEqual(page.pageErrors, [], label);
}

test('accepted template files with hostile content', async () => {
  const cases = [
    ['__proto__ and constructor members', `{"Default":${JSON.stringify(TEMPLATE)},"__proto__":{"dateTop":1},"constructor":{"dateTop":2}}`,
      (set) => assert.match(set, /,"__proto__":\{"dateTop":1\},"constructor":\{"dateTop":2\}\}$/)],
    ['templates that are texts, arrays and numbers', '{"Default":"abc","Arr":[1,2],"Num":5}',
      (set) => assert.equal(set, '{"Default":"abc","Arr":[1,2],"Num":5}')],
    ['templates with text values', '{"Default":{"dateTop":"12","payLeft":"abc","fontSize":"big"},"Mine":{"line1Top":{"x":1},"numLeft":null}}',
      (set) => assert.match(set, /^\{"Default":\{"dateTop":"12"/)],
  ];
  for (const [label, file, checkStored] of cases) {
    const page = await open();
    assert.equal(await restore(page, 'templateFileInput', file), 'Templates Restored Successfully!', label);
    checkStored(await page.evaluate(() => localStorage.getItem('tellora_calib_profiles')));
    assert.equal(await page.evaluate(() => ({}).dateTop), undefined, `${label}: no prototype changed`);
    await assertStillWorks(page, label);
  }
});

test('a restored set lacking an active name such as "constructor" applies Default', async () => {
  const page = await env.open({ storage: { ...STORAGE, tellora_active_profile: 'constructor' }, init: countPrints });
  const file = JSON.stringify({ Default: { ...TEMPLATE, dateLeft: 99 }, Other: TEMPLATE });
  assert.equal(await restore(page, 'templateFileInput', file), 'Templates Restored Successfully!');
  assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--date-left').trim()), '99mm');
  await page.click('.btn-settings');
  assert.equal(await page.inputValue('#calib-date-left'), '122', 'the dialog shows the built-in Default');
  await page.click('.calib-btn-close');
  await assertStillWorks(page, 'constructor');
});

test('accepted database files with hostile content', async () => {
  const oddHistory = [1, 'x', null, [], true, { ...RECORD, payee: 'Real', chequeNo: '102' }, { amount: 5, chequeDate: 7, bankName: {} }];
  const cases = [
    ['__proto__ and constructor members', '{"__proto__":{"payees":["Polluted"]},"constructor":{"history":[]},"banks":["B"]}',
      { tellora_banks: '["B"]' }, RESTORED],
    ['arrays holding non-records', JSON.stringify({ history: oddHistory, payees: [null, { a: 1 }, 5, 'Name'], banks: [[], false] }),
      { tellora_history: JSON.stringify(oddHistory), tellora_payees: '[null,{"a":1},5,"Name"]', tellora_banks: '[[],false]' },
      `${RESTORED} Note: 5 restored entries are not a cheque record and cannot be listed in the report.`],
  ];
  for (const [label, file, changed, message] of cases) {
    const page = await open();
    const before = await snapshot(page);
    assert.equal(await restore(page, 'csvFileInput', file), message, label);
    assert.deepEqual(await snapshot(page), { ...before, ...changed }, label);
    assert.equal(await page.evaluate(() => ({}).payees), undefined, `${label}: no prototype changed`);
    await assertStillWorks(page, label);
  }
});

test('a restored set or name list that the page cannot use is not kept', async () => {
  const page = await open();
  const before = await snapshot(page);
  await page.evaluate(() => {
    const apply = applyCalibrationToCSS;
    window.applyCalibrationToCSS = (template) => {
      if (template && template.boom) throw new Error('cannot apply');
      return apply(template);
    };
    const fill = loadSavedPayees;
    window.loadSavedPayees = () => {
      if (localStorage.getItem('tellora_payees').includes('boom')) throw new Error('cannot list');
      return fill();
    };
  });
  assert.equal(await restore(page, 'templateFileInput', '{"Default":{"boom":1},"Other":{}}'), INVALID_DATA);
  assert.equal(await restore(page, 'csvFileInput', '{"history":[],"payees":["boom"]}'), INVALID_DATA);
  assert.deepEqual(await snapshot(page), before);
  assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--date-top').trim()), '5mm');
});
