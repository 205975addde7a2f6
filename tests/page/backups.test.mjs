// Templates and database backups through the save dialog (a stand-in here), the
// download fall-back, and restores of the files they write.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import { pageEnv, alertText } from './harness.mjs';

let env;
before(async () => { env = await pageEnv(); });
after(async () => { await env?.close(); });

// Stand-in for the system's save dialog. mode: "save" writes, "cancel" aborts,
// "refuse" fails to open, "write-fail" fails while writing, "missing" has none.
function saveDialogStandIn(mode) {
  window.__saves = [];
  if (mode === 'missing') {
    window.showSaveFilePicker = undefined;
    return;
  }
  window.showSaveFilePicker = async (options) => {
    const call = { options: JSON.parse(JSON.stringify(options)), content: null };
    window.__saves.push(call);
    if (mode === 'cancel') throw new DOMException('The user aborted a request.', 'AbortError');
    if (mode === 'refuse') throw new DOMException('Not allowed.', 'NotAllowedError');
    return {
      createWritable: async () => {
        const chunks = [];
        return {
          write: async (chunk) => {
            if (mode === 'write-fail') throw new DOMException('No space.', 'InvalidStateError');
            chunks.push(chunk);
          },
          close: async () => { call.content = chunks.join(''); },
          abort: async () => {},
        };
      },
    };
  };
}

async function open({ mode = 'save', lang = 'en', storage = {}, clock, timezoneId } = {}) {
  const page = await env.open({ storage: { tellora_lang: lang, ...storage }, init: saveDialogStandIn, initArg: mode, clock, timezoneId });
  if (clock !== undefined) await page.clock.setFixedTime(clock);
  return page;
}

const waitForAlert = (page) => page.waitForFunction(() => getComputedStyle(document.getElementById('customAlert')).display !== 'none');
async function closeAlert(page) {
  const text = await alertText(page);
  if (text !== null) await page.click('#customAlert .alert-btn');
  return text;
}

// Runs a backup the way its button does and returns what it led to.
// Runs a backup; `downloads` is how many downloads it should make. The engine
// tells of a download some time after the page made it (long on a busy
// machine): those expected are waited for, and a short while more lets an
// unexpected one show.
async function backup(page, which, { downloads: expected = 0 } = {}) {
  const downloads = [];
  page.on('download', (d) => downloads.push(d));
  page.consoleMessages.length = 0;
  await page.evaluate((fn) => window[fn](), which === 'templates' ? 'exportTemplates' : 'exportDatabase');
  for (const deadline = Date.now() + 60000; downloads.length < expected && Date.now() < deadline;) {
    await page.waitForTimeout(50);
  }
  await page.waitForTimeout(150);
  const files = [];
  for (const d of downloads) files.push({ name: d.suggestedFilename(), content: await fs.readFile(await d.path(), 'utf8') });
  return {
    saves: await page.evaluate(() => window.__saves),
    downloads: files,
    alert: await closeAlert(page),
    console: page.consoleMessages.filter((m) => m.type === 'warning' || m.type === 'error').map((m) => `${m.type}: ${m.text}`),
  };
}

async function restore(page, inputId, text) {
  await page.setInputFiles(`#${inputId}`, { name: 'backup.json', mimeType: 'application/json', buffer: Buffer.from(text) });
  await waitForAlert(page);
  return closeAlert(page);
}

const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);
const chooserFiles = (page, id) => page.$eval(`#${id}`, (i) => i.files.length);

const RECORD = (n, extra = {}) => ({
  printDate: '3/1/2026 10:15 AM', chequeDate: '2026-03-0' + n, payee: 'Payee ' + n, amount: '1,000.5' + n,
  bankName: 'Hnb', chequeNo: '00' + n, timestamp: 1772340300000 + n, ...extra,
});

