// The shell's storage script (shell/scripts/storage-journal.js) in Chromium,
// on the interface document: the recovery at start, the mirroring of every
// change of the page's local storage, and the program's answers. The shell's
// part is a stand-in channel whose `storage` object records what the page
// posts (window.__posted, the JSON texts) and lets the test answer
// (window.__answer).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { pageEnv, alertText } from '../page/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const SCRIPT = fs.readFileSync(path.resolve(here, '../../shell/scripts/storage-journal.js'), 'utf8');
const MARKER = '__QUILLMARK_STORAGE_CONFIG__';
const storageScript = (config) => SCRIPT.replace(MARKER, () => JSON.stringify(config));

// The bridge core's __QUILLMARK_CHANNEL__ with a recording `storage` object.
// Ready at once, or, with window.__channelLater set, when the test calls
// window.__channelReady().
const STAND_IN_CHANNEL = `
  window.__posted = [];
  (() => {
    const storage = {
      post(text) { window.__posted.push(text); },
      message: { connect(fn) { window.__answer = (m) => fn(typeof m === 'string' ? m : JSON.stringify(m)); } },
    };
    let ready = !window.__channelLater;
    const waiting = [];
    window.__channelReady = () => { ready = true; for (const fn of waiting.splice(0)) fn({ storage }); };
    window.__QUILLMARK_CHANNEL__ = Object.freeze({
      whenReady(fn) { if (ready) fn({ storage }); else waiting.push(fn); },
    });
  })();`;
// The engine's print dialog is not wanted here.
const STAND_IN_PRINT = 'window.__prints = 0; window.print = () => { window.__prints += 1; };';

let env;
before(async () => { env = await pageEnv(); });
after(async () => { await env?.close(); });

/**
 * Opens the interface document with the storage script configured for this
 * start. `storage`: the engine's local storage before the document;
 * `journal`: the journal's state ({complete, keys}) or null; `channel`: false
 * leaves __QUILLMARK_CHANNEL__ out, 'later' makes it ready on the test's call.
 */
async function open({ storage = {}, journal = null, origin = env.origin, channel = true }) {
  // The program names each journal key by its value's length and fingerprint,
  // and gives a value when the page asks for it by its place in that list.
  const keys = journal && journal.keys.map(([key, value, certain]) => (value === null
    ? [key, false, 0, 0, 0, certain] : [key, true, value.length, ...fingerprint(value), certain]));
  const config = {
    origin,
    token: 'start-1',
    valuePath: '.quillmark-storage',
    journal: journal && { status: journal.complete ? 'intact' : 'damaged', quiet: false, ...journal, keys },
  };
  const init = [channel === 'later' ? 'window.__channelLater = true;' : '', channel ? STAND_IN_CHANNEL : '',
    STAND_IN_PRINT, storageScript(config)].join('\n;\n');
  const values = journal ? journal.keys.map(([, value]) => value) : [];
  const asked = [];
  const page = await env.open({
    storage,
    init,
    routes: [[`${env.origin}/.quillmark-storage/**`, (route) => {
      const [token, index] = route.request().url().split('/').slice(-2);
      asked.push(Number(index));
      if (token !== 'start-1' || !(Number(index) in values)) return route.fulfill({ status: 404, body: 'no such value' });
      return route.fulfill({ contentType: 'application/json; charset=utf-8', body: JSON.stringify(values[Number(index)]) });
    }]],
  });
  page.asked = asked;
  return page;
}

// Texts and their fingerprints as the program computes them.
const FINGERPRINTS = [
  ['', [2872998923, 3954623016]],
  ['a', [444641715, 784522283]],
  ['tellora_history', [4069167250, 2958363923]],
  ['\u0dc1\u0dca\u200d\u0dbb\u0dd3', [2724627060, 1819563357]],
  ['\u{1F600}', [1787143206, 284869239]],
  ['x\ud800', [3789444122, 3447045013]],
  ['x'.repeat(1000), [1841099346, 2461417680]],
];

