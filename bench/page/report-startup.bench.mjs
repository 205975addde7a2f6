// Prints how long the report takes to list a 10,000-record history and how long
// the start-up sequence takes, reminder check included, with a bridge that
// answers at once. Figures only; targets: listing < 100 ms, start-up < 50 ms.
//   node bench/page/report-startup.bench.mjs [runs]
import { pageEnv, recordingBridge } from '../../tests/page/harness.mjs';

const RECORDS = 10_000;
const RUNS = Number(process.argv[2]) || 15;

// A history as printing leaves it: records under an hour apart over the last
// year, cheque dates spread from 20 days back to 20 days ahead of today, so that
// about a tenth of them are due. (No fake clock: it would stop performance.now.)
function makeHistory() {
  const history = [];
  const now = Date.now();
  for (let i = 0; i < RECORDS; i++) {
    const ts = now - (RECORDS - i) * 3_150_000;
    const due = new Date(now + ((i % 41) - 20) * 86_400_000);
    history.push({
      printDate: '6/10/2025 10:00 AM',
      chequeDate: due.toISOString().slice(0, 10),
      payee: `Payee Number ${i % 700}`,
      amount: `${(i * 137) % 900_000},${String(i % 1000).padStart(3, '0')}.${String(i % 100).padStart(2, '0')}`,
      bankName: i % 3 ? 'Commercial Bank' : '-',
      chequeNo: i % 3 ? String(100000 + i) : '-',
      timestamp: ts,
    });
  }
  return history;
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const fmt = (xs) => `median ${median(xs).toFixed(1)} ms, min ${Math.min(...xs).toFixed(1)} ms, max ${Math.max(...xs).toFixed(1)} ms`;

const env = await pageEnv();
try {
  const page = await env.open({
    storage: { tellora_history: JSON.stringify(makeHistory()), tellora_lang: 'en' },
    init: recordingBridge,
  });

  const listing = await page.evaluate((runs) => {
    const times = [];
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now();
      processFilter('all');
      times.push(performance.now() - t0);
    }
    return { times, rows: document.getElementById('reportTableBody').rows.length };
  }, RUNS);

  // The same listing with the dialog shown, style and layout included.
  const shown = await page.evaluate((runs) => {
    document.getElementById('reportModal').style.display = 'flex';
    const times = [];
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now();
      processFilter('all');
      void document.getElementById('reportTableBody').offsetHeight;
      times.push(performance.now() - t0);
    }
    document.getElementById('reportModal').style.display = 'none';
    return times;
  }, RUNS);

  // Start-up: the whole sequence and then every reminder task it started, up to
  // the last notification (the stand-in bridge answers with settled promises).
  const startup = await page.evaluate(async (runs) => {
    const times = [];
    let notified = 0;
    for (let i = 0; i < runs; i++) {
      window.__bridgeCalls.length = 0;
      const t0 = performance.now();
      onPageLoad();
      await new Promise((resolve) => { const ch = new MessageChannel(); ch.port1.onmessage = resolve; ch.port2.postMessage(0); });
      times.push(performance.now() - t0);
      notified = window.__bridgeCalls.filter((c) => c.cmd === 'plugin:notification|notify').length;
    }
    return { times, notified };
  }, RUNS);

  console.log(`history of ${RECORDS} records, ${RUNS} runs each`);
  console.log(`processFilter("all"), ${listing.rows} rows: ${fmt(listing.times)}  (target < 100 ms)`);
  console.log(`processFilter("all") with the dialog shown, layout included: ${fmt(shown)}`);
  console.log(`start-up sequence incl. reminder check (${startup.notified} due records notified): ${fmt(startup.times)}  (target < 50 ms)`);
  if (page.pageErrors.length) console.log('page errors:', page.pageErrors.map(String));
} finally {
  await env.close();
}
