// What the user has printed and stored survives what a computer does to a
// program: a hard end at any moment after the print dialog opened, a disk that
// fills up, and engine storage files damaged by a power cut or a bad sector.
// The real program, its real print dialogs (a CUPS queue of the test's own,
// printing.mjs), a real small filesystem (tmpfs) and real damaged files.
//
// A hard end is a SIGKILL of the program's main process, as a crash or a power
// cut gives it: nothing of the program runs after it. The engine's own
// processes it leaves behind end by themselves a moment later; the test waits
// for that before the next start, so that nothing of the old program remains.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startDisplay, makeHome, startProgram, waitFor, sleep } from './harness.mjs';
import { cupsUnavailable, startCups, keyboard, click, inPage } from './printing.mjs';
import { fillChequeInPage } from '../page/print-layout.mjs';

const BANK = 'Norvane Bank';
const PAYEE = 'Norvane Holdings';     // what fillChequeInPage writes
const AMOUNT = '373373373.73';
const ENGINE_STORAGE = 'Local Storage/leveldb';

// ---- the program's processes ------------------------------------------------------------

// A process as /proc shows it: its parent and its start time, which tells it
// from a later process that got the same id.
function procStat(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { state: fields[0], ppid: Number(fields[1]), started: fields[19] };
  } catch {
    return null;
  }
}

/** Every process below `pid`, each as {pid, started}. */
function descendants(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = procStat(entry);
    if (!stat) continue;
    if (!children.has(stat.ppid)) children.set(stat.ppid, []);
    children.get(stat.ppid).push({ pid: Number(entry), started: stat.started });
  }
  const found = [];
  for (let i = 0, todo = [...(children.get(pid) ?? [])]; i < todo.length; i++) {
    found.push(todo[i]);
    todo.push(...(children.get(todo[i].pid) ?? []));
  }
  return found;
}

// Still running: there, the same process, and not a zombie (an orphan whose
// end nobody has collected has ended all the same).
function running({ pid, started }) {
  const stat = procStat(pid);
  return stat !== null && stat.started === started && stat.state !== 'Z';
}

/**
 * Ends the program with `signal` (SIGTERM: as the session's end does; SIGKILL:
 * as a power cut does) and waits until the engine processes it started have
 * ended too; any still running after that wait are killed by their ids.
 * Resolves to how the program ended.
 */
async function end(program, signal = 'SIGTERM') {
  // An ended program's id may be another process's by now.
  const { child } = program;
  const engine = child.exitCode === null && child.signalCode === null ? descendants(child.pid) : [];
  // A power cut comes before anything else: the DevTools connections close after it.
  if (signal === 'SIGKILL' && child.exitCode === null && child.signalCode === null) process.kill(child.pid, 'SIGKILL');
  const ended = await program.stop(signal);
  try {
    await waitFor(() => !engine.some(running), {
      timeout: 60000,
      what: `the engine processes of the program (${engine.map((p) => p.pid).join(', ')}) to end after its ${signal}`,
    });
  } finally {
    for (const p of engine.filter(running)) {
      try { process.kill(p.pid, 'SIGKILL'); } catch { /* gone meanwhile */ }
    }
  }
  return ended;
}

const hardEnd = (program) => end(program, 'SIGKILL');

// ---- the page, as the user sees it ----------------------------------------------------------

// Resolves once the document has loaded and what its load listeners queued has
// run (the message about data brought back is shown from such a task).
const SETTLED = `new Promise((resolve) => {
  const after = () => setTimeout(() => setTimeout(() => resolve(true), 0), 0);
  if (document.readyState === 'complete') after(); else addEventListener('load', after, { once: true });
})`;

/** Starts the program on `home` and waits until its page has settled. */
async function open(display, home, env = {}) {
  const program = await startProgram({ display, home, env });
  try {
    const page = await program.page();
    await page.loaded();
    await page.evaluate(SETTLED);
    return { program, page };
  } catch (e) {
    await end(program);
    throw e;
  }
}

/** The text of the page's message box while it is shown, else null. */
const shownMessage = (page) => page.evaluate(`(() => {
  const box = document.getElementById('customAlert');
  return getComputedStyle(box).display === 'none' ? null : document.getElementById('alertMessage').textContent; })()`);

/** Closes the page's message box with its OK button, as the user does, when it is shown. */
async function dismissMessage(page) {
  if (await shownMessage(page) === null) return;
  await click(page, '#customAlert .alert-btn');
  await waitFor(async () => (await shownMessage(page)) === null, { what: 'the message box to close' });
}

