// The program's start and memory against a bare web view (build/bench/tellora_bare_view)
// showing the same interface document from a file, both under Xvfb.
//   dbus-run-session -- node bench/shell/start-memory.bench.mjs [pairs]
//
// Start: from exec to the end of the page's start-up sequence (onPageLoad, run by
// the document's DOMContentLoaded listeners): the page's own navigation timing,
// performance.timeOrigin + domContentLoadedEventEnd, read over the DevTools
// endpoint once the page has loaded, against the wall-clock time taken just
// before exec. Reading it afterwards leaves the start itself untouched.
// Memory: the PSS of the process and all its descendants (the engine's
// subprocesses), from /proc/<pid>/smaps_rollup, once the page has loaded and
// SETTLE_MS have passed; with it, the processor time they had used.
//
// The two run in pairs, in random order within each pair, each side with its own
// home and data folder kept across its starts (so each start but the first is an
// ordinary start with its data in place); the first start of each is shown, not counted.
// Prints every run, the medians and the ratios against their targets (≤ 1.10).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDisplay, makeHome, startProgram, waitFor, sleep, ROOT } from '../../tests/e2e/harness.mjs';

const PAIRS = Number(process.argv[2]) || 9;
const SETTLE_MS = 3000;
const BARE_VIEW = process.env.TELLORA_BARE_VIEW || path.join(ROOT, 'build/bench/tellora_bare_view');
const DOCUMENT = path.join(ROOT, 'frontend/index.html');
const TARGET = 1.10;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const mid = Math.floor(s.length / 2);
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
};
const load = () => os.loadavg().map((l) => l.toFixed(1)).join(' ');

// pid -> { parent, cpuMs } for every process there is.
function processes() {
  const map = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      // fields from the state on: ppid is the 2nd, utime and stime the 12th and 13th (in ticks of 10 ms)
      map.set(Number(entry), { parent: Number(fields[1]), cpuMs: (Number(fields[11]) + Number(fields[12])) * 10 });
    } catch {
      // ended meanwhile
    }
  }
  return map;
}

// {processes, pssKiB, cpuMs} of `pid` and its descendants.
function treeFigures(pid) {
  const all = processes();
  const tree = new Set([pid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [child, { parent }] of all) {
      if (tree.has(parent) && !tree.has(child)) {
        tree.add(child);
        grew = true;
      }
    }
  }
  let pss = 0;
  let counted = 0;
  let cpuMs = 0;
  for (const p of tree) {
    try {
      const rollup = fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      pss += Number(/^Pss:\s+(\d+) kB/m.exec(rollup)[1]);
      cpuMs += all.get(p)?.cpuMs ?? 0;
      counted += 1;
    } catch {
      // ended meanwhile
    }
  }
  return { processes: counted, pssKiB: pss, cpuMs };
}

const SIDES = {
  program: { binary: undefined, args: [], pageAt: 'tellora://' },
  bare: { binary: BARE_VIEW, args: [DOCUMENT], pageAt: 'file://' },
};

async function once(display, side, home) {
  const { binary, args, pageAt } = SIDES[side];
  const execAt = performance.timeOrigin + performance.now();
  const run = await startProgram({ display, home, args, pageAt, ...(binary ? { binary } : {}) });
  try {
    const page = await run.page();
    const nav = await waitFor(() => page.evaluate(`(() => {
      const nav = performance.getEntriesByType('navigation')[0];
      return nav && nav.domContentLoadedEventEnd > 0 && { origin: performance.timeOrigin, response: nav.responseEnd,
        start: nav.domContentLoadedEventStart, end: nav.domContentLoadedEventEnd };
    })()`), { what: `the ${side} page's start-up`, timeout: 60000 });
    await sleep(SETTLE_MS);
    const memory = treeFigures(run.child.pid);
    return {
      startMs: nav.origin + nav.end - execAt,
      // where the time went: to the page's navigation, to its document's last byte,
      // to the document's DOMContentLoaded, through its listeners
      parts: [nav.origin - execAt, nav.response, nav.start - nav.response, nav.end - nav.start],
      ...memory,
    };
  } finally {
    await run.stop();
  }
}

const display = await startDisplay();
const homes = { program: makeHome(), bare: makeHome() };
try {
  console.log(`load average before: ${load()} (${os.cpus().length} cores)`);
  const show = (label, side, r) => console.log(`${label} ${side.padEnd(7)} start ${r.startMs.toFixed(0).padStart(5)} ms `
    + `(${r.parts.map((t) => t.toFixed(0)).join(' + ')}), PSS ${(r.pssKiB / 1024).toFixed(1).padStart(6)} MiB `
    + `in ${r.processes} processes, CPU ${r.cpuMs} ms`);
  // The first start of each makes its data folder; shown, not counted.
  for (const side of Object.keys(SIDES)) show('first', side, await once(display, side, homes[side]));
  const results = { program: [], bare: [] };
  for (let pair = 1; pair <= PAIRS; pair += 1) {
    const order = Math.random() < 0.5 ? ['program', 'bare'] : ['bare', 'program'];
    for (const side of order) {
      const r = await once(display, side, homes[side]);
      results[side].push(r);
      show(String(pair).padStart(5), side, r);
    }
  }
  console.log(`load average after: ${load()}`);
  for (const side of Object.keys(SIDES)) {
    const parts = [0, 1, 2, 3].map((i) => median(results[side].map((r) => r.parts[i])).toFixed(0));
    const fastest = Math.min(...results[side].map((r) => r.startMs));
    console.log(`${side.padEnd(7)} medians: to navigation ${parts[0]} ms, to the document's last byte ${parts[1]} ms, `
      + `to DOMContentLoaded ${parts[2]} ms, its listeners ${parts[3]} ms; fastest start ${fastest.toFixed(0)} ms`);
  }
  // The figure against the target is the ratio of the medians; the median of
  // the pairs' own ratios, each pair run back to back, shows how much a load
  // that changed during the run moved it.
  const figure = (what, of, unit) => {
    const a = median(results.program.map(of));
    const b = median(results.bare.map(of));
    const pairs = median(results.program.map((r, i) => of(r) / of(results.bare[i])));
    const r = a / b;
    console.log(`${what}: program ${a.toFixed(1)} ${unit}, bare view ${b.toFixed(1)} ${unit} (medians of ${PAIRS}): `
      + `${r.toFixed(3)}x (target: at most ${TARGET.toFixed(2)}x) ${r <= TARGET ? 'met' : 'missed'}; `
      + `median of the pairs' ratios ${pairs.toFixed(3)}x`);
  };
  figure('start, exec to the end of onPageLoad', (r) => r.startMs, 'ms');
  figure('total PSS of all processes', (r) => r.pssKiB / 1024, 'MiB');
  // Not a target: the processor time all processes had used by then, which a
  // busy machine stretches far less than the start's wall-clock time.
  const cpu = (side) => median(results[side].map((r) => r.cpuMs));
  console.log(`processor time of all processes at the PSS reading: program ${cpu('program')} ms, `
    + `bare view ${cpu('bare')} ms (medians): ${(cpu('program') / cpu('bare')).toFixed(3)}x`);
} finally {
  homes.program.remove();
  homes.bare.remove();
  await display.stop();
}