// A text's fingerprint by its UTF-16 code units, as the program computes it:
// two 32-bit hashes, each unit folded in by XOR and a multiplication, each
// mixed at the end by the MurmurHash3 finaliser.
function fingerprint(value) {
  const finalise = (h) => {
    h ^= h >>> 16;
    h = Math.imul(h, 0x85ebca6b);
    h ^= h >>> 13;
    h = Math.imul(h, 0xc2b2ae35);
    h ^= h >>> 16;
    return h >>> 0;
  };
  let a = 0x811c9dc5;
  let b = 0x9747b28c;
  for (let i = 0; i < value.length; i++) {
    a = Math.imul(a ^ value.charCodeAt(i), 0x01000193);
    b = Math.imul(b ^ value.charCodeAt(i), 0x5bd1e995);
  }
  return [finalise(a), finalise(b)];
}

test('the fingerprint is the program\'s: known texts give the figures it gives', () => {
  // The same figures as the native journal tests' (shell_journal_test.cpp).
  for (const [value, expected] of FINGERPRINTS) assert.deepEqual(fingerprint(value), expected, JSON.stringify(value));
});

/** What the page posted since the last call, parsed. */
const take = async (page) => (await page.evaluate(() => window.__posted.splice(0))).map((text) => JSON.parse(text));
const mark = (page) => page.evaluate(() => window.__QUILLMARK_STORAGE__.mark());
// The page's local storage as JSON: JSON.stringify writes a lone surrogate as
// an escape, so the texts arrive exactly.
const snapshot = async (page) => JSON.parse(await page.evaluate(() => {
  const items = {};
  for (let i = 0; i < localStorage.length; i++) items[localStorage.key(i)] = localStorage.getItem(localStorage.key(i));
  return JSON.stringify(items);
}));
// Lets the timers the page set so far run (the recovery message waits for one).
const settle = (page) => page.evaluate(() => new Promise((r) => setTimeout(() => setTimeout(r, 0), 0)));
const answer = (page, message) => page.evaluate((m) => window.__answer(m), message);
const closeAlert = (page) => page.evaluate(() => closeCustomAlert());
const sorted = (list) => [...list].sort((a, b) => (JSON.stringify(a) < JSON.stringify(b) ? -1 : 1));

const record = (i) => ({ printDate: '1/2/2025 10:00 AM', chequeDate: '2025-01-02', payee: `Payee ${i}`,
  amount: '1,000.00', bankName: 'Sampath Bank', chequeNo: String(100000 + i), timestamp: 1735790400000 + i });
const history = (n) => JSON.stringify(Array.from({ length: n }, (_, i) => record(i)));

// What the program holds of the storage, kept by applying the posted changes
// in order. Texts are UTF-16 strings; {u16} carries one with a lone surrogate.
const text = (v) => (typeof v === 'string' ? v : String.fromCharCode(...v.u16));
function applyChange(model, m) {
  if (m.t === 'set') model.set(text(m.k), text(m.v));
  else if (m.t === 'remove') model.delete(text(m.k));
  else if (m.t === 'clear') model.clear();
  else if (m.t === 'splice') {
    const old = model.get(text(m.k));
    assert.equal(typeof old, 'string', `a splice of ${text(m.k)}, which the program does not hold`);
    assert.equal(old.length, m.base, `the splice's base is the length the program holds of ${text(m.k)}`);
    assert.ok(m.keep <= m.base);
    model.set(text(m.k), old.slice(0, m.keep) + text(m.v));
  } else assert.fail(`not a change: ${JSON.stringify(m)}`);
}

// ---- recovery -------------------------------------------------------------------------------

const RECOVERED_EN = 'Tellora brought back data that had not been saved completely when it last ended '
  + '(a sudden end, a power cut or damaged storage files): ';
const RECOVERED_SI = 'Tellora අවසන් වරට නතර වූ විට සම්පූර්ණයෙන් සුරැකී නොතිබූ දත්ත නැවත ලබා ගන්නා ලදී '
  + '(හදිසි නැවතීමක්, විදුලිය විසන්ධි වීමක් හෝ හානි වූ ගබඩා ගොනු): ';