const history = (page) => page.evaluate('JSON.parse(localStorage.getItem("tellora_history") || "[]")');
const everyKey = (page) => page.evaluate(`(() => {
  const all = {};
  for (let i = 0; i < localStorage.length; i++) all[localStorage.key(i)] = localStorage.getItem(localStorage.key(i));
  return all; })()`);

/** Fills the cheque of fillChequeInPage with a bank name and a cheque number. */
async function fillCheque(page, chequeNo) {
  await inPage(page, fillChequeInPage);
  await page.evaluate(`(() => {
    document.getElementById('bankName').value = ${JSON.stringify(BANK)};
    document.getElementById('chequeNo').value = ${JSON.stringify(chequeNo)};
    return 1; })()`);
}

// The cheque fields of the form.
const form = (page) => page.evaluate(`(() => {
  const value = (id) => document.getElementById(id).value;
  return { pay: value('pay'), number: value('number'), bankName: value('bankName'), chequeNo: value('chequeNo'),
    words: value('words') !== '' }; })()`);

// Counts the page's beforeprint events from now on (window.__beforeprints).
const countPrints = (page) => page.evaluate(`(() => {
  window.__beforeprints = 0;
  if (!window.__counting) {
    window.__counting = true;
    addEventListener('beforeprint', () => { window.__beforeprints += 1; });
  }
  return 1; })()`);

/** Prints the same bank and number again: refused as a duplicate, nothing printed, nothing recorded. */
async function printsAsDuplicate(page, keys, chequeNo) {
  await dismissMessage(page);
  const records = (await history(page)).length;
  await fillCheque(page, chequeNo);
  await countPrints(page);
  await click(page, '.btn-print');
  const warning = `Warning! Cheque No ${chequeNo} of ${BANK} has already been printed.`;
  await waitFor(async () => {
    const told = await shownMessage(page);
    if (told === warning) return true;
    throw new Error(`the page shows ${JSON.stringify(told)}`);
  }, { what: `the duplicate warning for cheque ${chequeNo}` });
  // The warning comes from the very click that would have asked for the print.
  assert.equal(await page.evaluate('window.__beforeprints'), 0, 'no print was asked for');
  assert.ok(!keys.shown('Print Preview'), 'no print preview opened');
  assert.equal((await history(page)).length, records, 'nothing more was recorded');
}

const useEnglish = (page) => page.evaluate('localStorage.setItem("tellora_lang", "en"); applyLanguage("en"); currentLang = "en"; 1');

// ---- 1. hard ends while the print dialog is open ---------------------------------------------

describe('a hard end once the print dialog has opened', () => {
  const skip = cupsUnavailable() ?? false;
  const DELAYS = [0, 100, 500, 1000];  // ms after the preview showed
  const RUNS = 3;
  let display;
  let cups;
  before(async () => {
    if (skip) return;
    display = await startDisplay({ windowManager: true });
    cups = await startCups();
  });
  after(async () => {
    await cups?.stop();
    await display?.stop();
  });

  for (const delay of DELAYS) {
    test(`killed ${delay} ms after the preview showed: the cheque's record is there after a restart, and the same cheque is refused`, { skip }, async (t) => {
      const keys = keyboard(display);
      const home = makeHome();
      let session;
      try {
        session = await open(display, home, cups.env);
        await useEnglish(session.page);
        const printed = [];
        let broughtBack = 0;
        for (let run = 1; run <= RUNS; run++) {
          const chequeNo = String(600000 + delay * 10 + run);
          await dismissMessage(session.page);
          await fillCheque(session.page, chequeNo);
          await click(session.page, '.btn-print');
          await keys.window('Print Preview');
          await sleep(delay);
          await hardEnd(session.program);
          printed.push(chequeNo);

          session = await open(display, home, cups.env);
          const records = await history(session.page);
          assert.deepEqual(records.map((r) => r.chequeNo), printed, `after the hard end of run ${run}: every cheque printed is recorded, once`);
          const record = records.at(-1);
          assert.deepEqual({ payee: record.payee, amount: record.amount, bankName: record.bankName, chequeDate: record.chequeDate },
            { payee: PAYEE, amount: AMOUNT, bankName: BANK, chequeDate: '2026-12-15' });
          // Where the engine had lost records, the user is told how many were
          // brought back: this one, and those brought back at the start before
          // that the engine had not written yet when this end came.
          if (/the page's storage was brought back from the storage journal: .*tellora_history/.test(session.program.stderr())) {
            broughtBack += 1;
            const told = await shownMessage(session.page) ?? '';
            const count = /^Tellora brought back data that had not been saved completely when it last ended .*\b(\d+) cheque records?\b/.exec(told);
            assert.ok(count && Number(count[1]) >= 1 && Number(count[1]) <= run, `the user is told of 1 to ${run} cheque records brought back: ${JSON.stringify(told)}`);
          }
          await printsAsDuplicate(session.page, keys, chequeNo);
        }
        t.diagnostic(`at ${broughtBack} of ${RUNS} restarts the engine had lost records, which came back from the journal`);
      } finally {
        if (session) await end(session.program);
        home.remove();
      }
    });
  }
});

