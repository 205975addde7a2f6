// Templates: the built-in set, the seeding rule, the active template feeding the
// style variables, and the two template lists.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pageEnv } from './harness.mjs';

const MEMBERS = [
  // member, style variable, unit
  ['dateTop', '--date-top', 'mm'], ['dateLeft', '--date-left', 'mm'],
  ['dateSpace', '--date-spacing', 'mm'], ['dateJump', '--date-jump', 'mm'],
  ['payTop', '--pay-top', 'mm'], ['payLeft', '--pay-left', 'mm'],
  ['line1Top', '--line1-top', 'mm'], ['line1Left', '--line1-left', 'mm'],
  ['line2Top', '--line2-top', 'mm'], ['line2Left', '--line2-left', 'mm'],
  ['line3Top', '--line3-top', 'mm'], ['line3Left', '--line3-left', 'mm'],
  ['numTop', '--num-top', 'mm'], ['numLeft', '--num-left', 'mm'],
  ['crossTop', '--cross-top', 'mm'], ['crossLeft', '--cross-left', 'mm'],
  ['acTop', '--ac-top', 'mm'], ['acLeft', '--ac-left', 'mm'],
  ['combTop', '--comb-top', 'mm'], ['combLeft', '--comb-left', 'mm'],
  ['cutTop', '--cut-top', 'mm'], ['cutLeft', '--cut-left', 'mm'],
  ['fontSize', '--words-font-size', 'pt'],
];
// Values in member order: common, BOC, Commercial Bank, HNB.
const VALUES = {
  common: [9, 122, 3.8, 14, 23, 20, 34, 20, 42, 20, 50, 20, 39, 122, 15, -2, 17.5, 55, 58, 55, 28, 111, 13],
  BOC: [9, 123, 3.8, 14, 21, 20, 32, 20, 39, 20, 46, 20, 38, 120, 15, -2, 10, 70, 58, 55, 27.5, 110, 13],
  'Commercial Bank': [9, 123, 3.8, 14, 22, 20, 33, 20, 40.5, 20, 48.5, 20, 39, 122, 15, -2, 16, 55, 58, 60, 27, 113, 13],
  HNB: [9, 122, 3.8, 15, 22, 20, 32, 20, 39, 20, 48, 20, 38, 120, 15, -2, 14, 73, 58, 55, 28, 111, 13],
};
export const BUILT_IN_NAMES = [
  'Default', 'Amana Bank', 'AXIX Bank', 'BOC', 'Cargills Bank', 'Citi Bank', 'Commercial Bank',
  'Deutsche Bank', 'DFCC Bank', 'Habib Bank', 'HNB', 'HSBC Bank', 'ICICI Bank', 'Indian Bank',
  'Indian Overseas Bank', 'MCB Bank', 'NDB', 'NTB', 'Pan Asia Bank', 'Peoples Bank', 'Public Bank',
  'Sampath Bank', 'Sanasa Bank', 'Seylan Bank', 'Standard Chartered Bank', 'State Bank of India',
  'Union Bank',
];
const template = (values) => Object.fromEntries(MEMBERS.map(([m], i) => [m, values[i]]));
const BUILT_IN = Object.fromEntries(BUILT_IN_NAMES.map((n) => [n, template(VALUES[n] ?? VALUES.common)]));
const BUILT_IN_TEXT = JSON.stringify(BUILT_IN);

let env;
before(async () => { env = await pageEnv(); });
after(async () => { await env?.close(); });

const open = (storage = {}) => env.open({ storage: { tellora_lang: 'en', ...storage } });
const closePages = (...pages) => Promise.all(pages.map((p) => p.context().close()));

/** The 23 style variables on the root element, as written. */
function styleVariables(page) {
  return page.evaluate((vars) => Object.fromEntries(
    vars.map((v) => [v, document.documentElement.style.getPropertyValue(v)])), MEMBERS.map(([, v]) => v));
}
const expectedVariables = (t) => Object.fromEntries(MEMBERS.map(([m, v, unit]) => [v, `${t[m]}${unit}`]));

