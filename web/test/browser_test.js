// Drives headless Chromium over the built page, as a user's browser opens it
// from file://, and compares its image.xes and BMP byte for byte with monoprep's.
//
//   node browser_test.js SITE MONOPREP WORKDIR
//
// SITE is built with web/build when it is missing or older than its sources.
// Chromium is $MONOHEX_CHROMIUM, or chromium (or chromium-browser) on PATH.
// WORKDIR receives the fixtures, monoprep's outputs, screenshot.png and
// figures.txt. ctest runs it with puppeteer-core installed by ./setup and
// found through NODE_PATH; by hand, `npm ci` here first.
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const puppeteer = require('puppeteer-core');

const W = 576, H = 455;
const ROOT = path.resolve(__dirname, '..', '..');
const [site, monoprep, work] = process.argv.slice(2).map((a) => path.resolve(a));
if (!work) {
  console.error('usage: node browser_test.js SITE MONOPREP WORKDIR');
  process.exit(2);
}
fs.mkdirSync(work, { recursive: true });

// ---- PNG fixtures, written here: no colour profile, no gamma chunk ----

const CRC = new Int32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c;
});
function crc32(buf) {
  let c = -1;
  for (const b of buf) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ -1) >>> 0;
}
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}
// colourType 0 grey, 2 RGB, 6 RGBA; pixel(x, y) returns that many 8-bit samples.
function writePNG(file, width, height, colourType, pixel) {
  const channels = { 0: 1, 2: 3, 6: 4 }[colourType];
  const raw = Buffer.alloc(height * (1 + width * channels));
  let i = 0;
  for (let y = 0; y < height; y++) {
    raw[i++] = 0;  // filter type None
    for (let x = 0; x < width; x++) for (const v of pixel(x, y)) raw[i++] = v;
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = colourType;
  fs.writeFileSync(file, Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0)),
  ]));
  return file;
}

const clamp = (v) => Math.max(0, Math.min(255, Math.round(v)));
let seed = 12345;
const noise = () => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 16) % 33 - 16;

