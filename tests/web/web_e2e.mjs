// The page in a real browser: Debian's Chromium, headless, driven by
// puppeteer-core, the page served from 127.0.0.1 by a static server started
// here. Without the ZZT files it runs the demo guest; with them it loads the
// game as several files and as a zip, answers the set-up, holds the canvas at
// ZZT's title to the desktop's PNG of that screen, plays TOWN with the arrows,
// saves, reloads and restores. The sound check reads the samples the page would
// play for a tone guest. Exit 77: skipped (no page, no Chromium, no packages).
//
//   node web_e2e.mjs --web BUILD-WEB --reference WEB-REFERENCE --guests DIR --demo DIR --shared DIR
import { createRequire } from "node:module";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
for (const k of ["web", "reference", "guests", "demo"]) if (args[k]) args[k] = path.resolve(args[k]);

function skip(why) {
  console.log("SKIP: " + why);
  process.exit(77);
}
const chromium = ["/usr/bin/chromium", "/usr/bin/chromium-browser"].find((p) => fs.existsSync(p));
if (!chromium) skip("chromium is not installed (tools/install-web-deps.sh installs it)");
if (!fs.existsSync(path.join(args.web, "kelo.js"))) skip(args.web + " has no page: run make web first");
const webModules = path.join(here, "../../web/node_modules");
const require = createRequire(path.join(webModules, "x.js"));
let puppeteer, fflate;
try {
  puppeteer = require("puppeteer-core");
  fflate = require("fflate");
} catch (e) {
  skip("the npm packages are not installed in web/node_modules (make web installs them)");
}

const zztDir = path.join(args.shared || "", "guests", "zzt");
const haveZzt = ["ZZT.EXE", "ZZT.DAT", "TOWN.ZZT"].every((f) => fs.existsSync(path.join(zztDir, f)));

let failures = 0, passes = 0;
function check(ok, what, detail) {
  if (ok) { passes++; console.log("ok   " + what); }
  else { failures++; console.log("FAIL " + what + (detail ? "\n     " + detail : "")); }
}

// --- a PNG reader (8-bit or smaller palette images, as both writers make) ---
function readPng(buf) {
  let pos = 8, width, height, depth, type, palette, idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos), kind = buf.toString("latin1", pos + 4, pos + 8);
    const data = buf.subarray(pos + 8, pos + 8 + len);
    if (kind === "IHDR") { width = data.readUInt32BE(0); height = data.readUInt32BE(4); depth = data[8]; type = data[9]; }
    if (kind === "PLTE") palette = data;
    if (kind === "IDAT") idat.push(data);
    pos += 12 + len;
  }
  if (type !== 3) throw new Error("PNG colour type " + type + " is not a palette image");
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const rowBytes = Math.ceil((width * depth) / 8);
  const rgba = new Uint8Array(width * height * 4);
  let prev = new Uint8Array(rowBytes);
  for (let y = 0; y < height; y++) {
    const f = raw[y * (rowBytes + 1)], line = new Uint8Array(raw.subarray(y * (rowBytes + 1) + 1, (y + 1) * (rowBytes + 1)));
    for (let i = 0; i < rowBytes; i++) {
      const a = i > 0 ? line[i - 1] : 0, b = prev[i], c = i > 0 ? prev[i - 1] : 0;
      if (f === 1) line[i] += a;
      else if (f === 2) line[i] += b;
      else if (f === 3) line[i] += (a + b) >> 1;
      else if (f === 4) { const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c); line[i] += pa <= pb && pa <= pc ? a : pb <= pc ? b : c; }
    }
    for (let x = 0; x < width; x++) {
      const bit = x * depth, idx = (line[bit >> 3] >> (8 - depth - (bit & 7))) & ((1 << depth) - 1);
      rgba.set([palette[idx * 3], palette[idx * 3 + 1], palette[idx * 3 + 2], 255], (y * width + x) * 4);
    }
    prev = line;
  }
  return { width, height, rgba };
}

