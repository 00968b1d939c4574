#!/usr/bin/env python3
"""The setup viewer page in headless Chromium, checked against formsdump's reading of the
same packages. Drives the browser over the DevTools protocol on a pipe (standard library
only); prints figures and one 'N passed, N failed' line.

  browser_test.py --page PAGE.html --formsdump FORMSDUMP --packages DIR [--shots DIR]
"""
import argparse
import base64
import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

SETS = ["uefi_drivers", "advanced", "security", "main"]  # registration order


# ---------------------------------------------------------------------------------------
# formsdump's reading

QUESTION = re.compile(r'^    (\d+) (\S+) "((?:[^"\\]|\\.)*)"(.*)$')


def unquote(s):
    return re.sub(r'\\(.)', lambda m: '\n' if m.group(1) == 'n' else m.group(1), s)


def read_dump(formsdump, packages, lang):
    """Form sets as lists of forms: (form id, [question dicts])."""
    args = [formsdump, "--trim", "--lang", lang, "--strings", os.path.join(packages, "strings.bin")]
    args += [os.path.join(packages, s + ".bin") for s in SETS]
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    sets = []
    for line in out.splitlines():
        if line.startswith("formset "):
            sets.append([])
        elif line.startswith("  form "):
            sets[-1].append((int(line.split()[1]), []))
        else:
            m = QUESTION.match(line)
            if not m:
                continue
            rest = m.group(4)
            q = {"id": int(m.group(1)), "kind": m.group(2), "prompt": unquote(m.group(3)), "hidden_when": [],
                 "grayed_when": []}
            to = re.search(r" to form (\d+)", rest)
            if to and q["kind"] == "link":
                q["to"] = int(to.group(1))
            conds = rest.split(" — ")[-1]
            for clause in conds.split("; "):
                if clause.startswith("hidden when ") or clause.startswith("disabled when "):
                    q["hidden_when"].append(clause)
                elif clause.startswith("grayed when "):
                    q["grayed_when"].append(clause)
            sets[-1][-1][1].append(q)
    return sets


# ---------------------------------------------------------------------------------------
# A DevTools-protocol client on --remote-debugging-pipe (fd 3: commands in, fd 4: replies)

class Browser:
    def __init__(self, chromium):
        self.profile = tempfile.mkdtemp(prefix="formsview-chromium-")
        cmd_r, cmd_w = os.pipe()
        res_r, res_w = os.pipe()

        def child_fds():
            # Move the pipe ends out of the way first: they may already be fds 3 or 4. The
            # copies dup2 makes are inheritable; os.pipe's own ends are not, so exec leaves
            # the child fds 3 and 4 only (close_fds would run after this and close them).
            a, b = os.dup(cmd_r), os.dup(res_w)
            os.dup2(a, 3)
            os.dup2(b, 4)

        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--hide-scrollbars", "--remote-debugging-pipe",
                 "--user-data-dir=" + self.profile]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            flags.append("--no-sandbox")  # Chromium refuses to start as root otherwise
        self.proc = subprocess.Popen([chromium] + flags + ["about:blank"], preexec_fn=child_fds, close_fds=False,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(cmd_r)
        os.close(res_w)
        self.out, self.inp = cmd_w, res_r
        self.buf = b""
        self.next_id = 0
        self.events = []
        self.session = None

    def _read_message(self, deadline):
        while b"\0" not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.inp], [], [], left)[0]:
                raise TimeoutError("no answer from Chromium")
            chunk = os.read(self.inp, 1 << 20)
            if not chunk:
                raise RuntimeError("Chromium closed the pipe")
            self.buf += chunk
        msg, self.buf = self.buf.split(b"\0", 1)
        return json.loads(msg)

    def call(self, method, params=None, session=True, timeout=30):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            msg["sessionId"] = self.session
        os.write(self.out, json.dumps(msg).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            m = self._read_message(deadline)
            if m.get("id") == self.next_id:
                if "error" in m:
                    raise RuntimeError(method + ": " + json.dumps(m["error"]))
                return m["result"]
            self.events.append(m)

    def wait_event(self, name, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            for i, m in enumerate(self.events):
                if m.get("method") == name:
                    return self.events.pop(i)
            self.events.append(self._read_message(deadline))

    def attach(self):
        targets = self.call("Target.getTargets", session=False)["targetInfos"]
        page = next(t for t in targets if t["type"] == "page")
        self.session = self.call("Target.attachToTarget", {"targetId": page["targetId"], "flatten": True},
                                 session=False)["sessionId"]
        self.call("Page.enable")
        self.call("Runtime.enable")

    def js(self, expression):
        r = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True, "awaitPromise": True})
        if "exceptionDetails" in r:
            raise RuntimeError("page script: " + json.dumps(r["exceptionDetails"])[:600])
        return r["result"].get("value")

    def close(self):
        try:
            self.call("Browser.close", session=False, timeout=5)
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self.out)
        os.close(self.inp)
        shutil.rmtree(self.profile, ignore_errors=True)


