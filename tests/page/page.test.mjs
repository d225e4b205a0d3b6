// The window's page in a real browser: Debian's Chromium, driven by playwright-core, against
// page_server (the real window back end on a made-up home, with a scripted folder dialog and a
// desktop that only records what it is asked to open). Each scenario starts its own server, so
// each has a fresh origin and with it fresh stored preferences.
//
//   PAGE_SERVER=build/tests/page_server node tests/page/page.test.mjs
//
// Screenshots go to $PAGE_SCREENSHOTS (default build/page-screenshots).

import {after, before, test} from 'node:test';
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import {fileURLToPath} from 'node:url';
import {createRequire} from 'node:module';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const SERVER = process.env.PAGE_SERVER || path.join(HERE, '../../build/tests/page_server');
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const TALVEX = process.env.TALVEX_PROGRAM || path.join(HERE, '../../build/talvex');
const SHOTS = process.env.PAGE_SCREENSHOTS || path.join(HERE, '../../build/page-screenshots');

function skipAll(why) {
  // ctest reads this marker as "skipped".
  console.log(`PAGE-TESTS-SKIPPED: ${why}`);
  process.exit(0);
}

if (!fs.existsSync(SERVER)) skipAll(`no page_server at ${SERVER}`);
if (!fs.existsSync(CHROMIUM)) skipAll(`no Chromium at ${CHROMIUM} (scripts/install-deps installs it)`);
let chromium;
let AXE;
try {
  ({chromium} = await import('playwright-core'));
  AXE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
} catch (e) {
  skipAll('playwright-core or axe-core is not installed (scripts/install-deps runs npm ci in tests/page)');
}

const FLAGS = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
               '--disable-component-update', '--disable-sync'];

// ----- The server -----

class Server {
  static async start() {
    const server = new Server();
    // In UTC, so that the dates the page shows are the same on every machine.
    server.proc = spawn(SERVER, [], {stdio: ['pipe', 'pipe', 'inherit'], env: {...process.env, TZ: 'UTC'}});
    server.lines = [];
    server.waiters = [];
    server.exited = new Promise((resolve) => server.proc.on('exit', resolve));
    readline.createInterface({input: server.proc.stdout}).on('line', (line) => {
      const waiter = server.waiters.shift();
      if (waiter) waiter(line);
      else server.lines.push(line);
    });
    server.info = JSON.parse(await server.line());
    return server;
  }

  line() {
    if (this.lines.length) return Promise.resolve(this.lines.shift());
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('page_server did not answer')), 60000);
      this.waiters.push((line) => {
        clearTimeout(timer);
        resolve(line);
      });
    });
  }

  send(command) { this.proc.stdin.write(command + '\n'); }
  answer(folder) { this.send(folder ? `answer ${folder}` : 'answer'); }
  async calls() {
    this.send('calls');
    return JSON.parse(await this.line());
  }
  signal(name) { process.kill(this.proc.pid, name); }
  async stop() {
    if (this.proc.exitCode === null && this.proc.signalCode === null) {
      this.send('quit');
      this.proc.stdin.end();
    }
    return this.exited;
  }
}

// ----- The browser -----

let context;
let profile;
const servers = [];

before(async () => {
  fs.mkdirSync(SHOTS, {recursive: true});
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'talvex-page-profile-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM, headless: true, args: FLAGS,
    viewport: {width: 860, height: 900}, locale: 'en-US',
  });
});

after(async () => {
  await Promise.all(servers.map((s) => s.stop()));
  if (context) await context.close();
  if (profile) fs.rmSync(profile, {recursive: true, force: true});
});

// A new server and a page on it. `alerts` collects the texts of browser alerts (each is
// accepted); `requests` the method, path and body of every API request.
async function openPage({colorScheme = 'light'} = {}) {
  const server = await Server.start();
  servers.push(server);
  const page = await context.newPage();
  await page.emulateMedia({colorScheme});
  const alerts = [];
  const requests = [];
  page.on('dialog', async (dialog) => {
    alerts.push(dialog.message());
    await dialog.accept();
  });
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (url.pathname.startsWith('/api/') && url.pathname !== '/api/ping') {
      requests.push({method: request.method(), path: url.pathname, body: request.postData()});
    }
  });
  await page.goto(server.info.url);
  await page.locator('#sources .opt').first().waitFor();
  return {server, page, alerts, requests};
}

async function done({server, page}) {
  await page.close();
  await server.stop();
}

const text = (page, sel) => page.locator(sel).textContent();
const visible = (page, sel) => page.locator(sel).isVisible();
async function shot(page, name) {
  await page.screenshot({path: path.join(SHOTS, `${name}.png`), fullPage: true, animations: 'disabled'});
}

// The serious and critical accessibility violations that axe-core finds on the page as shown.
async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({content: AXE});
  return page.evaluate(async () => {
    const result = await window.axe.run(document, {resultTypes: ['violations']});
    return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => ({id: v.id, nodes: v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary}`)}));
  });
}

// Screenshots of the current page and its axe-core check in light and dark, English and Arabic;
// leaves the page light and in the language it had.
async function shots(page, name) {
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({colorScheme: scheme});
    for (let i = 0; i < 2; i++) {
      const label = `${scheme}-${await page.getAttribute('html', 'lang')}-${name}`;
      await page.waitForTimeout(150);  // the borders' colour changes take 0.12 s
      await shot(page, label);
      assert.deepEqual(await axeViolations(page), [], label);
      await page.click('#lang');
    }
  }
  await page.emulateMedia({colorScheme: 'light'});
}

async function cardTitles(page) {
  return page.locator('#sources .opt .ot > span:first-child').allTextContents();
}

function card(page, title) {
  return page.locator('#sources .opt', {has: page.locator('.ot > span', {hasText: title})});
}

async function expectPage(page, id, step) {
  await page.locator(`#${id}`).waitFor({state: 'visible', timeout: 30000});
  const sections = await page.locator('section.card:visible').evaluateAll((els) => els.map((e) => e.id));
  assert.deepEqual(sections, [id]);
  const marks = await page.locator('#steps .step').evaluateAll((els) =>
    els.map((e) => (e.classList.contains('active') ? 'active' : e.classList.contains('done') ? 'done' : '')));
  assert.deepEqual(marks, [1, 2, 3, 4].map((n) => (n === step ? 'active' : n < step ? 'done' : '')));
}

// Opens the named listed source (typing `password` when given) and waits for the chats page.
async function openSource(page, title, password) {
  await card(page, title).click();
  if (password) await page.fill('#sources .secret', password);
  await page.click('#src-next');
  await expectPage(page, 'p-chats', 2);
}

// A new server and its page at the export step of the main backup, every chat ticked.
async function exportPageOfLena() {
  const s = await openPage();
  await openSource(s.page, "Lena's iPhone");
  await s.page.click('#ch-next');
  await expectPage(s.page, 'p-export', 3);
  return s;
}

async function chatNames(page) {
  return page.locator('#chatlist .item .name').allTextContents();
}

// ----- What an export folder holds, counted the way a reader would -----

function csvRecords(text) {
  let records = 0, quoted = false, any = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') i++;
      else if (c === '"') quoted = false;
    } else if (c === '"') {
      quoted = true;
      any = true;
    } else if (c === '\n') {
      records++;
      any = false;
    } else if (c !== '\r') {
      any = true;
    }
  }
  return records + (any ? 1 : 0);
}

function exportCounts(folder) {
  const chats = fs.readdirSync(path.join(folder, 'chats'), {withFileTypes: true}).filter((e) => e.isDirectory());
  let media = 0;
  for (const chat of chats) {
    const dir = path.join(folder, 'chats', chat.name, 'media');
    if (fs.existsSync(dir)) media += fs.readdirSync(dir, {withFileTypes: true}).filter((e) => e.isFile()).length;
  }
  const csv = fs.readFileSync(path.join(folder, 'all_messages.csv'), 'utf8').replace(/^\uFEFF/, '');
  return {chats: chats.length, messages: csvRecords(csv) - 1, media};
}

const fmtEn = (n) => new Intl.NumberFormat('en-US').format(n);
const fmtAr = (n) => new Intl.NumberFormat('ar-EG').format(n);

// ----- Scenarios -----