// ---- 2. a full disk ------------------------------------------------------------------------

describe('a full disk', () => {
  const skip = cupsUnavailable() ?? false;
  const PAGE = 4096;  // tmpfs gives files room a memory page at a time

  test('a cheque whose record cannot be saved is not printed; what was recorded before is kept', { skip }, async (t) => {
    const display = await startDisplay({ windowManager: true });
    const home = makeHome();
    const share = home.env.XDG_DATA_HOME;
    let cups = null;
    let session = null;
    let mounted = false;
    let filler = null;
    try {
      cups = await startCups();
      // Room for the engine to start (it takes under 1 MiB) and the records.
      execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=16m,mode=0700', 'tmpfs', share]);
      mounted = true;
      const keys = keyboard(display);
      const journal = path.join(home.dataFolder, 'journal/storage.journal');
      const completedJobs = () => cups.run('/usr/bin/lpstat', ['-W', 'completed', '-o', cups.queue]).split('\n').filter(Boolean).length;

      session = await open(display, home, cups.env);
      const { page } = session;
      await useEnglish(page);

      // Three cheques while there is room: one printed, two cancelled in the preview.
      await fillCheque(page, '810001');
      await click(page, '.btn-print');
      await keys.press(await keys.window('Print Preview'), 'Return');
      await keys.press(await keys.window('Print'), 'Return');
      await keys.gone('Print Preview');
      await cups.nextPdf();
      for (const chequeNo of ['810002', '810003']) {
        await fillCheque(page, chequeNo);
        await click(page, '.btn-print');
        await keys.press(await keys.window('Print Preview'), 'Escape');
        await keys.gone('Print Preview');
      }
      assert.deepEqual((await history(page)).map((r) => r.chequeNo), ['810001', '810002', '810003']);

      // The disk fills up: a file takes every page left.
      filler = fs.openSync(path.join(share, 'filler'), 'w');
      const fill = () => {
        for (const size of [1 << 20, PAGE]) {
          const chunk = Buffer.alloc(size, 0x46);
          try {
            for (;;) fs.writeSync(filler, chunk);
          } catch (e) {
            if (e.code !== 'ENOSPC') throw e;
          }
        }
      };
      fill();
      assert.throws(() => fs.writeSync(filler, Buffer.alloc(1)), { code: 'ENOSPC' }, 'the disk is full');

      // Presses PRINT CHEQUE for the cheque the form holds: the preview opens
      // ('preview') or the print is refused ('refused'). `before` is what was
      // there before the press.
      const press = async (chequeNo) => {
        await dismissMessage(page);
        fill();  // whatever the program freed meanwhile is taken again
        const before = { records: await history(page), journal: fs.readFileSync(journal), jobs: completedJobs(), pdfs: cups.printed() };
        await click(page, '.btn-print');
        const outcome = await waitFor(async () => {
          if (keys.shown('Print Preview')) return 'preview';
          const told = await shownMessage(page);
          if (/^Nothing was printed/.test(told ?? '')) return 'refused';
          throw new Error(`the page shows ${JSON.stringify(told)}`);
        }, { what: `the print preview or the refusal for cheque ${chequeNo}` });
        return { outcome, before };
      };
      // Where the preview opened, the cheque's record must be in the history
      // and in the journal.
      const recordKept = async (chequeNo) => {
        const now = fs.readFileSync(journal);
        const inHistory = (await history(page)).some((r) => r.chequeNo === chequeNo);
        const inJournal = now.includes(`"chequeNo":"${chequeNo}"`);
        assert.ok(inHistory && inJournal, `the print preview opened for cheque ${chequeNo} on a full disk, so its record must be `
          + `kept; in the history: ${inHistory}, in the journal: ${inJournal}; the page shows ${JSON.stringify(await shownMessage(page))}`);
        return now;
      };

      // A file has room to its last page's end even on a full disk: the
      // journal takes records there as long as they fit, and those cheques
      // print. The first that does not fit is refused.
      let refused = null;
      for (let n = 1; n <= PAGE / 200 + 2 && !refused; n++) {
        const chequeNo = String(810100 + n);
        await fillCheque(page, chequeNo);
        const { outcome, before } = await press(chequeNo);
        if (outcome === 'preview') {
          const now = await recordKept(chequeNo);
          assert.ok(now.length <= Math.ceil(before.journal.length / PAGE) * PAGE, 'the journal did not grow by a page on a full disk');
          await keys.press(await keys.window('Print Preview'), 'Escape');
          await keys.gone('Print Preview');
        } else {
          refused = { chequeNo, before };
        }
      }
      assert.ok(refused, 'a cheque was refused once the journal\'s last page was used up');
      const { chequeNo, before } = refused;
      t.diagnostic(`cheque ${chequeNo} was refused; ${before.records.length - 3} cheques printed on the full disk before it`);

      // The user presses PRINT CHEQUE again and again while the disk is still
      // full: refused every time, nothing printed, nothing recorded.
      for (let attempt = 1; attempt <= 4; attempt++) {
        if (attempt > 1) {
          const again = await press(chequeNo);
          if (again.outcome === 'preview') await recordKept(chequeNo);
          assert.equal(again.outcome, 'refused', `press ${attempt}`);
          assert.deepEqual(again.before.records, before.records);
        }
        assert.equal(await shownMessage(page), 'Nothing was printed: the cheque\'s record could not be saved (the disk is full). '
          + 'It was taken back, so the same cheque can be printed once this is put right; the form keeps its values. '
          + 'Free some disk space, then print again.', `press ${attempt}`);
        assert.ok(!keys.shown('Print Preview'), `press ${attempt}: no print preview opened`);
        assert.deepEqual(await form(page), { pay: PAYEE, number: AMOUNT, bankName: BANK, chequeNo, words: true },
          `press ${attempt}: the form keeps the cheque`);
        assert.deepEqual(await history(page), before.records, `press ${attempt}: the refused cheque is not in the history`);
        assert.ok(fs.readFileSync(journal).equals(before.journal), `press ${attempt}: the journal is as it was`);
        assert.equal(cups.run('/usr/bin/lpstat', ['-o', cups.queue]).trim(), '', `press ${attempt}: no job waits in the queue`);
        assert.equal(completedJobs(), before.jobs, `press ${attempt}: no job was printed`);
        assert.deepEqual(cups.printed(), before.pdfs);
      }

      // A power cut, then the user frees space and starts again.
      await hardEnd(session.program);
      session = null;
      fs.closeSync(filler);
      filler = null;
      fs.rmSync(path.join(share, 'filler'));
      session = await open(display, home, cups.env);
      assert.deepEqual(await history(session.page), before.records, 'every record the page showed before the refusal is there');
      // The refused cheque was never recorded: it prints now.
      await dismissMessage(session.page);
      await fillCheque(session.page, chequeNo);
      await click(session.page, '.btn-print');
      await keys.press(await keys.window('Print Preview'), 'Escape');
      await keys.gone('Print Preview');
      assert.deepEqual((await history(session.page)).map((r) => r.chequeNo), [...before.records.map((r) => r.chequeNo), chequeNo]);
    } finally {
      if (filler !== null) fs.closeSync(filler);
      if (session) await end(session.program);
      if (mounted) {
        try {
          await waitFor(() => { execFileSync('umount', [share], { stdio: 'pipe' }); return true; },
            { timeout: 30000, interval: 500, what: `the tmpfs at ${share} to be unmounted` });
        } catch (e) {
          execFileSync('umount', ['--lazy', share]);
          throw e;
        }
      }
      await cups?.stop();
      home.remove();
      await display.stop();
    }
  });
});

