'use strict';
// The setup viewer: renders the form sets of the embedded document (tools/formsview/
// page_model.h), switches languages in place and evaluates suppress-if, gray-out-if and
// disable-if as the form browser does (sim/hii/form_browser.cpp): a condition holds when
// its expression is true; an expression the reader could not interpret is false; a
// question is hidden when a suppress-if or disable-if holds, grayed when a gray-out-if holds.
(function () {
  const started = performance.now();
  const D = JSON.parse(document.getElementById('setup-data').textContent);
  const english = Math.max(0, D.langs.findIndex((l) => l.tag === 'en-US'));
  let lang = english;

  // One byte array per UEFI variable (name and GUID): the form sets share a variable as
  // the firmware does, so a flag byte edited once is seen by all of them.
  const bytes = {};
  for (const k in D.stores) bytes[k] = new Uint8Array(D.stores[k].size);
  // Questions of each form set by identifier; the first of an identifier wins, as in the browser.
  const questions = D.sets.map((s) => {
    const m = new Map();
    for (const f of s.forms) for (const it of f.items) if (it.t === 'question' && !m.has(it.id)) m.set(it.id, it);
    return m;
  });

  function read(it) {
    if (!it.st) return it.op === 'date' || it.op === 'time' ? it.def || 0 : 0;
    const b = bytes[it.st];
    if (it.off + it.w > b.length) return 0;
    let v = 0;
    for (let k = it.w - 1; k >= 0; --k) v = v * 256 + b[it.off + k];
    return v;
  }
  function write(st, off, w, value) {
    const b = bytes[st];
    if (!b || off + w > b.length) return;
    let v = BigInt(value);
    for (let k = 0; k < w; ++k, v >>= 8n) b[off + k] = Number(v & 0xFFn);
  }
  // Start values: the questions' standard defaults, then the variable dump when given.
  for (const s of D.sets)
    for (const f of s.forms)
      for (const it of f.items) if (it.st && it.def !== undefined) write(it.st, it.off, it.w, it.def);
  for (const k in D.stores) {
    const hex = D.stores[k].dump;
    if (!hex) continue;
    for (let i = 0; i < bytes[k].length && 2 * i < hex.length; ++i) bytes[k][i] = parseInt(hex.substr(2 * i, 2), 16);
  }
  const initial = {};
  for (const k in bytes) initial[k] = bytes[k].slice();

  function value(si, id) {
    const it = questions[si].get(id);
    return it === undefined ? undefined : read(it);
  }
  function evaluate(si, e) {
    switch (e[0]) {
      case '=': { const v = value(si, e[1]); return v !== undefined && v === e[2]; }
      case '==': { const a = value(si, e[1]), b = value(si, e[2]); return a !== undefined && b !== undefined && a === b; }
      case 'in': { const v = value(si, e[1]); return v !== undefined && e[2].includes(v); }
      case 'and': return e.slice(1).every((c) => evaluate(si, c));
      case 'or': return e.slice(1).some((c) => evaluate(si, c));
      case 'not': return e.length > 1 && !evaluate(si, e[1]);
      case 'true': return true;
      default: return false;
    }
  }
  const holds = (si, ci) => evaluate(si, D.conds[ci].e);
  const isHidden = (si, it) => (it.c || []).some((ci) => D.conds[ci].k !== 'grayout' && holds(si, ci));
  const isGrayed = (si, it) => (it.c || []).some((ci) => D.conds[ci].k === 'grayout' && holds(si, ci));

  // Hidden flag questions: no prompt, bound to a byte of a variable.
  const isFlag = (it) => it.t === 'question' && !it.p && it.st;
  function exprText(si, e) {
    const ref = (id) => {
      const it = questions[si].get(id);
      if (it && isFlag(it)) return D.stores[it.st].name + '[' + it.off + ']';
      return 'question ' + id;
    };
    const wrap = (s, p) => (p ? '(' + s + ')' : s);
    const text = (x, parent) => {
      switch (x[0]) {
        case '=': return ref(x[1]) + ' = ' + x[2];
        case '==': return ref(x[1]) + ' = ' + ref(x[2]);
        case 'in': return ref(x[1]) + ' in {' + x[2].join(', ') + '}';
        case 'and': return wrap(x.slice(1).map((c) => text(c, 2)).join(' and '), parent > 2);
        case 'or': return wrap(x.slice(1).map((c) => text(c, 1)).join(' or '), parent > 1);
        case 'not': return wrap('not ' + text(x[1], 3), parent > 3);
        case 'true': return 'true';
        case 'false': return 'false';
        default: return '<expression>';
      }
    };
    return text(e, 0);
  }

  // ---- Texts and languages
  const texts = [];  // {el, id, place}
  function bind(el, id, place) {
    if (id) texts.push({ el, id, place: place ? D.places[place] : 0 });
    return el;
  }
  function columns(s) {
    let n = 0;
    for (const ch of s) {
      const c = ch.codePointAt(0);
      const wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c !== 0x303F) ||
                   (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
                   (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6);
      n += wide ? 2 : 1;
    }
    return n;
  }
  const trim = (s) => s.replace(/^[ \t]+|[ \t]+$/g, '');
  function text(li, id) {
    const own = D.langs[li].s[id];
    if (own !== undefined) return { s: own, missing: false };
    const en = D.langs[english].s[id];
    return { s: en !== undefined ? en : '<string ' + id + ' missing>', missing: true };
  }
  function setLanguage(li) {
    lang = li;
    const tag = D.langs[li].tag;
    document.documentElement.lang = tag;
    let missing = 0, wide = 0;
    for (const t of texts) {
      const { s, missing: m } = text(li, t.id);
      const shown = trim(s);
      t.el.textContent = shown;
      const cols = columns(shown);
      const tooWide = t.place > 0 && cols > t.place;
      t.el.classList.toggle('missing', m);
      t.el.classList.toggle('wide', tooWide);
      if (m || tooWide)
        t.el.title = (m ? 'no ' + tag + ' text for string ' + t.id + '; English shown. ' : '') +
                     (tooWide ? cols + ' columns; the place holds ' + t.place + '.' : '');
      else t.el.removeAttribute('title');
      missing += m;
      wide += tooWide;
    }
    document.getElementById('lang-report').textContent =
      tag + ': ' + missing + ' missing string use(s), ' + wide + ' too wide';
    document.getElementById('lang-report').dataset.missing = missing;
    document.getElementById('lang-report').dataset.wide = wide;
    runSearch();
  }

  // ---- Building the page
  const h = (tag, props, ...children) => {
    const el = document.createElement(tag);
    for (const k in props || {}) {
      if (k === 'class') el.className = props[k];
      else if (k.startsWith('data-')) el.setAttribute(k, props[k]);
      else el[k] = props[k];
    }
    for (const c of children) if (c !== null && c !== undefined) el.append(c);
    return el;
  };
  document.body.append(
    h('header', null, h('h1', null, 'Setup viewer'),
      h('label', null, 'Language ', h('select', { id: 'lang' })),
      h('input', { id: 'search', type: 'search', placeholder: 'Search prompts and help, all languages' }),
      h('label', null, h('input', { id: 'show-hidden', type: 'checkbox' }), ' show hidden'),
      h('span', { id: 'lang-report' }), h('span', { id: 'dump' }, D.dump ? 'values from ' + D.dump : 'values: defaults')),
    h('div', { id: 'layout' }, h('nav', { id: 'nav' }), h('main', { id: 'main' }, h('div', { id: 'results', hidden: true })),
      h('aside', { id: 'flags' })));
  const langSelect = document.getElementById('lang');
  D.langs.forEach((l, i) => langSelect.append(h('option', { value: l.tag }, l.name + ' (' + l.tag + ')')));
  const main = document.getElementById('main');
  const nav = document.getElementById('nav');
  const rows = [];  // {el, it, si, control}

  const formId = (si, fid) => 'f-' + si + '-' + fid;
  function storeText(it) {
    if (!it.st) return it.vs ? 'varstore ' + it.vs + ' (not read here)' : null;
    const s = D.stores[it.st];
    return s.name + '[' + it.off + '] · ' + it.w + (it.w > 1 ? ' bytes' : ' byte') + ' · GUID ' + s.guid;
  }
  function dateTime(it, v) {
    const p = (n, d) => String(n).padStart(d, '0');
    if (it.op === 'date') return p(v & 0xFFFF, 4) + '-' + p((v / 65536) & 0xFF, 2) + '-' + p((v / 16777216) & 0xFF, 2);
    return p(v & 0xFF, 2) + ':' + p((v >> 8) & 0xFF, 2) + ':' + p((v >> 16) & 0xFF, 2);
  }
  function control(si, it) {
    const change = (v) => { write(it.st, it.off, it.w, v); update(); };
    switch (it.op) {
      case 'checkbox': {
        const c = h('input', { type: 'checkbox' });
        c.addEventListener('change', () => change(c.checked ? 1 : 0));
        return c;
      }
      case 'one-of': {
        const c = h('select');
        for (const [t, v] of it.opts || []) c.append(bind(h('option', { value: String(v) }), t, 'option'));
        c.addEventListener('change', () => change(Number(c.value)));
        return c;
      }
      case 'numeric': {
        const c = h('input', { type: 'number', min: String(it.min), max: String(it.max) });
        c.addEventListener('change', () => change(Math.min(it.max, Math.max(it.min, Number(c.value) || 0))));
        return c;
      }
      case 'date': case 'time': return h('code', null, '[' + dateTime(it, read(it)) + ']');
      case 'action': return h('code', null, '[action]');
      default: return null;
    }
  }
  function questionRow(si, it) {
    const prompt = bind(h('span', { class: 'prompt' }), it.p, 'prompt');
    const s = D.sets[si];
    const head = it.op === 'link'
      ? h('a', { class: 'goto' + (s.forms.some((f) => f.id === it.to) ? '' : ' broken'), href: '#' + formId(si, it.to),
                 'data-to': String(it.to) }, prompt)
      : prompt;
    const ctl = control(si, it);
    const meta = ['ID ' + it.id, it.op];
    const st = storeText(it);
    if (st) meta.push(st);
    if (it.op === 'numeric') meta.push('range ' + it.min + '..' + it.max + (it.step ? ' step ' + it.step : ''));
    if (it.def !== undefined) meta.push('default ' + (it.op === 'date' || it.op === 'time' ? dateTime(it, it.def) : it.def));
    if (it.mfg !== undefined) meta.push('manufacturing default ' + it.mfg);
    if (it.op === 'link') meta.push('to form ' + it.to);
    if (it.cb) meta.push('[callback]');
    if (it.ro) meta.push('[read-only]');
    if (it.reset) meta.push('[reset required]');
    const el = h('div', { class: 'item question', 'data-set': String(si), 'data-q': String(it.id), 'data-kind': it.op },
      h('div', { class: 'line' }, head, ctl), h('div', { class: 'meta' }, meta.join(' · ')));
    if (it.st) Object.assign(el.dataset, { store: D.stores[it.st].name, off: String(it.off), w: String(it.w) });
    if (it.opts) {
      const list = h('ul', { class: 'opts' });
      for (const [t, v] of it.opts)
        list.append(h('li', null, h('code', null, String(v)), ' = ', bind(h('span'), t, 'option'), v === it.def ? ' (default)' : ''));
      el.append(list);
    }
    if (it.h) el.append(bind(h('div', { class: 'help' }), it.h, null));
    return { el, ctl };
  }
  function conditionLine(si, it) {
    if (!it.c) return null;
    const words = { suppress: 'hidden when ', grayout: 'grayed when ', disable: 'disabled when ' };
    return h('div', { class: 'conds' }, it.c.map((ci) => words[D.conds[ci].k] + exprText(si, D.conds[ci].e)).join('; '));
  }

  D.sets.forEach((s, si) => {
    nav.append(bind(h('h3'), s.title, null));
    for (const f of s.forms) {
      nav.append(bind(h('a', { href: '#' + formId(si, f.id), 'data-nav': formId(si, f.id) }), f.title, null));
      const sec = h('section', { class: 'form', id: formId(si, f.id), 'data-set': String(si), 'data-form': String(f.id), hidden: true },
        h('div', { class: 'set-title' }, bind(h('span'), s.title, null), ' · form ' + f.id),
        bind(h('h2'), f.title, 'line'));
      for (const it of f.items) {
        let el, ctl = null;
        if (it.t === 'question') ({ el, ctl } = questionRow(si, it));
        else if (it.t === 'subtitle') el = h('div', { class: 'item subtitle' }, bind(h('span'), it.p, 'line'));
        else if (it.t === 'text')
          el = h('div', { class: 'item text' }, h('div', { class: 'line' }, bind(h('span'), it.p, 'line'),
            bind(h('span'), it.t2, 'option')), it.h ? bind(h('div', { class: 'help' }), it.h, null) : null);
        else el = h('div', { class: 'item label' }, 'label 0x' + it.label.toString(16).toUpperCase().padStart(4, '0') +
                    ': insertion point for other drivers');
        const c = conditionLine(si, it);
        if (c) el.append(c);
        sec.append(el);
        rows.push({ el, it, si, ctl });
      }
      main.append(sec);
    }
  });

  // ---- The flag panel: every byte a hidden flag question reads.
  const flagInputs = [];
  {
    const aside = document.getElementById('flags');
    aside.append(h('h2', null, 'Flag variables'),
      h('p', null, 'Bytes the hide and gray-out conditions test. Edit them to see what a board shows.'),
      h('button', { id: 'reset-values', type: 'button' }, 'Back to start values'));
    const byStore = new Map();
    D.sets.forEach((s, si) => {
      for (const f of s.forms) for (const it of f.items) {
        if (!isFlag(it)) continue;
        if (!byStore.has(it.st)) byStore.set(it.st, new Map());
        const m = byStore.get(it.st);
        if (!m.has(it.off)) m.set(it.off, { w: it.w, sets: new Set() });
        m.get(it.off).sets.add(D.sets[si].guid);
      }
    });
    for (const [st, offs] of [...byStore].sort((a, b) => D.stores[a[0]].name.localeCompare(D.stores[b[0]].name))) {
      const box = h('div', { class: 'store' }, h('b', null, D.stores[st].name));
      for (const [off, { w }] of [...offs].sort((a, b) => a[0] - b[0])) {
        const input = h('input', { type: 'number', min: '0', max: String(2 ** (8 * w) - 1), 'data-store': D.stores[st].name,
                                   'data-off': String(off), 'data-w': String(w) });
        input.addEventListener('input', () => {
          const v = Number(input.value);
          if (Number.isInteger(v) && v >= 0 && v < 2 ** (8 * w)) { write(st, off, w, v); update(); }
        });
        flagInputs.push({ input, st, off, w });
        box.append(h('label', null, '[' + off + '] ', input));
      }
      aside.append(box);
    }
    document.getElementById('reset-values').addEventListener('click', () => {
      for (const k in bytes) bytes[k].set(initial[k]);
      update();
    });
  }

  // ---- Live state
  function update() {
    for (const r of rows) {
      const hidden = isHidden(r.si, r.it), grayed = isGrayed(r.si, r.it);
      r.el.classList.toggle('hidden', hidden);
      r.el.classList.toggle('grayed', grayed);
      r.el.dataset.hidden = hidden ? '1' : '0';
      r.el.dataset.grayed = grayed ? '1' : '0';
      if (!r.ctl || !r.it.st) continue;
      const v = read(r.it);
      r.el.dataset.value = String(v);
      if (r.it.op === 'checkbox') {
        r.ctl.checked = v !== 0;
        r.ctl.title = v > 1 ? 'stored value ' + v : '';
      }
      else if (r.it.op === 'one-of') {
        let known = false;
        for (const o of r.ctl.options) known = known || Number(o.value) === v;
        if (!known) r.ctl.append(h('option', { value: String(v), class: 'unknown' }, '<' + v + '?>'));
        r.ctl.value = String(v);
      } else if (r.it.op === 'numeric') r.ctl.value = String(v);
      r.ctl.disabled = grayed || !!r.it.ro;
    }
    for (const f of flagInputs) {
      const b = bytes[f.st];
      let v = 0;
      for (let k = f.w - 1; k >= 0; --k) v = v * 256 + b[f.off + k];
      if (document.activeElement !== f.input) f.input.value = String(v);
    }
  }

  // ---- Navigation: goto links and the side list both set the location's fragment.
  function show() {
    const id = location.hash.slice(1);
    let sec = id && document.getElementById(id);
    if (!sec || !sec.classList.contains('form')) sec = main.querySelector('section.form');
    for (const s of main.querySelectorAll('section.form')) s.hidden = s !== sec;
    for (const a of nav.querySelectorAll('a')) a.classList.toggle('current', a.dataset.nav === sec.id);
    main.scrollTop = 0;
  }
  window.addEventListener('hashchange', show);

  // ---- Search over prompts and help in every language.
  const search = document.getElementById('search');
  function runSearch() {
    const box = document.getElementById('results');
    const q = search.value.trim().toLowerCase();
    box.replaceChildren();
    for (const el of main.querySelectorAll('.hit')) el.classList.remove('hit');
    if (q.length < 2) { box.hidden = true; return; }
    const hits = [];
    for (const r of rows) {
      if (!r.it.p && !r.it.h) continue;
      for (let li = 0; li < D.langs.length; ++li) {
        const found = [r.it.p, r.it.h].map((id) => (id ? D.langs[li].s[id] : undefined))
          .find((t) => t !== undefined && t.toLowerCase().includes(q));
        if (found !== undefined) { hits.push({ r, li, found }); break; }
      }
    }
    const list = h('ol');
    for (const { r, li, found } of hits.slice(0, 200)) {
      const sec = r.el.closest('section.form');
      const a = h('a', { href: '#' + sec.id, class: 'result' },
        trim(text(lang, D.sets[r.si].title).s) + ' / ' + trim(text(lang, D.sets[r.si].forms.find((f) => String(f.id) === sec.dataset.form).title).s) +
        ': ' + trim(text(lang, r.it.p || r.it.h).s));
      a.addEventListener('click', () => setTimeout(() => { r.el.classList.add('hit'); r.el.scrollIntoView({ block: 'center' }); }));
      list.append(h('li', null, a, ' ', h('small', null, D.langs[li].tag + ': ' + trim(found))));
    }
    box.append(h('div', null, hits.length + ' match(es)' + (hits.length > 200 ? ', first 200 shown' : '')), list);
    box.hidden = false;
  }
  search.addEventListener('input', runSearch);
  langSelect.addEventListener('change', () => setLanguage(Math.max(0, D.langs.findIndex((l) => l.tag === langSelect.value))));
  document.getElementById('show-hidden').addEventListener('change', (e) => document.body.classList.toggle('show-hidden', e.target.checked));

  langSelect.value = D.langs[lang].tag;
  setLanguage(lang);
  update();
  show();
  document.body.dataset.readyMs = (performance.now() - started).toFixed(1);
  document.body.dataset.ready = '1';
})();