// --- the static server ---
const extra = new Map();  // path -> bytes served beside the page
const types = { ".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm", ".css": "text/css" };
const server = http.createServer((req, res) => {
  const url = new URL(req.url, "http://x");
  const file = decodeURIComponent(url.pathname);
  let body = extra.get(file);
  if (!body) {
    const p = path.join(args.web, path.normalize(file === "/" ? "/index.html" : file));
    if (p.startsWith(path.resolve(args.web)) && fs.existsSync(p) && fs.statSync(p).isFile()) body = fs.readFileSync(p);
  }
  if (!body) { res.writeHead(404); res.end("not found"); return; }
  res.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" });
  res.end(body);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const base = "http://127.0.0.1:" + server.address().port + "/";

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "kelo-web-"));
const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  userDataDir: path.join(tmp, "profile"),
  args: ["--no-sandbox", "--disable-gpu", "--autoplay-policy=no-user-gesture-required", "--window-size=1400,900"],
});
const page = await browser.newPage();
await page.setViewport({ width: 1400, height: 900, deviceScaleFactor: 1 });
page.on("pageerror", (e) => console.log("page error: " + e.message));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function waitFor(fn, ms, what, arg) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await page.evaluate(fn, arg);
    if (v) return v;
    if (Date.now() > end) return null;
    await sleep(50);
  }
}
// The text screen as the page's machine holds it: 4000 bytes, and rows as text.
const cellsJs = () => { const K = window.kelo.module, p = K._kelo_text_memory(); return Array.from(K.HEAPU8.subarray(p, p + 4000)); };
async function screenRows() {
  const cells = await page.evaluate(cellsJs);
  const rows = [];
  for (let r = 0; r < 25; r++) {
    let s = "";
    for (let c = 0; c < 80; c++) { const ch = cells[(r * 80 + c) * 2]; s += ch >= 32 && ch < 127 ? String.fromCharCode(ch) : " "; }
    rows.push(s);
  }
  return rows;
}
async function waitText(text, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const rows = await screenRows();
    if (rows.join("\n").includes(text)) return true;
    if (Date.now() > end) { console.log(rows.join("\n")); return false; }
    await sleep(50);
  }
}
async function loaded(url) {
  await page.goto(url);
  return waitFor(() => window.keloState && (window.keloState.ready || window.keloState.error) && window.keloState, 15000);
}
async function type(keys, gap = 160) {
  for (const k of keys) { await page.keyboard.press(k); await sleep(gap); }
}
// The canvas's pixels and the text memory at the same moment.
async function canvasNow() {
  return page.evaluate(() => {
    const c = document.getElementById("screen"), K = window.kelo.module, p = K._kelo_text_memory();
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    return { width: c.width, height: c.height, rgba: Array.from(d), cells: Array.from(K.HEAPU8.subarray(p, p + 4000)) };
  });
}
// Differing pixels between the canvas and the desktop's PNG, leaving out the
// cells whose bytes differ between the two machines or that blink.
function compare(shot, png, cells, glyphH, keepBlinking) {
  if (shot.width !== png.width || shot.height !== png.height) return { diff: -1, masked: 0 };
  let diff = 0; const animated = new Set();
  for (let i = 0; i < 2000; i++) {
    if (shot.cells[i * 2] !== cells[i * 2] || shot.cells[i * 2 + 1] !== cells[i * 2 + 1] || (!keepBlinking && (shot.cells[i * 2 + 1] & 0x80))) animated.add(i);
  }
  for (let y = 0; y < png.height; y++) {
    for (let x = 0; x < png.width; x++) {
      if (animated.has(Math.floor(y / glyphH) * 80 + Math.floor(x / 8))) continue;
      const o = (y * png.width + x) * 4;
      if (shot.rgba[o] !== png.rgba[o] || shot.rgba[o + 1] !== png.rgba[o + 1] || shot.rgba[o + 2] !== png.rgba[o + 2]) diff++;
    }
  }
  return { diff, masked: animated.size };
}
// The frequency of a tone in samples at rate: rising crossings of the mean,
// the crossing points interpolated. 0 for fewer than 10 crossings.
function toneOf(samples, rate) {
  const mean = samples.reduce((a, b) => a + b, 0) / samples.length;
  const ups = [];
  for (let i = 1; i < samples.length; i++) {
    const a = samples[i - 1] - mean, b = samples[i] - mean;
    if (a < 0 && b >= 0) ups.push(i - 1 + a / (a - b));
  }
  return ups.length < 10 ? 0 : ((ups.length - 1) * rate) / (ups[ups.length - 1] - ups[0]);
}
function reference(folder, program, keys, seconds) {
  const png = path.join(tmp, "ref.png"), cells = path.join(tmp, "ref.cells");
  execFileSync(args.reference, [folder, program, keys, String(seconds), png, cells]);
  return { png: readPng(fs.readFileSync(png)), cells: Array.from(fs.readFileSync(cells)) };
}