// ---- 3. damaged engine storage -------------------------------------------------------------

// What a user has after a year or so: a template of their own chosen, 310
// cheques, 150 payee names and the bank names of a restore; Sinhala and
// English texts.
function userData() {
  const banks = ['Bank of Ceylon', 'Commercial Bank', 'Hatton National Bank', "People's Bank", 'Sampath Bank'];
  const payees = [];
  for (let i = 0; i < 150; i++) payees.push(i % 3 === 0 ? `නෝර්වේන් වෙළඳසැල ${i}` : `Norvane Supplier ${String(i).padStart(3, '0')}`);
  payees.sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  const history = [];
  for (let i = 0; i < 310; i++) {
    const day = new Date(Date.UTC(2025, 0, 2 + i));
    const date = day.toISOString().slice(0, 10);
    history.push({
      printDate: `${day.getUTCMonth() + 1}/${day.getUTCDate()}/${day.getUTCFullYear()} 09:${String(i % 60).padStart(2, '0')} AM`,
      chequeDate: date, payee: payees[(i * 7) % payees.length], amount: String(1000 + i * 137.25),
      bankName: banks[i % banks.length], chequeNo: String(400000 + i), timestamp: day.getTime(),
    });
  }
  return { banks, payees, history };
}

/** Stores the user's data through the page, as the page itself writes it. */
const storeUserData = (page, data) => page.evaluate(`((data) => {
  const templates = getProfiles();
  templates['Norvane Custom'] = { ...defaultProfiles.Default, payTop: 24.5, numLeft: 121 };
  localStorage.setItem('tellora_calib_profiles', JSON.stringify(templates));
  localStorage.setItem('tellora_active_profile', 'Norvane Custom');
  localStorage.setItem('tellora_lang', 'en');
  localStorage.setItem('tellora_payees', JSON.stringify(data.payees));
  localStorage.setItem('tellora_banks', JSON.stringify(data.banks));
  localStorage.setItem('tellora_history', JSON.stringify(data.history));
  return 1; })(${JSON.stringify(data)})`);