# ---------------------------------------------------------------------------------------
# What the page shows

READ_PAGE = """[...document.querySelectorAll('section.form')].map(sec => ({
  set: +sec.dataset.set, form: +sec.dataset.form,
  qs: [...sec.querySelectorAll('.item.question')].map(q => ({
    id: +q.dataset.q, kind: q.dataset.kind, prompt: q.querySelector('.prompt').textContent,
    hidden: q.dataset.hidden === '1', grayed: q.dataset.grayed === '1',
    store: q.dataset.store || null, off: +q.dataset.off, w: +q.dataset.w,
    value: q.dataset.value === undefined ? null : Number(q.dataset.value)}))}))"""

SWITCH = """(() => { const s = document.getElementById('lang'); const t0 = performance.now();
  s.value = %s; s.dispatchEvent(new Event('change')); void document.body.offsetHeight;
  return performance.now() - t0; })()"""

SET_FLAG = """(() => { const i = document.querySelector('aside input[data-store=%s][data-off="%d"]');
  if (!i) return false; i.value = '%d'; i.dispatchEvent(new Event('input')); return true; })()"""

FOLLOW_GOTOS = """(async () => {
  const out = [];
  for (const a of document.querySelectorAll('a.goto')) {
    const q = a.closest('.item.question');
    const before = location.hash;
    const changed = new Promise(r => { const f = () => { removeEventListener('hashchange', f); r(); };
                                       addEventListener('hashchange', f); setTimeout(f, 2000); });
    a.click();
    if (location.hash !== before) await changed;
    const shown = [...document.querySelectorAll('section.form')].filter(s => !s.hidden);
    out.push({set: +q.dataset.set, id: +q.dataset.q, to: +a.dataset.to,
              shown: shown.map(s => [+s.dataset.set, +s.dataset.form])});
  }
  return out;
})()"""


class Checks:
    def __init__(self):
        self.passed = self.failed = 0

    def check(self, ok, what, detail=""):
        if ok:
            self.passed += 1
            print("  ok    " + what)
        else:
            self.failed += 1
            print("  FAIL  " + what + (": " + detail if detail else ""))


def state(page):
    return {(f["set"], f["form"], i): (q["hidden"], q["grayed"]) for f in page for i, q in enumerate(f["qs"])}


def mentioned(dump, ref, which):
    """Questions whose hide (or gray) clauses test the flag byte `ref`, as (set, form, index)."""
    out = set()
    for si, forms in enumerate(dump):
        for fid, qs in forms:
            for i, q in enumerate(qs):
                if any(re.search(re.escape(ref) + r"(?!\d)", c) for c in q[which]):
                    out.add((si, fid, i))
    return out


SETUP_GUID = "fb3b9ece-4aba-4933-b49d-b4d67d892351"