const DAMAGED_EN = ' The program\'s journal was damaged too, so the most recent changes may be missing: please check them.';
const DAMAGED_SI = ' වැඩසටහනේ සටහන් ගොනුවද හානි වී ඇති බැවින් නවතම වෙනස්කම් කිහිපයක් අඩු විය හැක; කරුණාකර ඒවා පරීක්ෂා කරන්න.';

const H = 'tellora_history';
// One start each: the journal's keys ([key, value, certain]) and the engine's
// storage, with what the document must make of them. In the English rows both
// hold tellora_lang 'en'; the Sinhala rows have no language stored.
const RECOVERY = [
  { name: 'certain, the engine behind: the journal wins', lang: 'en', complete: true,
    journal: [[H, history(4), true]], engine: { [H]: history(1) },
    stored: { [H]: history(4) }, recovered: [H], alert: `${RECOVERED_EN}3 cheque records.` },
  { name: 'certain, gone from the engine: brought back, the engine lost it', lang: 'en', complete: true,
    journal: [['tellora_payees', '["Nimal"]', true]], engine: {},
    stored: { tellora_payees: '["Nimal"]' }, recovered: ['tellora_payees'], lost: true,
    alert: `${RECOVERED_EN}1 saved payee name.` },
  { name: 'certain, the engine agrees: nothing to do', lang: 'si', complete: true,
    journal: [[H, history(2), true]], engine: { [H]: history(2) }, stored: { [H]: history(2) } },
  { name: 'certainly removed, still in the engine: removed', lang: 'si', complete: true,
    journal: [[H, null, true]], engine: { [H]: history(1) },
    stored: { [H]: null }, recovered: [H], alert: `${RECOVERED_SI}චෙක්පත් ඉතිහාසය.` },
  { name: 'uncertain, the engine differs: the engine\'s value is taken', lang: 'en', complete: false,
    journal: [[H, history(4), false]], engine: { [H]: history(1) },
    stored: { [H]: history(1) }, adopt: [[H, history(1)]] },
  { name: 'uncertain, gone from the engine: the journal\'s last value, told as maybe incomplete', lang: 'si',
    complete: false, journal: [[H, history(2), false]], engine: {},
    stored: { [H]: history(2) }, recovered: [H], alert: `${RECOVERED_SI}චෙක්පත් වාර්තා 2.${DAMAGED_SI}` },
  { name: 'uncertainly removed, in the engine: the engine\'s value is taken', lang: 'en', complete: false,
    journal: [[H, null, false]], engine: { [H]: history(1) },
    stored: { [H]: history(1) }, adopt: [[H, history(1)]] },
  { name: 'absent from a whole journal, in the engine: removed', lang: 'en', complete: true,
    journal: [], engine: { tellora_banks: '["BOC"]' },
    stored: { tellora_banks: null }, recovered: ['tellora_banks'], alert: `${RECOVERED_EN}the bank names.` },
  { name: 'absent from a damaged journal, in the engine: the engine\'s value is taken', lang: 'si', complete: false,
    journal: [], engine: { tellora_banks: '["BOC"]' },
    stored: { tellora_banks: '["BOC"]' }, adopt: [['tellora_banks', '["BOC"]']] },
  { name: 'several keys: fewer records than the engine held, and a key of no list', lang: 'en', complete: true,
    journal: [[H, history(2), true], ['quillmark_note', 'kept', true]], engine: { [H]: history(3) },
    stored: { [H]: history(2), quillmark_note: 'kept' }, recovered: [H, 'quillmark_note'], lost: true,
    alert: `${RECOVERED_EN}the cheque history, saved data (quillmark_note).` },
];

