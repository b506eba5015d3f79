// The caller's terminal as a web terminal receives: npm's zmodem.js (the Sentry that watches the
// terminal stream for a ZMODEM start, and its receive Session), on stdin and stdout in place of
// the line. Every read of stdin is one consume(), as a web terminal hands over each socket
// message. Files offered are accepted and saved into the directory given as the argument.
//
// What happens goes to stderr as one JSON object a line: {"event": "terminal", "hex": ...} for
// bytes the terminal would show, "detect", "offer" (name, size), "saved" (name, bytes),
// "session_end", "error" (text). Ends when stdin closes.
"use strict";

const fs = require("fs");
const path = require("path");

const here = path.dirname(fs.realpathSync(__filename));
const Zmodem = require(path.join(here, "..", "..", "tools", "web", "node_modules", "zmodem.js"));

const dir = process.argv[2] || ".";

function report(event, fields) {
  process.stderr.write(JSON.stringify(Object.assign({ event: event, t: Date.now() / 1000 },
                                                    fields || {})) + "\n");
}

const sentry = new Zmodem.Sentry({
  to_terminal(octets) {
    if (octets.length) report("terminal", { hex: Buffer.from(octets).toString("hex") });
  },
  sender(octets) {
    process.stdout.write(Buffer.from(octets));
  },
  on_retract() {
    report("retract");
  },
  on_detect(detection) {
    report("detect", { type: detection.get_session_role() });
    const session = detection.confirm();
    if (session.type !== "receive") {
      session.abort();
      return;
    }
    session.on("offer", (offer) => {
      const details = offer.get_details();
      report("offer", { name: details.name, size: details.size });
      const chunks = [];
      offer.on("input", (octets) => chunks.push(Buffer.from(octets)));
      offer.accept().then(() => {
        const data = Buffer.concat(chunks);
        fs.writeFileSync(path.join(dir, path.basename(details.name)), data);
        report("saved", { name: details.name, bytes: data.length });
      }, (err) => report("error", { text: String(err) }));
    });
    session.on("session_end", () => report("session_end"));
    session.start();
  },
});

process.stdin.on("data", (chunk) => {
  try {
    sentry.consume(Array.from(chunk));
  } catch (err) {
    // zmodem.js throws on what it takes for a protocol error (and cancels the session).
    report("error", { text: String(err) });
  }
});
process.stdin.on("end", () => process.exit(0));
