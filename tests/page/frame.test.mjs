// The page frame: languages, the Alert, the keyboard guard, the title bar and the look.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';
import fs from 'node:fs';
import path from 'node:path';
import { pageEnv, alertText, FRONTEND_DIR, ARTIFACTS_DIR, IN_PROGRAM } from './harness.mjs';

const SI_BUTTON = '🔄 සිංහල';
const SI_PRINT_REFUSAL = "කරුණාකර 'PRINT CHEQUE' බටන් එක පමණක් භාවිතා කරන්න.";
const EN_PRINT_REFUSAL = "Please use the 'PRINT CHEQUE' button only.";
const CLOSE_HINT = "Close Error! කරුණාකර Capabilities වලට 'allow-close' සහ 'allow-hide' එකතු කරන්න.";

let env;
before(async () => { fs.mkdirSync(ARTIFACTS_DIR, { recursive: true }); env = await pageEnv(); });
after(async () => { await env?.close(); });

// Reloads with listeners in place, so load-time console messages and failed
// requests are seen; returns what a clean page must not have.
async function reloadWatching(page) {
  const errors = [];
  const failed = [];
  const onConsole = (m) => { if (m.type() === 'error') errors.push(m.text()); };
  const onFailed = (r) => failed.push(r.url());
  page.on('console', onConsole);
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('requestfailed', onFailed);
  await page.reload({ waitUntil: 'load' });
  await page.evaluate(() => document.fonts.ready);
  return { errors, failed };
}

// Everything a user sees of the frame, and whether anything scrolls.
function frameState(page) {
  return page.evaluate(() => {
    const vis = (sel) => {
      const el = document.querySelector(sel);
      if (!el) return false;
      const r = el.getBoundingClientRect();
      return r.width > 0 && r.height > 0 && r.top >= 0 && r.left >= 0 &&
        r.bottom <= innerHeight && r.right <= innerWidth && getComputedStyle(el).visibility !== 'hidden';
    };
    const sameMarkup = (el, html) => { const t = document.createElement('div'); t.innerHTML = html; return t.innerHTML === el.innerHTML; };
    const lang = (code) => [...document.querySelectorAll('.lang-text')].every((el) => !el.hasAttribute('data-' + code) || sameMarkup(el, el.getAttribute('data-' + code))) &&
      [...document.querySelectorAll('.lang-placeholder')].every((el) => !el.hasAttribute('data-' + code) || el.placeholder === el.getAttribute('data-' + code));
    const s = document.scrollingElement;
    const logo = document.querySelector('.brand-header img');
    return {
      visible: ['.custom-titlebar', '.app-container', '.header-action-bar', '#btnLangToggle', '.brand-header', '.cheque-form',
        '#mainTemplateSelect', '#date', '#number', '#pay', '#bankName', '#chequeNo', '#words', '.action-buttons'].filter((x) => !vis(x)),
      scrolls: s.scrollWidth > innerWidth || s.scrollHeight > innerHeight,
      overflowing: [...document.querySelectorAll('.checkbox-group, .form-col, .action-buttons button')].filter((el) => el.scrollWidth > el.clientWidth).map((el) => el.className),
      si: lang('si'), en: lang('en'),
      button: document.getElementById('btnLangToggle').textContent,
      dateLabel: document.querySelector('label[for="date"]').textContent,
      payPlaceholder: document.getElementById('pay').placeholder,
      logo: { loaded: logo.complete && logo.naturalWidth > 0, height: logo.getBoundingClientRect().height, alt: logo.alt },
      stored: localStorage.getItem('tellora_lang'),
    };
  });
}

