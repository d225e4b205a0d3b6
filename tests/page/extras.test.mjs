// The extras of messages on exported pages in a real browser (Debian's Chromium through
// playwright-core, from file:// with every network request refused): players load the media
// files written here, quote links jump to their originals on the same part and on an earlier
// one, and axe finds no serious fault on a page of every extra.
//
//   EXTRAS_PAGES=build/tests/extras_pages node tests/page/extras.test.mjs

import {after, before, test} from 'node:test';
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath, pathToFileURL} from 'node:url';

import {FLAGS, browserTools, seriousViolations as axeFindings} from './browser_tools.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const EXTRAS_PAGES = process.env.EXTRAS_PAGES || path.join(HERE, '../../build/tests/extras_pages');
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

const {chromium, axeSource} = await browserTools([['extras_pages', EXTRAS_PAGES], ['Chromium', CHROMIUM]]);

let browser;
let scratch;
const chats = {};

// One second of a 440 Hz tone: 8 kHz, mono, 16-bit PCM in a RIFF/WAVE file.
function wav() {
  const rate = 8000, samples = rate;
  const data = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; ++i) data.writeInt16LE(Math.round(8000 * Math.sin(2 * Math.PI * 440 * i / rate)), i * 2);
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVE', 8);
  head.write('fmt ', 12);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);  // PCM
  head.writeUInt16LE(1, 22);  // mono
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36);
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

// A 2 x 2 picture, 24 bits a pixel, rows padded to four bytes.
function bmp() {
  const row = 8, pixels = Buffer.alloc(row * 2, 0x80);
  const head = Buffer.alloc(54);
  head.write('BM', 0);
  head.writeUInt32LE(54 + pixels.length, 2);
  head.writeUInt32LE(54, 10);
  head.writeUInt32LE(40, 14);
  head.writeInt32LE(2, 18);
  head.writeInt32LE(2, 22);
  head.writeUInt16LE(1, 26);
  head.writeUInt16LE(24, 28);
  head.writeUInt32LE(pixels.length, 34);
  return Buffer.concat([head, pixels]);
}

// The chat's folder in an export-shaped folder of its own, with the search page two levels up.
function writeChat(lang) {
  const dir = path.join(scratch, lang, 'chats', 'Team');
  execFileSync(EXTRAS_PAGES, [path.join(scratch, lang), lang]);
  fs.writeFileSync(path.join(dir, 'media', 'voice.wav'), wav());
  // A video element plays a sound-only file too; no video encoder is at hand to make a picture.
  fs.writeFileSync(path.join(dir, 'media', 'clip.mp4'), wav());
  fs.writeFileSync(path.join(dir, 'media', 'sticker.bmp'), bmp());
  fs.writeFileSync(path.join(dir, 'media', 'plan.pdf'), '%PDF-1.4\n%%EOF\n');
  return dir;
}

before(async () => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'talvex-extras-pages-'));
  chats.en = writeChat('en');
  chats.ar = writeChat('ar');
  browser = await chromium.launch({executablePath: CHROMIUM, headless: true, args: FLAGS});
});

after(async () => {
  if (browser) await browser.close();
  if (scratch) fs.rmSync(scratch, {recursive: true, force: true});
});

async function open(file, {media = 'screen'} = {}) {
  const context = await browser.newContext({viewport: {width: 860, height: 700}});
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  await context.route((url) => url.protocol !== 'file:', (route) => {
    page.errors.push(`network request: ${route.request().url()}`);
    return route.abort();
  });
  await page.emulateMedia({media});
  await page.goto(pathToFileURL(file).href);
  return page;
}

const seriousViolations = (page) => axeFindings(page, axeSource);

// Loads every player of the page and says how each ended: its readyState and error code.
async function loadPlayers(page) {
  return page.evaluate(() => Promise.all([...document.querySelectorAll('audio, video')].map((el) =>
    new Promise((resolve) => {
      const done = () => resolve({tag: el.tagName, src: el.getAttribute('src'), ready: el.readyState,
                                  error: el.error ? el.error.code : null, duration: el.duration});
      el.addEventListener('loadedmetadata', done, {once: true});
      el.addEventListener('error', done, {once: true});
      el.load();
    }))));
}