const fixtures = {
  // A landscape "photo": sky gradient, a sun, hills, grain.
  photo: writePNG(path.join(work, 'photo.png'), 640, 480, 2, (x, y) => {
    const sun = Math.hypot(x - 470, y - 130) < 60;
    const hill = y > 300 + 40 * Math.sin(x / 70);
    const base = sun ? [250, 230, 160] : hill ? [60 + y / 8, 110 + y / 10, 50] : [90 + y / 3, 140 + y / 4, 230];
    const n = noise();
    return base.map((v) => clamp(v + n));
  }),
  // A portrait icon with transparent corners, only fully clear or opaque.
  icon: writePNG(path.join(work, 'icon.png'), 300, 500, 6, (x, y) => {
    const inside = Math.hypot(x - 150, y - 250) < 140;
    return inside ? [clamp(40 + x * 0.6), clamp(200 - y * 0.3), 120, 255] : [255, 0, 0, 0];
  }),
  // A small grey ramp with a bar: enlarged to the board.
  grey: writePNG(path.join(work, 'grey.png'), 200, 150, 0, (x, y) => [x > 90 && x < 110 ? 0 : clamp(x * 255 / 199 * (1 - y / 300))]),
  // Text-like line art at the board's own size.
  lines: writePNG(path.join(work, 'lines.png'), W, H, 2, (x, y) => {
    const on = ((x >> 3) + (y >> 4)) % 5 === 0 || Math.abs(x - y) < 2 || (y % 40 < 3);
    return on ? [20, 20, 20] : [235, 235, 225];
  }),
  // A screen at twice the board's size: a light grey window with dark
  // strokes and a thin frame, and a shaded photo-like panel beside them, so
  // that the default renders both kinds of region.
  screen: writePNG(path.join(work, 'screen.png'), 2 * W, 2 * H, 2, (x, y) => {
    if (x > 640 && y > 120 && y < 700) {
      const n = noise();
      return [clamp(60 + x / 5 + n), clamp(40 + y / 4 + n), clamp(200 - x / 8 + n)];
    }
    const stroke = (x > 40 && x < 600 && y % 28 < 5 && ((x >> 4) + (y >> 5)) % 4 !== 0) || x === 30 || y === 30;
    return stroke ? [30, 30, 36] : [232, 232, 236];
  }),
  // A dark theme at twice the board's size: small light glyph-like strokes
  // on a dark grey, whose ground the resampling pulls down between them.
  darkScreen: writePNG(path.join(work, 'dark-screen.png'), 2 * W, 2 * H, 2, (x, y) => {
    const bx = x >> 1, by = y >> 1;
    const ink = bx > 20 && bx < 556 && by > 20 && by < 300 && bx % 6 < 4 && by % 14 < 7 &&
      ((bx * 7919 + by * 104729) >> 4) % 3 === 0;
    return ink ? [220, 220, 220] : [30, 30, 34];
  }),
  // A terminal at the board's own size: green stems on black, some split
  // over two half-covered pixels as a font's anti-aliasing leaves them.
  terminal: writePNG(path.join(work, 'terminal.png'), W, H, 2, (x, y) => {
    if (y % 16 >= 10 || x < 10 || x > W - 10) return [0, 0, 0];
    const c = x % 9;
    return c === 0 ? [60, 230, 60] : c === 3 || c === 4 ? [30, 128, 30] : [0, 0, 0];
  }),
  // Large pictures, which monoprep's PNG decoder shrinks in k x k blocks
  // before the layout, and the page with it: fine detail that the blocks
  // average away. A landscape of opaque RGB (2 x 2 blocks for each option
  // set below)...
  bigPhoto: writePNG(path.join(work, 'big-photo.png'), 2600, 1900, 2, (x, y) => {
    const fine = (x ^ y) & 1 ? 45 : -45, n = noise();
    return [clamp(90 + x / 20 + fine + n), clamp(50 + y / 9 - fine), clamp(210 - x / 16 + n)];
  }),
  // ... one whose alpha is only 0 or 255, with a grid of clear lines inside,
  // so that blocks of partial alpha come out of the shrink ...
  bigIcon: writePNG(path.join(work, 'big-icon.png'), 2600, 1900, 6, (x, y) => {
    const inside = ((x - 1300) / 1200) ** 2 + ((y - 950) / 850) ** 2 < 1 && x % 7 !== 0 && y % 5 !== 3;
    return inside ? [clamp(30 + x / 12), clamp(220 - y / 9), (x * y) & 0xff, 255] : [255, 0, 0, 0];
  }),
  // ... and a tall grey portrait: 3 x 3 blocks for fit, none for fill, and
  // 3 x 3 again when turned, so the page must shrink from the full picture.
  bigTall: writePNG(path.join(work, 'big-tall.png'), 1200, 3600, 0, (x, y) => [clamp(y / 15 + ((x >> 1) + (y >> 1)) % 3 * 30 + noise())]),
};
// 10001 x 10000 grey pixels at 1 bit, just over the page's 100-megapixel limit.
const huge = path.join(work, 'huge.png');
{
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(10001, 0);
  ihdr.writeUInt32BE(10000, 4);
  ihdr[8] = 1;
  fs.writeFileSync(huge, Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(Buffer.alloc(10000 * (1 + 1251)))), chunk('IEND', Buffer.alloc(0)),
  ]));
}
const notPicture = path.join(work, 'notes.png');
fs.writeFileSync(notPicture, 'These are notes, not a picture.\n');

// Page control values and the same options on monoprep's command line.
const optionSets = [
  { name: 'defaults', page: {}, args: [] },
  { name: 'fill bayer black', page: { fit: 'fill', dither: 'bayer', background: 'black' }, args: ['--fill', '--dither', 'bayer', '--background', 'black'] },
  { name: 'stretch atkinson invert', page: { fit: 'stretch', dither: 'atkinson', invert: true }, args: ['--stretch', '--dither', 'atkinson', '--invert'] },
  { name: 'none threshold 100', page: { dither: 'none', threshold: 100, fixed: true }, args: ['--dither', 'none', '--threshold', '100'] },
  { name: 'stucki tone', page: { dither: 'stucki', brightness: 20, contrast: -30, gamma: 150 }, args: ['--dither', 'stucki', '--brightness', '20', '--contrast', '-30', '--gamma', '1.5'] },
  { name: 'rotate 90 mirror', page: { rotate: 90, mirror: true }, args: ['--rotate', '90', '--mirror'] },
  { name: 'none local', page: { dither: 'none' }, args: ['--dither', 'none'] },
  { name: 'normalize contrast', page: { normalize: true, contrast: 40 }, args: ['--normalize', '--contrast', '40'] },
  { name: 'fs', page: { dither: 'fs' }, args: ['--dither', 'fs'] },
  { name: 'dbs', page: { dither: 'dbs' }, args: ['--dither', 'dbs'] },
];
const defaults = { fit: 'fit', background: 'white', rotate: 0, mirror: false, dither: 'auto', threshold: 128, fixed: false, brightness: 0, contrast: 0, gamma: 100, normalize: false, invert: false };
const cases = [
  ['photo', optionSets], ['icon', [optionSets[0], optionSets[1], optionSets[5]]],
  ['grey', [optionSets[0], optionSets[4]]], ['lines', [optionSets[0], optionSets[3], optionSets[6]]],
  ['screen', [optionSets[0], optionSets[6], optionSets[7]]],
  ['darkScreen', [optionSets[0], optionSets[6]]], ['terminal', [optionSets[0], optionSets[6]]],
  ...['bigPhoto', 'bigIcon', 'bigTall'].map((f) => [f, [optionSets[0], optionSets[1], optionSets[5]]]),
];