test('first start is Sinhala; the switch gives English, kept across reloads; nothing scrolls and nothing fails', async () => {
  const page = await env.open();
  let watch = await reloadWatching(page);
  let s = await frameState(page);
  assert.deepEqual(s.visible, []);
  assert.equal(s.scrolls, false);
  assert.deepEqual(s.overflowing, []);
  assert.equal(s.si, true);
  assert.equal(s.button, '🔄 ENGLISH');
  assert.equal(s.stored, null);
  assert.deepEqual(s.logo, { loaded: true, height: 50, alt: 'Tellora by Norvane Logo' });
  assert.deepEqual(watch.errors, []);
  assert.deepEqual(watch.failed, []);
  await page.screenshot({ path: path.join(ARTIFACTS_DIR, 'frame-si.png') });

  await page.click('#btnLangToggle');
  s = await frameState(page);
  assert.equal(s.en, true);
  assert.equal(s.button, SI_BUTTON);
  assert.equal(s.stored, 'en');
  assert.equal(s.dateLabel, 'Date *');
  assert.equal(s.payPlaceholder, 'Ex: Norvane or Cash');

  watch = await reloadWatching(page);
  s = await frameState(page);
  assert.equal(s.en, true);
  assert.equal(s.button, SI_BUTTON);
  assert.deepEqual(s.visible, []);
  assert.equal(s.scrolls, false);
  assert.deepEqual(s.overflowing, []);
  assert.deepEqual(watch.errors, []);
  await page.screenshot({ path: path.join(ARTIFACTS_DIR, 'frame-en.png') });

  await page.click('#btnLangToggle');
  s = await frameState(page);
  assert.equal(s.si, true);
  assert.equal(s.button, '🔄 ENGLISH');
  assert.equal(s.stored, 'si');
});

test('an unknown stored language keeps the Sinhala markup, speaks English and switches to Sinhala', async () => {
  const page = await env.open({ storage: { tellora_lang: 'fr' } });
  let s = await frameState(page);
  assert.equal(s.si, true);
  assert.equal(s.button, SI_BUTTON);
  await page.focus('#number');
  await page.keyboard.press('Control+P');
  assert.equal(await alertText(page), EN_PRINT_REFUSAL);
  await page.click('.alert-btn');
  await page.click('#btnLangToggle');
  s = await frameState(page);
  assert.equal(s.stored, 'si');
  assert.equal(s.button, '🔄 ENGLISH');
});

test('the Alert shows text literally, keeps only the last message, and stands above everything', async () => {
  const page = await env.open();
  const markup = '<img src=x onerror="window.__ran=1"><b>Bold</b> & "q"';
  await page.evaluate((m) => { showTelloraAlert('first'); showTelloraAlert(m); }, markup);
  assert.equal(await alertText(page), markup);
  const state = await page.evaluate(() => ({
    children: document.getElementById('alertMessage').children.length,
    ran: window.__ran ?? 0,
    // the overlay covers the title bar and the form
    onTitleBar: document.elementFromPoint(500, 10)?.closest('#customAlert') !== null,
    onForm: document.elementFromPoint(500, 400)?.closest('#customAlert') !== null,
    boxes: document.querySelectorAll('.custom-alert-box').length,
  }));
  assert.deepEqual(state, { children: 0, ran: 0, onTitleBar: true, onForm: true, boxes: 1 });
  await page.click('.alert-btn');
  assert.equal(await alertText(page), null);
});

// Records, after every handler ran, whether a key press or context menu was refused.
async function watchDefaults(page) {
  await page.evaluate(() => {
    window.__prevented = [];
    window.__printed = 0;
    window.addEventListener('beforeprint', () => { window.__printed++; });
    for (const type of ['keydown', 'contextmenu']) {
      window.addEventListener(type, (e) => {
        if (['Control', 'Shift', 'Alt', 'Meta'].includes(e.key)) return;
        setTimeout(() => window.__prevented.push([e.key ?? type, e.defaultPrevented]));
      }, true);
    }
  });
}

test('Ctrl+P with any modifiers is refused with the message of the current language', async () => {
  for (const [storage, expected] of [[undefined, SI_PRINT_REFUSAL], [{ tellora_lang: 'en' }, EN_PRINT_REFUSAL]]) {
    const page = await env.open({ storage });
    await watchDefaults(page);
    for (const combo of ['Control+P', 'Control+Shift+P', 'Control+Alt+P']) {
      await page.evaluate(() => closeCustomAlert());
      await page.focus('#number');
      await page.keyboard.press(combo);
      assert.equal(await alertText(page), expected, combo);
    }
    await page.waitForFunction(() => window.__prevented.length === 3);
    const r = await page.evaluate(() => ({ prevented: window.__prevented.map((x) => x[1]), printed: window.__printed, amount: document.getElementById('number').value }));
    assert.deepEqual(r, { prevented: [true, true, true], printed: 0, amount: '' });
  }
});