try {
  // --- the demo guest, with no game given ---
  let state = await loaded(base + "index.html");
  check(state && !state.error, "the page starts the demo guest without a game", state && state.error);
  check(await waitText("Kelo", 5000), "the demo's screen is in text memory");
  const demoRef = reference(args.demo, "kelodemo.com", "", 3);
  await sleep(1500);
  let shot = await canvasNow();
  let cmp = compare(shot, demoRef.png, demoRef.cells, 14);
  check(cmp.diff === 0, "demo: the canvas equals the desktop's PNG outside animated cells (" + cmp.masked + " masked)", "differing pixels: " + cmp.diff);
  // A key reaches the guest: the demo shows its character and scan code.
  await type(["x"]);
  check(await waitText("char 78    scan  2D", 3000), "a typed key reaches the guest with its PC codes (x: 78h, scan 2Dh)");
  await page.keyboard.down("Control"); await page.keyboard.press("KeyC"); await page.keyboard.up("Control");
  check(await waitText("char 03    scan  2E", 3000), "Ctrl+C reaches the guest as the BIOS gives it (03h, scan 2Eh)");
  await type(["ArrowUp"]);
  check(await waitText("char 00    scan  48", 3000), "the Up arrow reaches the guest as scan 48h without a character");
  // F11 opens the options menu on the screen; Escape closes it and the screen comes back.
  const before = (await screenRows()).join("\n");
  await page.keyboard.press("F11");
  check(await waitText("kelo " + (args.version || ""), 3000) && await waitText("Blinking allowed", 100), "F11 opens the options menu");
  await type(["Escape"]);
  await sleep(300);
  const after = (await screenRows()).join("\n");
  check(!after.includes("Blinking allowed") && after.split("\n").slice(0, 18).join() === before.split("\n").slice(0, 18).join(),
        "Escape closes the menu and the screen comes back");
  // F12 gives a PNG download through the project's encoder, equal to the canvas
  // at that moment, blinking cells included (the machine runs only between the
  // page's spans; the frame drawn first takes the blink phase of the moment).
  await sleep(500);
  const f12 = await page.evaluate(() => {
    window.kelo.draw();
    const c = document.getElementById("screen"), K = window.kelo.module, p = K._kelo_text_memory();
    const rgba = Array.from(c.getContext("2d").getImageData(0, 0, c.width, c.height).data);
    const cells = Array.from(K.HEAPU8.subarray(p, p + 4000));
    window.dispatchEvent(new KeyboardEvent("keydown", { code: "F12", key: "F12" }));
    window.dispatchEvent(new KeyboardEvent("keyup", { code: "F12", key: "F12" }));
    const png = window.keloState.captures["screen0.png"];
    return { width: c.width, height: c.height, rgba, cells, png: png && Array.from(png) };
  });
  if (f12.png) {
    const got = readPng(Buffer.from(f12.png));
    const same = compare(f12, got, f12.cells, 14, true);
    check(got.width === 640 && got.height === 350 && same.diff === 0 && same.masked === 0,
          "F12 downloads screen0.png showing the canvas, blinking cells too", JSON.stringify(same));
  } else check(false, "F12 downloads screen0.png");
  await page.keyboard.press("F12");
  check(await waitFor(() => window.keloState.downloads.includes("screen1.png"), 3000), "the next F12 downloads screen1.png");
  // Ctrl+F6 twice: a WAV file; Ctrl+F5 twice: a GIF file.
  for (const [key, name, magic] of [["F6", "audio0.wav", "RIFF"], ["F5", "screen0.gif", "GIF89a"]]) {
    await page.keyboard.down("Control"); await page.keyboard.press(key); await page.keyboard.up("Control");
    await sleep(600);
    await page.keyboard.down("Control"); await page.keyboard.press(key); await page.keyboard.up("Control");
    const head = await waitFor((n) => { const c = window.keloState.captures[n]; return c && String.fromCharCode(...c.slice(0, 6)); }, 5000, "", name);
    check(head && head.startsWith(magic), "Ctrl+" + key + " twice downloads " + name, head);
  }

  // A hidden tab runs nothing; shown again, the machine goes on.
  const other = await browser.newPage();
  await other.bringToFront();
  await sleep(300);
  const hidden0 = await page.evaluate(() => [document.visibilityState, window.keloState.pumps, window.keloState.frames]);
  await sleep(1500);
  const hidden1 = await page.evaluate(() => [window.keloState.pumps, window.keloState.frames]);
  await other.close();
  await page.bringToFront();
  await sleep(500);
  const shown = await page.evaluate(() => window.keloState.pumps);
  check(hidden0[0] === "hidden" && hidden1[0] === hidden0[1] && hidden1[1] === hidden0[2] && shown > hidden1[0],
        "a hidden tab runs and draws nothing, and goes on when shown", JSON.stringify([hidden0, hidden1, shown]));

  // --- bad input: a clear message, no hang ---
  extra.set("/worlds/bad.zip", Buffer.from("PK\u0003\u0004 this is no zip"));
  state = await loaded(base + "index.html?zip=/worlds/bad.zip");
  check(state && /not a valid zip/.test(state.error || ""), "a malformed zip gets a clear message", state && state.error);
  extra.set("/worlds/noengine.zip", Buffer.from(fflate.zipSync({ "TOWN.ZZT": new Uint8Array(10) })));
  state = await loaded(base + "index.html?zip=/worlds/noengine.zip");
  check(state && /No zzt\.exe or superz\.exe/.test(state.error || ""), "a zip without the engine gets a clear message", state && state.error);
  // A zip that claims a 3 GB file (a bomb, or a broken directory) is refused before unpacking.
  const bomb = Buffer.from(fflate.zipSync({ "ZZT.EXE": new Uint8Array(100) }));
  for (let i = 0; i + 4 <= bomb.length; i++) {
    if (bomb.readUInt32LE(i) === 0x02014b50) bomb.writeUInt32LE(3000000000, i + 24);  // central directory: size
  }
  extra.set("/worlds/bomb.zip", bomb);
  state = await loaded(base + "index.html?zip=/worlds/bomb.zip");
  check(state && /past the page's limit/.test(state.error || ""), "a zip that claims too much is refused", state && state.error);
  state = await loaded(base + "index.html?zip=/worlds/missing.zip");
  check(state && /answered 404/.test(state.error || ""), "a zip that is not there gets a clear message", state && state.error);

  // --- sound: the samples the page would play for a 1000.15 Hz tone ---
  await loaded(base + "index.html");
  const tone = Array.from(fs.readFileSync(path.join(args.guests, "web_tone.com")));
  const runTone = () => page.evaluate((bytes) => window.kelo.run({ "TONE.COM": new Uint8Array(bytes) }, "TONE.COM"), tone);
  await runTone();
  await waitFor(() => window.keloState.ready, 5000);
  const filled = await page.evaluate(async () => {
    const K = window.kelo.module, n = 4096, p = K._malloc(n * 2);
    K._kelo_audio_open(48000);
    K._kelo_audio_fill(p, n);  // the first buffer starts the audio clock
    K._kelo_text(32);          // the guest starts its tone on a key
    await new Promise((r) => setTimeout(r, 300));
    const samples = [];
    for (let i = 0; i < 12; i++) { K._kelo_audio_fill(p, n); samples.push(...new Int16Array(K.HEAPU8.buffer, p, n)); }
    K._free(p);
    return samples;
  });
  const want = 1193182 / 1193;
  let freq = toneOf(filled, 48000);
  check(Math.abs(freq - want) / want < 0.01, "the tone guest sounds at " + freq.toFixed(2) + " Hz (want " + want.toFixed(2) + " within 1%)");

  // The same through Web Audio, started by the key that starts the tone: what
  // the page's script processor hands the running context, at the menu's
  // volume and after the menu raised it one step (20 % to 30 %; the menu
  // silences the speaker, and the next key sounds the tone again).
  await page.evaluateOnNewDocument(() => {
    const make = AudioContext.prototype.createScriptProcessor;
    AudioContext.prototype.createScriptProcessor = function (...a) {
      const node = make.apply(this, a);
      window.keloPlayed = [];
      Object.defineProperty(node, "onaudioprocess", { set(h) {
        node.addEventListener("audioprocess", (ev) => {
          h(ev);
          if (window.keloPlayed.length > 65536) window.keloPlayed.splice(0, 32768);
          window.keloPlayed.push(...ev.outputBuffer.getChannelData(0));
        });
      } });
      return node;
    };
  });
  await loaded(base + "index.html");
  await runTone();
  await waitFor(() => window.keloState.ready, 5000);
  await page.focus("#stage");
  await type(["Space"]);
  const played = async () => {
    await page.evaluate(() => { window.keloPlayed = []; });
    await sleep(700);
    return page.evaluate(() => ({ state: window.kelo.audio.context && window.kelo.audio.context.state, rate: window.kelo.audio.context && window.kelo.audio.context.sampleRate,
                                  samples: (window.keloPlayed || []).slice(-16384) }));
  };
  await sleep(300);
  const quiet = await played();
  const peak = (xs) => xs.reduce((a, b) => Math.max(a, Math.abs(b)), 0);
  freq = toneOf(quiet.samples, quiet.rate);
  check(quiet.state === "running" && quiet.samples.length >= 8192 && Math.abs(freq - want) / want < 0.01,
        "Web Audio plays the tone at " + freq.toFixed(2) + " Hz through a running context", JSON.stringify([quiet.state, quiet.samples.length]));
  await type(["F11"]);
  await waitText("Blinking allowed", 3000);
  await type(["Enter"]);
  check(await waitText("30%", 2000), "the menu's volume goes from 20 % to 30 %");
  await type(["Escape", "Space"]);
  const louder = await played();
  const ratio = peak(louder.samples) / peak(quiet.samples);
  check(Math.abs(ratio - 1.5) < 0.05 && Math.abs(toneOf(louder.samples, louder.rate) - want) / want < 0.01,
        "the menu's volume scales what is played (peak " + ratio.toFixed(3) + " times, want 1.5)");
  // Hidden, the tab keeps no audio context; shown again, a fresh one plays
  // the tone that went on sounding meanwhile.
  {
    const front = await browser.newPage();
    await front.bringToFront();
    await sleep(300);
    const away = await page.evaluate(() => [document.visibilityState, window.kelo.audio.context]);
    await front.close();
    await page.bringToFront();
    await sleep(300);
    const back = await played();
    freq = toneOf(back.samples, back.rate);
    check(away[0] === "hidden" && away[1] === null && back.state === "running" && Math.abs(freq - want) / want < 0.01,
          "a hidden tab closes its audio context; shown, a new one plays the tone on at " + freq.toFixed(2) + " Hz", JSON.stringify([away, back.state]));
  }
  // Silenced (Escape ends the guest, which gates the speaker off), the
  // context is suspended: a quiet game runs no audio processing.
  await type(["Escape"]);
  check(await waitFor(() => window.kelo.audio.context && window.kelo.audio.context.state === "suspended", 4000),
        "a silent speaker lets the audio context sleep");

  // A GIF recording that the picture outgrows (80 columns, then 40) ends its
  // file there and goes on in the next, at the new size.
  await loaded(base + "index.html");
  const modes = Array.from(fs.readFileSync(path.join(args.guests, "e2e_modes.com")));
  await page.evaluate((bytes) => window.kelo.run({ "MODES.COM": new Uint8Array(bytes) }, "MODES.COM"), modes);
  await waitFor(() => window.keloState.ready, 5000);
  await page.focus("#stage");
  const gifsNow = () => page.evaluate(() => Object.keys(window.keloState.captures).filter((n) => n.endsWith(".gif")));
  const gifsBefore = await gifsNow();
  const ctrlF5 = async () => { await page.keyboard.down("Control"); await page.keyboard.press("F5"); await page.keyboard.up("Control"); };
  await sleep(300);
  await ctrlF5();
  await sleep(500);
  await type(["4"]);
  await sleep(500);
  const narrow = await page.evaluate(() => [document.getElementById("screen").width, document.getElementById("screen").height]);
  await ctrlF5();
  const gifs = await waitFor((old) => { const c = window.keloState.captures;
    const got = Object.keys(c).filter((n) => n.endsWith(".gif") && !old.includes(n)).sort();
    return got.length >= 2 && got.map((n) => [n, c[n][6] | c[n][7] << 8, c[n][8] | c[n][9] << 8]); }, 5000, "", gifsBefore);
  check(gifs && gifs.length === 2 && gifs[0][1] === 640 && gifs[0][2] === 350 && gifs[1][1] === narrow[0] && gifs[1][2] === narrow[1] && narrow.join() !== "640,350",
        "a GIF recording goes on in a second file when 40 columns change the picture's size", JSON.stringify([gifs, narrow]));

  if (!haveZzt) {
    console.log("SKIP: ZZT's files are not in " + zztDir + " (../shared absent): the demo guest was run instead");
  } else {
    const zztFiles = fs.readdirSync(zztDir);
    const zip = {};
    for (const f of zztFiles) zip["zzt/" + f] = new Uint8Array(fs.readFileSync(path.join(zztDir, f)));
    extra.set("/worlds/zzt.zip", Buffer.from(fflate.zipSync(zip)));
    // The desktop's picture from a writable copy, as a user's game folder is:
    // ZZT opens its files for writing, which a read-only file refuses.
    const zztCopy = path.join(tmp, "zzt-reference");
    fs.mkdirSync(zztCopy);
    for (const f of zztFiles) {
      fs.copyFileSync(path.join(zztDir, f), path.join(zztCopy, f));
      fs.chmodSync(path.join(zztCopy, f), 0o644);
    }
    const zztRef = reference(zztCopy, "ZZT.EXE", "kc\\r", 6);

    // As several files from the picker.
    await page.goto(base + "index.html");
    await waitFor(() => window.keloState.ready, 10000);
    const input = await page.$("#pick-files");
    await input.uploadFile(...zztFiles.map((f) => path.join(zztDir, f)));
    state = await waitFor(() => window.keloState.game && window.keloState.game.startsWith("files:") && window.keloState, 10000);
    check(state && !state.error, "ZZT starts from the files picked", state && state.error);
    await sleep(1000);
    await type(["k", "c", "Enter"]);
    check(await waitText("Pick a command:", 10000), "files: the set-up is answered and the title comes");

    // As a folder, and as a zip from the file picker.
    await page.goto(base + "index.html");
    await waitFor(() => window.keloState.ready, 10000);
    await (await page.$("#pick-folder")).uploadFile(zztDir);
    state = await waitFor(() => window.keloState.game && window.keloState.game.startsWith("files:") && window.keloState, 10000);
    check(state && !state.error, "ZZT starts from the folder picked", state && JSON.stringify(state.error));
    const zipFile = path.join(tmp, "zzt.zip");
    fs.writeFileSync(zipFile, extra.get("/worlds/zzt.zip"));
    await page.goto(base + "index.html");
    await waitFor(() => window.keloState.ready, 10000);
    await (await page.$("#pick-files")).uploadFile(zipFile);
    state = await waitFor(() => window.keloState.game && window.keloState.game.startsWith("files:") && window.keloState, 10000);
    check(state && !state.error, "ZZT starts from a zip picked", state && JSON.stringify(state.error));
    await sleep(800);
    await type(["k", "c", "Enter"]);
    check(await waitText("Pick a command:", 10000), "zip picked: the set-up is answered and the title comes");

    // Dropped onto the screen, as a zip.
    await page.goto(base + "index.html");
    await waitFor(() => window.keloState.ready, 10000);
    await page.evaluate((bytes) => {
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array(bytes)], "zzt.zip", { type: "application/zip" }));
      document.getElementById("stage").dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
    }, Array.from(extra.get("/worlds/zzt.zip")));
    state = await waitFor(() => window.keloState.game && window.keloState.game.startsWith("files:") && window.keloState, 10000);
    check(state && !state.error, "ZZT starts from a zip dropped onto the screen", state && JSON.stringify(state.error));

    // The folder dragged from the desktop and dropped onto the screen, through
    // the browser's own drag and drop: the page walks the directory's entries.
    await page.goto(base + "index.html");
    await waitFor(() => window.keloState.ready, 10000);
    const stageBox = await (await page.$("#stage")).boundingBox();
    const at = { x: Math.round(stageBox.x + stageBox.width / 2), y: Math.round(stageBox.y + stageBox.height / 2) };
    const cdp = await page.target().createCDPSession();
    for (const dragType of ["dragEnter", "dragOver", "drop"]) {
      await cdp.send("Input.dispatchDragEvent", { type: dragType, ...at, data: { items: [], files: [zztDir], dragOperationsMask: 1 } });
    }
    await cdp.detach();
    state = await waitFor(() => window.keloState.game && window.keloState.game.startsWith("files:") && window.keloState, 10000);
    const dropped = state && zztFiles.every((f) => state.game.includes(f.toUpperCase() + ":"));
    check(state && !state.error && dropped, "ZZT starts from its folder dropped onto the screen, every file in it on drive C:",
          state && JSON.stringify([state.error, state.game]));

    // From a zip named in the URL, as an archive embeds it.
    const t0 = Date.now();
    await loaded(base + "index.html?zip=/worlds/zzt.zip&world=TOWN.ZZT");
    await sleep(800);
    await type(["k", "c", "Enter"], 120);
    check(await waitText("Pick a command:", 10000), "zip: the set-up is answered and the title comes");
    console.log("load to title with the set-up typed: " + (Date.now() - t0) + " ms (including the typing)");
    await sleep(2500);
    shot = await canvasNow();
    cmp = compare(shot, zztRef.png, zztRef.cells, 14);
    check(cmp.diff === 0 && cmp.masked < 400, "ZZT's title: the canvas equals the desktop's PNG outside animated cells (" + cmp.masked + " masked)", "differing pixels: " + cmp.diff);

    // Idle at the title, the page sleeps from one timer tick to the next: it
    // asks for no animation frame (a pending one keeps the browser making
    // frames at the display's rate) and wakes at most once a tick, while the
    // title's animation still reaches the canvas.
    const idle = await page.evaluate(() => new Promise((resolve) => {
      const asked = window.requestAnimationFrame, s = window.keloState, p0 = s.pumps, f0 = s.frames, t0 = performance.now();
      let requests = 0;
      window.requestAnimationFrame = (cb) => { requests++; return asked.call(window, cb); };
      setTimeout(() => {
        window.requestAnimationFrame = asked;
        resolve({ requests, pumps: s.pumps - p0, frames: s.frames - f0, seconds: (performance.now() - t0) / 1000 });
      }, 3000);
    }));
    const ticks = idle.seconds * 1193182 / 65536;
    check(idle.requests === 0 && idle.pumps <= ticks + 2 && idle.frames >= ticks / 4,
          "idle at ZZT's title the page asks for no animation frame and wakes at most once a tick, the animation still drawn",
          JSON.stringify(idle) + " ticks " + ticks.toFixed(1));

    // The canvas shown scaled by whole numbers, centred.
    const box = await page.evaluate(() => { const r = document.getElementById("screen").getBoundingClientRect(), s = document.getElementById("stage").getBoundingClientRect();
      return { w: r.width, h: r.height, x: r.left - s.left, y: r.top - s.top, sw: s.width, sh: s.height, t: window.keloState.scale }; });
    const t = Math.max(1, Math.min(Math.floor(box.sw / 640), Math.floor(box.sh / 350)));
    check(box.t === t && box.w === 640 * t && box.h === 350 * t && Math.abs(box.x - Math.trunc((Math.trunc(box.sw / t) - 640) * t / 2)) <= 1,
          "the canvas is scaled " + t + "x and placed by the desktop's letterbox rule", JSON.stringify(box));

    // Play TOWN: P, then the arrows move the player (the smiley, 02h).
    await type(["p"]);
    check(await waitText("Health:", 10000), "P starts TOWN");
    await sleep(2000);
    const player = async () => { const c = await page.evaluate(cellsJs); for (let r = 0; r < 25; r++) for (let x = 0; x < 60; x++) if (c[(r * 80 + x) * 2] === 2 && c[(r * 80 + x) * 2 + 1] === 0x1f) return [r, x]; return null; };
    let p0 = null; for (let i = 0; i < 40 && !p0; i++) { p0 = await player(); if (!p0) await sleep(50); }
    await type(["ArrowRight", "ArrowRight", "ArrowDown"], 250);
    await sleep(800);
    let p1 = null; for (let i = 0; i < 40 && !p1; i++) { p1 = await player(); if (!p1) await sleep(50); }
    check(p0 && p1 && p1[1] === p0[1] + 2 && p1[0] === p0[0] + 1, "the arrows move the player two right and one down", JSON.stringify([p0, p1]));

    // Save as KELOTEST: the file lands in IndexedDB.
    await type(["s"]);
    check(await waitText("Save game:", 3000), "S asks for the save's name");
    await type(["Backspace", "Backspace", "Backspace", "Backspace", "Backspace", ..."KELOTEST".split(""), "Enter"], 120);
    state = await waitFor(() => window.keloState.saves > 0 && window.keloState, 8000);
    check(state, "the save is stored in IndexedDB");

    // Reload: the saved game is there and restores the board.
    await loaded(base + "index.html?zip=/worlds/zzt.zip&world=TOWN.ZZT");
    await sleep(800);
    await type(["k", "c", "Enter"], 120);
    check(await waitText("Pick a command:", 10000), "after the reload the title comes again");
    await sleep(500);
    await type(["r"]);
    check(await waitText("KELOTEST", 5000), "the restore list shows KELOTEST after the reload");
    // KELOTEST is the only save, so the list opens on it.
    await type(["Enter"]);
    check(await waitText("Health:", 8000), "the restored game plays");
    await sleep(1500);
    let p2 = null; for (let i = 0; i < 40 && !p2; i++) { p2 = await player(); if (!p2) await sleep(50); }
    check(p2 && p1 && p2[0] === p1[0] && p2[1] === p1[1], "the restored player stands where it was saved", JSON.stringify([p1, p2]));
  }
} catch (e) {
  check(false, "the browser run", e.stack || String(e));
} finally {
  await browser.close();
  server.close();
  fs.rmSync(tmp, { recursive: true, force: true });
}
console.log(passes + " passed, " + failures + " failed");
process.exit(failures ? 1 : 0);