test('the whole road: source, chats, export, done, with the tiles matching the folder on disk', async () => {
  const s = await openPage();
  const {server, page, alerts} = s;
  assert.equal(await page.title(), 'Talvex');
  assert.equal(await page.getAttribute('html', 'lang'), 'en');
  assert.equal(await page.getAttribute('html', 'dir'), 'ltr');
  assert.equal(await text(page, '#lang'), 'العربية');
  await expectPage(page, 'p-source', 1);

  // WhatsApp: the Mac store, the WhatsApp backup and the encrypted one; then the two fixed cards.
  assert.deepEqual(await cardTitles(page), ['WhatsApp for Mac on this computer', "Lena's iPhone",
    "Omar's iPhone", 'Read directly from my iPhone', 'Android phone']);
  assert.match(await card(page, "Lena's iPhone").locator('.od').textContent(),
      /^iPhone backup · 2024-05-02 \d\d:\d\d · Contains: WhatsApp$/);
  assert.equal(await card(page, "Omar's iPhone").locator('.badge').textContent(), 'encrypted');
  assert.equal(await page.locator('#sources .opt.sel .ot').textContent(), 'WhatsApp for Mac on this computer');
  assert.equal(await page.isEnabled('#src-next'), true);

  await card(page, "Lena's iPhone").click();
  await shots(page, 'source');
  await page.click('#src-next');
  await expectPage(page, 'p-chats', 2);

  assert.deepEqual(await chatNames(page), ['Alice', 'Family 🏡', '<img src=x onerror=alert(1)>', 'سارة 🌙',
    'Weekly offers',
    'Bartholomew Maximilian Featherstonehaugh-Cholmondeley of the Exceedingly Long Names Society', 'Book club']);
  assert.equal(await page.locator('#chatlist img').count(), 0);
  assert.deepEqual(await page.locator('#chips .chip').allTextContents(), ['7 chats', '16 messages', '2 groups']);
  assert.equal(await text(page, '#selcount'), '7 / 7 selected · 16 messages');
  assert.deepEqual(await page.locator('#chatlist .item .count').allTextContents(), [
    '3 · 2024-02-28', '4 · 2024-02-27', '1 · 2024-02-26', '2 · 2024-02-25', '1 · 2024-02-24',
    '2 · 2024-02-23', '3 · 2024-02-22']);
  const badges = await page.locator('#chatlist .item').evaluateAll((items) =>
    items.map((i) => [...i.querySelectorAll('.badge')].map((b) => b.textContent).join(',')));
  assert.deepEqual(badges, ['', 'group', '', 'archived', 'broadcast', '', 'group']);

  // The long name ends in an ellipsis on one line; its count does not wrap.
  const long = await page.locator('#chatlist .item').nth(5).evaluate((item) => {
    const name = item.querySelector('.name');
    const count = item.querySelector('.count');
    const style = getComputedStyle(name);
    return {cut: name.scrollWidth > name.clientWidth, ellipsis: style.textOverflow,
            nowrap: style.whiteSpace, lines: Math.round(count.getBoundingClientRect().height /
                                                        parseFloat(getComputedStyle(count).lineHeight))};
  });
  assert.deepEqual(long, {cut: true, ellipsis: 'ellipsis', nowrap: 'nowrap', lines: 1});
  await shots(page, 'chats');

  await page.click('#ch-next');
  await expectPage(page, 'p-export', 3);
  assert.equal(await text(page, '#ex-summary'), '7 chats with about 16 messages.');
  assert.equal(await text(page, '#outdir'), '…/' + server.info.desktop.split('/').slice(-3).join('/'));

  // A dismissed folder dialog changes nothing; a chosen one becomes the output folder.
  server.answer('');
  await page.click('#change-out');
  await page.waitForTimeout(300);
  assert.equal(await text(page, '#outdir'), '…/' + server.info.desktop.split('/').slice(-3).join('/'));
  server.answer(server.info.chosen_out);
  await page.click('#change-out');
  await page.locator('#outdir', {hasText: '…/home/Exports/Chosen'}).waitFor();
  assert.equal(await page.locator('#media').isChecked(), true);
  await shots(page, 'export');

  await page.click('#ex-go');
  await expectPage(page, 'p-done', 4);
  const folders = fs.readdirSync(server.info.chosen_out).map((n) => path.join(server.info.chosen_out, n));
  assert.equal(folders.length, 1);
  const counts = exportCounts(folders[0]);
  assert.deepEqual(counts, {chats: 7, messages: 16, media: 1});
  assert.equal(await text(page, '#st-chats'), fmtEn(counts.chats));
  assert.equal(await text(page, '#st-msgs'), fmtEn(counts.messages));
  assert.equal(await text(page, '#st-media'), fmtEn(counts.media));
  assert.equal(await text(page, '#done-sub'), 'Saved to …/' + folders[0].split('/').slice(-3).join('/'));
  await shots(page, 'done');
  assert.equal(await text(page, '#st-chats'), '7');

  await page.click('#open-html');
  await page.click('#open-folder');
  let calls;
  for (let i = 0; i < 50; i++) {
    calls = await server.calls();
    if (calls.urls.length && calls.folders.length) break;
    await page.waitForTimeout(100);
  }
  assert.deepEqual(calls.urls, ['file://' + encodeURI(path.join(folders[0], 'index.html'))]);
  assert.deepEqual(calls.folders, [folders[0]]);

  // Again: every chat ticked once more, on the chats page.
  await page.click('#again');
  await expectPage(page, 'p-chats', 2);
  assert.equal(await text(page, '#selcount'), '7 / 7 selected · 16 messages');
  assert.deepEqual(alerts, []);
  await done(s);
});