test('templates backup of a fresh start writes the stored set through the save dialog', async () => {
  const page = await open({ clock: new Date('2026-06-10T12:00:00+05:30') });
  const result = await backup(page, 'templates');
  assert.equal(result.saves.length, 1);
  assert.deepEqual(result.saves[0].options, {
    suggestedName: 'Tellora_Templates_Backup_2026-06-10.json',
    types: [{ description: 'JSON Backup File', accept: { 'application/json': ['.json'] } }],
  });
  const content = result.saves[0].content;
  assert.equal(content, await stored(page, 'tellora_calib_profiles'));
  assert.match(content, /^\{"Default":\{"dateTop":9,"dateLeft":122,"dateSpace":3.8,/);
  assert.equal(Object.keys(JSON.parse(content)).length, 27);
  assert.equal(result.alert, 'Templates Backed Up Successfully!');
  assert.deepEqual(result.downloads, []);
});

test('the database file has its exact layout', async () => {
  const history = [
    { printDate: '3/1/2026 10:15 AM', chequeDate: '2026-03-01', payee: 'නිමල් "Q" \\ Perera', amount: '250,500.50', bankName: '-', chequeNo: '-', timestamp: 1772340300000 },
    { chequeNo: '7', payee: 'Odd Order' },
  ];
  const page = await open({
    clock: new Date('2026-03-01T10:15:30.123+05:30'),
    storage: { tellora_history: JSON.stringify(history), tellora_payees: '[]' },
  });
  const { saves, alert } = await backup(page, 'database');
  assert.equal(alert, 'Database Backed Up Successfully!');
  assert.equal(saves[0].options.suggestedName, 'Tellora_Database_Backup_2026-03-01.json');
  assert.equal(saves[0].content, [
    '{',
    '  "history": [',
    '    {',
    '      "printDate": "3/1/2026 10:15 AM",',
    '      "chequeDate": "2026-03-01",',
    '      "payee": "නිමල් \\"Q\\" \\\\ Perera",',
    '      "amount": "250,500.50",',
    '      "bankName": "-",',
    '      "chequeNo": "-",',
    '      "timestamp": 1772340300000',
    '    },',
    '    {',
    '      "chequeNo": "7",',
    '      "payee": "Odd Order"',
    '    }',
    '  ],',
    '  "payees": [],',
    '  "banks": [],',
    '  "exportDate": "2026-03-01T04:45:30.123Z"',
    '}',
  ].join('\n'));
});

test('file names carry the UTC date: 01:00 east of UTC is still the previous day', async () => {
  for (const which of ['templates', 'database']) {
    const page = await open({
      timezoneId: 'Asia/Kolkata',
      clock: new Date('2026-03-01T01:00:00+05:30'),
      storage: { tellora_payees: '["Someone"]' },
    });
    const { saves } = await backup(page, which);
    const prefix = which === 'templates' ? 'Tellora_Templates_Backup_' : 'Tellora_Database_Backup_';
    assert.equal(saves[0].options.suggestedName, `${prefix}2026-02-28.json`);
    if (which === 'database') assert.equal(JSON.parse(saves[0].content).exportDate, '2026-02-28T19:30:00.000Z');
  }
});

test('a cancelled save dialog ends silently', async () => {
  for (const which of ['templates', 'database']) {
    const page = await open({ mode: 'cancel', storage: { tellora_payees: '["Someone"]' } });
    const result = await backup(page, which);
    assert.equal(result.saves.length, 1);
    assert.deepEqual([result.alert, result.downloads, result.console], [null, [], []], which);
  }
});

test('without a usable save dialog the same file is downloaded', async () => {
  const cases = [
    ['templates', 'missing', 'en', 'Backed Up Successfully! Check your Downloads folder.'],
    ['templates', 'write-fail', 'si', "Templates Backup කරන ලදී! Downloads ෆෝල්ඩරය පරීක්ෂා කරන්න."],
    ['database', 'refuse', 'en', 'Backed Up Successfully! Check your Downloads folder.'],
    ['database', 'missing', 'si', "ඔබගේ දත්ත Backup කරන ලදී! Downloads ෆෝල්ඩරය පරීක්ෂා කරන්න."],
  ];
  for (const [which, mode, lang, message] of cases) {
    const page = await open({ mode, lang, clock: new Date('2026-06-10T12:00:00Z'), storage: { tellora_payees: '["Someone"]' } });
    const result = await backup(page, which, { downloads: 1 });
    const label = `${which}/${mode}`;
    assert.equal(result.alert, message, label);
    assert.equal(result.downloads.length, 1, label);
    const [file] = result.downloads;
    if (which === 'templates') {
      assert.equal(file.name, 'Tellora_Templates_Backup_2026-06-10.json', label);
      assert.equal(file.content, await stored(page, 'tellora_calib_profiles'), label);
    } else {
      assert.equal(file.name, 'Tellora_Database_Backup_2026-06-10.json', label);
      assert.equal(file.content, '{\n  "history": [],\n  "payees": [\n    "Someone"\n  ],\n  "banks": [],\n  "exportDate": "2026-06-10T12:00:00.000Z"\n}', label);
    }
    assert.equal(result.console.length, 1, label);
    assert.match(result.console[0], /^warning: Save Dialog Box Error\. Fallback running\./, label);
  }
});

test('nothing to back up, and other failures', async () => {
  let page = await open({ lang: 'si' });
  let result = await backup(page, 'database');
  assert.deepEqual([result.alert, result.saves], ["Backup කිරීමට කිසිදු දත්තයක් නොමැත.", []]);
  await page.evaluate(() => localStorage.removeItem('tellora_calib_profiles'));
  result = await backup(page, 'templates');
  assert.deepEqual([result.alert, result.saves], ["Backup කිරීමට ආකෘති නොමැත.", []]);

  page = await open({ storage: { tellora_history: '{broken' } });
  result = await backup(page, 'database');
  assert.equal(result.alert, 'Error backing up database!');
  assert.match(result.console.join('\n'), /error: Backup Error: /);
  assert.deepEqual(result.saves, []);

  page = await open({ mode: 'missing', lang: 'si' });
  await page.evaluate(() => { URL.createObjectURL = () => { throw new Error('no downloads here'); }; });
  result = await backup(page, 'templates');
  assert.equal(result.alert, "Backup කිරීමේ දෝෂයක්!");
  assert.match(result.console.join('\n'), /error: Backup Error: /);
});

test('a database backup restored at once gives back the same lists', async () => {
  const history = [RECORD(1), { timestamp: 1772340300009, payee: 'සුනිල්', chequeNo: '9', amount: '5' }, RECORD(2)];
  const page = await open({
    storage: {
      tellora_history: JSON.stringify(history),
      tellora_payees: JSON.stringify(['Zed', 'alpha', 'සුනිල්']),
      tellora_banks: JSON.stringify(['Hnb', 'BOC']),
    },
  });
  const keys = ['tellora_history', 'tellora_payees', 'tellora_banks'];
  const before = await Promise.all(keys.map((k) => stored(page, k)));
  const { saves } = await backup(page, 'database');
  await page.evaluate(() => {
    localStorage.setItem('tellora_history', '[{"payee":"Other"}]');
    localStorage.setItem('tellora_payees', '["Other"]');
    localStorage.removeItem('tellora_banks');
  });
  for (let round = 0; round < 2; round++) {
    assert.equal(await restore(page, 'csvFileInput', saves[0].content), 'Backup Data Restored Successfully!');
    assert.deepEqual(await Promise.all(keys.map((k) => stored(page, k))), before);
    assert.equal(await chooserFiles(page, 'csvFileInput'), 0, 'the chooser is cleared');
  }
  assert.equal(await page.isVisible('#reportModal'), true);
  assert.equal(await page.$$eval('#reportTableBody tr', (rows) => rows.length), 4, 'all records and the total');
  assert.equal(await page.$eval('#reportTableBody tr', (row) => row.cells[4].textContent), 'Payee 2');
  assert.deepEqual(await page.$$eval('#savedBanksList option', (os) => os.map((o) => o.value)), ['Hnb', 'BOC']);
});

test('a database restore replaces only the lists the file carries', async () => {
  const page = await open({
    storage: {
      tellora_history: JSON.stringify([RECORD(1)]),
      tellora_payees: '["Old"]',
      tellora_banks: '["Old Bank"]',
    },
  });
  assert.equal(await restore(page, 'csvFileInput', '{"payees":["B","a"],"banks":"not a list","exportDate":5}'), 'Backup Data Restored Successfully!');
  assert.deepEqual(await Promise.all(['tellora_history', 'tellora_payees', 'tellora_banks'].map((k) => stored(page, k))),
    [JSON.stringify([RECORD(1)]), '["B","a"]', '["Old Bank"]']);
  assert.deepEqual(await page.$$eval('#savedPayeesList option', (os) => os.map((o) => o.value)), ['B', 'a']);
  assert.equal(await restore(page, 'csvFileInput', '{"history":[]}'), 'Backup Data Restored Successfully!');
  assert.equal(await stored(page, 'tellora_history'), '[]');
  assert.equal(await page.textContent('#reportTableBody'), 'No cheques found in this date range.');
});

test('a templates backup restored at once gives back the same set; the inputs are left as they were', async () => {
  const page = await open();
  await page.click('.btn-settings');
  await page.fill('#newTemplateName', 'Mine');
  await page.fill('#calib-date-top', '5');
  await page.click('.calib-btn-save-new');
  await closeAlert(page);
  const before = await stored(page, 'tellora_calib_profiles');
  const { saves } = await backup(page, 'templates');
  await page.selectOption('#calibTemplateSelect', 'Mine');
  await page.click('.calib-btn-delete');
  await closeAlert(page);
  await page.fill('#calib-date-top', '77');
  await page.evaluate(() => localStorage.setItem('tellora_active_profile', 'Mine'));

  assert.equal(await restore(page, 'templateFileInput', saves[0].content), 'Templates Restored Successfully!');
  assert.equal(await stored(page, 'tellora_calib_profiles'), before);
  assert.equal(await chooserFiles(page, 'templateFileInput'), 0);
  for (const id of ['mainTemplateSelect', 'calibTemplateSelect']) {
    assert.equal(await page.$eval(`#${id}`, (s) => s.options[s.options.length - 1].value), 'Mine');
    assert.equal(await page.$eval(`#${id}`, (s) => s.value), 'Mine');
  }
  assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--date-top').trim()), '5mm');
  assert.equal(await page.inputValue('#calib-date-top'), '77', 'a restore does not refill the inputs');
});

test('a restored set without the active name applies Default; one holding only Default is replaced by the built-ins', async () => {
  const custom = { dateTop: 1, dateLeft: 2, dateSpace: 3, dateJump: 4, payTop: 5, payLeft: 6, line1Top: 7, line1Left: 8,
    line2Top: 9, line2Left: 10, line3Top: 11, line3Left: 12, numTop: 13, numLeft: 14, crossTop: 15, crossLeft: 16,
    acTop: 17, acLeft: 18, combTop: 19, combLeft: 20, cutTop: 21, cutLeft: 22, fontSize: 23 };
  const page = await open({ lang: 'si', storage: { tellora_active_profile: 'HNB' } });
  const file = '{\n  "Zeta": {"dateTop": 40},\n  "Default": ' + JSON.stringify(custom) + '\n}';
  assert.equal(await restore(page, 'templateFileInput', file), "Templates සාර්ථකව ප්‍රතිස්ථාපනය කරන ලදී!");
  assert.equal(await stored(page, 'tellora_calib_profiles'), `{"Zeta":{"dateTop":40},"Default":${JSON.stringify(custom)}}`);
  assert.equal(await stored(page, 'tellora_active_profile'), 'HNB');
  assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--date-left').trim()), '2mm');
  assert.equal(await page.$eval('#mainTemplateSelect', (s) => s.value), 'Zeta');

  assert.equal(await restore(page, 'templateFileInput', JSON.stringify({ Default: custom })), "Templates සාර්ථකව ප්‍රතිස්ථාපනය කරන ලදී!");
  const set = JSON.parse(await stored(page, 'tellora_calib_profiles'));
  assert.equal(Object.keys(set).length, 27);
  assert.equal(set.Default.dateLeft, 122);
});

test('Sinhala restore messages', async () => {
  const page = await open({ lang: 'si' });
  assert.equal(await restore(page, 'templateFileInput', 'not json'), "වලංගු දත්ත ගොනුවක් නොවේ!");
  assert.equal(await restore(page, 'templateFileInput', '{"Default":false}'), "වලංගු Templates ගොනුවක් නොවේ!");
  assert.equal(await restore(page, 'csvFileInput', 'null'), "වලංගු දත්ත ගොනුවක් නොවේ!");
  assert.equal(await restore(page, 'csvFileInput', '{"payees":["A"]}'), "ඔබගේ Backup දත්ත සාර්ථකව පද්ධතියට ප්‍රතිස්ථාපනය කරන ලදී!");
});
