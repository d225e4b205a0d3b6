// Opens parts of an exported chat in headless Chromium and prints, for each, the time to the
// load event, the time of a find-in-page (window.find, the engine's own text search) for a word
// on the part's last message, and the renderer's resident memory, each with its ratio to the
// goal: load under 1 s, find under 100 ms, renderer under 250 MB.
//   node bench/pages_bench.mjs <chat folder> [part file ...]
import fs from 'node:fs';
import path from 'node:path';
import {createRequire} from 'node:module';
import {pathToFileURL, fileURLToPath} from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(HERE, '../tests/page/package.json'));
const {chromium} = require('playwright-core');
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

//   node bench/pages_bench.mjs --search <export folder>: load time of search.html and the time of
//   searches over every message it holds, against the goal of under a second.
const [folder, ...files] = process.argv.slice(2);
const parts = files.length ? files : ['index.html'];
if (folder === '--search') {
  await searchBench(files[0]);
  process.exit(0);
}

async function searchBench(root) {
  const browser = await chromium.launch({executablePath: CHROMIUM, headless: true, args: ['--disable-gpu']});
  const page = await browser.newPage();
  const started = Date.now();
  await page.goto(pathToFileURL(path.join(root, 'search.html')).href, {waitUntil: 'load', timeout: 600000});
  const loaded = Date.now() - started;
  const total = await page.evaluate(() => document.querySelectorAll('script').length - 1);
  let worst = 0;
  for (const [q, sender] of [['coffee', ''], ['tomorrow lunch', ''], ['شكرا', ''], ['zzzz', ''], ['', 'member 3']]) {
    await page.fill('#q', q);
    await page.fill('#sender', sender);
    const ms = await page.evaluate(() => {
      const start = performance.now();
      document.querySelector('button[type=submit]').click();
      return performance.now() - start;
    });
    const status = await page.textContent('#status');
    worst = Math.max(worst, ms);
    console.log(`search ${JSON.stringify(q || sender).padEnd(18)} ${ms.toFixed(0)} ms: ${status}`);
  }
  console.log(`search page load:        ${(loaded / 1000).toFixed(1)} s for ${total} chats' data`);
  console.log(`worst search:            ${worst.toFixed(0)} ms (goal < 1000 ms: ${(worst / 1000).toFixed(2)} of the goal)`);
  await browser.close();
}

// The resident memory, in MB, of the largest renderer process started under `pid`.
function rendererMegabytes(pid) {
  let largest = 0;
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmdline = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8');
      if (!cmdline.includes('--type=renderer') || !isUnder(Number(entry), pid)) continue;
      const rss = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${entry}/status`, 'utf8'));
      if (rss) largest = Math.max(largest, Number(rss[1]) / 1024);
    } catch { /* the process ended */ }
  }
  return largest;
}

function isUnder(child, ancestor) {
  for (let p = child, hops = 0; p > 1 && hops < 20; ++hops) {
    if (p === ancestor) return true;
    p = Number(/PPid:\s+(\d+)/.exec(fs.readFileSync(`/proc/${p}/status`, 'utf8'))[1]);
  }
  return false;
}

const browser = await chromium.launch({executablePath: CHROMIUM, headless: true, args: ['--disable-gpu']});
const pid = process.pid;  // the browser runs as a child of this script
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
let worst = {load: 0, find: 0, memory: 0};
for (const file of parts) {
  const loads = [], finds = [];
  let memory = 0;
  for (let round = 0; round < 3; ++round) {
    const context = await browser.newContext({viewport: {width: 1000, height: 900}});
    const page = await context.newPage();
    await page.goto(pathToFileURL(path.join(folder, file)).href, {waitUntil: 'load'});
    loads.push(await page.evaluate(() => {
      const nav = performance.getEntriesByType('navigation')[0];
      return nav.loadEventEnd - nav.startTime;
    }));
    finds.push(await page.evaluate(() => {
      const texts = document.querySelectorAll('main .txt');
      const word = texts[texts.length - 1]?.textContent.split(/\s+/).filter((w) => w.length > 2).pop() || 'the';
      const start = performance.now();
      window.find(word, false, true, true);
      return performance.now() - start;
    }));
    memory = Math.max(memory, rendererMegabytes(pid));
    await context.close();
  }
  const load = median(loads), find = median(finds);
  worst = {load: Math.max(worst.load, load), find: Math.max(worst.find, find), memory: Math.max(worst.memory, memory)};
  console.log(`${file.padEnd(16)} load ${load.toFixed(0)} ms, find ${find.toFixed(1)} ms, renderer ${memory.toFixed(0)} MB`);
}
console.log(`worst load event:        ${worst.load.toFixed(0)} ms (goal < 1000 ms: ${(worst.load / 1000).toFixed(2)} of the goal)`);
console.log(`worst find-in-page:      ${worst.find.toFixed(1)} ms (goal < 100 ms: ${(worst.find / 100).toFixed(2)} of the goal)`);
console.log(`largest renderer memory: ${worst.memory.toFixed(0)} MB (goal < 250 MB: ${(worst.memory / 250).toFixed(2)} of the goal)`);
await browser.close();