function runMonoprep(fixture, set) {
  const base = path.join(work, `${path.parse(fixture).name}-${set.name.replace(/ /g, '-')}`);
  const r = childProcess.spawnSync(monoprep, [...set.args, fixture, base + '.xes', base + '.bmp'], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`monoprep ${set.args.join(' ')} ${fixture}: status ${r.status}: ${r.stderr}`);
  return { xes: fs.readFileSync(base + '.xes'), bmp: fs.readFileSync(base + '.bmp') };
}

// The board's pixels (0 black, 1 white) from the board's BMP: bottom-up rows
// of 72 bytes after the 62-byte headers and palette.
function bmpPixels(bmp) {
  const out = new Uint8Array(W * H), off = bmp.readUInt32LE(10);
  for (let y = 0; y < H; y++)
    for (let x = 0; x < W; x++) out[y * W + x] = (bmp[off + (H - 1 - y) * 72 + (x >> 3)] >> (7 - (x & 7))) & 1;
  return out;
}

function firstDifference(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) if (a[i] !== b[i]) return `byte ${i}: page ${a[i]}, monoprep ${b[i]} (lengths ${a.length}, ${b.length})`;
  return a.length === b.length ? null : `lengths ${a.length} and ${b.length}`;
}

// ---- the site, built when needed ----

function newestSource() {
  const files = [path.join(ROOT, 'web/index.html'), path.join(ROOT, 'web/web.cpp'), path.join(ROOT, 'web/build'),
    path.join(ROOT, 'xes/xes.cpp'), path.join(ROOT, 'xes/xes.h')];
  for (const f of fs.readdirSync(path.join(ROOT, 'prep'))) files.push(path.join(ROOT, 'prep', f));
  return Math.max(...files.map((f) => fs.statSync(f).mtimeMs));
}
function ensureSite() {
  const built = path.join(site, 'index.html');
  if (fs.existsSync(built) && fs.statSync(built).mtimeMs >= newestSource()) return;
  console.log(`building the site into ${site}`);
  childProcess.execFileSync(path.join(ROOT, 'web/build'), [site], { stdio: 'inherit' });
}

function findChromium() {
  if (process.env.MONOHEX_CHROMIUM) return process.env.MONOHEX_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter))
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      try { fs.accessSync(p, fs.constants.X_OK); return p; } catch (e) { /* next */ }
    }
  throw new Error('chromium not found on PATH; set MONOHEX_CHROMIUM');
}

// ---- the page, driven as a user would ----

async function openPage(browser, url, allowedPrefix, log) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1240, height: 900 });
  await page.setRequestInterception(true);
  page.on('request', (r) => {
    const u = r.url();
    if (u.startsWith(allowedPrefix) || u.startsWith('blob:') || u.startsWith('data:')) return r.continue();
    log.foreign.push(u);
    return r.abort();
  });
  page.on('console', (m) => { if (m.type() === 'error') log.errors.push(m.text()); });
  page.on('pageerror', (e) => log.errors.push(String(e)));
  await page.goto(url);
  await page.waitForSelector('input#picture:not([disabled])');
  return page;
}

async function choose(page, file) {
  const input = await page.$('input#picture');
  // Emptied first, so that choosing the file already chosen is a change too.
  await page.evaluate(() => {
    document.getElementById('save-xes').removeAttribute('href');
    document.getElementById('picture').value = '';
  });
  await input.uploadFile(file);
  await page.waitForFunction(() => document.getElementById('save-xes').hasAttribute('href') ||
                                   document.getElementById('status').classList.contains('error'));
  await settled(page);
}

// Waits for the page's final board (the worker's last answer to the
// latest change), or for an error.
async function settled(page) {
  await page.waitForFunction(() => document.getElementById('status').dataset.shown === 'final' ||
                                   document.getElementById('status').classList.contains('error'));
}