test('the context menu and developer, source and save shortcuts are suppressed; ordinary keys are not', async () => {
  const page = await env.open();
  await watchDefaults(page);
  await page.focus('#pay');
  const cases = [
    ['F12', true], ['Control+Shift+I', true], ['Control+Shift+J', true], ['Control+Shift+C', true],
    ['Control+U', true], ['Control+S', true], ['Control+Shift+S', true],
    ['a', false], ['Control+A', false], ['Control+C', false], ['Backspace', false],
  ];
  for (const [combo] of cases) await page.keyboard.press(combo);
  await page.click('#pay', { button: 'right' });
  await page.waitForFunction((n) => window.__prevented.length === n, cases.length + 1);
  const got = await page.evaluate(() => window.__prevented.map((x) => x[1]));
  assert.deepEqual(got, [...cases.map((c) => c[1]), true]);
  assert.equal(await page.inputValue('#pay'), '', 'the typed "a" was removed by Backspace');
  assert.equal(await alertText(page), null);
});

// A stand-in for the shell's bridge that records every window call; `fail`
// names the call that rejects.
function bridgeStandIn(fail) {
  window.__calls = [];
  window.__alerts = [];
  window.alert = (m) => window.__alerts.push(String(m));
  const call = (name) => async () => {
    window.__calls.push(name);
    if (name === fail) throw new Error(name + ' refused');
  };
  window.__BRIDGE__ = { window: { getCurrentWindow: () => ({ minimize: call('minimize'), hide: call('hide'), close: call('close') }) } };
}

test('title bar: drag region on strip and text only, and the buttons call the bridge', async () => {
  const cases = [
    { fail: null, button: '#btn-minimize', calls: ['minimize'], alerts: [], logged: [] },
    { fail: null, button: '#btn-close', calls: ['hide', 'close'], alerts: [], logged: [] },
    { fail: 'minimize', button: '#btn-minimize', calls: ['minimize'], alerts: [], logged: ['Minimize error:'] },
    { fail: 'hide', button: '#btn-close', calls: ['hide'], alerts: [CLOSE_HINT], logged: [] },
    { fail: 'close', button: '#btn-close', calls: ['hide', 'close'], alerts: [CLOSE_HINT], logged: [] },
  ];
  // The first page gets the stand-in before its script runs, as the shell does;
  // the handlers look the bridge up at each click, so later cases swap it in place.
  const page = await env.open({ init: bridgeStandIn, initArg: null });
  for (const c of cases) {
    await page.evaluate(bridgeStandIn, c.fail);
    page.consoleMessages.length = 0;
    await page.click(c.button);
    await page.waitForFunction((n) => window.__calls.length >= n, c.calls.length);
    // Alerts and console lines follow the failed call's answer: wait for what is
    // expected (long on a busy machine), and a little more for anything beyond it.
    const expected = { calls: c.calls, alerts: c.alerts, logged: c.logged };
    let seen;
    for (const deadline = Date.now() + 20000; ;) {
      await page.waitForTimeout(50);
      const got = await page.evaluate(() => ({ calls: window.__calls, alerts: window.__alerts }));
      const logged = page.consoleMessages.filter((m) => m.type === 'error' && m.text.startsWith('Minimize error:')).map(() => 'Minimize error:');
      seen = { ...got, logged };
      if (isDeepStrictEqual(seen, expected) || Date.now() > deadline) break;
    }
    assert.deepEqual(seen, expected, JSON.stringify(c));
    assert.equal(await alertText(page), null, 'a failed close is not reported in the Alert');
  }

  const regions = await page.evaluate(() => {
    const text = document.querySelector('.titlebar-text').getBoundingClientRect();
    return {
      marked: [...document.querySelectorAll('[data-drag-region]')].map((el) => el.className),
      buttonsMarked: document.querySelectorAll('.titlebar-btn[data-drag-region], .titlebar-controls[data-drag-region]').length,
      // a press on the text lands on the strip
      pressOnText: document.elementFromPoint(text.left + 5, text.top + text.height / 2).className,
      captions: [...document.querySelectorAll('.titlebar-btn')].map((b) => b.id + ' ' + b.textContent),
      title: document.querySelector('.titlebar-text').textContent,
    };
  });
  assert.deepEqual(regions, {
    marked: ['custom-titlebar', 'titlebar-text'],
    buttonsMarked: 0,
    pressOnText: 'custom-titlebar',
    captions: ['btn-minimize 🗕', 'btn-close ✖'],
    title: 'Tellora Quillmark',
  });
});

