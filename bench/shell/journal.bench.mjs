// The storage journal in the real program (build/src/tellora under Xvfb, driven over its
// DevTools endpoint), in two parts:
//   dbus-run-session -- node bench/shell/journal.bench.mjs [print|start] [runs] [pairs]
// (no part named: both; runs: prints per side and history size, default 15; pairs: rounds
// of starts, default 9). The native side alone: build/bench/journal_bench.
//
// 1. A print's record until it is durable, for histories of 10,000 and 25,000 records
//    (bench/page/histories.mjs), in the program's first page at tellora://app, where the
//    storage script (shell/scripts/storage-journal.js) is active.
//    The history's new text is made before the clock starts, as recordCheque makes it (the
//    stored array parsed, one record pushed, JSON.stringify); what is timed is its store.
//    - Floor: the engine's own setItem of that text, Storage.prototype.setItem as the
//      engine made it (taken from a same-origin about:blank frame, where no shell script
//      runs) called on the page's localStorage; the page's clock around the call. The
//      program never hears of it (its mark is checked unchanged).
//    - Print path: the page's localStorage.setItem of the same text (the storage script's
//      wrapper: the diff against the value before, the splice posted over the page's
//      QWebChannel, then the engine's setItem) from its start until both the setItem has
//      returned (the page asks to print after it) and the change is durable (the shell
//      opens the print dialog after that), whichever is later; durable: the keeper
//      has parsed the message and handed it to its writer thread, which has appended the
//      record to <data folder>/journal/storage.journal, flushed it (fdatasync), applied
//      it to its state and reported it to the main thread. Nothing is added to the program
//      to see this: the benchmark polls, as fast as it can, the journal's size (the record
//      written: it grows by exactly the record's bytes in one write) and then the writer
//      thread's current system call (/proc/<pid>/task/<tid>/syscall: 75 while it flushes,
//      202 once it waits for work again, which it does only after the flush, the state and
//      the report). The writer thread is the one whose written bytes (/proc/.../io) grew
//      by the history's first store. The page's clock is put on the benchmark's by the
//      round trip of a DevTools call (offset from the fastest of five; its error is at most
//      half that round trip, printed).
//      The print's gate in the shell (when_durable, which holds the print preview until
//      the change is durable) opens on that report; its own round trips to the page are
//      not in the figure.
//    - Beside them, not a target: the engine's own setItem of the same text followed at
//      once by a change of a few characters to a key of the benchmark's own, sent by the
//      storage script, from the setItem's start until that small change is durable. The
//      page's messages to the program travel behind the engine's own message that carries
//      the stored value to the browser side, so this is what any change sent after the
//      store waits for, with next to nothing of the journal's own work in it.
//    Every print meets the same history: the record is taken out again after each one
//    (floor and beside: the engine's setItem of the old text; print: the page's setItem of
//    it, a splice of one character, waited for until durable). Before each timed store the
//    machine is let settle: at least 1.8 s, until the engine's own commit of the last store
//    to its leveldb files (about 1.3 s after a store) has passed and the program's
//    processes are at rest; a sample during which the engine's files changed anyway is
//    counted and shown. The three take turns, each first, second and third in turn,
//    forwards and backwards. Target: the print path's median at most 1.5x the floor's.
//
// 2. Start with a journal against start without one: the same engine store (25,000
//    records, 500 payee names, the built-in templates; made once by the program itself,
//    which also wrote the journal, then started once more), copied fresh into the data
//    folder before every start:
//      A  the journal holds the same state (the normal case after any run);
//      B  no journal file (removed from the copy): the program keeps the engine's store as
//         it is and writes it into a new journal.
//    Measured as bench/shell/start-memory.bench.mjs does: exec until the end of the page's
//    onPageLoad (the document's DOMContentLoaded listeners), from the page's navigation
//    timing read over the DevTools endpoint afterwards, with where that time went; the
//    processor time of the program's own process and of all processes at that point.
//    After each start the benchmark reads how many records the page's history holds, so a
//    start that lost the store shows. The two in random order within each round; the first
//    start of each side is shown, not counted. Target: A's median at most 1.1x B's.
//    Where A's time goes: the storage script with the journal's state (its size, and its
//    compile and run measured in a page of the program: the same script text evaluated
//    again, which stops right after its configuration), the comparison of the engine's
//    storage with the journal's fingerprints, and (natively) the keeper reading the
//    journal: build/bench/journal_bench.
//
// The data folders are below $TMPDIR (default /tmp), whose file system is printed: on
// tmpfs a flush costs nothing and the figures say nothing about a disk.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDisplay, makeHome, startProgram, waitFor, sleep, ROOT } from '../../tests/e2e/harness.mjs';
import { makeHistory } from '../page/histories.mjs';

