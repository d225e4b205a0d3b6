// What the browser tests of exported pages share: the skip rule, the tools they need, the
// browser's flags and the accessibility check.
import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));

export function skipAll(why) {
  console.log(`PAGE-TESTS-SKIPPED: ${why}`);
  process.exit(0);
}

// Skips the whole test file unless every [what, file] of `needed` exists and playwright-core and
// axe-core are installed; gives {chromium, axeSource}.
export async function browserTools(needed) {
  for (const [what, file] of needed) {
    if (!fs.existsSync(file)) skipAll(`no ${what} at ${file}`);
  }
  try {
    const {chromium} = await import('playwright-core');
    const axeSource = fs.readFileSync(path.join(HERE, 'node_modules/axe-core/axe.min.js'), 'utf8');
    return {chromium, axeSource};
  } catch (e) {
    skipAll('playwright-core or axe-core is not installed (scripts/install-deps runs npm ci in tests/page)');
  }
}

export const FLAGS = ['--disable-gpu', '--no-first-run', '--disable-background-networking',
                      '--disable-component-update', '--disable-sync'];

// axe's serious and critical findings on `page`, one line each.
export async function seriousViolations(page, axeSource) {
  await page.addScriptTag({content: axeSource});
  const result = await page.evaluate(async () => await window.axe.run(document));
  return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.help} (${v.nodes.length}: ${v.nodes.slice(0, 3).map((n) => n.target).join(' | ')})`);
}