// Sets every control to `values` (the defaults for the rest) and fires one
// change on the geometry, which lays out and renders again.
async function setOptions(page, values) {
  await page.evaluate((v) => {
    for (const [id, value] of Object.entries(v)) {
      const el = document.getElementById(id);
      if (el.type === 'checkbox') el.checked = value; else el.value = String(value);
    }
    document.getElementById('fit').dispatchEvent(new Event('change'));
  }, { ...defaults, ...values });
  await settled(page);
}

async function readLink(page, id) {
  const b64 = await page.evaluate(async (id) => {
    const a = document.getElementById(id);
    if (!a.hasAttribute('href')) return null;
    const bytes = new Uint8Array(await (await fetch(a.href)).arrayBuffer());
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }, id);
  return b64 === null ? null : Buffer.from(b64, 'base64');
}

async function boardPixels(page) {
  return page.evaluate(() => {
    const c = document.getElementById('board');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const out = [];
    for (let i = 0; i < d.length; i += 4) out.push(d[i] === 255 && d[i + 1] === 255 && d[i + 2] === 255 ? 1 : d[i] | d[i + 1] | d[i + 2] ? 2 : 0);
    return out;
  });
}

// A photo-like JPEG of width x height, drawn and encoded by the browser
// itself, with a dark bar down its left edge that shows which way is up.
async function makeJPEG(browser, file, width, height) {
  const page = await browser.newPage();
  const b64 = await page.evaluate(async (w, h) => {
    const c = new OffscreenCanvas(w, h), g = c.getContext('2d');
    const sky = g.createLinearGradient(0, 0, 0, h);
    sky.addColorStop(0, '#5a8fd8'); sky.addColorStop(0.6, '#e8c890'); sky.addColorStop(1, '#3a4a2a');
    g.fillStyle = sky; g.fillRect(0, 0, w, h);
    let s = 7;
    const rnd = () => (s = (s * 16807) % 2147483647) / 2147483647;
    for (let i = 0; i < 600; i++) {
      g.fillStyle = `hsla(${rnd() * 360},${30 + rnd() * 40}%,${20 + rnd() * 60}%,0.5)`;
      g.beginPath(); g.arc(rnd() * w, rnd() * h, (20 + rnd() * 300) * w / 4000, 0, 7); g.fill();
    }
    g.fillStyle = '#101010'; g.fillRect(0, 0, w / 8, h);
    const img = g.getImageData(0, 0, w, h), d = img.data;
    for (let i = 0; i < d.length; i += 4) { const n = (rnd() - 0.5) * 24; d[i] += n; d[i + 1] += n; d[i + 2] += n; }
    g.putImageData(img, 0, 0);
    const bytes = new Uint8Array(await (await c.convertToBlob({ type: 'image/jpeg', quality: 0.9 })).arrayBuffer());
    let t = '';
    for (let i = 0; i < bytes.length; i += 0x8000) t += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(t);
  }, width, height);
  await page.close();
  fs.writeFileSync(file, Buffer.from(b64, 'base64'));
  return file;
}

// The JPEG with an EXIF block right after its start marker, holding only an
// Orientation tag (big-endian TIFF, one IFD entry of type SHORT).
function withOrientation(jpeg, orientation, file) {
  const tiff = Buffer.from([0x4d, 0x4d, 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, orientation, 0, 0, 0, 0, 0, 0]);
  const app1 = Buffer.concat([Buffer.from([0xff, 0xe1, 0, 8 + tiff.length]), Buffer.from('Exif\0\0', 'latin1'), tiff]);
  const bytes = fs.readFileSync(jpeg);
  fs.writeFileSync(file, Buffer.concat([bytes.subarray(0, 2), app1, bytes.subarray(2)]));
  return file;
}