test('an encrypted backup: nothing typed, a wrong password in both languages, then the right one', async () => {
  const s = await openPage();
  const {server, page, alerts, requests} = s;
  await card(page, "Omar's iPhone").click();
  const field = page.locator('#sources .pw input[type="password"]');
  assert.equal(await field.evaluate((el) => el === document.activeElement), true);
  assert.equal(await field.getAttribute('placeholder'), 'Backup password');
  assert.equal(await page.locator('#sources .pw .hint').textContent(),
      'The password chosen when backup encryption was turned on. Not the phone passcode.');

  await page.click('#src-next');
  await page.locator('#src-err:visible').waitFor();
  assert.equal(await text(page, '#src-err'), 'Enter the backup password.');
  assert.equal(await field.evaluate((el) => el === document.activeElement), true);
  assert.deepEqual(alerts, []);
  assert.equal(requests.filter((r) => r.path === '/api/open').length, 0);
  await expectPage(page, 'p-source', 1);

  // A wrong password, sent with Enter from the field.
  await field.fill('not-the-password');
  await shots(page, 'password');
  assert.equal(await field.inputValue(), 'not-the-password');
  await field.press('Enter');
  await expectPage(page, 'p-work', 1);
  await page.locator('#work-err:visible').waitFor({timeout: 30000});
  assert.equal(await text(page, '#work-err'), 'Wrong backup password.');
  // The failed state: its heading, a bar that stands still, the README's help and the ways on.
  assert.equal(await text(page, '#work-h'), 'Could not open the chats');
  assert.equal(await page.locator('#bar').evaluate((el) =>
    el.classList.contains('failed') && !el.classList.contains('indet') &&
    getComputedStyle(el, '::after').display === 'none'), true);
  assert.match(await text(page, '#work-help'), /not your Apple ID password and not the phone's passcode/);
  assert.match(await text(page, '#work-help'), /Reset All Settings removes it.*“Troubleshooting” in the README/);
  assert.equal(await text(page, '#work-retry'), 'Enter the password again');
  assert.equal(await text(page, '#work-back'), 'Choose another source');
  assert.equal(await visible(page, '#work-back'), true);
  assert.equal(await visible(page, '#work-cancel'), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'work-retry');
  await shots(page, 'wrong-password');
  await page.click('#lang');
  assert.equal(await text(page, '#work-err'), 'كلمة مرور النسخة الاحتياطية خاطئة.');
  assert.equal(await text(page, '#work-h'), 'تعذّر فتح المحادثات');
  assert.match(await text(page, '#work-help'), /ليست كلمة مرور Apple ID/);
  await page.click('#lang');
  assert.equal(await text(page, '#work-err'), 'Wrong backup password.');
  const open = requests.find((r) => r.path === '/api/open');
  assert.deepEqual(JSON.parse(open.body), {index: 2, password: 'not-the-password', app: 'whatsapp'});

  // "Enter the password again" goes back to the field, its text selected; a click on the
  // selected card empties it.
  await page.click('#work-retry');
  await expectPage(page, 'p-source', 1);
  assert.equal(await field.inputValue(), 'not-the-password');
  assert.equal(await field.evaluate((el) => el === document.activeElement &&
                                            el.selectionEnd - el.selectionStart === el.value.length), true);
  await card(page, "Omar's iPhone").click();
  assert.equal(await field.inputValue(), '');

  await field.fill(server.info.password);
  await field.press('Enter');
  await expectPage(page, 'p-chats', 2);
  assert.deepEqual(await chatNames(page), ['Bob', 'Team']);
  await done(s);
});

test('the Android page: a dismissed dialog, a wrong folder, a short key, then a spaced key that opens', async () => {
  const s = await openPage();
  const {server, page, requests} = s;
  await card(page, 'Android phone').click();
  assert.equal(await page.locator('#sources .pw').count(), 0);
  await page.click('#src-next');
  await expectPage(page, 'p-android', 1);
  assert.equal(await text(page, '#an-sub'),
      'WhatsApp on Android keeps an encrypted copy of your chats on the phone. You need the folder and the key.');
  assert.equal(await page.locator('#p-android .steps-list li').nth(2).textContent(),
      'Connect the phone to the computer with a cable (choose “File transfer” on the phone) and copy the folder ' +
      'Android › media › com.whatsapp › WhatsApp to the computer.');
  assert.equal(await page.isEnabled('#an-next'), false);
  assert.equal(await visible(page, '#an-keyrow'), true);
  assert.equal(await visible(page, '#an-picked'), false);
  assert.equal(await page.getAttribute('#an-key', 'placeholder'), '0000 0000 0000 0000 …');
  assert.equal(await page.getAttribute('#an-key', 'spellcheck'), 'false');
  assert.equal(await page.getAttribute('#an-key', 'autocomplete'), 'off');

  server.answer('');
  await page.click('#an-pick');
  await page.waitForTimeout(300);
  assert.equal(await visible(page, '#an-err'), false);
  assert.equal(await page.isEnabled('#an-next'), false);

  server.answer(server.info.not_backup);
  await page.click('#an-pick');
  await page.locator('#an-err:visible').waitFor();
  assert.equal(await text(page, '#an-err'),
      'That folder has no WhatsApp Databases folder inside. Pick the “WhatsApp” folder you copied from the phone.');

  server.answer(server.info.android);
  await page.click('#an-pick');
  await page.locator('#an-picked:visible').waitFor();
  assert.equal(await visible(page, '#an-err'), false);
  assert.equal(await text(page, '#an-path'), '…/home/phone/WhatsApp');
  assert.equal(await page.isEnabled('#an-next'), true);
  assert.equal(await visible(page, '#an-keyrow'), true);
  await shots(page, 'android');
  const calls = await server.calls();
  assert.equal(calls.dialogs.at(-1).title, "Choose the 'WhatsApp' folder copied from the phone");

  const key = server.info.key;
  await page.fill('#an-key', key.slice(0, 63));
  await page.click('#an-next');
  await page.locator('#an-err:visible').waitFor();
  assert.equal(await text(page, '#an-err'), 'Spaces are fine. Not your phone PIN and not the WhatsApp password.');
  assert.equal(requests.filter((r) => r.path === '/api/open').length, 0);

  const spaced = key.toUpperCase().match(/.{4}/g).join(' ');
  await page.fill('#an-key', spaced);
  await page.press('#an-key', 'Enter');
  await expectPage(page, 'p-chats', 2);
  const open = requests.filter((r) => r.path === '/api/open');
  assert.equal(open.length, 1);
  const body = JSON.parse(open[0].body);
  assert.equal(body.password, key.toUpperCase());
  assert.equal(body.app, 'whatsapp');
  assert.deepEqual((await chatNames(page)).sort(), ['+15555550123', 'Hiking 🥾'].sort());

  // Under the other app the folder picked for WhatsApp does not count.
  await page.click('#ch-back');
  await expectPage(page, 'p-source', 1);
  await page.click('#appseg button[data-app="business"]');
  await card(page, 'Android phone').click();
  await page.click('#src-next');
  await expectPage(page, 'p-android', 1);
  assert.match(await page.locator('#p-android .steps-list li').nth(2).textContent(),
      /Android › media › com\.whatsapp\.w4b › WhatsApp Business to the computer\.$/);
  assert.equal(await visible(page, '#an-picked'), false);
  assert.equal(await page.isEnabled('#an-next'), false);

  // A plain folder needs no key: the field hides.
  server.answer(server.info.android_plain);
  await page.click('#an-pick');
  await page.locator('#an-picked:visible').waitFor();
  assert.equal(await visible(page, '#an-keyrow'), false);
  assert.equal(await text(page, '#an-path'), '…/home/phone-plain/WhatsApp');
  await page.click('#an-next');
  await expectPage(page, 'p-chats', 2);
  assert.equal(JSON.parse(requests.filter((r) => r.path === '/api/open').at(-1).body).app, 'business');
  await done(s);
});

test('the chat list: search, all and none under a filter, counts over all chats, null for every chat', async () => {
  const s = await openPage();
  const {page, requests} = s;
  await openSource(page, "Lena's iPhone");

  await page.fill('#search', 'BOOK');
  assert.deepEqual(await chatNames(page), ['Book club']);
  await page.click('#sel-none');
  assert.equal(await text(page, '#selcount'), '0 / 7 selected · 0 messages');
  assert.deepEqual(await page.locator('#chips .chip').allTextContents(), ['7 chats', '16 messages', '2 groups']);
  assert.equal(await page.isEnabled('#ch-next'), false);
  assert.equal(await text(page, '#ex-summary'), '0 chats with about 0 messages.');
  await page.fill('#search', '');
  assert.equal(await page.locator('#chatlist input:checked').count(), 0);

  await page.fill('#search', 'a');
  const filtered = await chatNames(page);
  assert.ok(filtered.length < 7 && filtered.every((n) => n.toLowerCase().includes('a')), filtered.join('|'));
  await page.click('#sel-all');
  assert.equal(await text(page, '#selcount'), '7 / 7 selected · 16 messages');
  await page.fill('#search', '');
  assert.equal(await page.locator('#chatlist input:checked').count(), 7);

  // A click anywhere on a row toggles it; so does Space on its checkbox.
  await page.locator('#chatlist .item', {hasText: 'Alice'}).locator('.count').click();
  assert.equal(await text(page, '#selcount'), '6 / 7 selected · 13 messages');
  const book = page.locator('#chatlist .item', {hasText: 'Book club'}).locator('input');
  await book.focus();
  await page.keyboard.press('Space');
  assert.equal(await text(page, '#selcount'), '5 / 7 selected · 10 messages');
  await page.keyboard.press('Space');

  await page.click('#ch-next');
  await expectPage(page, 'p-export', 3);
  assert.equal(await text(page, '#ex-summary'), '6 chats with about 13 messages.');
  await page.locator('label.toggle[for="media"]').click();
  assert.equal(await page.locator('#media').isChecked(), false);
  await page.click('#ex-go');
  await expectPage(page, 'p-done', 4);
  let body = JSON.parse(requests.filter((r) => r.path === '/api/export').at(-1).body);
  assert.equal(body.include_media, false);
  assert.equal(body.chat_pks.length, 6);
  assert.equal(await text(page, '#st-chats'), '6');
  assert.equal(await text(page, '#st-media'), '0');

  await page.click('#again');
  await expectPage(page, 'p-chats', 2);
  await page.click('#ch-next');
  await page.locator('label.toggle[for="media"]').click();
  await page.click('#ex-go');
  await expectPage(page, 'p-done', 4);
  body = JSON.parse(requests.filter((r) => r.path === '/api/export').at(-1).body);
  assert.deepEqual(body, {chat_pks: null, include_media: true, out_dir: s.server.info.desktop,
                          formats: ['html', 'csv'], include_archived: true, lang: 'en'});
  assert.equal(await text(page, '#st-chats'), '7');
  await done(s);
});

test('Arabic: direction, every keyed text, Arabic-Indic digits, the chosen app in the Android steps', async () => {
  const s = await openPage();
  const {page} = s;
  const english = await page.locator('[data-t]').evaluateAll((els) => els.map((e) => e.textContent));
  await page.click('#lang');
  assert.equal(await page.getAttribute('html', 'dir'), 'rtl');
  assert.equal(await page.getAttribute('html', 'lang'), 'ar');
  assert.equal(await text(page, '#lang'), 'English');
  const afterTexts = await page.locator('[data-t]').evaluateAll((els) => els.map((e) => e.textContent));
  assert.equal(afterTexts.length, english.length);
  afterTexts.forEach((t, i) => assert.notEqual(t, english[i], `text ${i} did not change: ${t}`));
  assert.equal(await text(page, '#p-source h2'), 'أين محادثاتك؟');
  assert.equal(await text(page, '#src-next'), 'متابعة');
  assert.deepEqual(await page.locator('#steps .n').allTextContents(), ['١', '٢', '٣', '٤']);
  assert.equal(await card(page, 'هاتف أندرويد').count(), 1);
  assert.match(await card(page, "Lena's iPhone").locator('.od').textContent(), /^نسخة احتياطية للآيفون · /);
  assert.equal(await page.getAttribute('#search', 'placeholder'), 'بحث في المحادثات');

  // The choice outlives a reload.
  await page.reload();
  await page.locator('#sources .opt').first().waitFor();
  assert.equal(await page.getAttribute('html', 'dir'), 'rtl');

  await openSource(page, "Lena's iPhone");
  assert.deepEqual(await page.locator('#chips .chip').allTextContents(),
      [`${fmtAr(7)} محادثة`, `${fmtAr(16)} رسالة`, `${fmtAr(2)} مجموعة`]);
  assert.equal(await text(page, '#selcount'), `${fmtAr(7)} / ${fmtAr(7)} محددة · ${fmtAr(16)} رسالة`);
  assert.equal(await text(page, '#ex-summary'), `${fmtAr(7)} محادثة بحوالي ${fmtAr(16)} رسالة.`);
  assert.equal(fmtAr(16), '١٦');
  await page.click('#lang');
  assert.equal(await text(page, '#selcount'), '7 / 7 selected · 16 messages');
  await page.click('#lang');

  // RTL: names align right, lists are indented on the right, paths still run left to right.
  const layout = await page.evaluate(() => {
    const st = (sel) => getComputedStyle(document.querySelector(sel));
    return {name: st('#chatlist .item .name').textAlign, list: st('.steps-list').paddingRight,
            outdir: st('#outdir').direction};
  });
  assert.deepEqual(layout, {name: 'right', list: '20px', outdir: 'ltr'});

  await page.click('#ch-back');
  await page.click('#appseg button[data-app="business"]');
  await card(page, 'هاتف أندرويد').click();
  await page.click('#src-next');
  await expectPage(page, 'p-android', 1);
  assert.match(await page.locator('#p-android .steps-list li').nth(2).textContent(),
      /Android › media › com\.whatsapp\.w4b › WhatsApp Business إلى الكمبيوتر\.$/);
  await page.click('#lang');
  assert.match(await page.locator('#p-android .steps-list li').nth(2).textContent(),
      /Android › media › com\.whatsapp\.w4b › WhatsApp Business to the computer\.$/);
  await page.click('#lang');

  // A password block under a selected encrypted card sits indented on the right.
  await page.click('#an-back');
  await card(page, "Omar's iPhone").click();
  const pw = await page.evaluate(() => {
    const block = getComputedStyle(document.querySelector('#sources .pw'));
    const input = getComputedStyle(document.querySelector('#sources .pw input'));
    return {right: block.paddingRight, left: block.paddingLeft, dir: document.querySelector('#sources .pw input').dir};
  });
  assert.deepEqual(pw, {right: '58px', left: '0px', dir: 'ltr'});
  await done(s);
});

test('a browser set to Arabic starts in Arabic until the user picks English', async () => {
  const server = await Server.start();
  servers.push(server);
  const page = await context.newPage();
  await page.addInitScript(() => Object.defineProperty(navigator, 'language', {get: () => 'ar-SA'}));
  await page.goto(server.info.url);
  await page.locator('#sources .opt').first().waitFor();
  assert.equal(await page.getAttribute('html', 'lang'), 'ar');
  assert.equal(await text(page, '#src-h'), 'أين محادثاتك؟');
  await page.click('#lang');
  await page.reload();
  await page.locator('#sources .opt').first().waitFor();
  assert.equal(await page.getAttribute('html', 'lang'), 'en');
  assert.equal(await text(page, '#src-h'), 'Where are your chats?');
  await done({server, page});
});

test('dark mode follows the system at once, without a reload', async () => {
  const s = await openPage();
  const {page} = s;
  const colours = () => page.evaluate(() => {
    const root = getComputedStyle(document.documentElement);
    return {bg: getComputedStyle(document.body).backgroundColor, accent: root.getPropertyValue('--accent').trim(),
            card: getComputedStyle(document.querySelector('#p-source')).backgroundColor};
  });
  assert.deepEqual(await colours(), {bg: 'rgb(243, 244, 246)', accent: '#15803d', card: 'rgb(255, 255, 255)'});
  await page.emulateMedia({colorScheme: 'dark'});
  assert.deepEqual(await colours(), {bg: 'rgb(11, 15, 23)', accent: '#22c55e', card: 'rgb(21, 26, 35)'});
  await page.emulateMedia({colorScheme: 'light'});
  assert.deepEqual(await colours(), {bg: 'rgb(243, 244, 246)', accent: '#15803d', card: 'rgb(255, 255, 255)'});
  await done(s);
});

test('the text table: 170 keys in both languages, fallbacks and placeholders', async () => {
  const s = await openPage();
  const {page} = s;
  const result = await page.evaluate(() => {
    const en = Object.keys(T.en), ar = Object.keys(T.ar);
    const out = {en: en.length, ar: ar.length, same: en.join() === ar.join()};
    out.exSum = t('ex_sum');
    out.missing = t('no_such_key');
    out.once = t('ex_sum', {c: '2', m: '$&'});
    out.apps = T.en.apps_in;
    out.noMarkup = [...Object.values(T.en), ...Object.values(T.ar)].every((v) => !/[<>]/.test(v));
    document.getElementById('lang').click();
    const saved = T.ar.back;
    delete T.ar.back;
    out.fallback = t('back');
    T.ar.back = saved;
    out.accSub = t('acc_sub', {what: ['iPhone backups', 'WhatsApp for Mac'].join(', ')});
    document.getElementById('lang').click();
    out.short = ['/Users/me/Documents/Out', 'C:\\Users\\me\\Out', '/tmp/out', '/a/b/c/'].map(short);
    out.esc = esc('<a href="x">&\'</a>');
    return out;
  });
  assert.deepEqual(result, {
    en: 170, ar: 170, same: true,
    exSum: '{c} chats with about {m} messages.',
    missing: 'no_such_key',
    once: '2 chats with about $& messages.',
    apps: 'Contains: ',
    noMarkup: true,
    fallback: 'Back',
    accSub: 'يحمي macOS iPhone backups, WhatsApp for Mac. امنح Talvex صلاحية «الوصول الكامل إلى القرص» مرة واحدة ولن يسأل مجدداً.',
    short: ['…/me/Documents/Out', '…\\Users\\me\\Out', '/tmp/out', '/a/b/c/'],
    esc: '&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;',
  });
  await done(s);
});

test('the server gone: starting a job says the program has stopped, and no browser jargon', async () => {
  const s = await openPage();
  const {server, page} = s;
  await card(page, "Lena's iPhone").click();
  await server.stop();
  await page.click('#src-next');
  await expectPage(page, 'p-work', 1);
  await page.locator('#work-err:visible').waitFor();
  assert.equal(await text(page, '#work-err'), 'Talvex has stopped');
  assert.equal(await visible(page, '#stopped'), true);
  assert.equal(await text(page, '#work-h'), 'Could not open the chats');
  assert.equal(await visible(page, '#work-back'), true);
  assert.equal(await visible(page, '#work-cancel'), false);
  await page.click('#work-back');
  await expectPage(page, 'p-source', 1);
  await page.close();
});

test('apps and hand-added sources: visibility by app, markup in labels, folders that are no backup', async () => {
  const s = await openPage();
  const {server, page, alerts} = s;
  await page.click('#appseg button[data-app="business"]');
  assert.deepEqual(await cardTitles(page), ["Omar's iPhone", 'Work iPhone', 'Read directly from my iPhone',
    'Android phone']);
  assert.equal(await page.locator('#sources .opt.sel .ot > span').first().textContent(), "Omar's iPhone");
  await page.reload();
  await page.locator('#sources .opt').first().waitFor();
  assert.equal(await page.getAttribute('#appseg button.on', 'data-app'), 'business');
  await page.click('#appseg button[data-app="whatsapp"]');

  server.answer('');
  await page.click('#choose-folder');
  await page.waitForTimeout(300);
  assert.equal(await visible(page, '#src-err'), false);
  server.answer(server.info.not_backup);
  await page.click('#choose-folder');
  await page.locator('#src-err:visible').waitFor();
  assert.equal(await text(page, '#src-err'), 'That folder is not an iPhone backup (no Manifest.db). If a backup ' +
                                            'is still running, wait for it to finish.');
  assert.deepEqual(alerts, []);
  assert.equal((await cardTitles(page)).length, 5);
  // A click on a card puts the message away.
  await card(page, "Lena's iPhone").click();
  assert.equal(await visible(page, '#src-err'), false);

  // A device name with markup, quotes, a right-to-left mark and an emoji stays text.
  server.answer(server.info.odd);
  await page.click('#choose-folder');
  const odd = '<b>Bold</b> "quoted" \'single\' \u200fRTL 🙂';
  await page.locator('#sources .opt.sel .ot > span', {hasText: 'RTL'}).waitFor();
  assert.equal((await cardTitles(page))[0], odd);
  assert.equal(await page.locator('#sources b').count(), 0);

  // A loose database folder is added as a database source and opens.
  server.answer(server.info.loose);
  await page.click('#choose-folder');
  await page.locator('#sources .opt.sel .ot > span', {hasText: 'Database: '}).waitFor();
  await page.click('#src-next');
  await expectPage(page, 'p-chats', 2);
  assert.deepEqual(await chatNames(page), ['Loose chat']);
  await done(s);
});

test('failures the page rides out: a status poll that is not JSON, no sources, the access banner', async () => {
  const s = await openPage();
  const {server, page} = s;
  let broken = 3;
  await page.route('**/api/status', (route) => {
    if (broken-- > 0) return route.fulfill({status: 200, contentType: 'text/html', body: '<h1>nope</h1>'});
    return route.continue();
  });
  await openSource(page, "Lena's iPhone");
  assert.ok(broken < 0);
  await page.unroute('**/api/status');

  const refusal = 'The backup /home/me/Backup/0000-deep cannot be read: its Info.plist is nested more than 512 ' +
                  'levels deep.';
  const note = {key: 'backup_too_deep', folder: '/home/me/Backup/0000-deep', file: 'Info.plist', depth: 512};
  await page.route('**/api/sources', (route) => route.fulfill({status: 200, contentType: 'application/json',
    body: JSON.stringify({sources: [], out_dir: '', skipped: [{text: refusal, note}, {text: 'Odd.', note: null}]})}));
  await page.route('**/api/access', (route) => route.fulfill({status: 200, contentType: 'application/json',
    body: JSON.stringify({ok: false, blocked: ['iPhone backups', 'WhatsApp for Mac'], mac: true, frozen: true})}));
  await page.reload();
  await page.locator('#p-access:visible').waitFor();
  assert.equal(await text(page, '#sources .empty'), 'No iPhone backup was found on this computer.');
  assert.deepEqual(await cardTitles(page), ['Read directly from my iPhone', 'Android phone']);
  assert.equal(await page.locator('#sources .opt.sel').count(), 0);
  assert.equal(await page.isEnabled('#src-next'), false);
  assert.equal(await text(page, '#acc-sub'), 'macOS protects iPhone backups, WhatsApp for Mac. Give Talvex ' +
                                            '“Full Disk Access” once, and it stops asking.');
  assert.equal(await visible(page, '#acc-relaunch'), true);
  // Sources that were refused are named in a quiet note, in the page's words where the server
  // gave a key, else in its English.
  assert.equal(await text(page, '#src-skipped > span'), 'Left out because they cannot be read:');
  assert.deepEqual(await page.locator('#src-skipped li').allTextContents(), [refusal, 'Odd.']);
  await shots(page, 'access');
  await page.click('#lang');
  assert.equal(await text(page, '#src-skipped > span'), 'استُبعدت لأنه لا يمكن قراءتها:');
  assert.deepEqual(await page.locator('#src-skipped li').allTextContents(),
      [`لا يمكن قراءة النسخة الاحتياطية /home/me/Backup/0000-deep: الملف Info.plist فيها متداخل بأكثر من ${fmtAr(512)} مستوى.`,
       'Odd.']);
  assert.deepEqual(await page.locator('#src-skipped li bdi').allTextContents(),
      ['/home/me/Backup/0000-deep', 'Info.plist']);
  await page.click('#lang');
  await page.click('#acc-open');
  let calls;
  for (let i = 0; i < 50; i++) {
    calls = await server.calls();
    if (calls.started.length) break;
    await page.waitForTimeout(100);
  }
  assert.deepEqual(calls.started, [['open', 'x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles']]);

  // Access granted on "Check again": the banner goes and the sources load afresh.
  await page.unroute('**/api/sources');
  await page.unroute('**/api/access');
  await page.click('#acc-check');
  await page.locator('#p-access').waitFor({state: 'hidden'});
  await card(page, "Lena's iPhone").waitFor();
  assert.equal(await page.locator('#sources .opt.sel .ot > span').first().textContent(),
      'WhatsApp for Mac on this computer');

  await card(page, 'Read directly from my iPhone').click();
  assert.equal(await page.isEnabled('#src-next'), true);
  await done(s);
});

test('the capture: a fraction on the bar, cancel, then a capture that lands selected', async () => {
  const s = await openPage();
  const {server, page} = s;
  await card(page, 'Read directly from my iPhone').click();
  await page.click('#src-next');
  await expectPage(page, 'p-capture', 1);
  await shots(page, 'capture');
  await page.click('#cap-start');
  await expectPage(page, 'p-work', 1);
  await page.locator('#work-status', {hasText: 'Waiting for the iPhone …'}).waitFor();
  assert.equal(await page.locator('#bar .fill').evaluate((el) => el.style.width), '45.7%');
  assert.equal(await page.locator('#bar').evaluate((el) => el.classList.contains('indet')), false);
  assert.equal(await text(page, '#work-h'), 'Reading the iPhone…');
  await shots(page, 'work');
  await page.click('#work-cancel');
  await page.locator('#work-err:visible').waitFor();
  assert.equal(await text(page, '#work-err'), 'Capture cancelled.');
  assert.equal(await text(page, '#work-h'), 'Stopped');
  assert.equal(await text(page, '#work-back'), 'Back');
  await page.click('#work-back');
  await expectPage(page, 'p-capture', 1);

  await page.click('#cap-start');
  await page.locator('#work-status', {hasText: 'Waiting for the iPhone …'}).waitFor();
  server.send('release');
  await expectPage(page, 'p-source', 1);
  const selected = await page.locator('#sources .opt.sel').getAttribute('data-id');
  const sources = await page.evaluate(() => S.sources.map((x) => x.path));
  assert.match(sources[Number(selected)], /00008101-CAPTURED$/);
  await done(s);
});

test('no folder dialog: the path fields recognise what the dialogs would, and the page says so', async () => {
  const s = await openPage();
  const {server, page, alerts} = s;
  const notBackup = 'That folder is not an iPhone backup (no Manifest.db). If a backup is still running, wait ' +
                    'for it to finish.';
  assert.equal(await visible(page, '#src-nodialog'), false);
  server.send('nodialog');
  await page.click('#choose-folder');
  await page.locator('#src-nodialog:visible').waitFor();
  assert.equal(await text(page, '#src-nodialog'),
      "No folder dialog can be shown on this computer. Type or paste the folder's path instead.");
  assert.equal(await visible(page, '#choose-folder'), false);
  assert.equal(await visible(page, '#src-err'), false);

  await page.fill('#src-path', server.info.not_backup);
  await page.click('#src-add');
  await page.locator('#src-err:visible').waitFor();
  assert.equal(await text(page, '#src-err'), notBackup);
  await page.fill('#src-path', '  ' + server.info.loose + '  ');
  await page.press('#src-path', 'Enter');
  await page.locator('#sources .opt.sel .ot > span', {hasText: 'Database: '}).waitFor();
  assert.equal(await visible(page, '#src-err'), false);
  assert.equal(await page.inputValue('#src-path'), '');
  await shots(page, 'no-dialog');

  // Known from the first page load on.
  await page.reload();
  await page.locator('#src-nodialog:visible').waitFor();
  assert.equal(await visible(page, '#choose-folder'), false);

  await card(page, 'Android phone').click();
  await page.click('#src-next');
  await expectPage(page, 'p-android', 1);
  assert.equal(await visible(page, '#an-pick'), false);
  assert.equal(await visible(page, '#an-nodialog'), true);
  await page.fill('#an-path-in', server.info.not_backup);
  await page.click('#an-add');
  await page.locator('#an-err:visible').waitFor();
  assert.equal(await text(page, '#an-err'),
      'That folder has no WhatsApp Databases folder inside. Pick the “WhatsApp” folder you copied from the phone.');
  await page.fill('#an-path-in', server.info.android_plain);
  await page.press('#an-path-in', 'Enter');
  await page.locator('#an-picked:visible').waitFor();
  assert.equal(await text(page, '#an-path'), '…/home/phone-plain/WhatsApp');
  assert.equal(await visible(page, '#an-keyrow'), false);
  await shots(page, 'android-no-dialog');
  await page.click('#an-next');
  await expectPage(page, 'p-chats', 2);

  await page.click('#ch-next');
  await expectPage(page, 'p-export', 3);
  assert.equal(await visible(page, '#change-out'), false);
  assert.equal(await visible(page, '#out-nodialog'), true);
  assert.equal(await page.inputValue('#out-path'), server.info.desktop);
  await page.fill('#out-path', server.info.chosen_out);
  await page.click('#ex-go');
  await expectPage(page, 'p-done', 4);
  assert.equal(fs.readdirSync(server.info.chosen_out).length, 1);
  assert.deepEqual((await server.calls()).dialogs, []);
  assert.deepEqual(alerts, []);
  await done(s);
});

test('a failed export: its heading, a still bar, the message, and the ways on (try again, change the choices)', async () => {
  const s = await exportPageOfLena();
  const {page, requests} = s;
  // The backup folder itself: the export refuses it before it writes anything.
  const backup = await page.evaluate(() => S.sources.find((x) => x.device === "Lena's iPhone").path);
  await page.fill('#out-path', backup);
  await page.click('#ex-go');
  await page.locator('#work-err:visible').waitFor({timeout: 30000});
  assert.equal(await text(page, '#work-h'), 'The export did not finish');
  assert.equal(await text(page, '#work-sub'), 'What went wrong:');
  assert.ok((await text(page, '#work-err')).length > 10);
  assert.equal(await page.locator('#bar').evaluate((el) => el.classList.contains('failed') &&
                                                      !el.classList.contains('indet')), true);
  assert.equal(await visible(page, '#work-cancel'), false);
  assert.equal(await visible(page, '#work-help'), false);
  assert.equal(await text(page, '#work-retry'), 'Try again');
  assert.equal(await text(page, '#work-back'), 'Change the export choices');
  await shots(page, 'export-failed');
  await page.click('#lang');
  assert.equal(await text(page, '#work-h'), 'لم يكتمل التصدير');
  assert.equal(await text(page, '#work-retry'), 'حاول مجدداً');
  await page.click('#lang');

  // Try again runs the same export once more, and fails the same way.
  await page.click('#work-retry');
  await page.locator('#work-err:visible').waitFor({timeout: 30000});
  assert.equal(requests.filter((r) => r.path === '/api/export').length, 2);
  assert.equal(await text(page, '#work-h'), 'The export did not finish');
  await page.click('#work-back');
  await expectPage(page, 'p-export', 3);
  assert.equal(fs.readdirSync(backup).some((n) => n.startsWith('Talvex ')), false);
  await done(s);
});

test("Arabic: the engine's progress and errors arrive as keys and read in Arabic, names isolated", async () => {
  const s = await exportPageOfLena();
  const {page, requests} = s;
  await page.click('#lang');
  // A report of chat 8 of 2,000, as the engine sends it while an export runs.
  let faked = 0;
  await page.route('**/api/status', (route) => {
    if (faked++ >= 3) return route.continue();
    return route.fulfill({status: 200, contentType: 'application/json', body: JSON.stringify(
        {running: true, message: '[8/2000] Friend 8', fraction: 0.004, error: null, result: null,
         note: {key: 'exporting_chat', n: 8, of: 2000, chat: 'Friend 8'}, error_note: null})});
  });
  await page.click('#ex-go');
  const status = page.locator('#work-status', {hasText: 'المحادثة'});
  await status.waitFor();
  assert.equal(await status.textContent(), `المحادثة ${fmtAr(8)} من ${fmtAr(2000)}: Friend 8`);
  assert.equal(await page.locator('#work-status bdi').textContent(), 'Friend 8');
  await expectPage(page, 'p-done', 4);
  await page.unroute('**/api/status');
  // The export itself is in the page's language.
  const body = JSON.parse(requests.filter((r) => r.path === '/api/export').at(-1).body);
  assert.equal(body.lang, 'ar');
  assert.equal('timezone' in body, false);
  const folder = await page.evaluate(() => S.result.path);
  assert.match(fs.readFileSync(path.join(folder, 'index.html'), 'utf8'), /^<!doctype html><html lang='ar' dir='rtl'>/);

  // A real refusal of the engine: the export into the backup it reads.
  await page.click('#again');
  await page.click('#ch-next');
  const backup = await page.evaluate(() => S.sources.find((x) => x.device === "Lena's iPhone").path);
  await page.fill('#out-path', backup);
  await page.click('#ex-go');
  await page.locator('#work-err:visible').waitFor({timeout: 30000});
  assert.equal(await text(page, '#work-err'),
      `لا يمكن التصدير إلى ${backup}: فهو داخل المصدر ${backup} الذي يقرؤه تالفكس فقط. اختر مجلداً خارجه.`);
  assert.deepEqual(await page.locator('#work-err bdi').allTextContents(), [backup, backup]);
  await shot(page, 'light-ar-export-refused');
  // The same sentence in English from the same keys, and back.
  await page.click('#lang');
  assert.equal(await text(page, '#work-err'),
      `Cannot export into ${backup}: it is inside the source ${backup}, which Talvex only reads. Choose a folder outside it.`);
  await page.click('#lang');

  // A file where the folder should be: the window checks the target before it exports.
  const file = path.join(path.dirname(backup), 'Manifest-copy.txt');
  fs.writeFileSync(file, 'not a folder');
  await page.click('#work-back');
  await page.fill('#out-path', path.join(file, 'out'));
  await page.click('#ex-go');
  await page.locator('#work-err:visible').waitFor({timeout: 30000});
  assert.equal(await text(page, '#work-err'),
      `لا يمكن التصدير إلى ${path.join(file, 'out')}: ${file} ليس مجلداً. اختر مجلد حفظ آخر.`);
  fs.rmSync(file);

  // Sentences the page has no key for stay in the engine's English; sizes and counts are local.
  const shown = await page.evaluate(() => {
    const el = document.createElement('p');
    setNoted(el, {key: 'no_such_sentence'}, 'Something only the engine says.');
    const unknown = el.textContent;
    setNoted(el, {key: 'target_no_space', target: '/out', media_bytes: 6000000, free_bytes: 524288}, 'x');
    const sized = el.textContent;
    setNoted(el, {key: 'failed_with', detail: 'disk full'}, 'disk full');
    return [unknown, sized, el.textContent, el.querySelector('bdi')?.textContent];
  });
  assert.deepEqual(shown.slice(2), ['توقفت العملية بسبب خطأ. التفاصيل بالإنجليزية: disk full', 'disk full']);
  assert.deepEqual(shown.slice(0, 2), ['Something only the engine says.',
    `لا توجد مساحة كافية للتصدير إلى /out: يحتوي مجلد وسائط المصدر على ${new Intl.NumberFormat('ar-EG', {style: 'unit', unit: 'megabyte', maximumFractionDigits: 1}).format(6)} على الأقل، والمتاح هناك ${new Intl.NumberFormat('ar-EG', {style: 'unit', unit: 'kilobyte', maximumFractionDigits: 1}).format(524.288)} فقط. حرّر بعض المساحة أو اختر مجلد حفظ آخر أو استبعد الوسائط.`]);
  await done(s);
});

test('Arabic: a folder that is no backup is refused in Arabic on the source page', async () => {
  const s = await openPage();
  const {server, page} = s;
  await page.click('#lang');
  await page.fill('#src-path', server.info.not_backup);
  await page.click('#src-add');
  await page.locator('#src-err:visible').waitFor();
  assert.equal(await text(page, '#src-err'),
      'هذا المجلد ليس نسخة احتياطية للآيفون (لا يوجد Manifest.db). إذا كان النسخ الاحتياطي لا يزال جارياً فانتظر حتى ينتهي.');
  await page.fill('#src-path', server.info.not_backup + '-gone');
  await page.click('#src-add');
  await page.locator('#src-err', {hasText: 'لا يوجد مجلد في'}).waitFor();
  assert.equal(await text(page, '#src-err'), `لا يوجد مجلد في ${server.info.not_backup}-gone.`);
  await page.click('#lang');
  assert.equal(await text(page, '#src-err'), `There is no folder at ${server.info.not_backup}-gone.`);
  await done(s);
});

test('Arabic: a backup that recognition refuses is refused in Arabic, and again in English', async () => {
  const s = await openPage();
  const {server, page} = s;
  await page.click('#lang');
  await page.fill('#src-path', server.info.refused);
  await page.click('#src-add');
  await page.locator('#src-err:visible').waitFor();
  assert.equal(await text(page, '#src-err'),
      `لا يمكن قراءة النسخة الاحتياطية ${server.info.refused}: الملف Info.plist فيها متداخل بأكثر من ${fmtAr(512)} مستوى.`);
  assert.deepEqual(await page.locator('#src-err bdi').allTextContents(), [server.info.refused, 'Info.plist']);
  await shot(page, 'light-ar-source-refused');
  await page.click('#lang');
  assert.equal(await text(page, '#src-err'),
      `The backup ${server.info.refused} cannot be read: its Info.plist is nested more than 512 levels deep.`);
  assert.equal(await page.locator('#sources .opt', {hasText: 'Deep'}).count(), 0);
  await done(s);
});

test("the time zone of an export: the computer's by default, another one chosen by name", async () => {
  const s = await exportPageOfLena();
  const {page, requests} = s;
  assert.equal(await page.locator('#zone').inputValue(), '');
  assert.equal(await page.locator('#zone option').first().textContent(), "This computer's time zone (UTC)");
  await page.selectOption('#zone', 'Asia/Dubai');
  await page.click('#ex-go');
  await expectPage(page, 'p-done', 4);
  const body = JSON.parse(requests.filter((r) => r.path === '/api/export').at(-1).body);
  assert.deepEqual([body.lang, body.timezone], ['en', 'Asia/Dubai']);
  const folder = await page.evaluate(() => S.result.path);
  const alice = fs.readFileSync(path.join(folder, 'chats', 'Alice', 'index.html'), 'utf8');
  assert.match(alice, /<bdi>Asia\/Dubai<\/bdi>, <bdi>UTC\+04:00<\/bdi>/);
  await done(s);
});

test('PDF files: offered where a browser can print them, each part reported while it prints, and said when none can', async () => {
  const s = await exportPageOfLena();
  const {server, page, requests} = s;
  assert.equal(await visible(page, '#fmt-pdf-none'), false);
  assert.equal(await text(page, '#fmt-pdf-row'), 'PDF files, to print or keep');
  assert.equal(await page.locator('#fmt-pdf').isChecked(), false);
  await page.uncheck('#fmt-html');
  await page.uncheck('#fmt-csv');
  assert.equal(await page.isEnabled('#ex-go'), false);
  await page.check('#fmt-pdf');
  assert.equal(await page.isEnabled('#ex-go'), true);
  assert.equal(await visible(page, '#fmt-err'), false);
  await page.click('#lang');
  await page.click('#ex-go');
  // The printer holds the first part until told to go on: the page says which one prints.
  const status = page.locator('#work-status', {hasText: 'PDF'});
  await status.waitFor({timeout: 30000});
  assert.equal(await status.textContent(),
      `طباعة المحادثة ${fmtAr(1)} من ${fmtAr(7)} إلى PDF، الجزء ${fmtAr(1)} من ${fmtAr(1)}: Alice`);
  assert.equal(await page.locator('#work-status bdi').textContent(), 'Alice');
  await shot(page, 'light-ar-printing');
  await page.click('#lang');
  assert.equal(await status.textContent(), 'Printing chat 1 of 7 to PDF, part 1 of 1: Alice');
  server.send('print');
  await expectPage(page, 'p-done', 4);
  const body = JSON.parse(requests.filter((r) => r.path === '/api/export').at(-1).body);
  assert.deepEqual(body.formats, ['pdf']);
  const folder = await page.evaluate(() => S.result.path);
  assert.equal(fs.readFileSync(path.join(folder, 'chats', 'Alice', 'Alice.pdf'), 'utf8'), '%PDF-1.4 fake');
  assert.equal(fs.existsSync(path.join(folder, 'all_messages.csv')), false);
  assert.equal(await visible(page, '#open-html'), true);

  // Without a browser that can print, the choice is not offered and the page says why.
  server.send('noprinter');
  await page.reload();
  await openSource(page, "Lena's iPhone");
  await page.click('#ch-next');
  await expectPage(page, 'p-export', 3);
  assert.equal(await visible(page, '#fmt-pdf-row'), false);
  assert.equal(await text(page, '#fmt-pdf-none'),
      'PDF files need Chromium, Google Chrome or Microsoft Edge, and none was found on this computer.');
  await page.click('#lang');
  assert.equal(await text(page, '#fmt-pdf-none'),
      'تحتاج ملفات PDF إلى Chromium أو Google Chrome أو Microsoft Edge، ولم يُعثر على أي منها على هذا الجهاز.');
  await done(s);
});

test('export choices: formats, leaving out archived chats, the message count and the time left', async () => {
  const s = await exportPageOfLena();
  const {page, requests} = s;
  assert.equal(await text(page, '#archived-d'), '1 of the selected chats are archived.');
  assert.equal(await page.locator('#no-archived').isChecked(), false);
  await page.locator('label.toggle[for="no-archived"]').click();
  assert.equal(await text(page, '#ex-summary'), '6 chats with about 14 messages.');
  await page.uncheck('#fmt-html');
  await page.uncheck('#fmt-csv');
  assert.equal(await page.isEnabled('#ex-go'), false);
  assert.equal(await text(page, '#fmt-err'), 'Choose at least one format.');
  await shots(page, 'export-choices');
  assert.equal(await page.locator('#fmt-json').isChecked(), false);
  await page.check('#fmt-json');
  assert.equal(await visible(page, '#fmt-err'), false);
  await page.check('#fmt-csv');
  assert.equal(await page.isEnabled('#ex-go'), true);

  // The first polls report half the work: the count line reads it against the chats exported.
  let faked = 0;
  await page.route('**/api/status', (route) => {
    if (faked++ >= 3) return route.continue();
    return route.fulfill({status: 200, contentType: 'application/json', body: JSON.stringify(
        {running: true, message: '[4/6] Weekly offers', fraction: 0.5, error: null, result: null})});
  });
  await page.click('#ex-go');
  await page.locator('#work-count', {hasText: '7 of 14 messages · 50%'}).waitFor();
  assert.equal(await text(page, '#work-status'), '[4/6] Weekly offers');
  await expectPage(page, 'p-done', 4);
  await page.unroute('**/api/status');
  const body = JSON.parse(requests.filter((r) => r.path === '/api/export').at(-1).body);
  assert.deepEqual([body.formats, body.include_archived], [['csv', 'json'], false]);
  const folder = (await page.evaluate(() => S.result.path));
  assert.equal(fs.existsSync(path.join(folder, 'index.html')), false);
  assert.equal(fs.existsSync(path.join(folder, 'all_messages.csv')), true);
  assert.equal(JSON.parse(fs.readFileSync(path.join(folder, 'export.json'), 'utf8')).chats.length, 6);
  assert.equal(await text(page, '#st-chats'), '6');
  assert.equal(await text(page, '#st-msgs'), '14');
  assert.equal(await visible(page, '#open-html'), false);
  assert.equal(await visible(page, '#open-folder'), true);

  const lines = await page.evaluate(() => {
    S.exportTotal = 200000;
    const at = (secondsAgo, fraction) => {
      S.workStarted = Date.now() - secondsAgo * 1000;
      return countLine('ex', fraction);
    };
    const out = [at(60, 0.062), at(3600, 0.25), at(0, 0.5), at(30, 0.9), countLine('open', 0.3), countLine('ex', null)];
    document.getElementById('lang').click();
    out.push(at(60, 0.062));
    document.getElementById('lang').click();
    return out;
  });
  assert.deepEqual(lines.slice(0, 6), ['12,400 of 200,000 messages · 6% · about 15 min left',
    '50,000 of 200,000 messages · 25% · about 3 h 0 min left', '100,000 of 200,000 messages · 50%',
    '180,000 of 200,000 messages · 90% · less than a minute left', '30% · about 1 min left', '']);
  assert.ok(lines[6].startsWith(`${fmtAr(12400)} من ${fmtAr(200000)} رسالة · `), lines[6]);
  assert.ok(lines[6].endsWith('حوالي ١٥ دقيقة متبقية'), lines[6]);
  await done(s);
});

test('the program stopped: frozen, the page says so within seconds; back, the notice goes; killed, it returns', async () => {
  const s = await openPage();
  const {server, page} = s;
  await card(page, 'Read directly from my iPhone').click();
  await page.click('#src-next');
  await page.click('#cap-start');
  await page.locator('#work-status', {hasText: 'Waiting for the iPhone …'}).waitFor();
  assert.equal(await visible(page, '#stopped'), false);

  // As a machine asleep or a program hung: requests are taken and never answered.
  server.signal('SIGSTOP');
  let since = Date.now();
  await page.locator('#stopped:visible').waitFor({timeout: 10000});
  assert.ok(Date.now() - since < 8000, `${Date.now() - since} ms`);
  assert.equal(await text(page, '#stopped h2'), 'Talvex has stopped');
  assert.match(await text(page, '#stopped p'), /Start Talvex again/);
  assert.equal(await page.isEnabled('#work-cancel'), false);
  assert.equal(await page.locator('#bar .fill').evaluate((el) =>
    getComputedStyle(el).backgroundColor === getComputedStyle(document.querySelector('.sub')).color), true);
  await shots(page, 'stopped');

  server.signal('SIGCONT');
  await page.locator('#stopped').waitFor({state: 'hidden', timeout: 10000});
  assert.equal(await page.isEnabled('#work-cancel'), true);

  // As a crash: nothing listens any more.
  server.signal('SIGKILL');
  await server.exited;
  since = Date.now();
  await page.locator('#stopped:visible').waitFor({timeout: 10000});
  assert.ok(Date.now() - since < 8000, `${Date.now() - since} ms`);
  assert.equal(await page.isEnabled('#work-cancel'), false);
  await page.close();
});

test('keyboard: Tab order, Enter on a card selects, visible focus, labels tied to inputs', async () => {
  const s = await openPage();
  const {page} = s;
  const focused = () => page.evaluate(() => {
    const el = document.activeElement;
    return el.id || (el.dataset.app ? `app:${el.dataset.app}` : el.dataset.id ? `card:${el.dataset.id}` : el.tagName);
  });
  await page.locator('body').focus();
  const order = [];
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press('Tab');
    order.push(await focused());
  }
  assert.deepEqual(order, ['lang', 'app:whatsapp', 'app:business', 'card:0', 'card:1', 'card:2', 'card:capture',
    'card:android', 'src-path', 'src-add', 'choose-folder', 'src-next']);

  // Shift-Tab back to the encrypted card, Enter: selected, the focus in its password field.
  for (let i = 0; i < 6; i++) await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), 'card:2');
  await page.waitForTimeout(250);  // the border's colour change takes 0.12 s
  const ring = await page.evaluate(() => [document.activeElement.matches(':focus-visible'),
                                          getComputedStyle(document.activeElement).borderTopColor]);
  assert.deepEqual(ring, [true, 'rgb(21, 128, 61)']);
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement.type), 'password');
  assert.equal(await page.locator('#sources .opt.sel').getAttribute('data-id'), '2');

  const labels = await page.evaluate(() => {
    const named = (el) => Boolean((el.labels && el.labels.length) || el.getAttribute('aria-label'));
    return [...document.querySelectorAll('input')].filter((el) => !named(el)).map((el) => el.id || el.className);
  });
  assert.deepEqual(labels, []);
  await done(s);
});

