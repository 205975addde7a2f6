// Calibration dialog: filling and reading the inputs, the template operations
// and the sample print, driven through the dialog's own controls.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pageEnv, alertText } from './harness.mjs';

let env;
before(async () => { env = await pageEnv(); });
after(async () => { await env?.close(); });

// window.print does not open a dialog here: each call records what the print
// block and the style variables hold at that moment.
function recordPrints() {
  window.__prints = [];
  window.print = () => {
    const root = getComputedStyle(document.documentElement);
    const vars = {};
    for (const name of ['--date-top', '--date-left', '--date-spacing', '--date-jump', '--pay-top', '--pay-left',
      '--line1-top', '--line1-left', '--line2-top', '--line2-left', '--line3-top', '--line3-left', '--num-top',
      '--num-left', '--cross-top', '--cross-left', '--ac-top', '--ac-left', '--comb-top', '--comb-left',
      '--cut-top', '--cut-left', '--words-font-size', '--auto-words-size']) vars[name] = root.getPropertyValue(name).trim();
    const el = (id) => document.getElementById(id);
    const yearSpan = el('p-date').querySelector('span');
    window.__prints.push({
      vars,
      date: el('p-date').textContent,
      yearGap: yearSpan ? yearSpan.style.marginLeft : null,
      payee: el('p-pay').textContent,
      lines: ['p-words-line1', 'p-words-line2', 'p-words-line3'].map((id) => [el(id).textContent, el(id).style.textAlign]),
      figures: el('p-number').textContent,
      shown: ['p-crossing', 'p-ac-payee', 'p-combined-orders', 'p-cut-bearer'].map((id) => el(id).style.display),
      acColour: el('p-ac-payee').style.color,
      orders: [...el('p-combined-orders').children].map((c) => c.textContent),
    });
  };
}

async function openDialog(storage = {}) {
  const page = await env.open({ storage: { tellora_lang: 'en', ...storage }, init: recordPrints });
  await page.click('.btn-settings');
  return page;
}

// Clicks a control and returns the Alert it raised (closing it), or null.
async function act(page, selector) {
  await page.click(selector);
  const text = await alertText(page);
  if (text !== null) await page.click('#customAlert .alert-btn');
  return text;
}

const storedSet = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('tellora_calib_profiles')));
const storedNames = async (page) => Object.keys(await storedSet(page));
const listNames = (page, id) => page.$$eval(`#${id} option`, (os) => os.map((o) => o.value));
const listValue = (page, id) => page.$eval(`#${id}`, (s) => s.value);
const cssVar = (page, name) => page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);
const inputValues = (page) => page.$$eval('.calib-grid input', (is) => Object.fromEntries(is.map((i) => [i.id, i.value])));

const COMMON = {
  dateTop: 9, dateLeft: 122, dateSpace: 3.8, dateJump: 14, payTop: 23, payLeft: 20, line1Top: 34, line1Left: 20,
  line2Top: 42, line2Left: 20, line3Top: 50, line3Left: 20, numTop: 39, numLeft: 122, crossTop: 15, crossLeft: -2,
  acTop: 17.5, acLeft: 55, combTop: 58, combLeft: 55, cutTop: 28, cutLeft: 111, fontSize: 13,
};
const HNB = { ...COMMON, dateJump: 15, payTop: 22, line1Top: 32, line2Top: 39, line3Top: 48, numTop: 38, numLeft: 120, acTop: 14, acLeft: 73 };
const BOC = { ...COMMON, dateLeft: 123, payTop: 21, line1Top: 32, line2Top: 39, line3Top: 46, numTop: 38, numLeft: 120, acTop: 10, acLeft: 70, cutTop: 27.5, cutLeft: 110 };
const MINE = { ...COMMON, dateTop: 1, payTop: 2, acTop: 3 };

test('opening fills the inputs from the active template and shows the dialog', async () => {
  const page = await openDialog({
    tellora_calib_profiles: JSON.stringify({ Default: COMMON, Mine: { ...MINE, acTop: undefined, payLeft: 'abc' } }),
    tellora_active_profile: 'Mine',
  });
  assert.equal(await page.isVisible('#calibrationModal'), true);
  const values = await inputValues(page);
  assert.equal(values['calib-date-top'], '1');
  assert.equal(values['calib-ac-top'], '17.5', 'a missing member shows its filling fall-back');
  assert.equal(values['calib-pay-left'], '20', 'a member that is no number shows its filling fall-back');
  assert.equal(await listValue(page, 'calibTemplateSelect'), 'Mine');
  assert.equal(await page.$eval('#newTemplateName', (i) => i.placeholder), 'Ex: BOC Cheque');
});

