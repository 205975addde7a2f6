// The bridge's round trip in the real program under Xvfb: 1,000 awaited
// "plugin:window|is_visible" calls from the page against 1,000 empty calls on
// the same transport.
//   dbus-run-session -- node bench/shell/bridge.bench.mjs [calls]
//
// The empty call is a request for a service the program does not have
// ("plugin:bench_none|ping"): it travels the same way (the page's bridge core,
// the web channel, the request's parsing and its invoke key check) and is
// answered "plugin bench_none not found" on the main thread at once, running
// nothing. is_visible in addition passes the grant check, runs on a worker,
// reads the window's state on the main thread and is answered from there.
// The two alternate call by call, so both meet the same conditions. Each call
// is timed by the page's console.time / console.timeEnd around it, whose
// figures reach the benchmark over the DevTools connection: unlike
// performance.now(), which the engine rounds to 0.1 ms, they keep microseconds.
// The median ratio's target is at most 1.5x.
import os from 'node:os';
import { startDisplay, makeHome, startProgram, waitFor } from '../../tests/e2e/harness.mjs';

const CALLS = Number(process.argv[2]) || 1000;
const WARM_UP = 100;
const TARGET = 1.5;

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)];
};
const load = () => os.loadavg().map((l) => l.toFixed(1)).join(' ');

const display = await startDisplay();
const home = makeHome();
const program = await startProgram({ display, home });
try {
  const page = await program.page();
  await page.loaded();
  console.log(`load average before: ${load()} (${os.cpus().length} cores)`);
  await page.evaluate(`(async () => {
    const ipc = window.__BRIDGE_IPC__;
    const visible = () => ipc.invoke('plugin:window|is_visible', { label: 'main' });
    const empty = () => ipc.invoke('plugin:bench_none|ping').then(
      () => { throw new Error('the empty call was answered with a value'); },
      (error) => { if (error !== 'plugin bench_none not found') throw new Error(error); });
    const time = async (label, call) => { console.time(label); await call(); console.timeEnd(label); };
    for (let i = 0; i < ${WARM_UP}; i += 1) { await visible(); await empty(); }
    for (let i = 0; i < ${CALLS}; i += 1) {
      if (i % 2) { await time('visible', visible); await time('empty', empty); }
      else { await time('empty', empty); await time('visible', visible); }
    }
  })()`);
  const times = { visible: [], empty: [] };
  await waitFor(() => {
    times.visible.length = 0;
    times.empty.length = 0;
    for (const { type, text } of page.console) {
      const m = type === 'timeEnd' && /^(visible|empty): ([\d.e-]+) ms$/.exec(text);
      if (m) times[m[1]].push(Number(m[2]));
    }
    return times.visible.length === CALLS && times.empty.length === CALLS;
  }, { what: 'every timing to arrive' });
  console.log(`load average after: ${load()}`);
  const line = (what, xs) => console.log(`${what}: median ${quantile(xs, 0.5).toFixed(3)} ms, `
    + `p95 ${quantile(xs, 0.95).toFixed(3)} ms, fastest ${Math.min(...xs).toFixed(3)} ms over ${xs.length} calls`);
  line('plugin:window|is_visible', times.visible);
  line('empty call (unknown plug-in)', times.empty);
  for (const [what, q] of [['median', 0.5], ['p95', 0.95]]) {
    const r = quantile(times.visible, q) / quantile(times.empty, q);
    console.log(`${what} round trip against the empty call: ${r.toFixed(3)}x`
      + (what === 'median' ? ` (target: at most ${TARGET.toFixed(2)}x) ${r <= TARGET ? 'met' : 'missed'}` : ''));
  }
} finally {
  await program.stop();
  home.remove();
  await display.stop();
}