const PARTS = ['print', 'start'];
const args = process.argv.slice(2);
const only = PARTS.includes(args[0]) ? args.shift() : null;
const RUNS = Number(args[0]) || 15;
const PAIRS = Number(args[1]) || 9;
const SIZES = [10_000, 25_000];
const START_RECORDS = 25_000;
const PRINT_TARGET = 1.5;
const START_TARGET = 1.10;
const KEY = 'tellora_history';
// A key of the benchmark's own, for the change sent right after the engine's store.
const PROBE = 'quillmark_bench_probe';

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const mid = Math.floor(s.length / 2);
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
};
const ms = (x) => `${x.toFixed(2)} ms`;
const spread = (xs) => `median ${ms(median(xs))} (min ${Math.min(...xs).toFixed(2)}, max ${Math.max(...xs).toFixed(2)})`;
const loadAverage = () => fs.readFileSync('/proc/loadavg', 'utf8').trim();
const now = () => performance.timeOrigin + performance.now();

function fileSystemOf(folder) {
  try {
    return execFileSync('stat', ['-f', '-c', '%T', folder]).toString().trim();
  } catch {
    return 'unknown';
  }
}

// 500 payee names, as bench/page/capacity.bench.mjs assumes beside the history.
const PAYEES = JSON.stringify([...new Set(Array.from({ length: 500 }, (_, i) => `Payee Name Number ${i}`))].sort());

// ---- the program's process, seen from outside -----------------------------------------

function threadWritten(pid) {
  const out = new Map();
  for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      const io = fs.readFileSync(`/proc/${pid}/task/${tid}/io`, 'utf8');
      out.set(tid, Number(/^wchar: (\d+)/m.exec(io)[1]));
    } catch {
      // ended meanwhile
    }
  }
  return out;
}

const fileSize = (file) => {
  try {
    return fs.statSync(file).size;
  } catch {
    return 0;
  }
};

// The names and sizes of the engine's storage files: changes when the engine commits.
const listing = (folder) => {
  try {
    return fs.readdirSync(folder).map((f) => `${f}:${fileSize(path.join(folder, f))}`).join(' ');
  } catch {
    return '';
  }
};

// processor time in ms of `pid` (utime + stime; ticks of 10 ms)
function cpuOf(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(fields[11]) + Number(fields[12])) * 10;
  } catch {
    return 0;
  }
}

function treeCpu(pid) {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // ended meanwhile
    }
  }
  const tree = new Set([pid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [child, parent] of parents) {
      if (tree.has(parent) && !tree.has(child)) {
        tree.add(child);
        grew = true;
      }
    }
  }
  let total = 0;
  for (const p of tree) total += cpuOf(p);
  return total;
}

// The offset of the page's clock (timeOrigin + now) from the benchmark's, from the
// fastest of five DevTools round trips.
async function clockOffset(page) {
  let best = null;
  for (let i = 0; i < 5; i += 1) {
    const before = now();
    const at = await page.evaluate('performance.timeOrigin + performance.now()');
    const after = now();
    if (!best || after - before < best.rtt) best = { rtt: after - before, offset: at - (before + after) / 2 };
  }
  return best;
}

// ---- 1. the print path ------------------------------------------------------------------

