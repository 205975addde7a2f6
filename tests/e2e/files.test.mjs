// Files in the real program: both backups written through the platform's save
// dialog, a cancelled dialog, the download fall-back into the user's Downloads
// folder, both restores through the open dialog, and the page's access to
// files the user did not choose for it. The dialogs are driven by keyboard.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startDisplay, makeHome, startProgram, waitFor, sleep } from './harness.mjs';
import { keyboard } from './printing.mjs';

let display;
let home;
let program;
let page;
let keys;
let documents;
let downloads;

before(async () => {
  display = await startDisplay({ windowManager: true });
  home = makeHome();
  documents = path.join(home.env.HOME, 'Documents');
  downloads = path.join(home.env.HOME, 'Temp Downloads');
  fs.mkdirSync(documents);
  fs.writeFileSync(path.join(home.env.XDG_CONFIG_HOME, 'user-dirs.dirs'),
    'XDG_DOCUMENTS_DIR="$HOME/Documents"\nXDG_DOWNLOAD_DIR="$HOME/Temp Downloads"\n');
  program = await startProgram({ display, home });
  page = await program.page();
  await page.loaded();
  await page.evaluate('localStorage.setItem("tellora_lang", "en"); currentLang = "en"; 1');
  keys = keyboard(display);
});
after(async () => {
  await program?.stop();
  home?.remove();
  await display?.stop();
});

/**
 * Runs `expression` in the page as part of a user's click; resolves when its
 * promise settles. A user's press gives the page its activation a moment before
 * the click's handler runs, and the engine's browser side learns of it on
 * another channel than the picker's request: on a busy machine a request made
 * in the very task that brought the activation can overtake it there and be
 * refused ("User activation is required"). So the press comes first here too.
 */
async function asUser(expression) {
  await page.send('Runtime.evaluate', { expression: '0', userGesture: true });
  await sleep(300);
  return page.send('Runtime.evaluate', { expression, awaitPromise: true, userGesture: true, returnByValue: true });
}

/** Types `text` into the focused field of the dialog `title` (replacing what it holds), then Return. */
async function answerDialog(title, text) {
  let id;
  try {
    id = await keys.window(title);
  } catch (e) {
    // What the page said instead (a fall-back, a refused picker) tells why.
    const said = page.console.map((m) => `${m.type}: ${m.text}`).join('\n');
    throw new Error(`${e.message}; the page's console:\n${said}`);
  }
  await keys.press(id, 'ctrl+a');
  execFileSync('xdotool', ['type', '--delay', '5', text], { env: { ...process.env, DISPLAY: display.display } });
  await keys.press(id, 'Return');
  await keys.gone(title);
}

/** The Alert's text while it is shown, else the empty text; closes it. */
async function takeAlert() {
  return page.evaluate(`(() => {
    const shown = getComputedStyle(document.getElementById('customAlert')).display !== 'none';
    const text = shown ? document.getElementById('alertMessage').textContent : '';
    closeCustomAlert();
    return text; })()`);
}

const stored = (key) => page.evaluate(`localStorage.getItem(${JSON.stringify(key)})`);
const utcDate = () => new Date().toISOString().slice(0, 10);

test('the templates backup: the file chosen in the save dialog holds the stored set, byte for byte', async () => {
  const target = path.join(documents, 'my templates.json');
  const done = asUser('exportTemplates()');
  await answerDialog('Save File', target);
  await done;
  assert.equal(fs.readFileSync(target, 'utf8'), await stored('tellora_calib_profiles'));
  assert.equal(await takeAlert(), 'Templates Backed Up Successfully!');
});