test('without the bridge, minimize does nothing and close asks the page to close', async () => {
  const page = await env.open({ init: () => { window.__closed = 0; window.close = () => { window.__closed++; }; } });
  await page.click('#btn-minimize');
  await page.waitForTimeout(50);
  assert.equal(await page.evaluate(() => window.__closed), 0);
  assert.deepEqual(page.consoleMessages.filter((m) => m.type === 'error'), []);
  assert.deepEqual(page.pageErrors, []);
  await page.click('#btn-close');
  await page.waitForFunction(() => window.__closed === 1);
  assert.equal(await alertText(page), null);
});

test('the look: sizes, colours and stacking levels of the frame', async () => {
  const page = await env.open();
  const look = await page.evaluate(() => {
    const cs = (sel) => getComputedStyle(document.querySelector(sel));
    const box = (sel) => document.querySelector(sel).getBoundingClientRect();
    return {
      titlebar: [box('.custom-titlebar').top, box('.custom-titlebar').width, box('.custom-titlebar').height, cs('.custom-titlebar').backgroundColor, cs('.custom-titlebar').zIndex, cs('.custom-titlebar').borderTopLeftRadius],
      card: [box('.app-container').width, box('.app-container').height, cs('.app-container').paddingTop, cs('.app-container').paddingLeft, cs('.app-container').paddingBottom, cs('.app-container').borderTopColor],
      body: [cs('body').fontFamily, cs('body').userSelect, cs('body').backgroundColor],
      headerBar: [box('.header-action-bar').height, cs('#btnLangToggle').backgroundColor, cs('#btnLangToggle').borderTopLeftRadius, box('#btnLangToggle').right === box('.header-action-bar').right],
      brand: [cs('.brand-subtitle').color, cs('.brand-subtitle').letterSpacing, cs('.version-tag').backgroundColor],
      alert: [cs('#customAlert').zIndex, cs('#customAlert').position, cs('#customAlert').backgroundColor, cs('.custom-alert-box').borderTopColor, cs('.alert-btn').backgroundColor],
      button: [cs('.btn-print').borderTopStyle, cs('.btn-print').outlineStyle],
    };
  });
  assert.deepEqual(look, {
    titlebar: [0, 1020, 35, 'rgb(33, 78, 146)', '1000', '5px'],
    card: [1020, 750, '45px', '45px', '15px', 'rgb(207, 216, 220)'],
    body: ['Barlow, sans-serif', 'none', 'rgba(0, 0, 0, 0)'],
    headerBar: [35, 'rgb(84, 110, 122)', '20px', true],
    brand: ['rgb(33, 78, 146)', '2px', 'rgb(230, 240, 250)'],
    alert: ['9999', 'fixed', 'rgba(0, 0, 0, 0.6)', 'rgb(211, 47, 47)', 'rgb(33, 78, 146)'],
    button: ['none', 'none'],
  });
});

// The fonts each element's text is drawn in, as the browser reports them:
// [selector, fonts of the page's own, system fonts]. A font is named by its face
// (PostScript name); Chromium 102, the program's engine, reports only a font's
// family, so there `face` gives the family its faces are known by.
const FAMILIES = { 'Barlow-Bold': 'Barlow', 'Barlow-ExtraBold': 'Barlow ExtraBold', 'Barlow-Italic': 'Barlow', 'Barlow-SemiBold': 'Barlow SemiBold' };
const face = (name) => (IN_PROGRAM ? FAMILIES[name] : name);
async function drawnFonts(page, selectors) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
  const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
  const out = [];
  for (const selector of selectors) {
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    const names = (custom) => fonts.filter((f) => f.isCustomFont === custom).map((f) => f.postScriptName ?? f.familyName);
    out.push([selector, names(true), names(false)]);
  }
  await cdp.detach();
  return out;
}