def dump_fixture(a):
    """A variable file in the simulated platform's format (sim/variables.h) and the page
    formsview makes from it."""
    variables = {"PlatformSupport": bytes(36) + bytes([1, 0, 1]),  # byte 36: CD-ROM boot exists
                 "ZV_BootOptions": bytes([0, 1, 0, 4, 0, 1]),       # startup delay option 4, fast boot off
                 "ZV_SetupLanguage": bytes([2, 5])}
    folder = os.path.dirname(os.path.abspath(a.page))
    path = os.path.join(folder, "setup-viewer-test-variables.txt")
    with open(path, "w") as f:
        f.write("sim-nv-variables 1\n")
        for name, data in variables.items():
            f.write("%s 00000007 %s %s\n" % (SETUP_GUID, "".join("%04x" % ord(ch) for ch in name), data.hex()))
    page = os.path.join(folder, "setup-viewer-with-variables.html")
    args = [a.formsview, "-o", page, "--variables", path, "--strings", os.path.join(a.packages, "strings.bin")]
    subprocess.run(args + [os.path.join(a.packages, s + ".bin") for s in SETS], check=True, stdout=subprocess.DEVNULL)
    return page, variables


def laptop_fixture(a, flags):
    """The simulated laptop's variables and what the simulated form browser shows with them
    ((set, question) -> (hidden, grayed, value)), and the page made from the same file."""
    folder = os.path.dirname(os.path.abspath(a.page))
    variables = os.path.join(folder, "setup-viewer-laptop-variables.txt")
    states_file = os.path.join(folder, "setup-viewer-laptop-states.txt")
    args = [a.laptop_variables, "--states", states_file] + (["--flags", flags] if flags else []) + [variables]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    guids, states = [], {}
    with open(states_file) as f:
        for line in f:
            guid, qid, hidden, grayed, value = line.split()
            if guid not in guids:
                guids.append(guid)
            states[(guids.index(guid), int(qid))] = (hidden == "1", grayed == "1", None if value == "-" else int(value))
    page = os.path.join(folder, "setup-viewer-laptop.html")
    args = [a.formsview, "-o", page, "--variables", variables, "--strings", os.path.join(a.packages, "strings.bin")]
    subprocess.run(args + [os.path.join(a.packages, s + ".bin") for s in SETS], check=True, stdout=subprocess.DEVNULL)
    return page, states


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--page", required=True)
    ap.add_argument("--formsdump", required=True)
    ap.add_argument("--packages", required=True)
    ap.add_argument("--shots", default=None)
    ap.add_argument("--formsview", default=None, help="also check a page made with a variable file")
    ap.add_argument("--laptop-variables", default=None,
                    help="also hold the page to the simulated form browser on the simulated laptop's variables")
    ap.add_argument("--chromium", default=os.environ.get("CHROMIUM"))
    a = ap.parse_args()
    chromium = a.chromium or shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        print("browser_test: no chromium on PATH (scripts/install-deps.sh --with-browser installs it)")
        return 1

    dumps = {lang: read_dump(a.formsdump, a.packages, lang) for lang in ("en-US", "de-DE", "ja-JA")}
    c = Checks()
    started = time.monotonic()
    b = Browser(chromium)
    try:
        b.attach()
        b.call("Emulation.setDeviceMetricsOverride", {"width": 1400, "height": 1000, "deviceScaleFactor": 1,
                                                      "mobile": False})
        url = "file://" + os.path.abspath(a.page)
        t0 = time.monotonic()
        b.call("Page.navigate", {"url": url})
        b.wait_event("Page.loadEventFired")
        open_ms = (time.monotonic() - t0) * 1000
        ready_ms = float(b.js("document.body.dataset.readyMs"))

        print("forms and questions per form set")
        page = b.js(READ_PAGE)
        en = dumps["en-US"]
        for si, forms in enumerate(en):
            got = [f for f in page if f["set"] == si]
            nq_dump = sum(len(qs) for _, qs in forms)
            nq_page = sum(len(f["qs"]) for f in got)
            c.check(len(got) == len(forms) and nq_page == nq_dump,
                    "form set %d (%s): %d forms, %d questions" % (si, SETS[si], len(got), nq_page),
                    "formsdump reads %d forms, %d questions" % (len(forms), nq_dump))
            same = [(f["form"], [q["id"] for q in f["qs"]]) for f in got] == [(fid, [q["id"] for q in qs]) for fid, qs in forms]
            c.check(same, "form set %d: the same forms and question identifiers in the same order" % si)
        c.check(sum(len(f) for f in en) == 45, "45 forms in all", str(sum(len(f) for f in en)))

        print("languages")
        switch_ms = {}
        for lang in ("de-DE", "ja-JA", "en-US"):
            switch_ms[lang] = b.js(SWITCH % json.dumps(lang))
            page = b.js(READ_PAGE)
            want = [q["prompt"] for forms in dumps.get(lang, en) for _, qs in forms for q in qs]
            got = [q["prompt"] for f in page for q in f["qs"]]
            wrong = [(g, w) for g, w in zip(got, want) if g != w]
            c.check(len(got) == len(want) and not wrong, "%s: every prompt is the package's %s text (%d prompts)" %
                    (lang, lang, len(got)), "%d differ, e.g. %r" % (len(wrong), wrong[:3]))
            if lang != "en-US":
                changed = sum(1 for g, e in zip(got, [q["prompt"] for forms in en for _, qs in forms for q in qs]) if g != e)
                print("        %s: %d of %d prompts differ from en-US; report: %s" %
                      (lang, changed, len(got), b.js("document.getElementById('lang-report').textContent")))
                c.check(changed > len(got) // 2, "%s: the prompts changed language" % lang, "%d changed" % changed)

        print("flag bytes")
        for store, off, which, label in (("PlatformSupport", 36, "hidden_when", "suppress-if"),
                                         ("MudAndSysIdsDisplay", 1, "grayed_when", "gray-out-if")):
            ref = "%s[%d]" % (store, off)
            expect = mentioned(en, ref, which)
            before = state(b.js(READ_PAGE))
            c.check(b.js(SET_FLAG % (store, off, 1)), "%s is in the flag panel" % ref)
            after = state(b.js(READ_PAGE))
            b.js(SET_FLAG % (store, off, 0))
            back = state(b.js(READ_PAGE))
            flipped = {k for k in before if before[k] != after[k]}
            col = 0 if which == "hidden_when" else 1
            c.check(expect and flipped == expect and all(before[k][col] != after[k][col] for k in expect),
                    "%s %s = 1 flips exactly the %d question(s) whose %s tests it" % (label, ref, len(expect), label),
                    "flipped %s, expected %s" % (sorted(flipped), sorted(expect)))
            c.check(back == before, "%s back to 0 restores every question" % ref)

        print("search")
        ja_prompt = next(q["prompt"] for _, qs in dumps["ja-JA"][1] for q in qs if q["id"] == 14)  # "Startup Delay"
        hits = b.js("""(() => { const s = document.getElementById('search'); s.value = %s;
          s.dispatchEvent(new Event('input'));
          const r = [...document.querySelectorAll('#results a.result')].map(a => a.getAttribute('href'));
          s.value = ''; s.dispatchEvent(new Event('input')); return r; })()""" % json.dumps(ja_prompt))
        c.check("#f-1-2" in hits, "the ja-JA prompt %r, searched from the en-US page, finds Boot Options" % ja_prompt,
                str(hits))

        print("goto links")
        links = b.js(FOLLOW_GOTOS)
        dump_links = [(si, q["id"], q["to"]) for si, forms in enumerate(en) for _, qs in forms for q in qs if "to" in q]
        c.check([(l["set"], l["id"], l["to"]) for l in links] == dump_links,
                "%d goto questions with formsdump's targets" % len(links), "formsdump has %d" % len(dump_links))
        bad = [l for l in links if l["shown"] != [[l["set"], l["to"]]]]
        c.check(not bad, "following every goto shows its form", json.dumps(bad[:3]))

        if a.formsview:
            print("a page fed with a variable file")
            dump_page, variables = dump_fixture(a)
            b.call("Page.navigate", {"url": "file://" + os.path.abspath(dump_page)})
            b.wait_event("Page.loadEventFired")
            page = b.js(READ_PAGE)
            shown = {(f["set"], q["id"]): q for f in page for q in f["qs"]}
            c.check(not shown[(1, 15)]["hidden"], "CD-ROM Boot shown: the file's PlatformSupport[36] is 1")
            stored = [q for f in page for q in f["qs"] if q["store"] in variables and q["value"] is not None]
            wrong = [(q["id"], q["value"]) for q in stored
                     if q["value"] != int.from_bytes(variables[q["store"]][q["off"]:q["off"] + q["w"]], "little")]
            c.check(stored and not wrong, "%d controls on the file's variables show its values" % len(stored),
                    str(wrong[:5]))
            b.call("Page.navigate", {"url": url})
            b.wait_event("Page.loadEventFired")

        if a.formsview and a.laptop_variables:
            print("the simulated laptop: the page against the simulated form browser")
            for flags in (None, "01", "0100", "02"):
                laptop_page, states = laptop_fixture(a, flags)
                b.call("Page.navigate", {"url": "file://" + os.path.abspath(laptop_page)})
                b.wait_event("Page.loadEventFired")
                page = b.js(READ_PAGE)
                first = {}
                for f in page:
                    for q in f["qs"]:
                        first.setdefault((f["set"], q["id"]), q)
                differ = [(k, states[k], (first[k]["hidden"], first[k]["grayed"])) for k in states
                          if k not in first or (first[k]["hidden"], first[k]["grayed"]) != states[k][:2]]
                board = "as booted" if flags is None else "flag bytes " + flags + "..."
                c.check(not differ, "%s: hidden and grayed as the browser shows them, all %d questions "
                        "(%d hidden, %d grayed)" % (board, len(states), sum(v[0] for v in states.values()),
                                                     sum(v[1] for v in states.values())),
                        "%d differ, e.g. %s" % (len(differ), differ[:4]))
                valued = [k for k in states if states[k][2] is not None and first[k]["value"] is not None
                          and first[k]["store"]]
                wrong = [(k, states[k][2], first[k]["value"]) for k in valued if states[k][2] != first[k]["value"]]
                c.check(valued and not wrong, "%s: %d question values as the browser loads them" % (board, len(valued)),
                        str(wrong[:4]))
            b.call("Page.navigate", {"url": url})
            b.wait_event("Page.loadEventFired")

        if a.shots:
            os.makedirs(a.shots, exist_ok=True)
            b.js("location.hash = '#f-1-2'")  # "Advanced" / "Boot Options"
            time.sleep(0.05)
            for lang in ("en-US", "ja-JA"):
                b.js(SWITCH % json.dumps(lang))
                png = base64.b64decode(b.call("Page.captureScreenshot", {"format": "png"})["data"])
                path = os.path.join(a.shots, "setup-viewer-%s.png" % lang)
                with open(path, "wb") as f:
                    f.write(png)
                print("        screenshot %s (%d bytes)" % (path, len(png)))
    finally:
        b.close()
    print("figures: page %d bytes; open %.0f ms (navigation to load event), page script %.0f ms; "
          "language switch de-DE %.1f ms, ja-JA %.1f ms, en-US %.1f ms; browser test %.1f s" %
          (os.path.getsize(a.page), open_ms, ready_ms, switch_ms["de-DE"], switch_ms["ja-JA"], switch_ms["en-US"],
           time.monotonic() - started))
    print("browser: %d passed, %d failed" % (c.passed, c.failed))
    return 0 if c.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
