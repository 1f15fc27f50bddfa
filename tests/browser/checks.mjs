// What the browser tests share: one "ok"/"FAIL" line per check under the name of the case under
// way, the exit status at the end, and Debian's chromium.
import fs from "node:fs";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export class Checks {
  constructor() {
    this.failures = 0;
    this.current = "";  // the case under way; a test sets it before each group of checks
  }
  pass(what) {
    console.log(`ok   [${this.current}]: ${what}`);
  }
  fail(what) {
    this.failures += 1;
    console.log(`FAIL [${this.current}]: ${what}`);
  }
  expect(cond, what, detail = "") {
    return cond ? this.pass(what) : this.fail(detail ? `${what}: ${detail}` : what);
  }
  // Exits with 1 when any check failed.
  finish() {
    if (!this.failures) return;
    console.log(`${this.failures} check(s) failed`);
    process.exit(1);
  }
}

export function chromiumPath() {
  for (const candidate of [process.env.CHROMIUM, "/usr/bin/chromium", "/usr/bin/chromium-browser"]) {
    if (candidate && fs.existsSync(candidate)) return candidate;
  }
  throw new Error("chromium is not installed (scripts/install-deps installs it)");
}