test('recovery: each key is brought to the journal where it is certain, else kept as the engine has it', async () => {
  for (const row of RECOVERY) {
    const en = row.lang === 'en';
    const journal = { complete: row.complete, keys: [...(en ? [['tellora_lang', 'en', true]] : []), ...row.journal] };
    const page = await open({ storage: { ...(en ? { tellora_lang: 'en' } : {}), ...row.engine }, journal });
    await settle(page);
    const [hello] = await take(page);
    const stored = await snapshot(page);
    assert.deepEqual(Object.fromEntries(Object.keys(row.stored).map((k) => [k, stored[k] ?? null])), row.stored, row.name);
    assert.deepEqual(hello, {
      t: 'hello', doc: (await mark(page)).doc, first: true, adopt: row.adopt ?? [], lost: row.lost ?? false,
      recovered: row.recovered ?? [],
    }, row.name);
    assert.equal(await alertText(page), row.alert ?? null, row.name);
    assert.deepEqual(page.pageErrors, [], row.name);
    // A journal's value is asked for only where it is taken.
    assert.equal(page.asked.length, (row.recovered ?? []).filter((k) => row.stored[k] !== null).length, row.name);
    await page.context().close();
  }
});

test('recovery: a later document of the same start brings nothing back and says it is not the first', async () => {
  const page = await open({
    storage: { tellora_lang: 'en', [H]: history(1) },
    journal: { complete: true, keys: [['tellora_lang', 'en', true], [H, history(3), true]] },
  });
  await settle(page);
  assert.equal((await take(page))[0].first, true);
  // Changed since; the reloaded document finds it so.
  await page.evaluate((v) => { closeCustomAlert(); localStorage.setItem('tellora_history', v); }, history(5));
  await page.reload({ waitUntil: 'load' });
  await settle(page);
  const [hello] = await take(page);
  assert.deepEqual(hello, { t: 'hello', doc: (await mark(page)).doc, first: false, adopt: [], lost: false, recovered: [] });
  assert.equal((await snapshot(page))[H], history(5));
  assert.equal(await alertText(page), null);
});

// ---- every change ---------------------------------------------------------------------------

test('changes: the page\'s own print sends its new record as a splice of the history', async () => {
  const page = await open({ storage: { tellora_lang: 'en', [H]: history(3) } });
  await take(page);
  await page.evaluate(() => {
    const set = (id, v) => { document.getElementById(id).value = v; };
    set('date', '2026-03-20');
    set('pay', 'John Smith');
    set('number', '1500');
    set('bankName', 'Sampath Bank');
    set('chequeNo', '777001');
    document.querySelector('.btn-print').click();
  });
  const after = (await snapshot(page))[H];
  assert.equal(JSON.parse(after).length, 4, 'the print recorded its cheque');
  assert.equal(await page.evaluate(() => window.__prints), 1);
  const old = history(3);
  const { doc, sent } = await mark(page);
  assert.deepEqual(await take(page), [{
    t: 'splice', doc, n: sent, e: 0, k: H, base: old.length, keep: old.length - 1, v: after.slice(old.length - 1),
  }]);
});