/** Every file of a folder with its bytes. */
function filesOf(dir) {
  return Object.fromEntries(fs.readdirSync(dir).sort().map((name) => [name, fs.readFileSync(path.join(dir, name))]));
}

const garble = (file, at, count) => {
  const bytes = fs.readFileSync(file);
  for (let i = at; i < Math.min(at + count, bytes.length); i++) bytes[i] ^= 0xa5;
  fs.writeFileSync(file, bytes);
};
const only = (dir, pattern) => {
  const found = fs.readdirSync(dir).filter((name) => pattern.test(name));
  assert.equal(found.length, 1, `one file ${pattern} in ${dir}: ${found.join(', ')}`);
  return path.join(dir, found[0]);
};

// Measured with this engine: after a clean end the store is one log file
// (000003.log, about 130 KB with this data), CURRENT, MANIFEST-000001, LOG and
// LOCK; nothing is compacted into a table file yet, so the log is there to be
// damaged. The first four damages make the engine drop every key of the page:
// a damaged log it reads as far as it can and then goes on appending to (its
// LOG says "Reusing old log"); for a damaged MANIFEST or empty files it makes
// a new store. The last two it reads past (CURRENT it writes anew).
const DAMAGES = [
  { name: 'the log file cut to half its length (a write torn by a power cut)', lost: true,
    damage: (dir) => { const log = only(dir, /\.log$/); fs.truncateSync(log, Math.floor(fs.statSync(log).size / 2)); } },
  { name: '64 bytes of the log file garbled (a bad sector)', lost: true,
    damage: (dir) => { const log = only(dir, /\.log$/); garble(log, Math.floor(fs.statSync(log).size / 2), 64); } },
  { name: 'the MANIFEST garbled', lost: true, damage: (dir) => garble(only(dir, /^MANIFEST-/), 0, 64) },
  { name: 'every file cut to nothing', lost: true,
    damage: (dir) => { for (const name of fs.readdirSync(dir)) fs.truncateSync(path.join(dir, name), 0); } },
  { name: 'CURRENT deleted', lost: false, damage: (dir) => fs.rmSync(path.join(dir, 'CURRENT')) },
  { name: 'a garbled table file the store does not use', lost: false,
    damage: (dir) => {
      assert.ok(!fs.existsSync(path.join(dir, '000123.ldb')));
      fs.writeFileSync(path.join(dir, '000123.ldb'), Buffer.from(Array.from({ length: 4096 }, (_, i) => (i * 7919 + 13) % 251)));
    } },
];