async function printPart(display) {
  const home = makeHome();
  const run = await startProgram({ display, home });
  const journal = path.join(home.dataFolder, 'journal', 'storage.journal');
  const engineFiles = path.join(home.dataFolder, 'Local Storage', 'leveldb');
  const pid = run.child.pid;
  console.log(`\n1. a print's record until durable (data folder on ${fileSystemOf(home.root)}), ${RUNS} prints a side`);
  console.log(`   load average before: ${loadAverage()} (${os.cpus().length} cores)`);
  try {
    const page = await run.page();
    await page.loaded();
    if (!await page.evaluate('!!window.__QUILLMARK_STORAGE__')) throw new Error('the storage script is not active in the page');
    await page.evaluate(`localStorage.setItem('tellora_payees', ${JSON.stringify(PAYEES)}); true`);

    let writer = null;
    let syscallFile = null;
    // Waits until the journal has grown to `size` at least and the writer waits for work.
    const durable = async (size) => {
      await waitFor(() => fileSize(journal) >= size, { interval: 2, what: 'the journal to grow', timeout: 60000 });
      if (syscallFile) {
        await waitFor(() => fs.readFileSync(syscallFile, 'utf8').startsWith('202 '), { interval: 2, what: 'the writer to wait', timeout: 60000 });
      }
    };
    // Lets the last store pass: at least 1.8 s after it, the engine's files unchanged for a
    // second (its own commit comes about 1.3 s after a store) and the program's processes
    // at rest (at most one tick of processor time in each of two quarter seconds).
    const settle = async () => {
      await sleep(1800);
      let last = listing(engineFiles);
      let since = Date.now();
      let cpu = treeCpu(pid);
      let quiet = 0;
      const deadline = Date.now() + 30000;
      while ((Date.now() - since < 1000 || quiet < 2) && Date.now() < deadline) {
        await sleep(250);
        const next = listing(engineFiles);
        if (next !== last) {
          last = next;
          since = Date.now();
        }
        const used = treeCpu(pid);
        quiet = used - cpu <= 10 ? quiet + 1 : 0;
        cpu = used;
      }
    };

    const summary = [];
    for (const records of SIZES) {
      const text = JSON.stringify(makeHistory(records));
      const before = threadWritten(pid);
      const size0 = fileSize(journal);
      await page.evaluate(`localStorage.setItem(${JSON.stringify(KEY)}, ${JSON.stringify(text)}); true`);
      await waitFor(() => fileSize(journal) >= size0 + Buffer.byteLength(text), { interval: 5, what: 'the history in the journal', timeout: 60000 });
      await sleep(300);
      if (!writer) {
        // The writer thread: the one whose written bytes grew by the history's store.
        const grown = [...threadWritten(pid)].map(([tid, w]) => [tid, w - (before.get(tid) ?? w)])
          .filter(([, d]) => d >= Buffer.byteLength(text))
          .sort((a, b) => a[1] - b[1]);
        if (!grown.length) throw new Error('the journal\'s writer thread was not found');
        writer = grown[0][0];
        syscallFile = `/proc/${pid}/task/${writer}/syscall`;
      }
      await durable(0);

      // The page's side: the stored text, the engine's own setItem, the record maker.
      const made = await page.evaluate(`(() => {
        const frame = document.createElement('iframe');
        frame.style.display = 'none';
        document.body.appendChild(frame);
        const engineSet = frame.contentWindow.Storage.prototype.setItem;
        if (!/\\[native code\\]/.test(Function.prototype.toString.call(engineSet))) return { error: 'the frame has no native setItem' };
        const base = localStorage.getItem(${JSON.stringify(KEY)});
        const list = JSON.parse(base);
        window.__journalBench = {
          base, engineSet, next: null,
          make(i) {
            const record = { printDate: '4/1/2026 10:00 AM', chequeDate: '2026-04-01', payee: 'Lanka Hardware Suppliers',
              amount: '125,000.00', bankName: 'Sampath Bank', chequeNo: 'B' + (100000 + i), timestamp: Date.now() };
            list.push(JSON.parse(JSON.stringify(record)));
            this.next = JSON.stringify(list);
            list.pop();
            return this.next.slice(base.length - 1);
          },
        };
        return { length: base.length };
      })()`);
      if (made.error) throw new Error(made.error);

      const floor = [];
      const print = { page: [], written: [], durable: [] };
      const behind = { page: [], durable: [] };
      const rtts = [];
      let flushesSeen = 0;
      const engineBusy = { floor: 0, print: 0, behind: 0 };
      let sizeMismatch = 0;
      const recordOf = (tail) => 12 + 8 + 1 + 8 + 8 + 8 + 4 + Buffer.byteLength(KEY) + Buffer.byteLength(tail);

      const timeFloor = async (i) => {
        await page.evaluate(`window.__journalBench.make(${i}); true`);
        await settle();
        const files = listing(engineFiles);
        const r = await page.evaluate(`(() => {
          const j = window.__journalBench;
          const mark = JSON.stringify(window.__QUILLMARK_STORAGE__.mark());
          const t0 = performance.now();
          j.engineSet.call(localStorage, ${JSON.stringify(KEY)}, j.next);
          const t1 = performance.now();
          const stored = localStorage.getItem(${JSON.stringify(KEY)}) === j.next;
          j.engineSet.call(localStorage, ${JSON.stringify(KEY)}, j.base);
          return { ms: t1 - t0, stored, unheard: mark === JSON.stringify(window.__QUILLMARK_STORAGE__.mark()) };
        })()`);
        if (!r.stored || !r.unheard) throw new Error(`the floor's store ${r.stored ? 'reached the program' : 'did not store the text'}`);
        if (listing(engineFiles) !== files) engineBusy.floor += 1;
        floor.push(r.ms);
      };

      // Runs `body` (page script that stores; between the page's clock readings t0 and t1)
      // and polls until the journal has grown by `recordBytes` and the writer waits again.
      // Gives { page, written, durable } in ms from t0.
      const untilDurable = async (body, recordBytes, side) => {
        await settle();
        const clock = await clockOffset(page);
        rtts.push(clock.rtt);
        const files = listing(engineFiles);
        const target = fileSize(journal) + recordBytes;
        const reply = page.evaluate(`(() => {
          const j = window.__journalBench;
          const t0 = performance.timeOrigin + performance.now();
          ${body}
          const t1 = performance.timeOrigin + performance.now();
          return [t0, t1];
        })()`);
        // Polled without a pause: the benchmark's event loop waits meanwhile, the page's
        // answer with it.
        let written = 0;
        let done = 0;
        const deadline = now() + 30000;
        for (;;) {
          const t = now();
          if (t > deadline) throw new Error('the change did not become durable within 30 s');
          if (!written) {
            if (fileSize(journal) >= target) written = t;
            continue;
          }
          const call = fs.readFileSync(syscallFile, 'utf8');
          if (call.startsWith('75 ')) flushesSeen += 1;
          if (call.startsWith('202 ')) {
            done = t;
            break;
          }
        }
        const [t0, t1] = await reply;
        if (fileSize(journal) !== target) sizeMismatch += 1;
        if (listing(engineFiles) !== files) engineBusy[side] += 1;
        const start = t0 - clock.offset;
        return { page: t1 - t0, written: written - start, durable: done - start };
      };

      const timePrint = async (i) => {
        const tail = await page.evaluate(`window.__journalBench.make(${i})`);
        const r = await untilDurable(`localStorage.setItem(${JSON.stringify(KEY)}, j.next);`, recordOf(tail), 'print');
        print.page.push(r.page);
        print.written.push(r.written);
        print.durable.push(r.durable);
        // The record out again, durable before the next print.
        const size1 = fileSize(journal);
        await page.evaluate(`localStorage.setItem(${JSON.stringify(KEY)}, window.__journalBench.base); true`);
        await durable(size1 + recordOf(']'));
      };

      // The engine's own store of the same text, and right after it a change of a few
      // characters sent by the storage script, until that change is durable: what any
      // change the page sends after its store waits for, the journal's work nearly none.
      const timeBehind = async (i) => {
        await page.evaluate(`window.__journalBench.make(${i}); true`);
        const value = `${records}-${i}`;
        const r = await untilDurable(`j.engineSet.call(localStorage, ${JSON.stringify(KEY)}, j.next);
          localStorage.setItem(${JSON.stringify(PROBE)}, ${JSON.stringify(value)});`,
        12 + 8 + 1 + 4 + PROBE.length + value.length, 'behind');
        behind.page.push(r.page);
        behind.durable.push(r.durable);
        await page.evaluate(`window.__journalBench.engineSet.call(localStorage, ${JSON.stringify(KEY)}, window.__journalBench.base); true`);
      };

      const sides = [timeFloor, timePrint, timeBehind];
      for (let i = 0; i < RUNS; i += 1) {
        // Each side first, second and third in turn, forwards and backwards.
        const turn = [0, 1, 2].map((k) => sides[(k + i) % 3]);
        for (const side of i % 2 ? turn.reverse() : turn) await side(i);
        process.stdout.write(`   ${records} records, run ${String(i + 1).padStart(2)}: floor ${floor.at(-1).toFixed(2)} ms; `
          + `durable at ${print.durable.at(-1).toFixed(2)} ms (page's setItem ${print.page.at(-1).toFixed(2)}, written at `
          + `${print.written.at(-1).toFixed(2)}); engine's store + a small change durable ${behind.durable.at(-1).toFixed(2)} ms\n`);
      }

      // The print asks once the page's setItem has returned, and the shell opens
      // its dialog once the change is durable: the later of the two.
      const path = print.durable.map((x, k) => Math.max(x, print.page[k]));
      const f = median(floor);
      const p = median(path);
      const b = median(behind.durable);
      console.log(`\n   history of ${records} records (${(made.length / 1e6).toFixed(2)} million characters):`);
      console.log(`     floor, the engine's own setItem of the new text:         ${spread(floor)}`);
      console.log(`     the page's setItem (storage script: + diff + post):      ${spread(print.page)}; ${(median(print.page) / f).toFixed(3)}x floor`);
      console.log(`     ... until the record is in the journal (written):         ${spread(print.written)}`);
      console.log(`     ... until it is durable (flushed, applied, reported):    ${spread(print.durable)}`);
      console.log(`     print path, until the setItem has returned and the change is durable: ${spread(path)}; `
        + `${(p / f).toFixed(3)}x floor (target: at most ${PRINT_TARGET.toFixed(2)}x) `
        + `${p / f <= PRINT_TARGET ? 'met' : 'missed'}; median of the runs' own ratios `
        + `${median(path.map((x, k) => x / floor[k])).toFixed(3)}x`);
      console.log(`     written -> durable ${ms(median(print.durable.map((x, k) => x - print.written[k])))} (median); the writer was seen `
        + `in fdatasync in ${flushesSeen} polls; clock round trip ${ms(median(rtts))} (median; offset error at most half)`);
      console.log(`     the engine's own setItem, then a change of ${PROBE} until durable: ${spread(behind.durable)} `
        + `(its setItem calls ${ms(median(behind.page))}); the print path is ${(p / b).toFixed(3)}x that`);
      if (engineBusy.floor || engineBusy.print || engineBusy.behind || sizeMismatch) {
        console.log(`     note: the engine's files changed during ${engineBusy.floor} floor, ${engineBusy.print} print and `
          + `${engineBusy.behind} engine+change samples; ${sizeMismatch} journal growths were not the record's`);
      }
      summary.push([records, p / f, p / b]);
    }
    await page.evaluate(`localStorage.removeItem(${JSON.stringify(PROBE)}); true`);
    console.log(`   load average after: ${loadAverage()}`);
    return summary;
  } finally {
    await run.stop();
    home.remove();
  }
}

