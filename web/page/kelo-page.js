// The page: takes the game from the user (files, a folder, a zip, or a zip
// named in the URL), puts it on drive C: in the page's own file system, runs
// the machine in spans scheduled from animation frames and timers, draws the
// text screen into the canvas, feeds it keys and the mouse, plays the speaker,
// keeps what the game writes in IndexedDB and hands captures out as downloads.
"use strict";
(function () {
  const $ = (id) => document.getElementById(id);
  const canvas = $("screen"), stage = $("stage"), statusLine = $("status"), logBox = $("log");
  // A canvas kept in main memory: the picture is made there anyway, and a
  // GPU-backed canvas costs more to keep on screen than it saves. Opaque and
  // desynchronized (drawn without waiting on the page's compositing), which
  // costs the browser about a fifth less at ZZT's title.
  const ctx2d = canvas.getContext("2d", { alpha: false, willReadFrequently: true, desynchronized: true });
  const DRIVE = "/c";
  const ENGINES = ["ZZT.EXE", "SUPERZ.EXE"];
  const SPAN_MS = 12;   // machine time per animation frame while the guest is busy
  const LOG_LINES = 40;
  const MAX_FILE_BYTES = 32 << 20, MAX_GAME_BYTES = 128 << 20;  // what a zip may unpack to

  let K = null;         // the emscripten module
  let game = null;      // {id, name, program, tail, originals: Map(path -> bytes)}
  let running = false;
  let timer = null, frame = null;
  let image = null;
  let dirty = false, saving = null;
  const held = new Set();

  function status(text) { statusLine.textContent = text; }
  function log(line) {
    const lines = (logBox.textContent ? logBox.textContent.split("\n") : []).concat(String(line));
    logBox.textContent = lines.slice(-LOG_LINES).join("\n");
    logBox.scrollTop = logBox.scrollHeight;
  }
  function fail(text) {
    status(text);
    log(text);
    window.keloState.error = text;
  }

  // --- drawing -------------------------------------------------------------

  // The desktop's rule: the largest whole scale t >= 1 that fits, the picture
  // centred, cropped evenly when the stage is smaller. In device pixels.
  function layout() {
    const dpr = window.devicePixelRatio || 1;
    const W = Math.floor(stage.clientWidth * dpr), H = Math.floor(stage.clientHeight * dpr);
    const sw = canvas.width, sh = canvas.height;
    let t = 1;
    while ((t + 1) * sw <= W && (t + 1) * sh <= H) t++;
    const x = Math.trunc((Math.trunc(W / t) - sw) * t / 2), y = Math.trunc((Math.trunc(H / t) - sh) * t / 2);
    canvas.style.width = (sw * t) / dpr + "px";
    canvas.style.height = (sh * t) / dpr + "px";
    canvas.style.left = x / dpr + "px";
    canvas.style.top = y / dpr + "px";
    window.keloState.scale = t;
  }

  function draw() {
    if (!K._kelo_frame()) return;
    const w = K._kelo_frame_width(), h = K._kelo_frame_height();
    const r = new Int32Array(K.HEAPU8.buffer, K._kelo_frame_rect(), 4);
    let [x, y, rw, rh] = r;
    if (canvas.width !== w || canvas.height !== h || !image) {
      canvas.width = w;
      canvas.height = h;
      image = ctx2d.createImageData(w, h);
      layout();
      [x, y, rw, rh] = [0, 0, w, h];
    }
    // Only the changed rectangle goes to the canvas.
    const ptr = K._kelo_frame_rgba();
    for (let row = y; row < y + rh; row++) {
      const at = (row * w + x) * 4;
      image.data.set(K.HEAPU8.subarray(ptr + at, ptr + at + rw * 4), at);
    }
    ctx2d.putImageData(image, 0, 0, x, y, rw, rh);
    window.keloState.frames++;
  }

  // --- running ---------------------------------------------------------------

  function cancel() {
    if (timer !== null) clearTimeout(timer);
    if (frame !== null) cancelAnimationFrame(frame);
    timer = frame = null;
  }
  function schedule(wait) {
    cancel();
    if (!running || document.hidden) return;
    if (wait <= 0) frame = requestAnimationFrame(pump);
    else timer = setTimeout(pump, Math.max(1, Math.ceil(wait)));
  }
  function pump() {
    timer = frame = null;
    if (!running || document.hidden) return;
    const wait = K._kelo_run(SPAN_MS);
    draw();
    // Files a recording completed on the way (a GIF goes on in the next file
    // when the picture changes size).
    for (let p; (p = K.ccall("kelo_capture_finished", "string", [], [])); ) downloadCapture(p);
    audio.wake();
    if (dirty) persist();
    window.keloState.pumps++;
    if (wait < 0) {
      running = false;
      window.keloState.ended = true;
      draw();
      status(game.name + ": the program has ended. Open a game or reload the page to start again.");
      return;
    }
    schedule(wait);
  }
  function kick() { if (running) { cancel(); pump(); } }

  document.addEventListener("visibilitychange", () => {
    if (!K) return;
    K._kelo_pause(document.hidden ? 1 : 0);
    if (document.hidden) {
      cancel();
      audio.sleep();
      if (dirty) persist();
    } else {
      audio.show();
      schedule(0);
    }
  });
  window.addEventListener("pagehide", () => { if (dirty) persist(); });
  window.addEventListener("resize", layout);
  document.addEventListener("fullscreenchange", layout);

  // --- the game's files --------------------------------------------------------

  function upper(p) { return p.toUpperCase(); }
  function base(p) { return p.slice(p.lastIndexOf("/") + 1); }
  function mkdirs(path) {
    let at = "";
    for (const part of path.split("/").filter(Boolean)) {
      at += "/" + part;
      try { K.FS.mkdir(at); } catch (e) { /* exists */ }
    }
  }
  function clearDir(dir) {
    let names = [];
    try { names = K.FS.readdir(dir); } catch (e) { return; }
    for (const n of names) {
      if (n === "." || n === "..") continue;
      const p = dir + "/" + n;
      if (K.FS.isDir(K.FS.stat(p).mode)) { clearDir(p); K.FS.rmdir(p); } else K.FS.unlink(p);
    }
  }
  function walk(dir, prefix, out) {
    for (const n of K.FS.readdir(dir)) {
      if (n === "." || n === "..") continue;
      const p = dir + "/" + n, rel = prefix + n;
      if (K.FS.isDir(K.FS.stat(p).mode)) walk(p, rel + "/", out);
      else out.set(rel, K.FS.readFile(p));
    }
    return out;
  }
  function same(a, b) {
    if (!a || !b || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
    return true;
  }

  // Unpacks every .zip among the entries; a malformed one is an error.
  function expandZips(entries) {
    const out = [];
    for (const e of entries) {
      if (!/\.zip$/i.test(e.path)) { out.push(e); continue; }
      let files, total = 0, tooBig = null;
      try {
        // Sizes come from the archive's directory before anything is inflated:
        // a game is a few hundred kilobytes, so an archive that claims far
        // more is refused instead of filling the page's memory.
        files = fflate.unzipSync(e.data, {
          filter: (f) => {
            total += f.originalSize;
            if (f.originalSize > MAX_FILE_BYTES || total > MAX_GAME_BYTES) tooBig = tooBig || f.name;
            return !tooBig;
          },
        });
      } catch (err) {
        throw new Error("Could not read " + base(e.path) + ": it is not a valid zip archive (" + (err.message || err) + ").");
      }
      if (tooBig) throw new Error("Could not open " + base(e.path) + ": it holds more than a game needs (" + tooBig + " is past the page's limit of " + (MAX_GAME_BYTES >> 20) + " MB in all, " + (MAX_FILE_BYTES >> 20) + " MB a file).");
      for (const [name, data] of Object.entries(files)) {
        if (!name.endsWith("/")) out.push({ path: name, data });
      }
    }
    return out;
  }

  // The game from a list of {path, data}: the folder holding the engine is
  // drive C:; files elsewhere are left out.
  function gameFrom(entries, label, id, world) {
    entries = expandZips(entries);
    const engines = entries.filter((e) => ENGINES.includes(upper(base(e.path))));
    if (engines.length === 0) {
      const names = entries.map((e) => base(e.path)).slice(0, 8).join(", ");
      throw new Error("No zzt.exe or superz.exe in " + label + (names ? " (found: " + names + ")" : " (it is empty)") +
                      ". Give the folder or zip that holds the game.");
    }
    engines.sort((a, b) => a.path.split("/").length - b.path.split("/").length ||
                           ENGINES.indexOf(upper(base(a.path))) - ENGINES.indexOf(upper(base(b.path))));
    const engine = engines[0];
    const root = engine.path.slice(0, engine.path.lastIndexOf("/") + 1);
    const originals = new Map();
    for (const e of entries) {
      if (!e.path.startsWith(root)) continue;
      const rel = e.path.slice(root.length);
      if (!rel || rel.split("/").some((p) => p === ".." || p === "")) continue;
      originals.set(rel, e.data);
    }
    const program = base(engine.path);
    if (!id) {
      const sig = [...originals.entries()].filter(([p]) => !/\.(sav|hi)$/i.test(p)).map(([p, d]) => upper(p) + ":" + d.length).sort();
      id = "files:" + sig.join("|");
    }
    return { id, name: label, program, tail: world || "", originals };
  }

  async function start(g) {
    cancel();
    if (K && running) K._kelo_quit();
    running = false;
    game = g;
    window.keloState.ready = false;
    window.keloState.error = null;
    window.keloState.ended = false;
    let record = { files: {}, deleted: [] };
    try {
      record = await KeloStore.load(g.id);
    } catch (err) {
      log("Saves are not kept: " + (err.message || err));
    }
    mkdirs(DRIVE);
    clearDir(DRIVE);
    const files = new Map(g.originals);
    for (const p of record.deleted || []) files.delete(p);
    for (const [p, d] of Object.entries(record.files || {})) files.set(p, d);
    for (const [p, d] of files) {
      const slash = p.lastIndexOf("/");
      if (slash > 0) mkdirs(DRIVE + "/" + p.slice(0, slash));
      K.FS.writeFile(DRIVE + "/" + p, d);
    }
    g.saved = new Map(files);  // what IndexedDB holds for this game, as files
    g.record = record;
    dirty = false;
    if (K.ccall("kelo_start", "number", ["string", "string", "string"], [DRIVE, g.program, g.tail]) !== 0) {
      fail("Could not load " + g.program + " from " + g.name + ".");
      return;
    }
    running = true;
    const kept = Object.keys(record.files || {}).length;
    status(g.name + (kept ? " (with " + kept + " file(s) it wrote before)" : ""));
    window.keloState.game = g.id;
    window.keloState.ready = true;
    stage.focus();
    kick();
  }

  // What the game wrote since the last save goes to IndexedDB.
  function persist() {
    if (!game || saving) { if (saving) saving.then(() => dirty && persist()); return; }
    dirty = false;
    const now = walk(DRIVE, "", new Map());
    let changed = false;
    const record = { files: {}, deleted: [] };
    for (const [p, d] of now) {
      if (!same(d, game.originals.get(p))) record.files[p] = d;
      if (!same(d, game.saved.get(p))) changed = true;
    }
    for (const p of game.originals.keys()) if (!now.has(p)) record.deleted.push(p);
    for (const p of game.saved.keys()) if (!now.has(p)) changed = true;
    if (!changed) return;
    const id = game.id, g = game;
    saving = KeloStore.save(id, record).then(() => {
      g.saved = now;
      g.record = record;
      window.keloState.saves++;
      status(g.name + ": saved in this browser (" + Object.keys(record.files).length + " file(s))");
    }, (err) => fail("Could not keep what the game wrote: " + (err.message || err))).finally(() => { saving = null; });
  }

  // File operations that change drive C: mark it for the next save.
  function watchFiles() {
    const FS = K.FS;
    const under = (p) => typeof p === "string" && (p === DRIVE || p.startsWith(DRIVE + "/"));
    const wrap = (name, test) => {
      const orig = FS[name];
      FS[name] = function () {
        if (test.apply(null, arguments)) dirty = true;
        return orig.apply(this, arguments);
      };
    };
    wrap("close", (stream) => stream && (stream.flags & 3) !== 0 && under(stream.path));
    wrap("rename", (a, b) => under(a) || under(b));
    wrap("unlink", under);
    wrap("rmdir", under);
    wrap("mkdir", under);
    wrap("truncate", under);
    wrap("ftruncate", () => true);
  }

  function download(name, bytes, type) {
    const url = URL.createObjectURL(new Blob([bytes], { type: type || "application/octet-stream" }));
    const a = document.createElement("a");
    a.href = url;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
    window.keloState.downloads.push(name);
  }
  function downloadCapture(path) {
    if (!path) return;
    const data = K.FS.readFile(path);
    // Emptied but kept: the name stays taken, so the next capture gets the next number.
    K.FS.writeFile(path, new Uint8Array(0));
    const name = base(path);
    const type = name.endsWith(".png") ? "image/png" : name.endsWith(".gif") ? "image/gif" : "audio/wav";
    window.keloState.captures[name] = data;
    download(name, data, type);
  }
  function downloadSaves() {
    if (!game) return;
    if (dirty) persist();
    const files = {};
    for (const [p, d] of Object.entries(game.record.files || {})) files[p] = d;
    if (Object.keys(files).length === 0) { status(game.name + ": the game has written nothing yet."); return; }
    const stem = game.program.replace(/\.[^.]*$/, "").toLowerCase();
    download(stem + "-saves.zip", fflate.zipSync(files), "application/zip");
  }

  // --- sound -----------------------------------------------------------------

  // Web Audio, started by the first key or click (browsers allow sound only
  // then). The machine's audio callback fills each buffer, as the desktop's
  // device callback does; with nothing to play the context is suspended. A
  // hidden tab closes it, so that no audio stream stays open in the browser;
  // shown again, the page (which has had its gesture) opens a fresh one.
  const audio = (function () {
    let ac = null, node = null, ptr = 0, quiet = 0, wanted = false;
    const FRAMES = 4096;
    function open() {
      if (ac || !K || !wanted || document.hidden) return;
      const AC = window.AudioContext || window.webkitAudioContext;
      if (!AC) { wanted = false; log("This browser has no Web Audio: the game plays without sound."); return; }
      ac = new AC();
      if (!ptr) ptr = K._malloc(FRAMES * 2);
      // The audio clock goes on from now: what the guest queued meanwhile
      // (the tone the key that started the sound set off, or one sounding
      // while the tab was hidden) is played from here.
      K._kelo_audio_open(ac.sampleRate);
      node = ac.createScriptProcessor(FRAMES, 0, 1);
      const ctx = ac;
      quiet = 0;
      node.onaudioprocess = (ev) => {
        const out = ev.outputBuffer.getChannelData(0);
        K._kelo_audio_fill(ptr, out.length);
        const s = new Int16Array(K.HEAPU8.buffer, ptr, out.length);
        let loud = false;
        for (let i = 0; i < out.length; i++) { out[i] = s[i] / 32768; loud = loud || s[i] !== 0; }
        quiet = loud || K._kelo_audio_pending() ? 0 : quiet + 1;
        if (quiet > 12 && ctx.state === "running") ctx.suspend();
      };
      node.connect(ac.destination);
    }
    function start() { wanted = true; open(); }
    function wake() {
      if (ac && ac.state === "suspended" && !document.hidden && K._kelo_audio_pending()) { quiet = 0; ac.resume(); }
    }
    function sleep() {
      if (!ac) return;
      node.onaudioprocess = null;
      node.disconnect();
      ac.close();
      ac = node = null;
    }
    return { start, wake, sleep, show: open, get context() { return ac; } };
  })();

  // --- input -----------------------------------------------------------------

  function hotkey(action) {
    switch (action) {
      case 1: downloadCapture(K.ccall("kelo_screenshot", "string", [], [])); break;
      case 2: downloadCapture(K.ccall("kelo_gif_toggle", "string", ["number"], [1])); break;
      case 3: downloadCapture(K.ccall("kelo_gif_toggle", "string", ["number"], [0])); break;
      case 4: downloadCapture(K.ccall("kelo_wav_toggle", "string", [], [])); break;
      case 5: fullScreen(); break;
    }
  }
  function typing(e) {
    const t = e.target;
    return t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.isContentEditable);
  }
  window.addEventListener("keydown", (e) => {
    if (!K || !running || typing(e) || e.metaKey) return;
    audio.start();
    held.add(e.code);
    const action = K._kelo_key_down(KeloKeys.scancode(e), KeloKeys.mods(e, held));
    // The key's text, which the machine takes only from the character keys.
    const c = KeloKeys.text(e);
    if (c) K._kelo_text(c);
    hotkey(action);
    e.preventDefault();
    kick();
  });
  window.addEventListener("keyup", (e) => {
    if (!K || !running || typing(e) || e.metaKey) return;
    held.delete(e.code);
    K._kelo_key_up(KeloKeys.scancode(e), KeloKeys.mods(e, held));
    e.preventDefault();
    kick();
  });
  window.addEventListener("blur", () => held.clear());

  // The mouse is the game's once a click has captured it (pointer lock), as the
  // window captures it; Escape gives it back.
  canvas.addEventListener("mousedown", (e) => {
    audio.start();
    if (document.pointerLockElement !== canvas) { canvas.requestPointerLock && canvas.requestPointerLock(); return; }
    K._kelo_mouse_buttons(e.buttons & 1 | (e.buttons & 2) | (e.buttons & 4));
    kick();
  });
  canvas.addEventListener("mouseup", (e) => {
    if (document.pointerLockElement !== canvas) return;
    K._kelo_mouse_buttons(e.buttons & 7);
    kick();
  });
  document.addEventListener("mousemove", (e) => {
    if (!K || document.pointerLockElement !== canvas) return;
    K._kelo_mouse_motion(e.movementX | 0, e.movementY | 0);
    kick();
  });
  canvas.addEventListener("contextmenu", (e) => e.preventDefault());

  function fullScreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (stage.requestFullscreen) stage.requestFullscreen().catch((err) => log("Full screen refused: " + err.message));
  }

  // --- taking the game ---------------------------------------------------------

  async function fromFileList(list, label) {
    const entries = [];
    for (const f of list) {
      const path = f.webkitRelativePath || f.relativePath || f.name;
      try {
        entries.push({ path, data: new Uint8Array(await f.arrayBuffer()) });
      } catch (err) {
        throw new Error("Could not read " + f.name + ": " + (err.message || err) + ".");
      }
    }
    return gameFrom(entries, label);
  }
  async function open(promise) {
    try {
      await start(await promise);
    } catch (err) {
      fail(err.message || String(err));
    }
  }
  function labelOf(list) {
    if (list.length === 1) return list[0].name;
    const top = (list[0].webkitRelativePath || "").split("/")[0];
    return top || list.length + " files";
  }
  $("pick-files").addEventListener("change", (e) => {
    const list = [...e.target.files];
    e.target.value = "";
    if (list.length) open(fromFileList(list, labelOf(list)));
  });
  $("pick-folder").addEventListener("change", (e) => {
    const list = [...e.target.files];
    e.target.value = "";
    if (list.length) open(fromFileList(list, labelOf(list)));
  });

  // Drag and drop: files, folders (walked through their entries) or zips.
  function readEntry(entry, out) {
    return new Promise((resolve, reject) => {
      if (entry.isFile) {
        entry.file((f) => { f.relativePath = entry.fullPath.replace(/^\//, ""); out.push(f); resolve(); }, reject);
      } else if (entry.isDirectory) {
        const reader = entry.createReader();
        const batch = () => reader.readEntries(async (list) => {
          if (!list.length) return resolve();
          try { for (const e of list) await readEntry(e, out); batch(); } catch (err) { reject(err); }
        }, reject);
        batch();
      } else resolve();
    });
  }
  // Both cancelled, so that the browser lets the stage take the drop.
  stage.addEventListener("dragenter", (e) => e.preventDefault());
  stage.addEventListener("dragover", (e) => { e.preventDefault(); stage.classList.add("dragging"); });
  stage.addEventListener("dragleave", () => stage.classList.remove("dragging"));
  stage.addEventListener("drop", (e) => {
    e.preventDefault();
    stage.classList.remove("dragging");
    const items = [...(e.dataTransfer.items || [])].map((i) => i.webkitGetAsEntry && i.webkitGetAsEntry()).filter(Boolean);
    open((async () => {
      const files = [];
      if (items.length) for (const it of items) await readEntry(it, files);
      else files.push(...e.dataTransfer.files);
      if (!files.length) throw new Error("Nothing was dropped that the page can read.");
      const label = items.length === 1 ? items[0].name : files.length === 1 ? files[0].name : files.length + " files";
      return fromFileList(files, label);
    })());
  });

  // ?zip=worlds/town.zip&world=TOWN.ZZT: a zip on the same site.
  async function fromUrl(zip, world) {
    const url = new URL(zip, location.href);
    if (url.origin !== location.origin) throw new Error("The zip " + zip + " is not on this site; only a zip on the same site can be opened.");
    let res;
    try {
      res = await fetch(url);
    } catch (err) {
      throw new Error("Could not fetch " + zip + ": " + (err.message || err) + ".");
    }
    if (!res.ok) throw new Error("Could not fetch " + zip + ": the server answered " + res.status + ".");
    const data = new Uint8Array(await res.arrayBuffer());
    return gameFrom([{ path: base(url.pathname) || "game.zip", data }], base(url.pathname), "zip:" + url.pathname, world);
  }
  async function demo() {
    const res = await fetch("kelodemo.com");
    if (!res.ok) throw new Error("The demo guest is missing from this build (kelodemo.com).");
    const data = new Uint8Array(await res.arrayBuffer());
    return { id: "demo", name: "the demo guest", program: "KELODEMO.COM", tail: "", originals: new Map([["KELODEMO.COM", data]]) };
  }

  $("menu").addEventListener("click", () => { if (running) { K._kelo_open_menu(); kick(); } stage.focus(); });
  $("shot").addEventListener("click", () => { if (running) hotkey(1); stage.focus(); });
  $("gif").addEventListener("click", (e) => { if (running) hotkey(e.shiftKey ? 3 : 2); stage.focus(); });
  $("wav").addEventListener("click", () => { audio.start(); if (running) hotkey(4); stage.focus(); });
  $("saves").addEventListener("click", downloadSaves);
  $("full").addEventListener("click", fullScreen);
  stage.addEventListener("mousedown", () => stage.focus());

  // For tests and embedding pages: the state and a way in.
  window.keloState = { ready: false, error: null, ended: false, frames: 0, pumps: 0, saves: 0, scale: 1,
                       downloads: [], captures: {}, game: null, loadStart: performance.now() };
  window.kelo = {
    get module() { return K; },
    draw,
    audio,
    persist: () => { persist(); return saving || Promise.resolve(); },
    // Runs a program from the given files ({name: Uint8Array}) as the page runs a game.
    run: (files, program, tail) => start({ id: "test:" + program, name: program, program, tail: tail || "",
                                           originals: new Map(Object.entries(files)) }),
  };

  status("Loading...");
  if (typeof createKelo !== "function") {
    fail("The engine (kelo.js) is missing from this page's folder: build it with make web.");
    return;
  }
  createKelo({
    onAbort: (what) => fail("The engine stopped: " + what + "."),
    print: (t) => log(t),
    printErr: (t) => log(t),
  }).then((mod) => {
    K = mod;
    watchFiles();
    layout();
    const q = new URLSearchParams(location.search);
    if (q.get("zip")) open(fromUrl(q.get("zip"), q.get("world") || ""));
    else open(demo());
  }, (err) => fail("The engine could not be started: " + (err && err.message || err) + "."));
})();
