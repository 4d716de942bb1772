// Opens the page from an unpacked zip in headless Chromium from file://, as a
// user's double-click does, converts one picture and saves its outputs.
//
//   node .ci/check-zip-page.js INDEX_HTML PICTURE OUTDIR
//
// OUTDIR gets page.xes and page.bmp, the files the page's links give. Fails
// when the page asks for anything beyond its own file, logs an error or
// gives no links. puppeteer-core comes through NODE_PATH (the Linux build's
// web/npm/node_modules, which ctest's web_npm_ci installs).
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');

const [index, picture, out] = process.argv.slice(2).map((a) => path.resolve(a));
if (!out) {
  console.error('usage: node check-zip-page.js INDEX_HTML PICTURE OUTDIR');
  process.exit(2);
}

async function main() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'monohex-zip-page-'));
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');  // Chromium refuses root otherwise
  const browser = await puppeteer.launch({
    executablePath: process.env.MONOHEX_CHROMIUM || '/usr/bin/chromium', headless: true, userDataDir: profile, args,
  });
  const problems = [];
  try {
    const page = await browser.newPage();
    const url = 'file://' + index;
    await page.setRequestInterception(true);
    page.on('request', (r) => {
      const u = r.url();
      if (u === url || u.startsWith('blob:') || u.startsWith('data:')) return r.continue();
      problems.push(`the page asked for ${u}`);
      return r.abort();
    });
    page.on('pageerror', (e) => problems.push(`page error: ${e}`));
    page.on('console', (m) => { if (m.type() === 'error') problems.push(`console error: ${m.text()}`); });
    await page.goto(url);
    await page.waitForSelector('input#picture:not([disabled])', { timeout: 60000 });
    await (await page.$('input#picture')).uploadFile(picture);
    await page.waitForFunction(() => document.getElementById('save-xes').hasAttribute('href') ||
                                     document.getElementById('status').classList.contains('error'), { timeout: 60000 });
    // A slow method shows a quick board first: wait for the final one.
    await page.waitForFunction(() => document.getElementById('status').dataset.shown === 'final' ||
                                     document.getElementById('status').classList.contains('error'), { timeout: 60000 });
    const status = await page.evaluate(() => document.getElementById('status').textContent);
    fs.mkdirSync(out, { recursive: true });
    for (const [id, name] of [['save-xes', 'page.xes'], ['save-bmp', 'page.bmp']]) {
      const b64 = await page.evaluate(async (id) => {
        const a = document.getElementById(id);
        if (!a.hasAttribute('href')) return null;
        const bytes = new Uint8Array(await (await fetch(a.href)).arrayBuffer());
        let s = '';
        for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        return btoa(s);
      }, id);
      if (b64 === null) problems.push(`no ${id} link (status: ${status})`);
      else fs.writeFileSync(path.join(out, name), Buffer.from(b64, 'base64'));
    }
    console.log(`page: ${path.basename(picture)}: ${status}`);
  } finally {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  for (const p of problems) console.error(`check-zip-page: ${p}`);
  process.exit(problems.length ? 1 : 0);
}

main().catch((e) => {
  console.error(`check-zip-page: ${e.stack || e}`);
  process.exit(1);
});