test('with the stored active name missing, opening shows the built-in Default while the stored Default is applied', async () => {
  const page = await openDialog({
    tellora_calib_profiles: JSON.stringify({ Default: MINE, Other: COMMON }),
    tellora_active_profile: 'Gone',
  });
  assert.equal((await inputValues(page))['calib-date-top'], '9');
  assert.equal(await cssVar(page, '--date-top'), '1mm');
  assert.equal(await listValue(page, 'calibTemplateSelect'), 'Default');
  assert.equal(await listValue(page, 'mainTemplateSelect'), 'Default');
  assert.equal(await page.evaluate(() => localStorage.getItem('tellora_active_profile')), 'Gone');
});

test('update reads empty, non-numeric and 0 inputs as their reading fall-backs', async () => {
  const page = await openDialog();
  await page.fill('#calib-ac-top', '0');
  await page.fill('#calib-cross-left', '0');
  await page.fill('#calib-date-left', '-3.25');
  assert.equal(await act(page, '.calib-btn-update'), "'Default' Template Updated!");
  const set = await storedSet(page);
  assert.equal(set.Default.acTop, 14);
  assert.equal(set.Default.crossLeft, 0);
  assert.equal(set.Default.dateLeft, -3.25);
  assert.equal((await inputValues(page))['calib-ac-top'], '0', 'the inputs keep the text as typed');
  assert.equal(await cssVar(page, '--ac-top'), '14mm');
  assert.equal((await storedNames(page))[0], 'Default', 'the template keeps its place');

  for (const id of Object.keys(await inputValues(page))) await page.fill(`#${id}`, '');
  await act(page, '.calib-btn-update');
  assert.deepEqual((await storedSet(page)).Default, {
    dateTop: 0, dateLeft: 0, dateSpace: 0, dateJump: 15, payTop: 0, payLeft: 0, line1Top: 0, line1Left: 0,
    line2Top: 0, line2Left: 0, line3Top: 0, line3Left: 0, numTop: 0, numLeft: 0, crossTop: 0, crossLeft: 0,
    acTop: 14, acLeft: 55, combTop: 58, combLeft: 55, cutTop: 27, cutLeft: 110, fontSize: 13,
  });
});

test('update stores into the chosen template and makes it active', async () => {
  const page = await openDialog();
  await page.selectOption('#calibTemplateSelect', 'HNB');
  assert.equal((await inputValues(page))['calib-ac-left'], '73');
  assert.equal(await page.evaluate(() => localStorage.getItem('tellora_active_profile')), 'HNB');
  assert.equal(await cssVar(page, '--ac-left'), '73mm');
  assert.equal(await listValue(page, 'mainTemplateSelect'), 'HNB');
  assert.equal(await page.inputValue('#bankName'), '', 'choosing in the dialog leaves the bank name alone');

  await page.fill('#calib-num-left', '121.5');
  assert.equal(await act(page, '.calib-btn-update'), "'HNB' Template Updated!");
  assert.deepEqual((await storedSet(page)).HNB, { ...HNB, numLeft: 121.5 });
  assert.equal((await storedNames(page))[10], 'HNB');
});

test('save as new: trimmed name, exact comparison, refusals change nothing', async () => {
  const page = await openDialog();
  const before = await page.evaluate(() => localStorage.getItem('tellora_calib_profiles'));
  await page.fill('#newTemplateName', '   ');
  assert.equal(await act(page, '.calib-btn-save-new'), 'Please enter a name for the new template.');
  await page.fill('#newTemplateName', '  BOC  ');
  assert.equal(await act(page, '.calib-btn-save-new'), 'A template with this name already exists!');
  assert.equal(await page.inputValue('#newTemplateName'), '  BOC  ', 'the name stays after a refusal');
  assert.equal(await page.evaluate(() => localStorage.getItem('tellora_calib_profiles')), before);

  await page.fill('#calib-pay-top', '0');
  await page.fill('#newTemplateName', ' boc ');
  assert.equal(await act(page, '.calib-btn-save-new'), "New Template 'boc' Saved!");
  const names = await storedNames(page);
  assert.equal(names.length, 28);
  assert.equal(names.at(-1), 'boc');
  assert.deepEqual((await storedSet(page)).boc, { ...COMMON, payTop: 0 });
  for (const id of ['mainTemplateSelect', 'calibTemplateSelect']) {
    assert.equal((await listNames(page, id)).at(-1), 'boc');
    assert.equal(await listValue(page, id), 'boc');
  }
  assert.equal(await page.inputValue('#newTemplateName'), '');
  assert.equal((await inputValues(page))['calib-pay-top'], '0', 'the inputs show the stored values');
  assert.equal(await cssVar(page, '--pay-top'), '0mm');
});

