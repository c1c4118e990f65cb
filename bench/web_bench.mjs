// The browser build beside the native one, from one run:
//   - guest instructions per second of kelo-bench in the page (WebAssembly in
//     headless Chromium) and of the native kelo-bench, on the same workloads;
//   - the size of the page's kelo.wasm and kelo.js, gzip-compressed;
//   - the time from opening the page to ZZT's title with the set-up answered;
//   - the host CPU of the browser's processes over 10 s at ZZT's title, with
//     the tab shown (by process and by thread, beside a blank page shown as
//     long after its browser's launch) and hidden, the hidden one beside a
//     blank page hidden the same way (the browser's own cost of the tab
//     opened in front).
// Needs make web, the native build (kelo-bench) and, for the ZZT parts, the
// shared folder beside the worktree.
//
//   node bench/web_bench.mjs [--build build] [--web build-web] [--shared ../shared] [--runs 3] [--zzt-seconds 60]
//                            [--speed 0] [--windows N] [--cpu-seconds 10]
import { createRequire } from "node:module";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import zlib from "node:zlib";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const opt = { build: "build", web: "build-web", shared: "../shared", runs: "3", "zzt-seconds": "60", "cpu-seconds": "10", speed: "1", windows: "1" };
for (let i = 2; i < process.argv.length; i += 2) opt[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
// --speed 0 leaves out the instruction rates (for the CPU and load figures alone).
const speed = opt.speed !== "0";
const at = (p) => path.resolve(root, p);
const require = createRequire(path.join(root, "web/node_modules/x.js"));
const puppeteer = require("puppeteer-core");
const fflate = require("fflate");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

execFileSync("cmake", ["--build", at(opt.web), "--target", "kelo-bench"], { stdio: "inherit", env: { ...process.env, NODE_PATH: "/usr/share/nodejs" } });
execFileSync("cmake", ["--build", at(opt.build), "--target", "kelo-bench"], { stdio: "inherit" });

const zztDir = path.join(at(opt.shared), "guests", "zzt");
const haveZzt = fs.existsSync(path.join(zztDir, "ZZT.EXE"));
const benchArgs = ["-r", opt.runs, "-z", opt["zzt-seconds"]];

// Native first, alone on the machine.
const native = !speed ? "" : execFileSync(at(path.join(opt.build, "kelo-bench")), [...benchArgs, "-s", at(opt.shared)], { encoding: "utf8" });

const extra = new Map();
const types = { ".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm", ".css": "text/css" };
const server = http.createServer((req, res) => {
  const file = decodeURIComponent(new URL(req.url, "http://x").pathname);
  let body = extra.get(file);
  const p = path.join(at(opt.web), path.normalize(file === "/" ? "/index.html" : file));
  if (!body && fs.existsSync(p) && fs.statSync(p).isFile()) body = fs.readFileSync(p);
  if (!body) { res.writeHead(404); res.end(); return; }
  res.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" });
  res.end(body);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const base = "http://127.0.0.1:" + server.address().port + "/";
// A fresh Chromium does start-up work of its own in its first half minute: a
// blank page sees about 120 ms of CPU, in the browser and a renderer's thread
// pool, 28-32 s after the launch. A measure of the shown page waits until then.
const BROWSER_SETTLED_MS = 40000;
let launchedAt = 0;
const launch = () => {
  launchedAt = Date.now();
  return puppeteer.launch({ executablePath: "/usr/bin/chromium", headless: true,
                            args: ["--no-sandbox", "--disable-gpu", "--window-size=1400,900"] });
};
let browser = null;

// kelo-bench in the page.
let inPage = "";
if (speed) {
  browser = await launch();
  const bp = await browser.newPage();
  await bp.goto(base + "bench/index.html?args=" + encodeURIComponent(benchArgs.join(" ")));
  await bp.waitForFunction(() => window.benchDone, { timeout: 0, polling: 500 });
  inPage = (await bp.evaluate(() => window.benchLines)).join("\n");
  await bp.close();
  await browser.close();
}

function rates(text) {
  const out = {};
  for (const line of text.split("\n")) {
    const m = line.match(/^\s*(\w+)\s.*?([\d.]+)\s*M(?:IPS| instr)/i) || line.match(/^\s*(\w+):?\s.*?([\d.]+)\s*million/i);
    if (m) out[m[1]] = parseFloat(m[2]);
  }
  return out;
}

// Sizes.
const gz = (f) => zlib.gzipSync(fs.readFileSync(path.join(at(opt.web), f)), { level: 9 }).length;
const wasmGz = gz("kelo.wasm"), jsGz = gz("kelo.js");

// Load to title, and the CPU of the browser's processes at the title.
let titleMs = null, cpuShown = null, cpuBlankShown = null, cpuHidden = null, cpuRest = null, cpuControl = null;
// The fields of a /proc stat line after the command name (which may hold
// spaces and parentheses), and the user and system CPU seconds among them.
const statFields = (stat) => stat.slice(stat.lastIndexOf(")") + 2).split(" ");
const cpuSeconds = (f) => (+f[11] + +f[12]) / 100;
// CPU seconds of each of the browser's processes, by pid, with its kind
// (browser, renderer, gpu-process, utility).
function browserCpu() {
  const pids = new Set([browser.process().pid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const d of fs.readdirSync("/proc")) {
      if (!/^\d+$/.test(d) || pids.has(+d)) continue;
      try {
        const ppid = +statFields(fs.readFileSync("/proc/" + d + "/stat", "utf8"))[1];
        if (pids.has(ppid)) { pids.add(+d); grew = true; }
      } catch (e) { /* gone */ }
    }
  }
  const out = new Map();
  for (const pid of pids) {
    try {
      const f = statFields(fs.readFileSync("/proc/" + pid + "/stat", "utf8"));
      const kind = (fs.readFileSync("/proc/" + pid + "/cmdline", "utf8").match(/--type=([a-z-]+)/) || [0, "browser"])[1];
      out.set(pid, { kind, seconds: cpuSeconds(f), threads: threadCpu(pid) });
    } catch (e) { /* gone */ }
  }
  return out;
}
// CPU seconds of each thread of a process, by thread id, with its name.
function threadCpu(pid) {
  const out = new Map();
  for (const tid of fs.readdirSync("/proc/" + pid + "/task")) {
    try {
      const stat = fs.readFileSync("/proc/" + pid + "/task/" + tid + "/stat", "utf8");
      out.set(tid, { name: stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")), seconds: cpuSeconds(statFields(stat)) });
    } catch (e) { /* gone */ }
  }
  return out;
}
// Percent of a core over the next `seconds`, in all and by kind of process (a
// process that ends meanwhile is left out, one that starts counts from 0).
// With page, also the main-thread task time of that page alone (Chromium's
// own count, whichever process it runs in).
async function cpuOver(seconds, page = null) {
  const tasks = async () => (page ? (await page.metrics()).TaskDuration : 0);
  const k0 = await tasks(), c0 = browserCpu(), t0 = Date.now();
  await sleep(seconds * 1000);
  const c1 = browserCpu(), span = (Date.now() - t0) / 1000, pageTasks = ((await tasks()) - k0) / span * 100;
  const kinds = {}, byPid = new Map(), byThread = {};
  let total = 0;
  for (const [pid, p] of c1) {
    const before = c0.get(pid);
    const used = ((p.seconds - (before ? before.seconds : 0)) / span) * 100;
    kinds[p.kind] = (kinds[p.kind] || 0) + used;
    byPid.set(pid, { kind: p.kind, used });
    total += used;
    for (const [tid, t] of p.threads) {
      const was = before && before.threads.get(tid);
      const name = p.kind + " " + t.name;
      byThread[name] = (byThread[name] || 0) + ((t.seconds - (was ? was.seconds : 0)) / span) * 100;
    }
  }
  const parts = Object.entries(kinds).filter(([, v]) => v > 0).map(([k, v]) => k + " " + v.toFixed(2)).join(", ");
  // Threads of a kind that share a name are summed; the busiest first.
  const threads = Object.entries(byThread).filter(([, v]) => v > 0).sort((a, b) => b[1] - a[1])
    .map(([k, v]) => k + " " + v.toFixed(2)).join(", ");
  return { total, byPid, threads,
           text: total.toFixed(2) + " % (" + parts + (page ? "; the page's own main thread " + pageTasks.toFixed(2) : "") + ")" };
}
// The renderer that worked most over a measure: the shown game's.
function busiestRenderer(cpu) {
  let best = null;
  for (const [pid, p] of cpu.byPid) if (p.kind === "renderer" && (!best || p.used > best.used)) best = { pid, ...p };
  return best && best.pid;
}
// Hides page behind a new blank tab and measures once that has settled. The
// tab in front takes the browser's spare renderer, which then starts up, and a
// new spare is launched: with a blank page hidden as with the game, about
// 1.5 % of a core in the first 10 s, 0.2 % in the next, none after that.
async function hideBehindNewTab(page) {
  const other = await browser.newPage();
  await other.bringToFront();
  const state = await page.evaluate(() => document.visibilityState);
  await sleep(20000);  // the new tab's start and the page's last save settle first
  return state === "hidden" ? cpuOver(+opt["cpu-seconds"], page) : null;
}
if (haveZzt) {
  // A fresh browser for these, its first tab blank: the browser's own CPU at
  // rest first, then the page alone, shown and then hidden behind a blank tab.
  browser = await launch();
  await sleep(3000);
  cpuRest = await cpuOver(+opt["cpu-seconds"]);
  const zip = {};
  for (const f of fs.readdirSync(zztDir)) zip[f] = new Uint8Array(fs.readFileSync(path.join(zztDir, f)));
  extra.set("/bench-worlds/zzt.zip", Buffer.from(fflate.zipSync(zip)));
  const page = await browser.newPage();
  await page.setViewport({ width: 1400, height: 900 });
  // The set-up answered as soon as the page takes keys: k, c and Enter typed ahead.
  await page.goto(base + "index.html?zip=/bench-worlds/zzt.zip");
  await page.waitForFunction(() => window.keloState && window.keloState.ready, { polling: 5 });
  for (const k of ["k", "c", "Enter"]) await page.keyboard.press(k);
  titleMs = await page.evaluate(() => new Promise((resolve) => {
    const K = window.kelo.module;
    const look = () => {
      const p = K._kelo_text_memory(), cells = K.HEAPU8.subarray(p, p + 4000);
      let s = "";
      for (let i = 0; i < 4000; i += 2) s += String.fromCharCode(cells[i]);
      if (s.includes("Pick a command:")) resolve(performance.now());
      else requestAnimationFrame(look);
    };
    look();
  }));
  await sleep(Math.max(3000, launchedAt + BROWSER_SETTLED_MS - Date.now()));
  // --windows N: that many measures in a row, shown; the first is the one summed up below.
  const shownWindows = [];
  for (let i = 0; i < Math.max(1, +opt.windows); i++) shownWindows.push(await cpuOver(+opt["cpu-seconds"], page));
  cpuShown = shownWindows[0];
  if (shownWindows.length > 1) {
    console.log("== at the title, shown, " + shownWindows.length + " windows of " + opt["cpu-seconds"] + " s:");
    for (const w of shownWindows) console.log("   " + w.text + "\n     by thread: " + w.threads);
  }
  const gamePid = busiestRenderer(cpuShown);
  // Another tab in front: this one is hidden.
  cpuHidden = await hideBehindNewTab(page);
  if (cpuHidden === null) console.log("(the tab could not be hidden in this browser)");
  else cpuHidden.game = cpuHidden.byPid.has(gamePid) ? cpuHidden.byPid.get(gamePid).used : 0;
  await browser.close();
  // The control: the same steps with a blank page in place of the game, in a
  // fresh browser: what a second tab opened in front costs the browser itself.
  browser = await launch();
  await sleep(3000);
  extra.set("/bench-blank.html", Buffer.from("<!doctype html><title>blank</title>"));
  const blank = await browser.newPage();
  await blank.setViewport({ width: 1400, height: 900 });
  await blank.goto(base + "bench-blank.html");
  await sleep(Math.max(3000, launchedAt + BROWSER_SETTLED_MS - Date.now()));
  cpuBlankShown = await cpuOver(+opt["cpu-seconds"], blank);
  cpuControl = await hideBehindNewTab(blank);
  await browser.close();
}
server.close();

const n = rates(native), w = rates(inPage);
if (speed) console.log("== native kelo-bench\n" + native.trim() + "\n== kelo-bench in the page (WebAssembly, Chromium)\n" + inPage.trim());
if (speed) console.log("\n== side by side: million guest instructions per second\nworkload      native     page   page/native");
for (const k of Object.keys(n)) {
  if (w[k] === undefined) continue;
  console.log(k.padEnd(12) + n[k].toFixed(1).padStart(8) + w[k].toFixed(1).padStart(9) + ((w[k] / n[k]) * 100).toFixed(0).padStart(10) + " %");
}
console.log("\n== page size, gzip -9: kelo.wasm " + (wasmGz / 1024).toFixed(1) + " KiB + kelo.js " + (jsGz / 1024).toFixed(1) +
            " KiB = " + ((wasmGz + jsGz) / 1024).toFixed(1) + " KiB");
if (haveZzt) {
  console.log("== page load to ZZT's title (set-up typed ahead): " + titleMs.toFixed(0) + " ms");
  console.log("== browser CPU over " + opt["cpu-seconds"] + " s, in % of a core:\n" +
              "   at the title, shown:      " + cpuShown.text + "\n" +
              "     by thread: " + cpuShown.threads + "\n" +
              "   a blank page, shown as long after the launch (control): " + cpuBlankShown.text + "\n" +
              (cpuHidden === null ? "" : "   at the title, hidden:     " + cpuHidden.text + "\n" +
                                         "     of which the game's renderer process: " + cpuHidden.game.toFixed(2) + " %\n") +
              (cpuControl === null ? "" : "   a blank page, hidden the same way (control): " + cpuControl.text + "\n") +
              (cpuHidden === null || cpuControl === null ? "" : "   hidden, above the control: " + (cpuHidden.total - cpuControl.total).toFixed(2) + " %\n") +
              "   a blank tab alone, first: " + cpuRest.text);
} else {
  console.log("== ZZT parts skipped: no " + zztDir);
}