// ---- 2. start with and without a journal --------------------------------------------------

// A text's fingerprint, as the program and the storage script compute it.
const FINGERPRINT = `(value) => {
  const finalise = (h) => { h ^= h >>> 16; h = Math.imul(h, 0x85ebca6b); h ^= h >>> 13;
    h = Math.imul(h, 0xc2b2ae35); h ^= h >>> 16; return h >>> 0; };
  let a = 0x811c9dc5;
  let b = 0x9747b28c;
  for (let i = 0; i < value.length; i++) {
    a = Math.imul(a ^ value.charCodeAt(i), 0x01000193);
    b = Math.imul(b ^ value.charCodeAt(i), 0x5bd1e995);
  }
  return [finalise(a), finalise(b)];
}`;
const fingerprint = (0, eval)(FINGERPRINT);

// The storage script as the shell fills it in for a start with `state` in the journal
// (StorageKeeper::page_config: each key's length and fingerprint).
function storageScript(state) {
  const config = { origin: 'tellora://app', token: 'benchmarktoken', valuePath: '.quillmark-storage',
    journal: { status: 'intact', complete: true, quiet: false,
      keys: Object.entries(state).map(([k, v]) => [k, true, v.length, ...fingerprint(v), true]) } };
  const source = fs.readFileSync(path.join(ROOT, 'shell/scripts/storage-journal.js'), 'utf8');
  return source.replace('__QUILLMARK_STORAGE_CONFIG__', () => JSON.stringify(config));
}