// Each step runs in the page; what it posts must be exactly `sent` (without
// doc, n and e), and the posted changes so far, applied in order to what the
// engine held at the start, must give the page's storage exactly.
const A = (n) => 'a'.repeat(n);
const u16 = (s) => ({ u16: Array.from(s, (_, i) => s.charCodeAt(i)) });
const STEPS = [
  ['a new key goes whole', "localStorage.setItem('note', 'short')", [{ t: 'set', k: 'note', v: 'short' }]],
  ['the same value again sends nothing', "localStorage.setItem('note', 'short')", []],
  ['arguments are taken as texts, as the engine takes them', 'localStorage.setItem(7, { toString: () => "seven" })',
    [{ t: 'set', k: '7', v: 'seven' }]],
  ['a long value', "localStorage.setItem('long', 'a'.repeat(100))", [{ t: 'set', k: 'long', v: A(100) }]],
  ['a long value that keeps its start goes as a splice', "localStorage.setItem('long', 'a'.repeat(100) + 'bc')",
    [{ t: 'splice', k: 'long', base: 100, keep: 100, v: 'bc' }]],
  // The program hears of a change before the engine takes it, and of its undoing.
  ['a value the quota refuses throws, and what was sent of it is taken back',
    "try { localStorage.setItem('long', 'q'.repeat(5300000)); } catch (e) { window.__refused = e.name; }",
    [{ t: 'set', k: 'long', v: 'q'.repeat(5300000) }, { t: 'set', k: 'long', v: `${A(100)}bc` }]],
  ['a shortened value goes as a splice from what is stored', "localStorage.setItem('long', 'a'.repeat(90))",
    [{ t: 'splice', k: 'long', base: 102, keep: 90, v: '' }]],
  ['a value that keeps less than half goes whole', "localStorage.setItem('long', 'a'.repeat(40) + 'b'.repeat(60))",
    [{ t: 'set', k: 'long', v: A(40) + 'b'.repeat(60) }]],
  ['a short value goes whole, however much it keeps', "localStorage.setItem('long', 'a'.repeat(40) + 'b'.repeat(23))",
    [{ t: 'set', k: 'long', v: A(40) + 'b'.repeat(23) }]],
  ['a pair of surrogates', "localStorage.setItem('emoji', 'a'.repeat(100) + '\\u{1F600}')",
    [{ t: 'set', k: 'emoji', v: `${A(100)}\u{1F600}` }]],
  ['a splice never parts a pair of surrogates', "localStorage.setItem('emoji', 'a'.repeat(100) + '\\u{1F601}')",
    [{ t: 'splice', k: 'emoji', base: 102, keep: 100, v: '\u{1F601}' }]],
  ['a lone surrogate in a spliced tail goes as code units', "localStorage.setItem('emoji', 'a'.repeat(100) + '\\u{1F601}\\ud83d')",
    [{ t: 'splice', k: 'emoji', base: 102, keep: 102, v: u16('\ud83d') }]],
  ['lone surrogates in a key and a value go as code units', "localStorage.setItem('\\ud800lone', 'x\\udc00')",
    [{ t: 'set', k: u16('\ud800lone'), v: u16('x\udc00') }]],
  ['remove', "localStorage.removeItem('note')", [{ t: 'remove', k: 'note' }]],
  ['removing what is not there sends nothing', "localStorage.removeItem('never')", []],
  ['session storage is not kept', "sessionStorage.setItem('s', '1'); sessionStorage.removeItem('s'); sessionStorage.clear()", []],
  ['clear', 'localStorage.clear()', [{ t: 'clear' }]],
  ['after a clear a value goes whole', "localStorage.setItem('emoji', 'a'.repeat(100) + 'bc')",
    [{ t: 'set', k: 'emoji', v: `${A(100)}bc` }]],
];

test('changes: set, splice, remove and clear, in order, give the program the page\'s storage exactly', async () => {
  const start = { tellora_lang: 'en', [H]: history(1) };
  const page = await open({ storage: start });
  const model = new Map(Object.entries(start));
  const [hello, ...atLoad] = await take(page);
  assert.equal(hello.t, 'hello');
  for (const m of atLoad) applyChange(model, m);  // the page's own start-up (its built-in templates)
  let n = atLoad.length;
  for (const [name, source, sent] of STEPS) {
    await page.evaluate(source);
    const posted = await take(page);
    assert.deepEqual(posted, sent.map((m) => ({ ...m, doc: hello.doc, n: ++n, e: 0 })), name);
    for (const m of posted) applyChange(model, m);
    assert.deepEqual(Object.fromEntries(model), await snapshot(page), `${name}: the program's copy`);
    assert.deepEqual(await mark(page), { doc: hello.doc, sent: n, epoch: 0, connected: true }, name);
  }
  assert.equal(await page.evaluate(() => window.__refused), 'QuotaExceededError');
  assert.deepEqual(page.pageErrors, []);
});

