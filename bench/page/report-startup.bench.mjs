// Prints, for histories of 10,000 and 25,000 records:
// - the report: from a click on "Show All Records" (the dialog open on today's
//   cheques) until the frame that shows the listing is painted, the first time
//   after the page starts and again at once; where that time goes by the
//   engine's own tracing (script, style, layout, paint); and the listing's
//   script against the engine's own cost of parsing the history and making as
//   many rows. Target: 300 ms for 10,000 records, in proportion beyond.
// - start-up: the sequence's work on the history (the reminder check) against
//   its floor, the engine reading and parsing the same stored text. Target: at
//   most 1.1 times the floor.
//   node bench/page/report-startup.bench.mjs [runs]
//   QUILLMARK_DEVTOOLS=http://127.0.0.1:9222 node bench/page/report-startup.bench.mjs
// (the second form measures inside a running program: see engine.mjs)
import { benchEngine, traceMainThread, median, TRACE_KIND_NAMES } from './engine.mjs';
import { makeHistory } from './histories.mjs';
import { recordingBridge } from '../../tests/page/harness.mjs';

const SIZES = [10_000, 25_000];
const RUNS = Number(process.argv[2]) || 7;
const LISTING_BUDGET_MS = 300; // for 10,000 records

const figures = (xs) => `median ${median(xs).toFixed(1)} ms (min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)})`;

// One click on "Show All Records": ms from the click's input event (or, when the
// engine gives it no usable time, from the start of its handling) until the end
// of the frame that follows the listing.
async function clickToPaint(page) {
  await page.evaluate(() => {
    window.__listed = new Promise((resolve) => {
      document.addEventListener('click', (event) => {
        const handled = performance.now();
        const clicked = event.timeStamp > 0 && event.timeStamp <= handled ? event.timeStamp : handled;
        requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve(performance.now() - clicked);
          channel.port2.postMessage(0);
        });
      }, { capture: true, once: true });
    });
  });
  const box = await page.locator('.btn-filter-all').boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  return page.evaluate(() => window.__listed);
}

// The dialog as the user has it before the click: open, listing today's cheques.
async function openOnToday(page) {
  await page.evaluate(() => new Promise((resolve) => {
    openReport();
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 50)));
  }));
}