// ----- The window's secret -----

test('a second tab of the used start address holds no session and says the window is open', async () => {
  const s = await openPage();
  const second = await context.newPage();
  const answers = [];
  second.on('response', (response) => {
    if (new URL(response.url()).pathname.startsWith('/api/')) answers.push(response.status());
  });
  await second.goto(s.server.info.url);
  await second.locator('#p-gone:visible').waitFor();
  assert.equal(await text(second, '#gone-h'), 'Talvex is already open');
  assert.equal(await visible(second, '#steps'), false);
  assert.equal(await second.evaluate(() => sessionStorage.getItem('talvex-session')), null);
  await shots(second, 'gone');
  await second.waitForTimeout(3500);  // past a ping's interval: the page sends nothing
  assert.deepEqual(answers, []);
  await second.close();
  // The first tab goes on, and a reload of it keeps its session.
  await s.page.reload();
  await s.page.locator('#sources .opt').first().waitFor();
  assert.equal(await s.page.evaluate(() => document.querySelector('meta[name="talvex-session"]')), null);
  await done(s);
});

// A plain HTTP server on another local port, as any other program could run: it records every
// request and, at /plant, answers a page that plants cookies for 127.0.0.1 (cookies ignore
// ports) of the names the window once used.
async function otherLocalServer(talvexPort) {
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push({url: req.url, headers: req.headers});
    res.setHeader('Access-Control-Allow-Origin', '*');
    if (req.url === '/plant') {
      res.setHeader('Content-Type', 'text/html');
      res.end(`<script>
        document.cookie = 'talvex_${talvexPort}=planted; path=/';
        document.cookie = 'X-Talvex-Session=planted; path=/';
      </script>planted`);
      return;
    }
    res.setHeader('Content-Type', 'text/plain');
    res.end('ok');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {server, seen, origin: `http://127.0.0.1:${server.address().port}`};
}