test('changes: calls the engine refuses throw as the engine\'s own do and send nothing', async () => {
  const page = await open({ storage: { tellora_lang: 'en' } });
  await take(page);
  // Session storage is the engine's own method behind the same prototype.
  const outcomes = await page.evaluate(() => {
    const calls = [
      (s) => s.setItem('k'),
      (s) => s.setItem(),
      (s) => s.removeItem(),
      (s) => s.setItem(Symbol('k'), 'v'),
      (s) => s.setItem('k', Symbol('v')),
      (s) => s.removeItem(Symbol('k')),
      (s) => Storage.prototype.setItem.call({}, 'k', 'v'),
      (s) => Storage.prototype.clear.call({}),
    ];
    const outcome = (fn, s) => { try { fn(s); return 'returned'; } catch (e) { return `${e.name}: ${e.message}`; } };
    return calls.map((fn) => [String(fn), outcome(fn, localStorage), outcome(fn, sessionStorage)]);
  });
  for (const [call, local, session] of outcomes) {
    assert.match(session, /^TypeError/, `${call}: the engine refuses it`);
    assert.equal(local, session, call);
  }
  assert.deepEqual(await take(page), []);
  assert.deepEqual(Object.keys(await snapshot(page)).sort(), ['tellora_calib_profiles', 'tellora_lang']);
});

test('changes: until the channel is ready they wait, and go in order once it is', async () => {
  const page = await open({ storage: { tellora_lang: 'en' }, channel: 'later' });
  await page.evaluate(() => localStorage.setItem('note', 'x'));
  const waiting = await mark(page);
  assert.equal(waiting.connected, false);
  assert.deepEqual(await take(page), []);
  await page.evaluate(() => window.__channelReady());
  const posted = await take(page);
  assert.deepEqual(posted.map((m) => [m.t, m.n ?? null]), [['hello', null], ['set', 1], ['set', 2]]);
  assert.deepEqual(posted.map((m) => m.k ?? null), [null, 'tellora_calib_profiles', 'note']);
  assert.deepEqual(await mark(page), { ...waiting, connected: true });
});

// ---- the program's answers ------------------------------------------------------------------

const WHY = {
  'disk-full': ['තැටිය පිරී ඇත', 'the disk is full'],
  'read-only': ['වැඩසටහනේ දත්ත ෆෝල්ඩරයට ලිවිය නොහැක', 'the program\'s data folder cannot be written'],
  'io-error': ['තැටියේ දෝෂයක් ඇත', 'the disk reported an error'],
};
const FAILED = {
  'disk-full': ['වෙනස්කමක් සුරැකිය නොහැකි විය: තැටිය පිරී ඇත. එය ආපසු හරවන ලදී; තැටියේ ඉඩ නිදහස් කර නැවත උත්සාහ කරන්න.',
    'A change could not be saved: the disk is full. It was taken back; free some disk space, then make the change again.'],
  'read-only': ['වෙනස්කමක් සුරැකිය නොහැකි විය: වැඩසටහනේ දත්ත ෆෝල්ඩරයට ලිවිය නොහැක. එය ආපසු හරවන ලදී; එයට ලිවීමට ඉඩ දී නැවත උත්සාහ කරන්න.',
    'A change could not be saved: the program\'s data folder cannot be written. It was taken back; make it writable again, then make the change again.'],
  'io-error': ['වෙනස්කමක් සුරැකිය නොහැකි විය: තැටියේ දෝෂයක් ඇත. එය ආපසු හරවන ලදී; තැටිය පරීක්ෂා කර නැවත උත්සාහ කරන්න.',
    'A change could not be saved: the disk reported an error. It was taken back; check the disk, then make the change again.'],
};
const REFUSED = {
  'disk-full': ['තැටියේ ඉඩ නිදහස් කර නැවත මුද්‍රණය කරන්න.', 'Free some disk space, then print again.'],
  'read-only': ['දත්ත ෆෝල්ඩරයට ලිවීමට ඉඩ දී නැවත මුද්‍රණය කරන්න.', 'Make the data folder writable, then print again.'],
  'io-error': ['තැටිය පරීක්ෂා කර නැවත මුද්‍රණය කරන්න.', 'Check the disk, then print again.'],
};
const refusedText = (reason, lang) => (lang === 'si'
  ? `කිසිවක් මුද්‍රණය නොකළේය: චෙක්පතේ වාර්තාව සුරැකිය නොහැකි විය (${WHY[reason][0]}). එය ආපසු හරවන ලද බැවින් `
    + `මෙය නිවැරදි කළ පසු එම චෙක්පතම මුද්‍රණය කළ හැක; පෝරමයේ අගයන් එලෙසම ඇත. ${REFUSED[reason][0]}`
  : `Nothing was printed: the cheque's record could not be saved (${WHY[reason][1]}). It was taken back, so the same `
    + `cheque can be printed once this is put right; the form keeps its values. ${REFUSED[reason][1]}`);