function lists(page) {
  return page.evaluate(() => ['mainTemplateSelect', 'calibTemplateSelect'].map((id) => {
    const list = document.getElementById(id);
    return list && { names: [...list.options].map((o) => o.value), texts: [...list.options].map((o) => o.textContent), value: list.value };
  }));
}

test('first start stores the 27 built-in templates as compact JSON and applies "Default"', async () => {
  const page = await open();
  const stored = await page.evaluate(() => [localStorage.getItem('tellora_calib_profiles'), localStorage.getItem('tellora_active_profile')]);
  assert.equal(stored[0], BUILT_IN_TEXT);
  assert.equal(stored[1], null);
  assert.deepEqual(await styleVariables(page), expectedVariables(BUILT_IN.Default));
  const [main, calib] = await lists(page);
  assert.deepEqual(main.names, BUILT_IN_NAMES);
  assert.equal(main.value, 'Default');
  if (calib) assert.deepEqual(calib, main);
  // The built-in set is a constant: changing a copy of it must not reach it.
  const untouched = await page.evaluate(() => {
    const copy = getProfiles();
    copy.Default.dateTop = 99;
    try { defaultProfiles.Default.dateTop = 99; } catch { /* frozen */ }
    return [defaultProfiles.Default.dateTop, getProfiles().Default.dateTop];
  });
  assert.deepEqual(untouched, [9, 9]);
  assert.deepEqual(page.pageErrors, []);
  await closePages(page);
});

test('seeding rule: fewer than two stored templates bring the built-in set back, two or more are kept', async (t) => {
  const mine = { ...BUILT_IN.Default, dateTop: 1 };
  const cases = [
    ['only "Default", with the user\'s values', JSON.stringify({ Default: mine }), BUILT_IN_TEXT],
    ['an empty set', '{}', BUILT_IN_TEXT],
    ['JSON null', 'null', BUILT_IN_TEXT],
    ['an array instead of a set', JSON.stringify([mine, mine]), BUILT_IN_TEXT],
    ['two templates', JSON.stringify({ Default: mine, Mine: mine }), JSON.stringify({ Default: mine, Mine: mine })],
  ];
  const page = await open();
  for (const [name, storedText, expected] of cases) {
    await t.test(name, async () => {
      const result = await page.evaluate((text) => {
        localStorage.setItem('tellora_calib_profiles', text);
        const read = JSON.stringify(getProfiles());
        return [localStorage.getItem('tellora_calib_profiles'), read];
      }, storedText);
      assert.deepEqual(result, [expected, expected]);
    });
  }
  // A start with a set of one template reseeds too.
  const started = await open({ tellora_calib_profiles: JSON.stringify({ Default: mine }) });
  assert.equal(await started.evaluate(() => localStorage.getItem('tellora_calib_profiles')), BUILT_IN_TEXT);
  assert.deepEqual(await styleVariables(started), expectedVariables(BUILT_IN.Default));
  assert.deepEqual([...page.pageErrors, ...started.pageErrors], []);
  await closePages(page, started);
});

test('choosing "HNB" in the main list makes it active and fills the bank name; "Default" empties it', async () => {
  const page = await open();
  await page.fill('#bankName', 'Something typed');
  await page.selectOption('#mainTemplateSelect', 'HNB');
  assert.equal(await page.evaluate(() => localStorage.getItem('tellora_active_profile')), 'HNB');
  assert.deepEqual(await styleVariables(page), expectedVariables(BUILT_IN.HNB));
  assert.equal(await page.inputValue('#bankName'), 'HNB');
  const [main, calib] = await lists(page);
  assert.equal(main.value, 'HNB');
  if (calib) assert.equal(calib.value, 'HNB');

  await page.selectOption('#mainTemplateSelect', 'Default');
  assert.equal(await page.evaluate(() => localStorage.getItem('tellora_active_profile')), 'Default');
  assert.equal(await page.inputValue('#bankName'), '');
  assert.deepEqual(await styleVariables(page), expectedVariables(BUILT_IN.Default));

  // The choice lasts: a new start applies HNB again, with the bank name still empty.
  await page.selectOption('#mainTemplateSelect', 'BOC');
  await page.reload();
  assert.deepEqual(await styleVariables(page), expectedVariables(BUILT_IN.BOC));
  assert.equal(await page.inputValue('#mainTemplateSelect'), 'BOC');
  assert.equal(await page.inputValue('#bankName'), '');
  await closePages(page);
});