// The real program, as a user runs it: "talvex --serve" on an empty home folder.
async function startTalvex() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'talvex-page-home-'));
  fs.mkdirSync(path.join(home, 'tmp'));
  const proc = spawn(TALVEX, ['--serve'], {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: {HOME: home, TMPDIR: path.join(home, 'tmp'), PATH: path.join(home, 'bin'), LANG: 'C.UTF-8'},
  });
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  const line = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('talvex printed no address')), 20000);
    readline.createInterface({input: proc.stdout}).once('line', (l) => {
      clearTimeout(timer);
      resolve(l);
    });
  });
  const url = line.replace(/^Talvex: /, '');
  const stop = async () => {
    proc.kill('SIGINT');
    await exited;
    fs.rmSync(home, {recursive: true, force: true});
  };
  return {url, port: Number(new URL(url).port), token: new URL(url).pathname.slice(1), stop};
}

test('the real program: no other local server ever sees the secret, and planted cookies change nothing', async (t) => {
  if (!fs.existsSync(TALVEX)) {
    t.skip(`no talvex at ${TALVEX}`);
    return;
  }
  const talvex = await startTalvex();
  const other = await otherLocalServer(talvex.port);
  const page = await context.newPage();
  try {
    await page.goto(talvex.url);
    await page.locator('#p-source:visible').waitFor();
    const secret = await page.evaluate(() => sessionStorage.getItem('talvex-session'));
    assert.match(secret, /^[A-Za-z0-9_-]{43}$/);
    assert.deepEqual(await context.cookies(talvex.url), []);

    // Everything a page can make the browser send elsewhere: a fetch with credentials, an
    // image, a form and a navigation to the other port.
    await page.evaluate(async (origin) => {
      await fetch(origin + '/fetch', {credentials: 'include', mode: 'no-cors'});
      await new Promise((resolve) => {
        const img = new Image();
        img.onload = img.onerror = resolve;
        img.src = origin + '/image';
      });
    }, other.origin);
    await page.goto(other.origin + '/visit');
    // That server's page plants cookies for 127.0.0.1, then the user goes back to the window.
    await page.goto(other.origin + '/plant');
    assert.ok((await context.cookies(talvex.url)).some((c) => c.name === `talvex_${talvex.port}`));
    const apiAnswers = [];
    page.on('response', (response) => {
      if (new URL(response.url()).pathname.startsWith('/api/')) apiAnswers.push(response.status());
    });
    await page.goBack();
    await page.goBack();
    await page.locator('#p-source:visible').waitFor();
    await page.locator('#sources .opt').first().waitFor();
    await page.waitForTimeout(3500);  // a ping too
    assert.ok(apiAnswers.length >= 2, apiAnswers.join());
    assert.ok(apiAnswers.every((status) => status === 200), apiAnswers.join());

    assert.deepEqual(other.seen.map((r) => r.url).filter((u) => u !== '/favicon.ico'),
        ['/fetch', '/image', '/visit', '/plant']);
    const leaked = other.seen.filter((r) => JSON.stringify(r).includes(secret) || JSON.stringify(r).includes(talvex.token));
    assert.deepEqual(leaked, []);
  } finally {
    await page.close();
    other.server.close();
    await talvex.stop();
  }
});