test('the voice note and the video load their files, and say how long they are', async () => {
  const page = await open(path.join(chats.en, 'page-2.html'));
  const players = await loadPlayers(page);
  assert.equal(players.length, 2, JSON.stringify(players));
  for (const p of players) {
    assert.equal(p.error, null, JSON.stringify(p));
    assert.ok(p.ready >= 1, JSON.stringify(p));
    assert.ok(Math.abs(p.duration - 1) < 0.05, JSON.stringify(p));
  }
  assert.deepEqual(players.map((p) => [p.tag, p.src]), [['AUDIO', 'media/voice.wav'], ['VIDEO', 'media/clip.mp4']]);
  const lines = await page.$$eval('.msg .file', (els) => els.map((e) => e.textContent));
  assert.ok(lines.includes('🎤 voice.wav · 0:01'), lines.join(' | '));
  assert.ok(lines.includes('🎬 clip.mp4 · 0:01'), lines.join(' | '));
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('printed, the players are gone and their file lines stay', async () => {
  const page = await open(path.join(chats.en, 'page-2.html'), {media: 'print'});
  const shown = await page.evaluate(() => ({
    players: [...document.querySelectorAll('audio, video')].filter((e) => e.getBoundingClientRect().height > 0).length,
    lines: [...document.querySelectorAll('.msg .file')].filter((e) => e.getBoundingClientRect().height > 0).length,
  }));
  assert.deepEqual(shown, {players: 0, lines: 2});
  await page.context().close();
});

test('a quote link jumps to the original on an earlier part and on the same part', async () => {
  const page = await open(path.join(chats.en, 'page-2.html'));
  await page.click('#m4 a.quote');
  await page.waitForURL(/page-1\.html#m1$/);
  assert.ok(await page.evaluate(() => {
    const r = document.getElementById('m1').getBoundingClientRect();
    return r.top >= 0 && r.bottom <= window.innerHeight;
  }));
  assert.match(await page.textContent('#m1'), /Shall we meet on Saturday\?/);

  await page.goto(pathToFileURL(path.join(chats.en, 'page-3.html')).href);
  await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
  await page.click('#m8 a.quote');
  await page.waitForURL(/page-3\.html#m7$/);
  assert.equal(await page.evaluate(() => document.querySelector(':target')?.id), 'm7');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('every extra reads in words, and the sticker is a picture', async () => {
  const page = await open(path.join(chats.en, 'page-1.html'));
  const first = await page.evaluate(() => ({
    notice: document.querySelector('#m2').textContent,
    call: document.querySelector('#m3 .file').textContent,
  }));
  assert.match(first.notice, /Ann added Bob/);
  assert.match(first.notice, /09:02/);
  assert.equal(first.call, '📹 Outgoing video call · answered · 1:35 · with Ann, Bob');
  await page.goto(pathToFileURL(path.join(chats.en, 'page-3.html')).href);
  const third = await page.evaluate(() => ({
    poll: [...document.querySelectorAll('#m7 .poll li')].map((li) => li.textContent),
    meters: [...document.querySelectorAll('#m7 meter')].map((m) => m.value + '/' + m.max),
    mention: document.querySelector('#m8 .at').textContent,
    reactions: [...document.querySelectorAll('#m8 .react')].map((r) => [r.firstChild.textContent, r.title]),
    card: document.querySelector('#m9 .file').textContent,
  }));
  assert.deepEqual(third.poll, ['Park 2 votesAnn, You', 'Beach 1 voteBob']);
  assert.deepEqual(third.meters, ['2/3', '1/3']);
  assert.equal(third.mention, '@Ann');
  assert.deepEqual(third.reactions, [['👍 2', 'Ann, You'], ['❤️', 'Bob']]);
  assert.equal(third.card, '👤 Sam (contact card) · +1 555-555-0123');
  await page.goto(pathToFileURL(path.join(chats.en, 'index.html')).href);
  const last = await page.evaluate(() => ({
    sticker: document.querySelector('#m10 img').naturalWidth,
    alt: document.querySelector('#m10 img').alt,
    doc: document.querySelector('#m11').textContent,
    deleted: document.querySelector('#m12').textContent,
  }));
  assert.equal(last.sticker, 2);
  assert.equal(last.alt, 'Sticker');
  assert.match(last.doc, /View once/);
  assert.match(last.doc, /plan\.pdf · 245\.8 kB/);
  assert.match(last.doc, /edited 09:13/);
  assert.match(last.deleted, /This message was deleted/);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// The search page beside the chat: its hits for words, each with its head and text.
async function searchHits(lang, words, sender = '') {
  const page = await open(path.join(chats[lang], '..', '..', 'search.html'));
  await page.fill('#q', words);
  await page.fill('#sender', sender);
  await page.click('button[type=submit]');
  const hits = await page.evaluate(() => [...document.querySelectorAll('#results a')].map((a) => ({
    href: a.getAttribute('href'), head: a.querySelector('.hit').textContent, text: a.querySelector('.txt').textContent})));
  assert.deepEqual(page.errors, []);
  return {page, hits};
}

test('the search page finds notices and calls by the words their pages show, in either language', async () => {
  const cases = [
    ['en', 'added', 'chats/Team/page-1.html#m2', 'Ann added Bob'],
    ['en', 'video call', 'chats/Team/page-1.html#m3', 'Outgoing video call · answered · 1:35 · with Ann, Bob'],
    ['ar', 'أضاف', 'chats/Team/page-1.html#m2', 'أضاف Ann Bob'],
    ['ar', 'مكالمة فيديو', 'chats/Team/page-1.html#m3', 'مكالمة فيديو صادرة · تم الرد عليها · ١:٣٥ · مع Ann، Bob'],
  ];
  for (const [lang, words, href, shown] of cases) {
    const {page, hits} = await searchHits(lang, words);
    assert.deepEqual(hits.map((h) => [h.href, h.text]), [[href, shown]], `${lang}: ${words}`);
    // A notice nobody sent is nobody's: its head is the chat and the time; the call is the
    // owner's.
    const head = hits[0].head.split(' · ');
    if (href.endsWith('#m2')) assert.deepEqual([head.length, head[0]], [2, 'Team'], hits[0].head);
    else assert.deepEqual([head.length, ...head.slice(0, 2)], [3, 'Team', lang === 'ar' ? 'أنت' : 'You']);
    // The hit's time and the count are written in the digits the pages use.
    const status = await page.textContent('#status');
    if (lang === 'ar') assert.ok(/[٠-٩]/.test(hits[0].head) && !/[0-9]/.test(hits[0].head + status), hits[0].head + ' ' + status);
    else assert.ok(/[0-9]/.test(hits[0].head) && /^1 found/.test(status), hits[0].head + ' ' + status);
    await page.context().close();
  }
  // The hit leads to the notice on its part.
  const {page, hits} = await searchHits('en', 'added');
  await page.click(`#results a[href="${hits[0].href}"]`);
  await page.waitForURL(/page-1\.html#m2$/);
  assert.match(await page.textContent('#m2'), /Ann added Bob/);
  await page.context().close();
  // A search by sender never finds a notice nobody sent.
  const bySender = await searchHits('en', 'added', 'you');
  assert.deepEqual(bySender.hits, []);
  await bySender.page.context().close();
});

test('pages of every extra have no serious accessibility faults, in English and in Arabic', async () => {
  for (const lang of ['en', 'ar']) {
    for (const file of ['page-1.html', 'page-2.html', 'page-3.html', 'index.html']) {
      for (const colorScheme of ['light', 'dark']) {
        const context = await browser.newContext({viewport: {width: 860, height: 700}, colorScheme});
        const page = await context.newPage();
        await page.goto(pathToFileURL(path.join(chats[lang], file)).href);
        assert.deepEqual(await seriousViolations(page), [], `${lang} ${file} ${colorScheme}`);
        await context.close();
      }
    }
  }
});