/** The files kept aside under kept/: {folder: {file: bytes}}. */
function keptFiles(keptRoot) {
  if (!fs.existsSync(keptRoot)) return {};
  return Object.fromEntries(fs.readdirSync(keptRoot).sort()
    .map((folder) => [folder, path.join(keptRoot, folder, 'engine storage')])
    .map(([folder, files]) => [folder, fs.existsSync(files) ? filesOf(files) : {}]));
}

describe('damaged engine storage', () => {
  let display;
  before(async () => { display = await startDisplay(); });
  after(async () => { await display?.stop(); });

  for (const { name, lost, damage } of DAMAGES) {
    test(name, async (t) => {
      const home = makeHome();
      const engineStorage = path.join(home.dataFolder, ENGINE_STORAGE);
      const keptRoot = path.join(home.dataFolder, 'kept');
      let session;
      // What the user has, the engine files as the test left them, and what
      // each of the two starts after the damage showed.
      let stored;
      let left;
      const starts = [];
      try {
        session = await open(display, home);
        await storeUserData(session.page, userData());
        stored = await everyKey(session.page);
        assert.deepEqual(Object.keys(stored).sort(), ['tellora_active_profile', 'tellora_banks', 'tellora_calib_profiles',
          'tellora_history', 'tellora_lang', 'tellora_payees']);
        assert.equal(JSON.parse(stored.tellora_history).length, 310);
        assert.deepEqual(await end(session.program), { code: 0, signal: null });
        session = null;

        // The state the damages need: the data in a log file, no table file.
        const clean = filesOf(engineStorage);
        assert.ok(Object.keys(clean).some((f) => /\.log$/.test(f) && clean[f].length > 40000), `a log file holds the data: ${Object.keys(clean)}`);
        assert.ok(!Object.keys(clean).some((f) => /\.ldb$/.test(f)), `no table file yet: ${Object.keys(clean)}`);
        damage(engineStorage);
        left = filesOf(engineStorage);

        // Two starts, each ended cleanly: a clean end commits everything the
        // engine was given, so what either start kept aside has seen it all.
        for (let n = 0; n < 2; n++) {
          session = await open(display, home);
          const start = { keys: await everyKey(session.page), message: await shownMessage(session.page) };
          await dismissMessage(session.page);
          start.end = await end(session.program);
          start.stderr = session.program.stderr();
          session = null;
          start.kept = keptFiles(keptRoot);
          starts.push(start);
          t.diagnostic(`start ${n + 1}: message ${start.message === null ? 'none' : JSON.stringify(start.message)}; `
            + `kept: ${Object.keys(start.kept).join(', ') || 'nothing'}`);
        }
      } finally {
        if (session) await end(session.program);
        home.remove();
      }
      const [first, second] = starts;

      await t.test('every key is back exactly, and stays so', () => {
        for (const [n, start] of starts.entries()) {
          assert.deepEqual(start.keys, stored, `start ${n + 1}`);
          assert.deepEqual(start.end, { code: 0, signal: null }, `start ${n + 1} ended cleanly`);
        }
      });
      if (lost) {
        await t.test('the user is told what was brought back', () => {
          assert.match(first.message ?? '', /^Tellora brought back data that had not been saved completely when it last ended .*\b310 cheque records\b/);
        });
      }
      await t.test(`the engine files at start are kept aside${lost ? '' : ' where the engine lost something'}, as the start found them`, () => {
        const folders = Object.keys(first.kept);
        if (lost) assert.equal(folders.length, 1, 'one folder of kept files');
        for (const folder of folders) {
          const where = path.join(keptRoot, folder, 'engine storage');
          assert.ok(first.stderr.includes(`its files at start are kept in ${where}\n`), 'the standard error stream says where');
          for (const [when, kept] of [['after the start that kept them', first.kept[folder]], ['a start later', second.kept[folder]]]) {
            assert.deepEqual(Object.keys(kept), Object.keys(left), `${when}: the kept files are the files at start`);
            for (const [file, bytes] of Object.entries(left)) {
              assert.ok(kept[file].equals(bytes), `${when}: kept ${file} is ${kept[file].length} bytes, the start found ${bytes.length}`
                + `${kept[file].subarray(0, bytes.length).equals(bytes) ? ' (the same with more after them)' : ''}`);
            }
          }
        }
      });
      await t.test('the start after that has nothing to tell and keeps nothing more', () => {
        assert.equal(second.message, null);
        assert.deepEqual(Object.keys(second.kept), Object.keys(first.kept));
      });
    });
  }
});
