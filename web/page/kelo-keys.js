// Browser keys as the machine's input takes them: KeyboardEvent.code names the
// physical key, which becomes its USB HID usage number (the SDL scancode), and
// the modifiers held; the BIOS codes come from the shared key table inside the
// machine. A character key's text comes from KeyboardEvent.key, in the
// browser's layout.
"use strict";
var KeloKeys = (function () {
  const codes = {
    Enter: 40, Escape: 41, Backspace: 42, Tab: 43, Space: 44, Minus: 45, Equal: 46, BracketLeft: 47,
    BracketRight: 48, Backslash: 49, Semicolon: 51, Quote: 52, Backquote: 53, Comma: 54, Period: 55,
    Slash: 56, CapsLock: 57, PrintScreen: 70, ScrollLock: 71, Pause: 72, Insert: 73, Home: 74, PageUp: 75,
    Delete: 76, End: 77, PageDown: 78, ArrowRight: 79, ArrowLeft: 80, ArrowDown: 81, ArrowUp: 82, NumLock: 83,
    NumpadDivide: 84, NumpadMultiply: 85, NumpadSubtract: 86, NumpadAdd: 87, NumpadEnter: 88,
    Numpad0: 98, NumpadDecimal: 99, IntlBackslash: 100,
    ControlLeft: 224, ShiftLeft: 225, AltLeft: 226, MetaLeft: 227,
    ControlRight: 228, ShiftRight: 229, AltRight: 230, MetaRight: 231,
  };
  for (let i = 0; i < 26; i++) codes["Key" + String.fromCharCode(65 + i)] = 4 + i;
  for (let i = 1; i <= 9; i++) codes["Digit" + i] = 29 + i;
  codes.Digit0 = 39;
  for (let i = 1; i <= 12; i++) codes["F" + i] = 57 + i;
  for (let i = 1; i <= 9; i++) codes["Numpad" + i] = 88 + i;

  const MOD = { LSHIFT: 1, RSHIFT: 2, CTRL: 4, ALT: 8, NUM_LOCK: 16 };

  function scancode(e) {
    const sc = codes[e.code];
    return sc === undefined ? -1 : sc;
  }
  // The printable character the key types, or 0.
  function text(e) {
    if (e.key.length !== 1) return 0;
    const c = e.key.charCodeAt(0);
    return c >= 32 && c <= 126 ? c : 0;
  }
  // The modifier bits; shifts by side from the keys seen held. AltGr types
  // characters: it is not an alt (or control) key.
  function mods(e, held) {
    let m = 0;
    if (held.has("ShiftLeft")) m |= MOD.LSHIFT;
    if (held.has("ShiftRight")) m |= MOD.RSHIFT;
    if (e.shiftKey && !(m & (MOD.LSHIFT | MOD.RSHIFT))) m |= MOD.LSHIFT;
    const altGr = e.getModifierState && e.getModifierState("AltGraph");
    if (e.ctrlKey && !altGr) m |= MOD.CTRL;
    if (e.altKey && !altGr) m |= MOD.ALT;
    if (e.getModifierState && e.getModifierState("NumLock")) m |= MOD.NUM_LOCK;
    return m;
  }
  return { scancode, text, mods, MOD };
})();