test('the page draws its Latin text in Barlow from its own font files', async () => {
  const page = await env.open();
  const faces = () => page.evaluate(async () => {
    await document.fonts.ready;
    const barlow = [...document.fonts].filter((f) => f.family === 'Barlow' && f.status !== 'unloaded');
    return {
      check: document.fonts.check('700 14px Barlow'),
      failed: barlow.filter((f) => f.status !== 'loaded').length,
      latinExt: barlow.filter((f) => f.unicodeRange.includes('U+100-2BA')).map((f) => `${f.weight} ${f.style}`),
    };
  });
  // Sinhala and emoji come from system fonts; every Latin letter from Barlow.
  assert.deepEqual(await faces(), { check: true, failed: 0, latinExt: [] });
  const own = (rows) => rows.map(([selector, custom]) => [selector, custom]);
  assert.deepEqual(own(await drawnFonts(page, ['.titlebar-text', '.brand-subtitle', 'label[for="date"]', '.btn-print', '.optional-tag'])), [
    ['.titlebar-text', [face('Barlow-Bold')]],
    ['.brand-subtitle', [face('Barlow-Bold')]],
    ['label[for="date"]', [face('Barlow-Bold')]],
    ['.btn-print', [face('Barlow-ExtraBold')]],
    ['.optional-tag', [face('Barlow-Italic')]],
  ]);
  // A name with letters beyond Latin-1 takes the Latin Extended file, fetched only now.
  await page.evaluate(() => showTelloraAlert('Łukasz Şahin Dvořák'));
  assert.deepEqual(await faces(), { check: true, failed: 0, latinExt: ['600 normal'] });
  // The text was laid out in a fallback font while the file loaded; the engine
  // lays it out again with Barlow a frame or more later (later on a busy machine).
  let drawn;
  for (const deadline = Date.now() + 20000; Date.now() < deadline;) {
    drawn = await drawnFonts(page, ['#alertMessage']);
    if (drawn[0][2].length === 0) break;
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  }
  assert.deepEqual(drawn, [['#alertMessage', [face('Barlow-SemiBold')], []]]);
});

test('the font files are those of the pinned font package, with its licence beside them', () => {
  const html = fs.readFileSync(path.join(FRONTEND_DIR, 'index.html'), 'utf8');
  const referenced = [...html.matchAll(/url\(fonts\/([^)]+\.woff2)\)/g)].map((m) => m[1]).sort();
  const shipped = fs.readdirSync(path.join(FRONTEND_DIR, 'fonts')).sort();
  assert.deepEqual(shipped, [...referenced, 'OFL.txt'].sort());
  const pkg = path.join(FRONTEND_DIR, '../node_modules/@fontsource/barlow');
  for (const [name, source] of [...referenced.map((n) => [n, `files/${n}`]), ['OFL.txt', 'LICENSE']]) {
    assert.ok(fs.readFileSync(path.join(FRONTEND_DIR, 'fonts', name)).equals(fs.readFileSync(path.join(pkg, source))), name);
  }
});