test('the database backup: a name typed without its type gets ".json"; the file is the page\'s text', async () => {
  await page.evaluate(`(() => {
    localStorage.setItem('tellora_history', JSON.stringify([{ printDate: '15/12/2026 10:30', chequeDate: '2026-12-20',
      payee: 'Nimal "Perera"', amount: '1,250.00', bankName: 'BOC', chequeNo: '797723', timestamp: 1797235200000 }]));
    localStorage.setItem('tellora_payees', JSON.stringify(['Nimal "Perera"', 'සුනිල්']));
    localStorage.setItem('tellora_banks', JSON.stringify(['BOC']));
    return 1; })()`);
  const done = asUser('exportDatabase()');
  await answerDialog('Save File', path.join(documents, 'database'));
  await done;
  const text = fs.readFileSync(path.join(documents, 'database.json'), 'utf8');
  const { exportDate } = JSON.parse(text);
  const expected = JSON.stringify({
    history: JSON.parse(await stored('tellora_history')), payees: JSON.parse(await stored('tellora_payees')),
    banks: JSON.parse(await stored('tellora_banks')), exportDate,
  }, null, 2);
  assert.equal(text, expected);
  assert.match(exportDate, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.equal(await takeAlert(), 'Database Backed Up Successfully!');
});

test('a cancelled save dialog: no file, no download, no message', async () => {
  const before = fs.readdirSync(documents);
  const done = asUser('exportTemplates()');
  await keys.press(await keys.window('Save File'), 'Escape');
  await done;
  assert.deepEqual(fs.readdirSync(documents), before);
  assert.ok(!fs.existsSync(downloads), 'nothing was downloaded');
  assert.equal(await takeAlert(), '');
  assert.ok(!page.console.some((m) => /Save Dialog Box Error|Backup Error/.test(m.text)), 'the page saw an abort');
});

test('the download fall-back: the Downloads folder, the suggested name, never over an existing file', async () => {
  const name = `Tellora_Templates_Backup_${utcDate()}.json`;
  fs.mkdirSync(downloads);
  fs.writeFileSync(path.join(downloads, name), 'a file of the user');
  await page.evaluate('window.__picker = window.showSaveFilePicker; window.showSaveFilePicker = undefined; 1');
  try {
    const set = await stored('tellora_calib_profiles');
    const numbered = [1, 2].map((n) => name.replace('.json', ` (${n}).json`));
    for (const expected of numbered) {
      await asUser('exportTemplates()');
      const file = path.join(downloads, expected);
      await waitFor(() => fs.existsSync(file) && fs.readFileSync(file, 'utf8') === set, { what: expected });
      assert.equal(await takeAlert(), 'Backed Up Successfully! Check your Downloads folder.');
    }
    await waitFor(() => fs.readdirSync(downloads).length === 3, { what: 'the downloads to finish' });
    assert.deepEqual(fs.readdirSync(downloads).sort(), [name, ...numbered].sort());
    assert.equal(fs.readFileSync(path.join(downloads, name), 'utf8'), 'a file of the user');
  } finally {
    await page.evaluate('window.showSaveFilePicker = window.__picker; 1');
  }
});

test('both restores through the open dialog', async () => {
  const templates = JSON.parse(await stored('tellora_calib_profiles'));
  templates['Restored Bank'] = { ...templates.Default, dateLeft: 130 };
  const templatesFile = path.join(documents, 'restore templates.json');
  fs.writeFileSync(templatesFile, JSON.stringify(templates));
  const done = asUser(`new Promise((resolve) => {
    const input = document.getElementById('templateFileInput');
    input.addEventListener('change', () => setTimeout(resolve, 0), { once: true });
    input.click(); })`);
  await answerDialog('Open File', templatesFile);
  await done;
  await waitFor(async () => (await stored('tellora_calib_profiles')) === JSON.stringify(templates), { what: 'the restored templates' });
  assert.equal(await takeAlert(), 'Templates Restored Successfully!');

  const database = { history: [], payees: ['Kamal'], banks: ['HNB', 'NDB'], exportDate: '2026-12-15T00:00:00.000Z' };
  const databaseFile = path.join(documents, 'restore database.json');
  fs.writeFileSync(databaseFile, JSON.stringify(database, null, 2));
  asUser('document.getElementById("csvFileInput").click()');
  await answerDialog('Open File', databaseFile);
  await waitFor(async () => (await stored('tellora_banks')) === '["HNB","NDB"]', { what: 'the restored database' });
  assert.equal(await stored('tellora_payees'), '["Kamal"]');
  assert.equal(await stored('tellora_history'), '[]');
  await waitFor(async () => (await takeAlert()) === 'Backup Data Restored Successfully!', { what: 'the restore message' });
});

test('the page may write only a file the user chose to save: a folder chosen to open stays unwritten', async () => {
  const folder = path.join(home.env.HOME, 'picked');
  fs.mkdirSync(folder);
  const done = asUser(`showDirectoryPicker()
    .then((dir) => dir.getFileHandle('planted.json', { create: true }))
    .then(() => 'written', (e) => e.name)`);
  await answerDialog('Choose Folder', folder);
  assert.equal((await done).result.value, 'NotAllowedError');
  assert.deepEqual(fs.readdirSync(folder), []);
  await waitFor(() => /a page's request to write \S+\/picked was refused: the user did not choose it for that/.test(program.stderr()),
    { what: 'the refusal on the standard error stream' });
});