test('answers: a failure takes the changes back without sending them, and moves the document to its next epoch', async () => {
  const page = await open({ storage: { tellora_lang: 'en', tellora_payees: '["A"]', stray: 'x' } });
  const { doc } = await mark(page);
  await take(page);
  await page.evaluate(() => localStorage.setItem('tellora_payees', '["A","B"]'));
  const [change] = await take(page);
  assert.deepEqual([change.e, change.n], [0, 2]);

  const failed = (fields) => answer(page, { t: 'failed', doc, reason: 'disk-full', detail: 'No space left on device',
    notify: false, all: false, ...fields });
  const state = async () => {
    const s = await snapshot(page);
    return { payees: s.tellora_payees ?? null, stray: s.stray ?? null, epoch: (await mark(page)).epoch,
      alert: await alertText(page) };
  };

  await failed({ epoch: 1, notify: true, revert: { tellora_payees: '["A"]', stray: null } });
  assert.deepEqual(await state(), { payees: '["A"]', stray: null, epoch: 1, alert: FAILED['disk-full'][1] });
  assert.deepEqual(await take(page), [], 'taking back sends nothing');
  assert.ok(page.consoleMessages.some((m) => m.type === 'error'
    && m.text === 'storage: a change could not be saved and was taken back: No space left on device'));
  await closeAlert(page);

  await page.evaluate(() => localStorage.setItem('tellora_payees', '["A","C"]'));
  assert.deepEqual((await take(page)).map((m) => [m.t, m.n, m.e]), [['set', 3, 1]], 'later changes carry the new epoch');

  // An answer to this document's older epoch is stale: ignored.
  await failed({ epoch: 1, notify: true, revert: { tellora_payees: '["Z"]' } });
  assert.deepEqual(await state(), { payees: '["A","C"]', stray: null, epoch: 1, alert: null });
  // Another document's failure (before a reload) takes the shared values back,
  // but not this document's epoch; without notify nothing is shown.
  await failed({ doc: 'earlier', epoch: 7, revert: { tellora_payees: '["A"]', stray: 'y' } });
  assert.deepEqual(await state(), { payees: '["A"]', stray: 'y', epoch: 1, alert: null });
  // `all`: the storage becomes exactly what the program holds.
  await failed({ epoch: 2, all: true, revert: { tellora_lang: 'en', tellora_payees: '["A","B"]' } });
  assert.deepEqual(await snapshot(page), { tellora_lang: 'en', tellora_payees: '["A","B"]' });
  assert.deepEqual(await mark(page), { doc, sent: 3, epoch: 2, connected: true });
  assert.deepEqual(await take(page), []);
  assert.deepEqual(page.pageErrors, []);
});

test('answers: failures and refused prints are told in the page\'s current language, for each reason', async () => {
  const page = await open({ storage: { tellora_lang: 'en' } });
  const { doc } = await mark(page);
  let epoch = 0;
  for (const lang of ['en', 'si']) {
    if (lang === 'si') await page.evaluate(() => toggleLanguage());  // the page's own switch
    const i = lang === 'si' ? 0 : 1;
    for (const reason of Object.keys(FAILED)) {
      await answer(page, { t: 'failed', doc, epoch: ++epoch, reason, detail: 'd', notify: true, all: false, revert: {} });
      assert.equal(await alertText(page), FAILED[reason][i], `failed ${reason} ${lang}`);
      await closeAlert(page);
      await answer(page, { t: 'refused', doc, reason, detail: 'd' });
      assert.equal(await alertText(page), refusedText(reason, lang), `refused ${reason} ${lang}`);
      await closeAlert(page);
    }
  }
  // The language the page shows, not the stored one; a reason the script does
  // not know is told as a disk error.
  await page.evaluate(() => localStorage.setItem('tellora_lang', 'en'));
  await answer(page, { t: 'refused', doc, reason: 'something-else', detail: 'd' });
  assert.equal(await alertText(page), refusedText('io-error', 'si'));
  assert.ok(page.consoleMessages.some((m) => m.type === 'error' && m.text === 'storage: a print was refused: d'));
  assert.deepEqual((await take(page)).filter((m) => m.t !== 'hello' && m.k !== 'tellora_calib_profiles'),
    [{ t: 'set', doc, n: 2, e: 3, k: 'tellora_lang', v: 'si' }, { t: 'set', doc, n: 3, e: 6, k: 'tellora_lang', v: 'en' }],
    'answers send nothing');
});