async function startPart(display) {
  console.log(`\n2. start with a journal of ${START_RECORDS} records against start without one, ${PAIRS} rounds`);
  // The store, made by the program itself.
  const maker = makeHome();
  let state;
  try {
    let run = await startProgram({ display, home: maker });
    let page = await run.page();
    await page.loaded();
    const history = JSON.stringify(makeHistory(START_RECORDS));
    await page.evaluate(`localStorage.setItem('tellora_lang', 'en'); localStorage.setItem('tellora_payees', ${JSON.stringify(PAYEES)});
      localStorage.setItem(${JSON.stringify(KEY)}, ${JSON.stringify(history)}); true`);
    const journal = path.join(maker.dataFolder, 'journal', 'storage.journal');
    await waitFor(() => fileSize(journal) > Buffer.byteLength(history), { what: 'the store in the journal' });
    await sleep(1000);
    state = JSON.parse(await page.evaluate(`JSON.stringify(Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)])))`));
    let stopped = await run.stop();
    if (stopped.code !== 0) throw new Error(`the program ended with ${JSON.stringify(stopped)} making the store`);
    // Once more, as after any ordinary start.
    run = await startProgram({ display, home: maker });
    page = await run.page();
    await page.loaded();
    await sleep(2000);
    stopped = await run.stop();
    if (stopped.code !== 0) throw new Error(`the program ended with ${JSON.stringify(stopped)} on its second start`);
    console.log(`   store: ${Object.keys(state).sort().join(', ')}; ${(Object.values(state).reduce((n, v) => n + v.length, 0) / 1e6).toFixed(2)} `
      + `million characters; journal ${(fileSize(journal) / 1e6).toFixed(2)} MB; data folder on ${fileSystemOf(maker.dataFolder)}`);
  } catch (e) {
    maker.remove();
    throw e;
  }

  const SIDES = {
    A: 'the journal holds the same state',
    B: 'no journal file',
  };
  const homes = Object.fromEntries(Object.keys(SIDES).map((side) => [side, makeHome()]));
  let inPage = null;
  const once = async (side, measureScript = false) => {
    const home = homes[side];
    fs.rmSync(home.dataFolder, { recursive: true, force: true });
    fs.cpSync(maker.dataFolder, home.dataFolder, { recursive: true });
    const journal = path.join(home.dataFolder, 'journal', 'storage.journal');
    if (side === 'B') fs.rmSync(journal);
    const execAt = now();
    const run = await startProgram({ display, home });
    try {
      const page = await run.page();
      const nav = await waitFor(() => page.evaluate(`(() => {
        const nav = performance.getEntriesByType('navigation')[0];
        return nav && nav.domContentLoadedEventEnd > 0 && { origin: performance.timeOrigin, response: nav.responseEnd,
          start: nav.domContentLoadedEventStart, end: nav.domContentLoadedEventEnd };
      })()`), { what: `the page's start-up (${side})`, timeout: 120000, interval: 20 });
      const cpuMain = cpuOf(run.child.pid);
      const cpuAll = treeCpu(run.child.pid);
      await page.loaded();
      const records = await page.evaluate(`(() => { try { const h = JSON.parse(localStorage.getItem(${JSON.stringify(KEY)}) || '[]');
        return Array.isArray(h) ? h.length : -1; } catch { return -1; } })()`);
      if (measureScript) inPage = await scriptCost(page);
      return {
        startMs: nav.origin + nav.end - execAt,
        parts: [nav.origin - execAt, nav.response, nav.start - nav.response, nav.end - nav.start],
        cpuMain,
        cpuAll,
        records,
        broughtBack: /brought back from the storage journal/.test(run.stderr()),
      };
    } finally {
      await run.stop();
    }
  };

  // In a page of the program: the storage script with the journal's state, compiled and
  // run again (it stops after its configuration: the page has its storage script), and
  // the recovery's comparison of that state with the engine's storage.
  async function scriptCost(page) {
    const script = storageScript(state);
    return page.evaluate(`(() => {
      const source = ${JSON.stringify(script)};
      const compile = [];
      for (let i = 0; i < 5; i += 1) {
        const text = source + '\\n// ' + i;  // another text each time: no cached compile
        const t0 = performance.now();
        (0, eval)(text);
        compile.push(performance.now() - t0);
      }
      const fingerprint = ${FINGERPRINT};
      const keys = ${JSON.stringify(Object.entries(state).map(([k, v]) => [k, v.length, ...fingerprint(v)]))};
      const compare = [];
      for (let i = 0; i < 5; i += 1) {
        const t0 = performance.now();
        let same = 0;
        for (const [k, length, a, b] of keys) {
          const v = localStorage.getItem(k);
          if (v !== null && v.length === length) {
            const [x, y] = fingerprint(v);
            if (x === a && y === b) same += 1;
          }
        }
        compare.push(performance.now() - t0);
        if (same !== keys.length) return { error: 'the engine does not hold the store' };
      }
      compile.sort((a, b) => a - b);
      compare.sort((a, b) => a - b);
      return { chars: source.length, compile: compile[2], compare: compare[2] };
    })()`);
  }

  const show = (label, side, r) => console.log(`   ${label.padStart(5)} ${side} start ${r.startMs.toFixed(0).padStart(5)} ms `
    + `(${r.parts.map((t) => t.toFixed(0)).join(' + ')}), CPU program ${String(r.cpuMain).padStart(4)} ms, all ${String(r.cpuAll).padStart(5)} ms; `
    + `history ${r.records} records${r.broughtBack ? '; the program brought storage back from the journal' : ''}`);
  try {
    console.log(`   load average before: ${loadAverage()} (${os.cpus().length} cores)`);
    console.log(`   sides: ${Object.entries(SIDES).map(([s, what]) => `${s} ${what}`).join('; ')}`);
    console.log('   start = to navigation + to the document\'s last byte + to DOMContentLoaded + its listeners (onPageLoad)');
    for (const side of Object.keys(SIDES)) show('first', side, await once(side));
    const results = Object.fromEntries(Object.keys(SIDES).map((s) => [s, []]));
    for (let round = 1; round <= PAIRS; round += 1) {
      const order = Object.keys(SIDES).sort(() => Math.random() - 0.5);
      for (const side of order) {
        const r = await once(side, side === 'A' && round === PAIRS);
        results[side].push(r);
        show(String(round), side, r);
      }
    }
    console.log(`   load average after: ${loadAverage()}`);
    for (const side of Object.keys(SIDES)) {
      const rs = results[side];
      const parts = [0, 1, 2, 3].map((i) => median(rs.map((r) => r.parts[i])).toFixed(0));
      console.log(`   ${side} medians: start ${median(rs.map((r) => r.startMs)).toFixed(0)} ms = ${parts.join(' + ')}; CPU program `
        + `${median(rs.map((r) => r.cpuMain))} ms, all processes ${median(rs.map((r) => r.cpuAll))} ms; history `
        + `${[...new Set(rs.map((r) => r.records))].join('/')} records`);
    }
    const ratio = (a, b) => {
      const x = median(results[a].map((r) => r.startMs));
      const y = median(results[b].map((r) => r.startMs));
      const pairs = median(results[a].map((r, k) => r.startMs / results[b][k].startMs));
      return { r: x / y, pairs };
    };
    const ab = ratio('A', 'B');
    const lost = results.B.some((r) => r.records !== START_RECORDS);
    console.log(`   start, exec to the end of onPageLoad, A against B: ${ab.r.toFixed(3)}x (target: at most ${START_TARGET.toFixed(2)}x) `
      + `${ab.r <= START_TARGET ? 'met' : 'missed'}; median of the rounds' own ratios ${ab.pairs.toFixed(3)}x`
      + (lost ? '\n     (B is not the same store: the program started without a journal file lost the history, see above)' : ''));
    if (inPage?.error) console.log(`   storage script in the page: ${inPage.error}`);
    else if (inPage) {
      console.log(`   A's storage script: ${(inPage.chars / 1e3).toFixed(1)} thousand characters; compiled and run up to its `
        + `configuration in ${ms(inPage.compile)}; the engine's storage read and compared with the journal's fingerprints in ${ms(inPage.compare)} `
        + '(medians of 5, in a page of the program; the keeper\'s reading of the journal: build/bench/journal_bench)');
    }
    return { ab: ab.r, lost };
  } finally {
    for (const home of Object.values(homes)) home.remove();
    maker.remove();
  }
}

const display = await startDisplay();
try {
  const printed = only === 'start' ? null : await printPart(display);
  const started = only === 'print' ? null : await startPart(display);
  console.log('\nsummary:');
  for (const [records, r, behind] of printed ?? []) {
    console.log(`  print path, ${records} records: ${r.toFixed(3)}x the engine's setItem (target: at most ${PRINT_TARGET}x) `
      + `${r <= PRINT_TARGET ? 'met' : 'missed'}; ${behind.toFixed(3)}x the engine's setItem followed by a small change made durable`);
  }
  if (started) {
    console.log(`  start with a journal of ${START_RECORDS} records: ${started.ab.toFixed(3)}x without a journal file (target: at most ${START_TARGET}x) `
      + `${started.ab <= START_TARGET ? 'met' : 'missed'}${started.lost ? ' (B lost the store)' : ''}`);
  }
} finally {
  await display.stop();
}