// The start-up sequence's work on the history, the reminder check (reading and
// parsing the stored history, finding the due cheques, their reminder tasks run
// to their end with a stand-in bridge that answers at once), against its floor,
// taken in turns; and the whole sequence, with this history and with none.
// Times stop when every reminder task has ended, before the next frame is drawn.
function startupAgainstFloor(page, runs) {
  return page.evaluate(async (n) => {
    const pending = [];
    const remind = window.remindIfDue;
    window.remindIfDue = (...args) => { const task = remind(...args); pending.push(task); return task; };
    const time = async (work) => {
      const t0 = performance.now();
      work();
      await Promise.all(pending.splice(0));
      return performance.now() - t0;
    };
    const floor = [];
    const check = [];
    const sequence = [];
    const empty = [];
    const text = localStorage.getItem('tellora_history');
    for (let i = 0; i < n; i++) {
      const turn = [
        async () => floor.push(await time(() => JSON.parse(localStorage.getItem('tellora_history')))),
        async () => check.push(await time(checkNotifications)),
      ];
      if (i % 2) turn.reverse();
      for (const step of turn) await step();
      window.__bridgeCalls.length = 0;
      sequence.push(await time(onPageLoad));
      localStorage.removeItem('tellora_history');
      empty.push(await time(onPageLoad));
      localStorage.setItem('tellora_history', text);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    window.remindIfDue = remind;
    const notified = window.__bridgeCalls.filter((c) => c.cmd === 'plugin:notification|notify').length;
    return { floor, check, sequence, empty, notified };
  }, runs);
}

// The listing's script (processFilter "all", no drawing) against the engine's
// own cost of its unavoidable parts: parsing the stored history and making one
// row of six cells per record holding the record's texts as stored (copies of
// one row whose texts are set first, in blocks of 100, as the report does; no
// formatting, no selection, no total). Taken in turns.
function listingAgainstFloor(page, runs) {
  return page.evaluate(async (n) => {
    const floor = [];
    const listing = [];
    const timeFloor = () => {
      const t0 = performance.now();
      const records = JSON.parse(localStorage.getItem('tellora_history'));
      const row = document.createElement('tr');
      const texts = [];
      for (let c = 0; c < 6; c++) texts.push(row.appendChild(document.createElement('td')).appendChild(document.createTextNode('')));
      const blocks = document.createDocumentFragment();
      let block = null;
      for (let i = records.length - 1, shown = 1; i >= 0; i--, shown++) {
        if (shown % 100 === 1) block = blocks.appendChild(document.createElement('div'));
        const r = records[i];
        texts[0].data = String(shown);
        texts[1].data = r.chequeDate;
        texts[2].data = r.bankName;
        texts[3].data = r.chequeNo;
        texts[4].data = r.payee;
        texts[5].data = r.amount;
        block.appendChild(row.cloneNode(true));
      }
      floor.push(performance.now() - t0);
    };
    const timeListing = () => {
      const t0 = performance.now();
      processFilter('all');
      listing.push(performance.now() - t0);
    };
    for (let i = 0; i < n; i++) {
      if (i % 2) { timeFloor(); timeListing(); } else { timeListing(); timeFloor(); }
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    return { floor, listing };
  }, runs);
}

const engine = await benchEngine();
try {
  console.log(`engine: ${engine.name}; ${RUNS} runs each`);
  for (const records of SIZES) {
    const text = JSON.stringify(makeHistory(records));
    const page = await engine.open({ storage: { tellora_history: text, tellora_lang: 'en' } });
    await page.evaluate(recordingBridge);
    const budget = LISTING_BUDGET_MS * (records / 10_000);
    console.log(`\nhistory of ${records} records (${(text.length / 1e6).toFixed(2)} million characters)`);

    // The first listing after the program starts, and the same again at once.
    const first = [];
    const again = [];
    for (let i = 0; i < RUNS; i++) {
      await page.reload({ waitUntil: 'load' });
      await openOnToday(page);
      first.push(await clickToPaint(page));
      await openOnToday(page);
      again.push(await clickToPaint(page));
    }
    await page.evaluate(recordingBridge);
    const rows = await page.evaluate(() => document.querySelectorAll('#reportTableBody tr').length);
    console.log(`  "Show All Records", click to painted frame, ${rows} rows: first after start ${figures(first)}, again ${figures(again)}; ${(median(first) / budget).toFixed(2)} and ${(median(again) / budget).toFixed(2)} of the ${budget} ms budget`);

    const l = await listingAgainstFloor(page, RUNS);
    console.log(`  floor, JSON.parse + ${records} rows of six cells with the records' texts as stored: ${figures(l.floor)}`);
    console.log(`  processFilter("all") alone, no drawing: ${figures(l.listing)}; ${(median(l.listing) / median(l.floor)).toFixed(2)} x floor`);

    await openOnToday(page);
    const traced = await traceMainThread(page, () => clickToPaint(page));
    const kinds = TRACE_KIND_NAMES.map((k) => `${k} ${traced.byKind[k].toFixed(0)}`).join(', ');
    console.log(`  traced once (${traced.result.toFixed(0)} ms, main thread CPU ${traced.cpu.toFixed(0)} ms): main thread ms by kind: ${kinds}`);
    console.log(`    most: ${traced.top.map(([name, ms]) => `${name} ${ms.toFixed(0)}`).join('; ')}`);

    const s = await startupAgainstFloor(page, Math.max(RUNS, 21));
    console.log(`  floor, getItem + JSON.parse of the history: ${figures(s.floor)}`);
    console.log(`  start-up's reminder check (${s.notified} due records notified): ${figures(s.check)}; ${(median(s.check) / median(s.floor)).toFixed(2)} x floor (target <= 1.1)`);
    console.log(`  whole start-up sequence: ${figures(s.sequence)}; with no history: ${figures(s.empty)}`);
    if (Array.isArray(page.pageErrors) && page.pageErrors.length) console.log('  page errors:', page.pageErrors.map(String));
  }
} finally {
  await engine.close();
}