test('answers: resend sends the whole values asked for, marked, then resent; another document\'s is not for this one', async () => {
  const page = await open({ storage: { tellora_lang: 'en', tellora_payees: '["A"]', '\ud800odd': 'v\udfff' } });
  const { doc } = await mark(page);
  await take(page);
  let n = (await mark(page)).sent;
  const head = (k) => ({ doc, n: ++n, e: 0, k, r: true });

  await answer(page, { t: 'resend', doc, all: false, keys: ['tellora_payees', 'gone'] });
  assert.deepEqual(await take(page), [
    { t: 'set', ...head('tellora_payees'), v: '["A"]' },
    { t: 'remove', ...head('gone') },
    { t: 'resent', doc, all: false, keys: ['tellora_payees', 'gone'] },
  ]);

  await answer(page, { t: 'resend', doc: 'earlier', all: true, keys: [] });
  assert.deepEqual(await take(page), []);

  // Every key of the storage, and the ones the program names besides.
  await answer(page, { t: 'resend', doc, all: true, keys: ['gone'] });
  const posted = await take(page);
  const stored = await snapshot(page);
  const resent = posted.pop();
  assert.deepEqual(posted.map((m) => m.n), Array.from({ length: posted.length }, (_, i) => n + 1 + i));
  assert.deepEqual(sorted(posted.map(({ n: _, ...m }) => m)), sorted([
    { t: 'remove', doc, e: 0, k: 'gone', r: true },
    ...Object.entries(stored).map(([k, v]) => ({ t: 'set', doc, e: 0, k: k === '\ud800odd' ? u16(k) : k, r: true,
      v: k === '\ud800odd' ? u16(v) : v })),
  ]));
  assert.deepEqual({ ...resent, keys: sorted(resent.keys) },
    { t: 'resent', doc, all: true, keys: sorted(['gone', ...Object.keys(stored).map((k) => (k === '\ud800odd' ? u16(k) : k))]) });

  await answer(page, 'not json');
  assert.deepEqual(await take(page), []);
  assert.ok(page.consoleMessages.some((m) => m.type === 'warning' && m.text === 'storage: a message that is not JSON was dropped'));
  assert.deepEqual(page.pageErrors, []);
});

// ---- pages the script leaves alone -----------------------------------------------------------

test('another origin, or no channel: no recovery, no wrapping, nothing sent', async () => {
  const cases = [
    ['another origin', { origin: 'http://127.0.0.1:1' }],
    ['no channel of the bridge core', { channel: false }],
  ];
  for (const [name, options] of cases) {
    const page = await open({
      ...options,
      storage: { tellora_lang: 'en', [H]: history(1) },
      journal: { complete: true, keys: [['tellora_lang', 'en', true], [H, history(3), true]] },
    });
    await settle(page);
    const state = await page.evaluate(() => {
      localStorage.setItem('note', 'x');
      return {
        posted: window.__posted ?? [],
        native: ['setItem', 'removeItem', 'clear'].every((m) => /\[native code\]/.test(String(Storage.prototype[m]))),
        api: '__QUILLMARK_STORAGE__' in window,
        history: localStorage.getItem('tellora_history'),
      };
    });
    assert.deepEqual(state, { posted: [], native: true, api: false, history: history(1) }, name);
    assert.equal(await alertText(page), null, name);
    await page.context().close();
  }
});
