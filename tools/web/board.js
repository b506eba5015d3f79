// The board's web terminal: a caller on the board's line through the WebSocket /line.
//
// What arrives goes first to zmodem.js's sentry, which hands a ZMODEM send to the receiver
// and everything else to the screen; the screen turns code page 437 into Unicode (the table
// CP437 from /cp437.js) and marks blinking text so that it blinks. Keys go out in code page
// 437. Closing the tab closes the WebSocket, which the board takes as the caller's hang-up.
'use strict';

(function () {
  // The 16 colours of a VGA text screen (brown, not dark yellow), in ANSI order.
  const VGA = ['#000000', '#aa0000', '#00aa00', '#aa5500', '#0000aa', '#aa00aa', '#00aaaa',
    '#aaaaaa', '#555555', '#ff5555', '#55ff55', '#ffff55', '#5555ff', '#ff55ff', '#55ffff',
    '#ffffff'];
  const NAMES = ['black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white'];
  const theme = { background: VGA[0], foreground: VGA[7], cursor: VGA[7],
    cursorAccent: VGA[0] };
  NAMES.forEach((name, i) => {
    theme[name] = VGA[i];
    theme['bright' + name[0].toUpperCase() + name.slice(1)] = VGA[i + 8];
  });

  const COLS = 80, ROWS = 25;
  const term = new Terminal({
    cols: COLS, rows: ROWS, scrollback: 0, theme,
    fontFamily: '"DejaVu Sans Mono", "Liberation Mono", "Courier New", monospace',
    fontSize: 16, lineHeight: 1, letterSpacing: 0,
    // ANSI.SYS's bold is the bright half of the palette, in the same font.
    drawBoldTextInBrightColors: true, fontWeight: 'normal', fontWeightBold: 'normal',
    cursorBlink: true, cursorStyle: 'underline',
  });
  const fit = new FitAddon.FitAddon();
  term.loadAddon(fit);
  const screenBox = document.getElementById('screen');
  term.open(screenBox);

  // The door draws 80x25 cells: the font follows the window so that those fill it.
  function fitScreen() {
    const now = term.options.fontSize;
    const d = fit.proposeDimensions();
    if (!d || !d.cols || !d.rows) return;
    let size = Math.max(6, Math.floor(now * Math.min(d.cols / COLS, d.rows / ROWS)));
    for (; size > 6; size--) {
      term.options.fontSize = size;
      const e = fit.proposeDimensions();
      if (e && e.cols >= COLS && e.rows >= ROWS) break;
    }
    term.options.fontSize = size;
    if (term.cols !== COLS || term.rows !== ROWS) term.resize(COLS, ROWS);
  }
  window.addEventListener('resize', fitScreen);
  fitScreen();

  // A VGA blinks text every 16 frames at 70 Hz.
  setInterval(() => document.body.classList.toggle('blink-off'), 229);

  // --- The screen: code page 437 and the ANSI sequences of a DOS board -----------------------

  // Bytes the console acts on; all others are drawn as their glyph. CAN is the line's, as in
  // every terminal: ZMODEM's cancel, which no screen shows.
  const CONTROLS = new Set([0x00, 0x07, 0x08, 0x09, 0x0a, 0x0d, 0x18]);
  const ESC = 0x1b, FF = 0x0c;
  let sequence = null;   // the escape sequence being gathered, across reads

  function sgr(params) {
    // Blink (5, 6) also sets overline (53), which the page's CSS turns into blinking; 25 ends
    // both. The cell keeps its blink attribute, and SGR 0 resets both.
    const out = [];
    for (const p of (params === '' ? '0' : params).split(';')) {
      out.push(p);
      const n = p === '' ? 0 : parseInt(p, 10);
      if (n === 5 || n === 6) out.push('53');
      else if (n === 25) out.push('55');
    }
    return '\x1b[' + out.join(';') + 'm';
  }

  function endSequence(seq) {
    const final = seq[seq.length - 1];
    const params = seq.slice(2, -1);
    if (seq[1] !== '[' || !/^[0-9;]*$/.test(params)) return seq;
    if (final === 'm') return sgr(params);
    // ANSI.SYS homes the cursor when it clears the screen; xterm leaves it where it was.
    if (final === 'J' && params === '2') return seq + '\x1b[H';
    return seq;
  }

  function show(octets) {
    let out = '';
    for (const b of octets) {
      if (sequence !== null) {
        sequence += String.fromCharCode(b);
        if (sequence.length === 2) {
          if (b !== 0x5b) { out += sequence; sequence = null; }
        } else if (b >= 0x40 && b <= 0x7e) {
          out += endSequence(sequence);
          sequence = null;
        } else if (b < 0x20 || b > 0x7e || sequence.length > 64) {
          out += sequence;   // not a sequence after all: xterm makes of it what it can
          sequence = null;
        }
      } else if (b === ESC) {
        sequence = '\x1b';
      } else if (b === FF) {
        out += '\x1b[2J\x1b[H';
      } else if (CONTROLS.has(b)) {
        out += String.fromCharCode(b);
      } else {
        out += CP437[b];
      }
    }
    if (out) term.write(out);
  }

  // Keys in code page 437; Backspace is BS as DOS terminals send it, not DEL.
  const REVERSE = new Map();
  for (let b = 0x80; b < 0x100; b++) REVERSE.set(CP437[b], b);

  function encode(text) {
    const bytes = [];
    for (const ch of text) {
      const c = ch.codePointAt(0);
      if (c === 0x7f) bytes.push(0x08);
      else if (c < 0x80) bytes.push(c);
      else if (REVERSE.has(ch)) bytes.push(REVERSE.get(ch));
    }
    return new Uint8Array(bytes);
  }

  // --- The bar under the screen ----------------------------------------------------------------

  const statusText = document.getElementById('status');
  const transferBox = document.getElementById('transfer');
  const transferText = document.getElementById('transfer-text');
  const cancelButton = document.getElementById('cancel');
  const redialButton = document.getElementById('redial');
  const status = (text) => { statusText.textContent = text; };
  redialButton.addEventListener('click', () => location.reload());

  // --- The line --------------------------------------------------------------------------------

  const ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') +
                           location.host + '/line');
  ws.binaryType = 'arraybuffer';
  // What the call has done so far, for the tests and the curious: the downloads with their
  // times, the errors of the ZMODEM receiver.
  const state = { connected: false, ended: false, downloads: [], session: null, received: 0,
    errors: [] };

  function send(octets) {
    if (ws.readyState === WebSocket.OPEN) ws.send(octets instanceof Uint8Array ? octets
      : new Uint8Array(octets));
  }

  // --- ZMODEM ----------------------------------------------------------------------------------

  // The sentry must see the start of a ZMODEM hex header ("**", ZDLE, "B0") within one read:
  // its detector keeps only the first bytes of what it saw before, so a start split across two
  // reads after some text would be missed. And what it sees goes to the screen before it knows
  // that it was a header. So a read whose end could be the first part of a header keeps that
  // part back until the rest has come: the sentry then gets each start header whole.
  const START = [0x2a, 0x2a, 0x18, 0x42, 0x30];
  const HEADER_MAX = 32;   // "**", ZDLE, "B", 14 hex digits, CR LF (or CR 8Ah), XON
  let held = new Uint8Array(0);
  let heldTimer = null;
  // After a download ends badly the rest of the send still on its way is not text: it is
  // dropped until the line has been quiet for a moment.
  let discarding = false;
  let discardTimer = null;
  let stripStart = false;
  // After the board's cancel, the rest of its cancel sequence (CANs, then backspaces that
  // would erase them on a terminal that drew them) is no text either.
  let cancelTail = false;
  // zmodem.js takes the board's cancel for what it is only when its five CANs are in what it
  // holds at once; while it waits for a header it throws away each read without one, so a
  // cancel cut across two reads would be lost. A read that ends in fewer CANs keeps them back
  // for the next one.
  const CAN = 0x18, CANCEL_CANS = 5;
  // Until the board offers its first file, a ZRQINIT is the board asking again because our
  // ZRINIT was still on its way: zmodem.js knows no ZRQINIT once started and would end the
  // download for it, so those are taken out.
  let beforeOffer = false;

  // A sender's "rz" CR before its first header, for a Unix shell: no text for the screen.
  const RZ = [0x72, 0x7a, 0x0d];
  function rzAt(data, i) {
    return i >= 0 && RZ.every((v, j) => data[i + j] === v);
  }

  // Where the end of `data` may be the first part of a start header, or of the "rz" CR that
  // comes before one (a board writes those a character at a time, so a read may end after the
  // "r" or the "z"): the index from which to keep it back, or data.length.
  function headerCut(data) {
    const n = data.length;
    for (let i = Math.max(0, n - HEADER_MAX); i < n; i++) {
      let k = 0;
      while (k < START.length && i + k < n && data[i + k] === START[k]) k++;
      let open = i + k === n && k > 0;   // a start, cut short
      if (k === START.length) {
        let end = i + k;
        while (end < n && data[end] !== 0x0a && data[end] !== 0x8a) end++;
        open = end === n;   // the header's end is to come
      }
      if (open) return rzAt(data, i - 3) ? i - 3 : i;
    }
    for (let k = Math.min(RZ.length, n); k > 0; k--) {
      if (RZ.slice(0, k).every((v, j) => data[n - k + j] === v)) return n - k;
    }
    return n;
  }

  // The length of a hex ZRQINIT (with the CR, LF and XON after it) at `i` of `data`, or 0.
  function zrqinitAt(data, i) {
    if (!START.every((v, j) => data[i + j] === v) || data[i + START.length] !== 0x30) return 0;
    let end = i + START.length + 1 + 12;   // the type's second digit, 4 bytes and the CRC
    if (end > data.length) return 0;
    if (data[end] === 0x0d) end++;
    if (data[end] === 0x0a || data[end] === 0x8a) end++;
    if (data[end] === 0x11) end++;
    return end - i;
  }

  function withoutZrqinit(data) {
    const out = [];
    for (let i = 0; i < data.length;) {
      const n = zrqinitAt(data, i);
      if (n) {
        i += n;
      } else {
        out.push(data[i++]);
      }
    }
    return out.length === data.length ? data : new Uint8Array(out);
  }

  function toTerminal(octets) {
    if (stripStart) {
      // The start header that opened a download is no text to show, nor the "rz" and CR
      // that a sender puts before it for a Unix shell.
      stripStart = false;
      const arr = Array.from(octets);
      for (let i = arr.length - START.length; i >= 0; i--) {
        if (START.every((v, j) => arr[i + j] === v)) {
          octets = arr.slice(0, rzAt(arr, i - 3) ? i - 3 : i);
          break;
        }
      }
    }
    show(octets);
  }

  function discardFor(ms) {
    discarding = true;
    clearTimeout(discardTimer);
    discardTimer = setTimeout(() => { discarding = false; }, ms);
  }

  function endTransfer(text) {
    state.session = null;
    beforeOffer = false;
    transferBox.hidden = true;
    transferText.textContent = '';
    status(text);
  }

  function onDetect(detection) {
    if (detection.get_session_role() !== 'receive') {
      detection.deny();   // the board asks for an upload, which the page does not offer
      return;
    }
    stripStart = true;
    beforeOffer = true;
    const session = detection.confirm();
    state.session = session;
    let cancelled = false;
    cancelButton.onclick = () => {
      if (state.session !== session || session.aborted()) return;
      cancelled = true;
      term.focus();   // the keys are the door's again
      session.abort();
      discardFor(700);
      endTransfer('Download cancelled.');
    };
    session.on('offer', (xfer) => {
      beforeOffer = false;
      const details = xfer.get_details();
      let got = 0;
      const started = performance.now();
      transferBox.hidden = false;
      const progress = () => {
        transferText.textContent = 'Receiving ' + details.name + ': ' + got + ' of ' +
          details.size + ' bytes';
      };
      progress();
      xfer.on('input', (payload) => { got += payload.length; progress(); });
      xfer.accept().then((payloads) => {
        const seconds = (performance.now() - started) / 1000;
        save(payloads, details.name);
        state.downloads.push({ name: details.name, size: got, seconds });
        status('Received ' + details.name + ' (' + got + ' bytes).');
      }, (e) => state.errors.push('accept: ' + e));
    });
    session.on('session_end', () => {
      if (state.session === session && !cancelled) endTransfer(statusText.textContent);
    });
    status('The board is sending a file...');
    session.start();
  }

  function newSentry() {
    return new Zmodem.Sentry({
      to_terminal: toTerminal,
      sender: send,
      on_detect: onDetect,
      on_retract: () => {},
    });
  }
  let sentry = newSentry();

  function feed(data) {
    try {
      sentry.consume(Array.from(data));
    } catch (e) {
      state.errors.push(String(e && e.message || e));
      // The board cancelled the send, or the download broke: the line goes back to the
      // terminal with a fresh sentry, and the board's send is cancelled if it still runs.
      const session = state.session;
      const peer = e && e.type === 'peer_aborted';
      if (session && !session.aborted() && !peer) {
        try { session.abort(); } catch (_) { /* already over */ }
      }
      sentry = newSentry();
      // A board's cancel is the last of its send; after a broken download the rest of the
      // send may still be on its way.
      if (!peer) discardFor(700);
      cancelTail = peer;
      endTransfer(peer ? 'The board cancelled the download.' : 'The download failed.');
    }
  }

  function fromLine(bytes) {
    state.received += bytes.length;
    if (discarding) { discardFor(700); return; }
    if (cancelTail) {
      let i = 0;
      while (i < bytes.length && (bytes[i] === 0x18 || bytes[i] === 0x08)) i++;
      if (i === bytes.length) return;
      cancelTail = false;
      bytes = bytes.subarray(i);
    }
    let data = bytes;
    if (held.length) {
      data = new Uint8Array(held.length + bytes.length);
      data.set(held);
      data.set(bytes, held.length);
      held = new Uint8Array(0);
      clearTimeout(heldTimer);
    }
    const session = sentry.get_confirmed_session();
    let cut = data.length;
    if (!session || beforeOffer) cut = headerCut(data);
    if (session && cut === data.length) {
      let cans = 0;
      while (cans < cut && data[cut - 1 - cans] === CAN) cans++;
      if (cans < CANCEL_CANS) cut -= cans;
    }
    if (cut < data.length) {
      held = data.slice(cut);
      data = data.subarray(0, cut);
      // A "*" at the end of some text still shows soon.
      heldTimer = setTimeout(() => { const h = held; held = new Uint8Array(0); feed(h); },
        300);
    }
    if (session && beforeOffer) data = withoutZrqinit(data);
    if (data.length) feed(data);
  }

  function save(payloads, name) {
    const url = URL.createObjectURL(new Blob(payloads, { type: 'application/octet-stream' }));
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    a.style.display = 'none';
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  // --- Wiring ----------------------------------------------------------------------------------

  ws.addEventListener('open', () => {
    state.connected = true;
    status('On the line. Closing this page hangs up.');
    term.focus();
  });
  ws.addEventListener('message', (e) => fromLine(new Uint8Array(e.data)));
  ws.addEventListener('close', () => {
    state.ended = true;
    if (held.length) { const h = held; held = new Uint8Array(0); feed(h); }
    status(state.connected ? 'The board hung up.' : 'The board is not answering.');
    transferBox.hidden = true;
    redialButton.hidden = false;
  });
  term.onData((text) => {
    // During a download the line belongs to the receiver.
    if (!state.session && !state.ended) send(encode(text));
  });

  // For the tests and the curious: the terminal and the line's state.
  window.board = { term, state, show };
})();