test('absent members take their fall-backs; present ones their own value, 0 and fractions included', async () => {
  const partial = { ...BUILT_IN.Default, crossTop: 0, dateLeft: 122.25, payTop: -0.5 };
  delete partial.acTop;
  delete partial.fontSize;
  delete partial.dateJump;
  const page = await open({
    tellora_calib_profiles: JSON.stringify({ Default: BUILT_IN.Default, Partial: partial }),
    tellora_active_profile: 'Partial',
  });
  const vars = await styleVariables(page);
  assert.equal(vars['--ac-top'], '14mm');
  assert.equal(vars['--words-font-size'], '13pt');
  assert.equal(vars['--date-jump'], '15mm');
  assert.equal(vars['--cross-top'], '0mm');
  assert.equal(vars['--date-left'], '122.25mm');
  assert.equal(vars['--pay-top'], '-0.5mm');
  assert.equal(vars['--cross-left'], '-2mm');
  await closePages(page);
});

/** Stores a template set and an active name, then applies them as the start-up does. */
function loadWith(page, set, active) {
  return page.evaluate(([text, name]) => {
    localStorage.setItem('tellora_calib_profiles', text);
    localStorage.setItem('tellora_active_profile', name);
    loadCalibration();
  }, [JSON.stringify(set), active]);
}

test('a stored active name the set does not hold applies "Default" and stays stored', async (t) => {
  const own = { ...BUILT_IN.Default, dateLeft: 130 };
  const set = { Other: BUILT_IN.HNB, Default: own };
  const page = await open({ tellora_calib_profiles: JSON.stringify(set), tellora_active_profile: 'Gone' });
  for (const active of ['Gone', 'toString', '__proto__']) {
    await t.test(active, async () => {
      await loadWith(page, set, active);
      assert.deepEqual(await styleVariables(page), expectedVariables(own));
      const [main, calib] = await lists(page);
      assert.deepEqual(main.names, ['Other', 'Default']);
      assert.equal(main.value, 'Other');
      if (calib) assert.equal(calib.value, 'Other');
      assert.equal(await page.evaluate(() => localStorage.getItem('tellora_active_profile')), active);
    });
  }
  assert.notEqual(await page.inputValue('#date'), '', 'start-up went on');
  assert.deepEqual(page.pageErrors, []);
  await closePages(page);
});