test('names that are also names of object members stay ordinary templates', async () => {
  const page = await openDialog();
  for (const name of ['__proto__', 'constructor', 'toString']) {
    await page.fill('#calib-date-top', '7');
    await page.fill('#newTemplateName', name);
    assert.equal(await act(page, '.calib-btn-save-new'), `New Template '${name}' Saved!`);
  }
  const text = await page.evaluate(() => localStorage.getItem('tellora_calib_profiles'));
  assert.match(text, /,"__proto__":\{"dateTop":7,.*"constructor":\{"dateTop":7,.*"toString":\{"dateTop":7,/);
  assert.deepEqual((await listNames(page, 'calibTemplateSelect')).slice(-3), ['__proto__', 'constructor', 'toString']);
  await page.selectOption('#calibTemplateSelect', 'Default');
  await page.selectOption('#calibTemplateSelect', '__proto__');
  assert.equal((await inputValues(page))['calib-date-top'], '7');
  assert.equal(await cssVar(page, '--date-top'), '7mm');
  await page.fill('#calib-date-top', '8');
  await act(page, '.calib-btn-update');
  assert.match(await page.evaluate(() => localStorage.getItem('tellora_calib_profiles')), /,"__proto__":\{"dateTop":8,/);
  assert.equal(await page.evaluate(() => Object.prototype.dateTop), undefined);
});

test('delete: Default is refused; deleting down to Default brings the built-in set back', async () => {
  const page = await openDialog({
    tellora_calib_profiles: JSON.stringify({ Default: MINE, Mine: COMMON }),
    tellora_active_profile: 'Mine',
  });
  await page.fill('#bankName', 'Some Bank');
  await page.selectOption('#calibTemplateSelect', 'Default');
  assert.equal(await act(page, '.calib-btn-delete'), 'Cannot delete the Default template!');
  assert.deepEqual(await storedNames(page), ['Default', 'Mine']);

  await page.selectOption('#calibTemplateSelect', 'Mine');
  assert.equal(await act(page, '.calib-btn-delete'), 'Template Deleted!');
  const names = await storedNames(page);
  assert.equal(names.length, 27);
  assert.deepEqual((await storedSet(page)).Default, COMMON, 'the user\'s own Default values are replaced');
  assert.equal(await page.evaluate(() => localStorage.getItem('tellora_active_profile')), 'Default');
  for (const id of ['mainTemplateSelect', 'calibTemplateSelect']) {
    assert.deepEqual(await listNames(page, id), names);
    assert.equal(await listValue(page, id), 'Default');
  }
  assert.equal(await page.inputValue('#bankName'), 'Some Bank');
});

test('reset gives the chosen template its built-in values, Default\'s when it has none', async () => {
  const withoutBoc = Object.fromEntries(Object.entries(await (async () => {
    const p = await env.open({});
    return p.evaluate(() => JSON.parse(localStorage.getItem('tellora_calib_profiles')));
  })()).filter(([name]) => name !== 'BOC'));
  const set = { ...withoutBoc, HNB: MINE, 'My Cheque': MINE, BOC: MINE };
  const page = await openDialog({ tellora_calib_profiles: JSON.stringify(set), tellora_active_profile: 'NDB' });
  for (const [name, expected] of [['HNB', HNB], ['My Cheque', COMMON], ['BOC', BOC]]) {
    await page.selectOption('#calibTemplateSelect', name);
    await page.evaluate(() => localStorage.setItem('tellora_active_profile', 'NDB'));
    assert.equal(await act(page, '.calib-btn-reset'), 'Template Reset to Default!', name);
    const after = await storedSet(page);
    assert.deepEqual(after[name], expected, name);
    assert.deepEqual(Object.keys(after), Object.keys(set), `${name} keeps its place`);
    assert.equal(await page.evaluate(() => localStorage.getItem('tellora_active_profile')), 'NDB', 'reset writes no active name');
    assert.equal(await listValue(page, 'calibTemplateSelect'), 'NDB', 'the dialog is reopened on the active template');
  }
});

test('a refused storage write leaves the set and the active name as they were', async () => {
  const page = await openDialog();
  const before = await page.evaluate(() => [localStorage.getItem('tellora_calib_profiles'), localStorage.getItem('tellora_active_profile')]);
  await page.evaluate(() => {
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      if (key === 'tellora_active_profile') throw new DOMException('full', 'QuotaExceededError');
      return setItem.call(this, key, value);
    };
  });
  await page.fill('#newTemplateName', 'Fresh');
  assert.equal(await act(page, '.calib-btn-save-new'), 'Storage is full: the template could not be saved. Nothing was changed.');
  assert.deepEqual(await page.evaluate(() => [localStorage.getItem('tellora_calib_profiles'), localStorage.getItem('tellora_active_profile')]), before);
  assert.equal(await page.inputValue('#newTemplateName'), 'Fresh');
});

test('the sample print uses the inputs as they stand and shows every mark', async () => {
  const page = await env.open({ storage: { tellora_lang: 'en' }, init: recordPrints });
  await page.fill('#validDaysInput', '');
  await page.uncheck('#validDaysCheck');
  await page.selectOption('#acPayeeColor', 'black');
  await page.uncheck('#has20');
  await page.click('.btn-settings');
  await page.fill('#calib-date-left', '100');
  await page.fill('#calib-ac-top', '0');
  await page.fill('#calib-font-size', '');
  await page.fill('#calib-date-jump', '12.5');
  const setBefore = await page.evaluate(() => localStorage.getItem('tellora_calib_profiles'));
  await page.click('.calib-btn-sample');
  let [print] = await page.evaluate(() => window.__prints);
  assert.equal(print.date, '15122026');
  assert.equal(print.vars['--date-left'], '100mm');
  assert.equal(print.vars['--ac-top'], '14mm');
  assert.equal(print.vars['--cross-left'], '-2mm');
  assert.equal(print.vars['--words-font-size'], '13pt');
  assert.equal(print.vars['--date-jump'], '14mm', 'the century gap variable is not set');
  assert.equal(print.vars['--auto-words-size'], '9pt');
  assert.equal(print.payee, 'Norvane (Sample Payee)');
  assert.deepEqual(print.lines, [
    ['One Hundred and Twenty Five Million Six Hundred and', 'justify'],
    ['Sixty Six Thousand Two Hundred and Fifty One and Cents', 'justify'],
    ['Twenty Three Only.', 'left'],
  ]);
  assert.equal(print.figures, '**125,666,251.23**');
  assert.deepEqual(print.shown, ['block', 'block', 'flex', 'block']);
  assert.equal(print.acColour, 'black');
  assert.deepEqual(print.orders, ['NOT NEGOTIABLE', 'VALID 30 DAYS ONLY']);

  await page.$eval('#has20', (box) => { box.checked = true; }); // the dialog covers the form
  await page.fill('#calib-font-size', '15');
  await page.click('.calib-btn-sample');
  print = (await page.evaluate(() => window.__prints))[1];
  assert.equal(print.date, '151226');
  assert.equal(print.yearGap, '12.5mm');
  assert.equal(print.vars['--auto-words-size'], '11pt');

  assert.equal(await page.evaluate(() => localStorage.getItem('tellora_history')), null, 'the sample records nothing');
  assert.equal(await page.evaluate(() => localStorage.getItem('tellora_calib_profiles')), setBefore);
  assert.equal(await act(page, '.calib-btn-close'), null);
  assert.equal(await page.isVisible('#calibrationModal'), false);
  assert.equal(await cssVar(page, '--date-left'), '122mm', 'closing brings the stored template back');
  assert.equal(await cssVar(page, '--ac-top'), '17.5mm');
  await page.click('.btn-settings');
  assert.equal((await inputValues(page))['calib-date-left'], '122', 'opening again refills the inputs');
});

test('Sinhala: the dialog texts and its messages', async () => {
  const page = await env.open({ storage: { tellora_lang: 'si' } });
  await page.click('.btn-settings');
  assert.equal(await page.textContent('.calib-title'), "⚙️ Print Alignment (මුද්‍රණ සැකසුම්)");
  assert.equal(await act(page, '.calib-btn-delete'), "Default ආකෘතිය මැකිය නොහැක!");
  assert.equal(await act(page, '.calib-btn-save-new'), "කරුණාකර නව ආකෘතිය සඳහා නමක් ඇතුළත් කරන්න.");
  await page.fill('#newTemplateName', 'HNB');
  assert.equal(await act(page, '.calib-btn-save-new'), "මෙම නමින් ආකෘතියක් දැනටමත් ඇත!");
  assert.equal(await act(page, '.calib-btn-update'), "'${activeName}' ආකෘතිය යාවත්කාලීන කරන ලදී!".replace('${activeName}', 'Default'));
  assert.equal(await act(page, '.calib-btn-reset'), "මෙම ආකෘතිය මුල් සැකසුම් වලට යළි පිහිටුවන ලදී!");
  await page.fill('#newTemplateName', 'Mine');
  assert.equal(await act(page, '.calib-btn-save-new'), "'${newName}' නව ආකෘතිය සුරක්ෂිත කරන ලදී!".replace('${newName}', 'Mine'));
  assert.equal(await act(page, '.calib-btn-delete'), "ආකෘතිය සාර්ථකව මකා දමන ලදී!");
  await page.click('.calib-btn-close');
  await page.click('#btnLangToggle');
  await page.click('.btn-settings');
  assert.equal(await page.textContent('.calib-title'), "⚙️ Print Alignment Templates");
  assert.equal(await page.textContent('.calib-btn-update'), "💾 UPDATE TEMPLATE");
});
