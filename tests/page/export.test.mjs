// The exported pages in a real browser: Debian's Chromium through playwright-core opens what the
// built talvex wrote, straight from file:// with every network request refused.
//
//   TALVEX=build/talvex MAKE_SOURCE=build/talvex_bench_make_bench_source node tests/page/export.test.mjs
//
// Screenshots go to $PAGE_SCREENSHOTS (default build/page-screenshots).

import {after, before, test} from 'node:test';
import assert from 'node:assert/strict';
import {execFileSync, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath, pathToFileURL} from 'node:url';

import {FLAGS, browserTools, seriousViolations as axeFindings} from './browser_tools.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const TALVEX = process.env.TALVEX || path.join(HERE, '../../build/talvex');
const MAKE_SOURCE = process.env.MAKE_SOURCE || path.join(HERE, '../../build/talvex_bench_make_bench_source');
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const SHOTS = process.env.PAGE_SCREENSHOTS || path.join(HERE, '../../build/page-screenshots');
const SAMPLE = path.join(HERE, '../../../shared/samples/real/ios15-chatstorage/ChatStorage.sqlite');

const {chromium, axeSource} = await browserTools(
    [['talvex', TALVEX], ['the source maker', MAKE_SOURCE], ['Chromium', CHROMIUM]]);

let browser;
let scratch;
const sources = {};

// Runs talvex with `args` (TZ set to `tz`) and returns the export folder it names.
function exportWith(args, tz = 'UTC') {
  const out = fs.mkdtempSync(path.join(scratch, 'out-'));
  const text = execFileSync(TALVEX, [...args, '--out', out],
                            {env: {...process.env, TZ: tz}, encoding: 'utf8'});
  const folder = /Export folder: (.*)/.exec(text);
  assert.ok(folder, text);
  return folder[1].trim();
}

function makeSource(name, messages, chats) {
  const dir = path.join(scratch, name);
  execFileSync(MAKE_SOURCE, [dir, String(messages), String(chats), '0'], {stdio: 'ignore'});
  return path.join(dir, 'ChatStorage.sqlite');
}

before(async () => {
  fs.mkdirSync(SHOTS, {recursive: true});
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'talvex-export-pages-'));
  sources.big = makeSource('big', 20000, 1);
  sources.small = makeSource('small', 300, 2);
  browser = await chromium.launch({executablePath: CHROMIUM, headless: true, args: FLAGS});
});

after(async () => {
  if (browser) await browser.close();
  if (scratch) fs.rmSync(scratch, {recursive: true, force: true});
});

// A page on `file`, in a context that refuses every request that is not for a file. `errors`
// collects page errors and refused requests.
async function open(file, {colorScheme = 'light', width = 860, bypassCSP = false} = {}) {
  const context = await browser.newContext({viewport: {width, height: 900}, colorScheme, bypassCSP});
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  await context.route((url) => url.protocol !== 'file:', (route) => {
    page.errors.push(`network request: ${route.request().url()}`);
    return route.abort();
  });
  await page.goto(pathToFileURL(file).href);
  return page;
}

async function shot(page, name) {
  await page.screenshot({path: path.join(SHOTS, `export-${name}.png`)});
}

const seriousViolations = (page) => axeFindings(page, axeSource);

// What one part of a chat shows: its messages, its first and last day, its links.
async function partFacts(page) {
  return page.evaluate(() => ({
    messages: document.querySelectorAll('main .msg').length,
    days: [...document.querySelectorAll('main .day span')].map((d) => d.textContent),
    prev: document.querySelector('a[rel=prev]')?.getAttribute('href') ?? null,
    next: document.querySelector('a[rel=next]')?.getAttribute('href') ?? null,
    scripts: document.scripts.length,
  }));
}