function serve(dir) {
  const server = http.createServer((req, res) => {
    const name = { '/': 'index.html', '/index.html': 'index.html', '/monoprep.js': 'monoprep.js' }[req.url.split('?')[0]];
    if (!name) { res.writeHead(404); return res.end(); }
    res.writeHead(200, { 'Content-Type': name.endsWith('.js') ? 'text/javascript' : 'text/html; charset=utf-8' });
    res.end(fs.readFileSync(path.join(dir, name)));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
  ensureSite();
  const results = { passed: 0, failed: 0 };
  async function check(name, fn) {
    try {
      await fn();
      results.passed++;
      console.log(`ok: ${name}`);
    } catch (e) {
      results.failed++;
      console.log(`FAIL: ${name}: ${e.message}`);
    }
  }

  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'monohex-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');  // Chromium refuses root otherwise
  const browser = await puppeteer.launch({ executablePath: findChromium(), headless: true, userDataDir: profile, args });
  const figures = [];
  try {
    const log = { foreign: [], errors: [] };
    const page = await openPage(browser, 'file://' + path.join(site, 'index.html'), 'file://' + site + '/', log);

    // A refused file after a good one: a message, and the good one's links gone.
    for (const [file, message] of [[notPicture, /"notes\.png" is not a picture/], [huge, /"huge\.png" is too large: 10001 × 10000 pixels/]]) {
      await check(`${path.basename(file)} gives a message and no download`, async () => {
        await choose(page, fixtures.grey);
        await choose(page, file);
        const r = await page.evaluate(() => ({
          status: document.getElementById('status').textContent,
          error: document.getElementById('status').classList.contains('error'),
          links: ['save-xes', 'save-bmp', 'save-png'].filter((id) => document.getElementById(id).hasAttribute('href')),
        }));
        assert(r.error && message.test(r.status), `status: ${r.status}`);
        assert.deepStrictEqual(r.links, []);
      });
    }

    // Small files declaring huge pictures, refused by the page's own check
    // of the header before the browser decodes them: quickly, with a message.
    {
      const gif = path.join(work, 'screen.gif');  // a 10000 x 10000 screen, one 1 x 1 frame
      const g = Buffer.from('GIF89a\x10\x27\x10\x27\x80\x00\x00\x00\x00\x00\xff\xff\xff' +
                            ',\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x4c\x01\x00;', 'latin1');
      fs.writeFileSync(gif, g);
      const small = fs.readFileSync(await makeJPEG(browser, path.join(work, 'small.jpg'), 16, 16));
      const sof = small.findIndex((v, i) => v === 0xff && small[i + 1] >= 0xc0 && small[i + 1] <= 0xc2);
      const declared = Buffer.from(small);
      declared.writeUInt16BE(8000, sof + 5);
      declared.writeUInt16BE(8000, sof + 7);
      const tall = path.join(work, 'declared.jpg');
      fs.writeFileSync(tall, declared);
      // 501 scans: the file's scan repeated after itself.
      const sos = small.findIndex((v, i) => v === 0xff && small[i + 1] === 0xda);
      const scan = small.subarray(sos, small.length - 2);
      const scans = path.join(work, 'scans.jpg');
      fs.writeFileSync(scans, Buffer.concat([small.subarray(0, sos), ...Array(501).fill(scan), Buffer.from([0xff, 0xd9])]));
      for (const [file, message] of [
        [gif, /"screen\.gif" is refused: the file of 35 bytes codes at most .* pixels .*, and its screen is 10000 x 10000/],
        [tall, /"declared\.jpg" is refused: the file of \d+ bytes cannot hold the 8000 x 8000 picture it declares/],
        [scans, /"scans\.jpg" is refused: the JPEG file has more than 500 scans/],
      ]) {
        await check(`${path.basename(file)} is refused by the header check, quickly`, async () => {
          await choose(page, fixtures.grey);
          const t0 = Date.now();
          await choose(page, file);
          const ms = Date.now() - t0;
          const r = await page.evaluate(() => ({
            status: document.getElementById('status').textContent,
            error: document.getElementById('status').classList.contains('error'),
            links: ['save-xes', 'save-bmp', 'save-png'].filter((id) => document.getElementById(id).hasAttribute('href')),
          }));
          assert(r.error && message.test(r.status), `status: ${r.status}`);
          assert.deepStrictEqual(r.links, []);
          assert(ms < 1000, `${ms} ms`);
        });
      }
    }

    for (const [fixture, sets] of cases) {
      await choose(page, fixtures[fixture]);
      for (const set of sets) {
        await check(`${path.basename(fixtures[fixture])}, ${set.name}: image.xes and the BMP as monoprep writes them`, async () => {
          await setOptions(page, set.page);
          const want = runMonoprep(fixtures[fixture], set);
          const xes = await readLink(page, 'save-xes'), bmp = await readLink(page, 'save-bmp');
          assert(xes && bmp, 'no download links');
          const dx = firstDifference(xes, want.xes), db = firstDifference(bmp, want.bmp);
          assert(!dx && !db, `image.xes: ${dx || 'same'}; BMP: ${db || 'same'}`);
          const shown = await boardPixels(page), board = bmpPixels(want.bmp);
          assert(shown.every((v, i) => v === board[i]), 'the preview is not the board\'s pixels');
        });
      }
    }

    // The browser's JPEG decoder is not monoprep's, so the pixels may differ
    // a little; the orientation must be the same.
    const small = await makeJPEG(browser, path.join(work, 'small.jpg'), 400, 200);
    for (const orientation of [6, 3]) {
      await check(`a JPEG with EXIF orientation ${orientation} is turned as monoprep turns it`, async () => {
        const file = withOrientation(small, orientation, path.join(work, `orientation-${orientation}.jpg`));
        await setOptions(page, { dither: 'none' });
        await choose(page, file);
        const status = await page.evaluate(() => document.getElementById('status').textContent);
        assert(status.includes(orientation === 6 ? '200 × 400' : '400 × 200'), status);
        const board = bmpPixels(runMonoprep(file, { name: 'none', args: ['--dither', 'none'] }).bmp);
        const shown = await boardPixels(page);
        const same = shown.filter((v, i) => v === board[i]).length / board.length;
        assert(same > 0.98, `only ${(100 * same).toFixed(1)}% of the pixels agree with monoprep's`);
      });
    }

    await check('a picture pasted or dropped on the page is loaded', async () => {
      const want = runMonoprep(fixtures.grey, optionSets[0]);
      const b64 = fs.readFileSync(fixtures.grey).toString('base64');
      for (const how of ['paste', 'drop']) {
        await setOptions(page, {});
        await page.evaluate((how, b64) => {
          document.getElementById('save-xes').removeAttribute('href');
          const dt = new DataTransfer();
          dt.items.add(new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], 'grey.png', { type: 'image/png' }));
          if (how === 'paste') document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true }));
          else document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
        }, how, b64);
        await page.waitForFunction(() => document.getElementById('save-xes').hasAttribute('href'));
        assert(!firstDifference(await readLink(page, 'save-xes'), want.xes), `${how}: image.xes differs`);
      }
    });

    await check('the preview PNG holds exactly the board\'s pixels', async () => {
      await setOptions(page, {});
      await page.waitForFunction(() => document.getElementById('save-png').hasAttribute('href'));
      const same = await page.evaluate(async () => {
        const bitmap = await createImageBitmap(await (await fetch(document.getElementById('save-png').href)).blob());
        const c = new OffscreenCanvas(bitmap.width, bitmap.height), g = c.getContext('2d');
        g.drawImage(bitmap, 0, 0);
        const a = g.getImageData(0, 0, c.width, c.height).data;
        const b = document.getElementById('board').getContext('2d').getImageData(0, 0, 576, 455).data;
        return c.width === 576 && c.height === 455 && a.every((v, i) => v === b[i]);
      });
      assert(same);
    });

    await check('changing an option changes the preview at once', async () => {
      await setOptions(page, {});
      const before = await boardPixels(page);
      for (const [id, value, event] of [['dither', 'bayer', 'change'], ['brightness', '40', 'input'], ['invert', true, 'change'],
                                         ['threshold', '90', 'input'], ['fit', 'fill', 'change'], ['rotate', '180', 'change']]) {
        const prev = await boardPixels(page);
        await page.evaluate((id, value, event) => {
          const el = document.getElementById(id);
          if (el.type === 'checkbox') el.checked = value; else el.value = value;
          el.dispatchEvent(new Event(event));
        }, id, value, event);
        await settled(page);
        const now = await boardPixels(page);
        assert(now.some((v, i) => v !== prev[i]), `${id} = ${value} left the preview as it was`);
      }
      assert((await boardPixels(page)).some((v, i) => v !== before[i]));
      assert.strictEqual(await page.evaluate(() => document.getElementById('dither').value), 'none', 'moving the threshold selects a plain threshold');
    });

    await check('"Reset the options" gives the defaults back, with their pixels', async () => {
      await setOptions(page, {});
      const plain = await boardPixels(page);
      await setOptions(page, { dither: 'bayer', gamma: 800, invert: true, fit: 'fill', rotate: 90 });
      await page.click('#reset');
      await settled(page);
      const now = await page.evaluate((ids) => Object.fromEntries(ids.map((id) => {
        const el = document.getElementById(id);
        return [id, el.type === 'checkbox' ? el.checked : el.value];
      })), Object.keys(defaults));
      for (const [id, value] of Object.entries(defaults)) assert.strictEqual(String(now[id]), String(value), `${id} after reset`);
      const after = await boardPixels(page);
      assert(after.every((v, i) => v === plain[i]), 'the board after reset differs from the defaults\' board');
    });

    await check('each control takes the command line\'s range', async () => {
      // monoprep: --threshold 0..255, --brightness and --contrast -100..100, --gamma 0.1..10 (hundredths here).
      const want = { threshold: [0, 255], brightness: [-100, 100], contrast: [-100, 100], gamma: [10, 1000] };
      const got = await page.evaluate((ids) => Object.fromEntries(ids.map((id) => {
        const el = document.getElementById(id);
        return [id, [Number(el.min), Number(el.max)]];
      })), Object.keys(want));
      assert.deepStrictEqual(got, want);
    });

    await check('at a phone\'s width nothing runs off the screen, and 1:1 is offered', async () => {
      const phone = await openPage(browser, 'file://' + path.join(site, 'index.html'), 'file://' + site + '/', log);
      await phone.setViewport({ width: 390, height: 844 });
      await choose(phone, fixtures.photo);
      const widths = await phone.evaluate(() => ({
        page: document.documentElement.scrollWidth, screen: window.innerWidth,
        board: document.getElementById('board').getBoundingClientRect().width,
      }));
      assert(widths.page <= widths.screen, `the page is ${widths.page} px wide on a ${widths.screen} px screen`);
      assert(widths.board <= widths.screen && widths.board > 300, `the board is shown ${widths.board} px wide`);
      await phone.screenshot({ path: path.join(work, 'phone.png'), fullPage: true });
      await phone.click('#actual');
      const actual = await phone.evaluate(() => document.getElementById('board').clientWidth);
      assert.strictEqual(actual, 576, 'the 1:1 view shows the board at its own size');
      assert(await phone.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), 'the 1:1 view scrolls within its frame');
      await phone.close();
      await page.bringToFront();
    });

    const screenshot = path.join(work, 'screenshot.png');
    await check('a screenshot with a picture loaded', async () => {
      await choose(page, fixtures.photo);
      await setOptions(page, {});
      // The controls, the picture and the board at 1:1; the 2x view below is left out.
      const bottom = await page.evaluate(() => document.getElementById('board').parentElement.getBoundingClientRect().bottom);
      await page.screenshot({ path: screenshot, clip: { x: 0, y: 0, width: 1240, height: Math.ceil(bottom) + 12 } });
      assert(fs.statSync(screenshot).size > 10000);
    });

    // Timing: a 12-megapixel JPEG chosen to its preview, then slider moves.
    const jpeg = await makeJPEG(browser, path.join(work, 'photo-12mp.jpg'), 4000, 3000);
    await check('a 12-megapixel JPEG is shown, and a slider move re-dithers it', async () => {
      await setOptions(page, {});
      const first = [], own = [];
      for (let i = 0; i < 3; i++) {
        await choose(page, fixtures.grey);  // a new file each time, so that the input changes
        const t0 = Date.now();
        await choose(page, jpeg);
        first.push(Date.now() - t0);
        own.push(await page.evaluate(() => `${document.getElementById('status').dataset.ms} ms, pipeline ${document.getElementById('status').dataset.pipelineMs}`));
        const status = await page.evaluate(() => document.getElementById('status').textContent);
        assert(/4000 × 3000/.test(status), status);
      }
      const moves = await page.evaluate(() => {
        const el = document.getElementById('brightness'), times = [];
        for (let i = 0; i < 21; i++) {
          const t0 = performance.now();
          el.value = String(-50 + 5 * i);
          el.dispatchEvent(new Event('input'));
          times.push(performance.now() - t0);
        }
        return times;
      });
      await settled(page);
      // One move at a time, to its fast board and to its final one.
      const fast = [], final = [];
      for (let i = 0; i < 5; i++) {
        const r = await page.evaluate((v) => new Promise((done) => {
          const el = document.getElementById('brightness'), status = document.getElementById('status');
          const t0 = performance.now();
          let tf = null;
          const look = () => {
            if (status.dataset.shown === 'fast' && tf === null) tf = performance.now() - t0;
            if (status.dataset.shown === 'final') done([tf, performance.now() - t0]);
            else setTimeout(look, 1);
          };
          el.value = String(v);
          el.dispatchEvent(new Event('input'));
          look();
        }), 10 * i - 20);
        if (r[0] !== null) fast.push(r[0]);
        final.push(r[1]);
      }
      assert(Math.max(...final) <= 1000, `a re-dither took ${Math.max(...final).toFixed(0)} ms to its final board`);
      const wasm = Buffer.from(/data:application\/octet-stream;base64,([A-Za-z0-9+/=]+)/.exec(
        fs.readFileSync(path.join(site, 'index.html'), 'latin1'))[1], 'base64').length;
      figures.push(`first preview of a 4000 x 3000 JPEG, choice to preview: median ${median(first)} ms (runs ${first.join(', ')} ms; in the page ${own.join('; ')} ms); target 1000 ms`);
      figures.push(`slider move, time the page's input handler takes (the render runs in a worker): median ${median(moves).toFixed(1)} ms, slowest ${Math.max(...moves).toFixed(1)} ms over ${moves.length} moves; target 50 ms`);
      figures.push(`re-dither after a slider move to the final board: median ${median(final).toFixed(0)} ms, slowest ${Math.max(...final).toFixed(0)} ms; to the fast board first: median ${fast.length ? median(fast).toFixed(0) : '-'} ms (${fast.length} of ${final.length} moves showed one); target 1000 ms`);
      figures.push(`module: ${wasm} bytes of WebAssembly, embedded with the script in index.html (${fs.statSync(path.join(site, 'index.html')).size} bytes)`);
    });

    await check('the final board replaces the fast one, and a move during a render does not block input', async () => {
      await choose(page, fixtures.photo);
      await setOptions(page, {});
      const want = runMonoprep(fixtures.photo, optionSets[0]);
      const r = await page.evaluate(() => new Promise((done) => {
        const el = document.getElementById('contrast'), status = document.getElementById('status');
        const seen = [];
        let last = performance.now(), longest = 0, moved = false;
        const tick = () => {
          const now = performance.now();
          longest = Math.max(longest, now - last);
          last = now;
          if (seen[seen.length - 1] !== status.dataset.shown) seen.push(status.dataset.shown);
          // A second move while the first one's render runs.
          if (!moved && status.dataset.shown !== 'final') {
            moved = true;
            el.value = '0';
            el.dispatchEvent(new Event('input'));
          }
          if (moved && status.dataset.shown === 'final') done({ seen, longest });
          else setTimeout(tick, 0);
        };
        el.value = '30';
        el.dispatchEvent(new Event('input'));
        last = performance.now();
        tick();
      }));
      assert(r.seen.includes('fast') && r.seen[r.seen.length - 1] === 'final', `boards shown: ${r.seen.join(', ')}`);
      assert(r.longest < 50, `the page's thread was busy for ${r.longest.toFixed(0)} ms at a time`);
      figures.push(`longest busy stretch of the page's thread while it re-dithers twice: ${r.longest.toFixed(0)} ms; target 50 ms`);
      // The second move's board is the final one: the defaults' bytes.
      assert(!firstDifference(await readLink(page, 'save-xes'), want.xes), 'image.xes differs after the moves');
      const shown = await boardPixels(page), board = bmpPixels(want.bmp);
      assert(shown.every((v, i) => v === board[i]), 'the shown board is not the final one');
    });

    await check('the last picture chosen wins over one still being read', async () => {
      await setOptions(page, {});
      await choose(page, fixtures.photo);  // so that choosing the JPEG is a change
      const input = await page.$('input#picture');
      await input.uploadFile(jpeg);
      await input.uploadFile(fixtures.grey);
      await page.waitForFunction(() => document.getElementById('save-xes').hasAttribute('href'));
      await new Promise((done) => setTimeout(done, 2000));  // well past the large picture's time
      const status = await page.evaluate(() => document.getElementById('status').textContent);
      assert(/"grey\.png"/.test(status), status);
      assert(!firstDifference(await readLink(page, 'save-xes'), runMonoprep(fixtures.grey, optionSets[0]).xes), 'image.xes differs');
    });

    await check('the page is one file, its script and module inside', async () => {
      const files = fs.readdirSync(site);
      if (files.length !== 1 || files[0] !== 'index.html') throw new Error(`the site holds ${files.join(', ')}`);
      if (/<script[^>]+src=/.test(fs.readFileSync(path.join(site, 'index.html'), 'utf8'))) throw new Error('index.html loads a script file');
    });

    await check('no request leaves the page\'s own files', async () => {
      assert.deepStrictEqual(log.foreign, []);
    });
    await check('no console errors', async () => {
      assert.deepStrictEqual(log.errors, []);
    });
    await page.close();

    await check('the page works from a static server too', async () => {
      const server = await serve(site);
      const url = `http://127.0.0.1:${server.address().port}/`;
      const hlog = { foreign: [], errors: [] };
      try {
        const p = await openPage(browser, url, url, hlog);
        await choose(p, fixtures.photo);
        const want = runMonoprep(fixtures.photo, optionSets[0]);
        assert(!firstDifference(await readLink(p, 'save-xes'), want.xes), 'image.xes differs');
        await p.close();
      } finally {
        server.close();
      }
      assert.deepStrictEqual(hlog.foreign, []);
      assert.deepStrictEqual(hlog.errors, []);
    });
  } finally {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }

  fs.writeFileSync(path.join(work, 'figures.txt'), figures.join('\n') + '\n');
  for (const f of figures) console.log(`figure: ${f}`);
  console.log(`screenshot: ${path.join(work, 'screenshot.png')}`);
  console.log(`web: ${results.passed} passed, ${results.failed} failed`);
  process.exit(results.failed ? 1 : 0);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