// Sinhala writes a consonant + virama (U+0DCA) + ra or ya as one conjunct (rakaransaya,
// yansaya) only with a zero-width joiner before the ra or ya; without it readers
// see a misspelling. The texts of the page that carry such a conjunct, the joiner written as ${J}:
const J = '\u200d'; // zero-width joiner
const CONJUNCT_TEXTS = [
  `අදාල මුදල අකුරින් ස්වංක්${J}රීයව මුද්${J}රණය වේ.`,
  `* වචනයෙන් මුදල ස්වයංක්${J}රීයව පේළි 3 කට බෙදා, ප්${J}රමාණයට ගැලපෙන සේ සකස් වේ.`,
  `⚙️ Print Alignment (මුද්${J}රණ සැකසුම්)`,
  `* මුද්${J}රණය නිවැරදි නොවේ නම් පමණක් මෙහි අගයන් වෙනස් කරන්න. (X = වමට, Y = පහළට)`,
  `Global Font Size (අකුරු ප්${J}රමාණය)`,
  `ගබඩා ඉඩ පිරී ඇති බැවින් මෙම චෙක්පත සටහන් කළ නොහැකි විය; එබැවින් එය මුද්${J}රණය නොකෙරිණි. කරුණාකර දැන්ම ඔබගේ දත්ත Backup කරන්න: 📑 View Report, ඉන්පසු 💾 Backup DB.`,
  `සුරැකි චෙක්පත් ඉතිහාසය කියවිය නොහැක; එබැවින් චෙක්පත මුද්${J}රණය නොකෙරිණි.`,
  ` දරණ චෙක්පත ඔබ මින් පෙර මුද්${J}රණය කර ඇත. කරුණාකර චෙක්පත් අංකය පරීක්ෂා කරන්න.`,
  `මෙම දින පරාසය තුළ කිසිදු චෙක්පතක් මුද්${J}රණය කර නොමැත.`,
  `ගබඩා ඉඩ පිරී ඇති බැවින් Backup දත්ත ප්${J}රතිස්ථාපනය කළ නොහැකි විය. කිසිවක් වෙනස් නොවීය.`,
  `මෙම ගොනුව ඉතා විශාල බැවින් ප්${J}රතිස්ථාපනය කළ නොහැක! කිසිවක් වෙනස් කළේ නැත.`,
  `Templates සාර්ථකව ප්${J}රතිස්ථාපනය කරන ලදී!`,
  `ඔබගේ Backup දත්ත සාර්ථකව පද්ධතියට ප්${J}රතිස්ථාපනය කරන ලදී!`,
  ` සටහන: ප්${J}රතිස්ථාපිත දත්ත \${unlisted} ක් චෙක්පත් වාර්තා නොවන බැවින් වාර්තාවේ පෙන්විය නොහැක.`,
  ` සටහන: ප්${J}රතිස්ථාපිත දත්ත වාර්තාවේ පෙන්විය නොහැක.`,
];
const UNJOINED = /[\u0d9a-\u0dc6]\u0dca[\u0dba\u0dbb]/u;

test('Sinhala conjuncts carry the zero-width joiner in every text of the page', async () => {
  const html = fs.readFileSync(path.join(FRONTEND_DIR, 'index.html'), 'utf8');
  assert.equal(html.match(UNJOINED), null);
  // Exactly these texts (Sinhala attributes of the markup, texts of the script) hold a joiner.
  const script = html.slice(html.indexOf('<script>'));
  const joined = [
    ...[...html.matchAll(/data-si="([^"]*)"/g)].map((m) => m[1]),
    ...[...script.matchAll(/(["'`])((?:(?!\1)[^\n])*)\1/g)].map((m) => m[2]),
  ].filter((text) => text.includes(J));
  assert.deepEqual(joined, CONJUNCT_TEXTS);
  // Each of them held a conjunct without the joiner before.
  assert.deepEqual(CONJUNCT_TEXTS.filter((text) => !UNJOINED.test(text.replaceAll(J, ''))), []);

  // What the page shows in Sinhala, markup, placeholders and attributes included.
  const page = await env.open();
  const shown = await page.evaluate(() => {
    const parts = [document.documentElement.outerHTML];
    for (const el of document.querySelectorAll('input, textarea')) parts.push(el.placeholder);
    return parts.join('\n');
  });
  assert.equal(shown.match(UNJOINED), null);
  assert.ok(shown.includes(`ස්වයංක්${J}රීයව`));
});

test('the window icon: first image of icon.ico is a 32x32 opaque 32-bit bitmap', () => {
  const ico = fs.readFileSync(path.join(FRONTEND_DIR, '../icons/icon.ico'));
  assert.deepEqual([ico.readUInt16LE(0), ico.readUInt16LE(2)], [0, 1]);
  const [w, h, bits, size, offset] = [ico[6], ico[7], ico.readUInt16LE(12), ico.readUInt32LE(14), ico.readUInt32LE(18)];
  assert.deepEqual([w, h, bits], [32, 32, 32]);
  const dib = ico.subarray(offset, offset + size);
  // BITMAPINFOHEADER, height doubled for the AND mask, 32 bpp, uncompressed
  assert.deepEqual([dib.readUInt32LE(0), dib.readInt32LE(4), dib.readInt32LE(8), dib.readUInt16LE(14), dib.readUInt32LE(16)], [40, 32, 64, 32, 0]);
  assert.equal(size, 40 + 32 * 32 * 4 + 32 * 4);
  for (let i = 40 + 3; i < 40 + 32 * 32 * 4; i += 4) assert.equal(dib[i], 255, 'alpha at byte ' + i);
});