test('a 20,000-message chat is split into linked parts of whole days with a calendar of months', async () => {
  const root = exportWith(['--source', sources.big, '--no-media', '--timezone', 'UTC']);
  const dir = path.join(root, 'chats', 'Friend 1');
  const older = fs.readdirSync(dir).filter((f) => /^page-\d+\.html$/.test(f))
      .sort((a, b) => parseInt(a.slice(5)) - parseInt(b.slice(5)));
  const files = [...older, 'index.html'];
  assert.ok(files.length >= 4, `parts: ${files}`);
  let total = 0;
  let lastDay = null;
  for (const [i, file] of files.entries()) {
    const page = await open(path.join(dir, file));
    const facts = await partFacts(page);
    assert.ok(facts.messages > 0 && facts.messages <= 2500, `${file}: ${facts.messages}`);
    assert.notEqual(facts.days[0], lastDay, `${file} starts on the day the part before ends`);
    assert.equal(facts.prev, i > 0 ? files[i - 1] : null, file);
    assert.equal(facts.next, i + 1 < files.length ? files[i + 1] : null, file);
    assert.equal(facts.scripts, 0, file);
    assert.deepEqual(page.errors, []);
    lastDay = facts.days.at(-1);
    total += facts.messages;
    await page.context().close();
  }
  assert.equal(total, 20000);

  // The entry is the newest part; "Older" leads back, and the calendar leads to any month.
  const page = await open(path.join(dir, 'index.html'));
  await shot(page, 'parts-newest');
  await page.click('a[rel=prev]');
  assert.ok(page.url().endsWith(encodeURI(files.at(-2))), page.url());
  await page.click('.calendar summary');
  const first = page.locator('.calendar a').first();
  const href = await first.getAttribute('href');
  assert.match(href, /^page-1\.html#d\d{4}-\d{2}-\d{2}$/);
  await shot(page, 'parts-calendar');
  await first.click();
  await page.waitForURL(/page-1\.html#d/);
  const anchor = href.split('#')[1];
  const visible = await page.evaluate((id) => {
    const day = document.getElementById(id);
    const box = day.getBoundingClientRect();
    return box.top >= 0 && box.top < window.innerHeight;
  }, anchor);
  assert.ok(visible, `the day ${anchor} is scrolled into view`);
  await page.context().close();
});

test('times name their zone and carry the same UTC instant under two zones', async () => {
  const local = exportWith(['--source', sources.small, '--no-media'], 'America/New_York');
  const dubai = exportWith(['--source', sources.small, '--no-media', '--timezone', 'Asia/Dubai'],
                           'America/New_York');
  const facts = [];
  for (const root of [local, dubai]) {
    const page = await open(path.join(root, 'chats', 'Friend 1', 'index.html'));
    facts.push(await page.evaluate(() => ({
      zone: document.querySelector('.zone').textContent,
      times: [...document.querySelectorAll('time')].map((t) => [t.dateTime, t.textContent]),
    })));
    await page.context().close();
  }
  assert.match(facts[0].zone, /^Times are shown in America\/New_York, UTC-0[45]:00( \/ UTC-0[45]:00)?\.$/);
  assert.equal(facts[1].zone, 'Times are shown in Asia/Dubai, UTC+04:00.');
  assert.ok(facts[0].times.length > 100);
  assert.deepEqual(facts[0].times.map((t) => t[0]), facts[1].times.map((t) => t[0]));
  // Each shown time is the UTC value read in the zone the page names.
  for (const [zone, times] of [['America/New_York', facts[0].times], ['Asia/Dubai', facts[1].times]]) {
    const format = new Intl.DateTimeFormat('en-GB', {timeZone: zone, hour: '2-digit', minute: '2-digit', hourCycle: 'h23'});
    for (const [utc, shown] of times) {
      assert.match(utc, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$/);
      assert.equal(shown, format.format(new Date(utc)), `${zone} ${utc}`);
    }
  }
});

test('the index, a one-to-one page and a group page have no serious accessibility faults', async () => {
  const root = exportWith(['--source', sources.small, '--no-media', '--timezone', 'UTC']);
  const pages = [['index', path.join(root, 'index.html')],
                 ['one-to-one', path.join(root, 'chats', 'Friend 1', 'index.html')],
                 ['group', path.join(root, 'chats', 'Group 2', 'index.html')]];
  for (const scheme of ['light', 'dark']) {
    for (const [name, file] of pages) {
      const page = await open(file, {colorScheme: scheme});
      await shot(page, `${name}-${scheme}`);
      assert.deepEqual(await seriousViolations(page), [], `${name} (${scheme})`);
      assert.deepEqual(page.errors, []);
      await page.context().close();
    }
  }
});

test('an Arabic export is mirrored, in Arabic digits, with names and texts in their own direction', async () => {
  const root = exportWith(['--source', sources.small, '--no-media', '--timezone', 'Asia/Dubai', '--lang', 'ar']);
  const index = await open(path.join(root, 'index.html'));
  assert.equal(await index.getAttribute('html', 'dir'), 'rtl');
  assert.equal(await index.getAttribute('html', 'lang'), 'ar');
  assert.match(await index.textContent('header small'), /محادثتان · [٠-٩٬]+ رسالة/);
  assert.deepEqual(await seriousViolations(index), []);
  await shot(index, 'arabic-index');
  await index.context().close();
  for (const chat of ['Friend 1', 'Group 2']) {
    const page = await open(path.join(root, 'chats', chat, 'index.html'));
    const facts = await page.evaluate(() => {
      const middle = document.querySelector('main').getBoundingClientRect();
      const centre = (e) => { const b = e.getBoundingClientRect(); return b.left + b.width / 2; };
      return {
        mine: [...document.querySelectorAll('.msg.me .bubble')].map(centre),
        theirs: [...document.querySelectorAll('.msg.them .bubble')].map(centre),
        middle: middle.left + middle.width / 2,
        times: [...document.querySelectorAll('time')].map((t) => t.textContent),
        day: document.querySelector('.day span').textContent,
        zone: document.querySelector('.zone').textContent,
      };
    });
    assert.ok(facts.mine.length > 0 && facts.theirs.length > 0);
    assert.ok(facts.mine.every((x) => x < facts.middle), 'own messages on the left');
    assert.ok(facts.theirs.every((x) => x > facts.middle), 'the others on the right');
    assert.ok(facts.times.every((t) => /^[٠-٩]{2}:[٠-٩]{2}$/.test(t)), facts.times.slice(0, 3).join());
    assert.match(facts.day, /^(الأحد|الاثنين|الثلاثاء|الأربعاء|الخميس|الجمعة|السبت)، [٠-٩]+ \S+ [٠-٩]{4}$/);
    assert.match(facts.zone, /^الأوقات معروضة بتوقيت Asia\/Dubai، UTC\+04:00\.$/);
    assert.deepEqual(await seriousViolations(page), [], chat);
    await shot(page, `arabic-${chat.replace(' ', '-')}`);
    await page.context().close();
  }
});

test('printed, every sender is named, own messages say so, and media controls and links are gone', async () => {
  const root = exportWith(['--source', sources.small, '--no-media', '--timezone', 'UTC']);
  const page = await open(path.join(root, 'chats', 'Friend 1', 'index.html'));
  await page.emulateMedia({media: 'print'});
  const facts = await page.evaluate(() => {
    const shown = (e) => e.getBoundingClientRect().width > 1 && getComputedStyle(e).display !== 'none';
    return {
      bubbles: document.querySelectorAll('.msg:not(.sys) .bubble').length,
      named: [...document.querySelectorAll('.msg:not(.sys) .who')].filter(shown).length,
      mine: [...document.querySelectorAll('.msg.me .who')].map((e) => e.textContent),
      whole: [...document.querySelectorAll('.bubble')].every((b) => getComputedStyle(b).breakInside === 'avoid'),
      hidden: [...document.querySelectorAll('header a, .parts, .calendar, audio, video')].every((e) => !shown(e)),
      background: getComputedStyle(document.body).backgroundColor,
    };
  });
  assert.ok(facts.bubbles > 100);
  assert.equal(facts.named, facts.bubbles);
  assert.ok(facts.mine.length > 0 && facts.mine.every((t) => t === 'You'));
  assert.ok(facts.whole);
  assert.ok(facts.hidden);
  assert.equal(facts.background, 'rgb(255, 255, 255)');
  // The PDF the browser prints with its default settings, its first sheet as a picture.
  const pdf = path.join(scratch, 'chat.pdf');
  await page.pdf({path: pdf, format: 'A4'});
  const head = fs.readFileSync(pdf).subarray(0, 5).toString();
  assert.equal(head, '%PDF-');
  const rendered = spawnSync('pdftoppm', ['-png', '-r', '60', '-f', '1', '-l', '2', pdf, path.join(SHOTS, 'export-print')]);
  if (rendered.error) console.log('# pdftoppm is missing: no pictures of the printed sheets');
  else assert.equal(rendered.status, 0, String(rendered.stderr));
  await page.context().close();
});

test('the search page finds words across chats and in one, by sender and dates, and jumps to the message', async () => {
  const root = exportWith(['--source', sources.small, '--no-media', '--timezone', 'UTC']);
  const page = await open(path.join(root, 'search.html'));
  const run = async ({q = '', chat = '', sender = '', from = '', to = ''}) => {
    await page.fill('#q', q);
    await page.selectOption('#chat', chat);
    await page.fill('#sender', sender);
    await page.fill('#from', from);
    await page.fill('#to', to);
    await page.click('button[type=submit]');
    return page.evaluate(() => [...document.querySelectorAll('#results a')].map((a) => ({
      href: a.getAttribute('href'), head: a.querySelector('.hit').textContent, text: a.querySelector('.txt').textContent})));
  };
  // The generator's texts: "coffee" is one of its words, in both chats.
  const all = await run({q: 'COFFEE'});
  assert.ok(all.length > 5);
  assert.ok(all.every((h) => /coffee/i.test(h.text)));
  const chatsHit = new Set(all.map((h) => h.href.split('/')[1]));
  assert.deepEqual([...chatsHit].sort(), ['Friend 1', 'Group 2']);
  const one = await run({q: 'coffee', chat: '1'});
  assert.ok(one.length > 0 && one.every((h) => h.href.startsWith('chats/Group 2/')));
  const member = await run({q: 'coffee', chat: '1', sender: 'member 3'});
  assert.ok(member.length > 0 && member.length < one.length);
  assert.ok(member.every((h) => h.head.includes('Member 3')));
  const dated = await run({q: 'coffee', from: '2020-01-08', to: '2020-01-09'});
  assert.ok(dated.length > 0 && dated.length < all.length);
  // Arabic without its marks and with another alef finds the word as written: "شكرا" is in
  // the texts; searching "شُكرًا" (with vowel marks) must find the same messages.
  const plain = await run({q: 'شكرا'});
  const marked = await run({q: 'شُكرًا'});
  assert.ok(plain.length > 0);
  assert.deepEqual(marked.map((h) => h.href), plain.map((h) => h.href));
  await shot(page, 'search');
  // axe comes as an inline script, which the page's policy refuses: it runs on a copy opened
  // with the policy lifted, after the same search.
  for (const colorScheme of ['light', 'dark']) {
    const checked = await open(path.join(root, 'search.html'), {bypassCSP: true, colorScheme});
    await checked.fill('#q', 'coffee');
    await checked.click('button[type=submit]');
    assert.deepEqual(await seriousViolations(checked), [], colorScheme);
    await checked.context().close();
  }
  // A hit leads to its message on the page that holds it.
  const target = plain[0];
  await page.click(`#results a[href="${target.href}"]`);
  await page.waitForURL(/#m\d+$/);
  await page.waitForFunction(() => {
    const box = document.getElementById(location.hash.slice(1)).getBoundingClientRect();
    return box.top >= 60 && box.top < innerHeight;  // below the sticky header
  }, null, {timeout: 10000}).catch(() => {});
  const found = await page.evaluate(() => {
    const message = document.getElementById(location.hash.slice(1));
    const box = message.getBoundingClientRect();
    return {text: message.querySelector('.txt').textContent, visible: box.top >= 60 && box.top < innerHeight};
  });
  assert.equal(found.text, target.text);
  assert.ok(found.visible);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the real iOS 15 sample exports into pages that open without errors or network', {skip: !fs.existsSync(SAMPLE)}, async () => {
  const root = exportWith(['--source', SAMPLE, '--timezone', 'Europe/London']);
  const page = await open(path.join(root, 'index.html'));
  const links = await page.evaluate(() => [...document.querySelectorAll('main a')].map((a) => a.href));
  assert.equal(links.length, 5);
  await shot(page, 'sample-index');
  for (const [i, link] of links.entries()) {
    await page.goto(link);
    assert.match(await page.textContent('.zone'), /^Times are shown in Europe\/London/);
    assert.deepEqual(await seriousViolations(page), [], link);
    if (i === 0) await shot(page, 'sample-chat');
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