test('restored templates that are no object or lack members neither stop start-up nor lose their items', async (t) => {
  // Members without a fall-back take the built-in "Default" value, the others their fall-back.
  const fallback = {
    ...expectedVariables(BUILT_IN.Default),
    '--date-jump': '15mm', '--ac-top': '14mm', '--ac-left': '55mm', '--comb-top': '58mm',
    '--comb-left': '55mm', '--cut-top': '27mm', '--cut-left': '110mm', '--words-font-size': '13pt',
  };
  const cases = [
    ['null', null, fallback],
    ['a text', 'abc', fallback],
    ['an array', [1, 2], fallback],
    ['only dateTop', { dateTop: 5 }, { ...fallback, '--date-top': '5mm' }],
    ['members that are no numbers', { ...BUILT_IN.HNB, dateLeft: 'abc', payTop: null, acTop: '7' },
      { ...expectedVariables(BUILT_IN.HNB), '--date-left': '122mm', '--pay-top': '23mm', '--ac-top': '14mm' }],
  ];
  // A real start with such a template runs to its end.
  const page = await open({
    tellora_calib_profiles: JSON.stringify({ Default: BUILT_IN.HNB, Broken: null }),
    tellora_active_profile: 'Broken',
  });
  assert.equal(page.consoleMessages.some((m) => m.text.includes('App Loading Error')), false);
  assert.notEqual(await page.inputValue('#date'), '', 'start-up went on');
  for (const [name, broken, expected] of cases) {
    await t.test(name, async () => {
      await loadWith(page, { Default: BUILT_IN.HNB, Broken: broken }, 'Broken');
      assert.deepEqual(await styleVariables(page), expected);
    });
  }
  assert.deepEqual(page.pageErrors, []);
  await closePages(page);
});

test('template names are listed as plain text', async () => {
  const name = '<img src=x onerror="window.__hit=1">  two  blanks';
  const page = await open({
    tellora_calib_profiles: JSON.stringify({ Default: BUILT_IN.Default, [name]: BUILT_IN.BOC }),
    tellora_active_profile: name,
  });
  const [main] = await lists(page);
  assert.deepEqual(main.names, ['Default', name]);
  assert.deepEqual(main.texts, ['Default', name]);
  assert.equal(main.value, name);
  assert.equal(await page.evaluate(() => document.querySelector('#mainTemplateSelect img') === null && !window.__hit), true);
  await page.selectOption('#mainTemplateSelect', 'Default');
  await page.selectOption('#mainTemplateSelect', name);
  assert.equal(await page.inputValue('#bankName'), name);
  await closePages(page);
});

test('the dialog\'s template list is filled like the main list when it exists', async () => {
  const page = await open({ tellora_active_profile: 'NDB' });
  const calib = await page.evaluate(() => {
    if (!document.getElementById('calibTemplateSelect')) {
      const list = document.createElement('select');
      list.id = 'calibTemplateSelect';
      document.body.appendChild(list);
    }
    updateTemplateDropdowns();
    const list = document.getElementById('calibTemplateSelect');
    return { names: [...list.options].map((o) => o.value), value: list.value };
  });
  assert.deepEqual(calib, { names: BUILT_IN_NAMES, value: 'NDB' });
  await closePages(page);
});

test('the main list has its own look: chevron, sizes and colours', async () => {
  const page = await open();
  const look = await page.evaluate(() => {
    const s = getComputedStyle(document.getElementById('mainTemplateSelect'));
    return {
      height: s.height, appearance: s.appearance, cursor: s.cursor, fontWeight: s.fontWeight, fontSize: s.fontSize,
      color: s.color, border: s.borderTopWidth + ' ' + s.borderTopStyle + ' ' + s.borderTopColor, radius: s.borderTopLeftRadius,
      padding: [s.paddingTop, s.paddingRight, s.paddingBottom, s.paddingLeft].join(' '),
      chevron: s.backgroundImage.includes('polyline') && s.backgroundImage.includes('6 9 12 15 18 9'),
      position: s.backgroundPosition, size: s.backgroundSize,
    };
  });
  // Chromium 102 (the program's engine) writes the same two values in other words.
  const sameValue = { 'right 15px 50%': 'calc(100% - 15px) 50%', '15px': '15px auto' };
  for (const key of ['position', 'size']) look[key] = sameValue[look[key]] ?? look[key];
  assert.deepEqual(look, {
    height: '42px', appearance: 'none', cursor: 'pointer', fontWeight: '700', fontSize: '14.5px',
    color: 'rgb(55, 71, 79)', border: '2px solid rgb(207, 216, 220)', radius: '8px',
    padding: '8px 35px 8px 12px', chevron: true, position: 'calc(100% - 15px) 50%', size: '15px auto',
  });
  await closePages(page);
});
