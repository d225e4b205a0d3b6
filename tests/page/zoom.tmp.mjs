import { chromium } from 'playwright-core';
import {spawn} from 'node:child_process'; import readline from 'node:readline';
import fs from 'node:fs'; import os from 'node:os'; import path from 'node:path';
const proc = spawn('/work/main/build-page/tests/page_server', [], {stdio:['pipe','pipe','inherit'], env:{...process.env, TZ:'UTC'}});
const rl = readline.createInterface({input: proc.stdout});
const info = JSON.parse(await new Promise(r => rl.once('line', r)));
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pw-'));
const ctx = await chromium.launchPersistentContext(dir, {executablePath:'/usr/bin/chromium', headless:true, viewport:{width:860,height:900}, deviceScaleFactor: 2});
const page = await ctx.newPage();
await page.goto(info.url); await page.locator('#sources .opt').first().waitFor();
const steps = JSON.parse(process.argv[2] || '[]');
for (const [op, a, b] of steps) { if (op==='click') await page.click(a); else if (op==='wait') await page.locator(a).waitFor(); else if (op==='eval') console.log(await page.evaluate(a)); else if (op==='shot') await page.locator(a).screenshot({path: b}); else if (op==='dark') await page.emulateMedia({colorScheme:'dark'}); else if (op==='answer') proc.stdin.write('answer '+info[a]+'\n'); else if (op==='sleep') await page.waitForTimeout(a);}
await ctx.close(); proc.stdin.end(); fs.rmSync(dir,{recursive:true});
