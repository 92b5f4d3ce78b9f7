'use strict';
// The dashboard: one client of the JSON API under /api/v1. Changes carry the token the server
// printed with the page's URL.
const API = '/api/v1';
const token = new URLSearchParams(location.search).get('token') || sessionStorage.getItem('kestrel-token') || '';
if (token) sessionStorage.setItem('kestrel-token', token);
const HISTORY_MS = 5 * 60 * 1000;

function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === 'class') e.className = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, v);
  }
  for (const c of children) e.append(c instanceof Node ? c : String(c));
  return e;
}

function say(text, kind) {
  const m = document.getElementById('message');
  m.textContent = text;
  m.className = kind || '';
}

async function call(method, path, body, raw) {
  const options = { method, headers: {} };
  if (method !== 'GET') options.headers['X-Kestrel-Token'] = token;
  if (body !== undefined) {
    options.body = raw ? body : JSON.stringify(body);
    options.headers['Content-Type'] = raw ? 'application/octet-stream' : 'application/json';
  }
  const response = await fetch(API + path, options);
  const answer = await response.json().catch(() => ({ error: 'the server answered ' + response.status }));
  if (!response.ok) throw new Error(answer.error || 'the server answered ' + response.status);
  return answer;
}

// ---- pages ----
const pages = { sensors: startSensors, fans: loadFans, settings: loadSettings, firmware: loadFirmware };
function show(name) {
  if (!pages[name]) name = 'sensors';
  for (const b of document.querySelectorAll('nav button')) b.classList.toggle('active', b.dataset.page === name);
  for (const p of document.querySelectorAll('.page')) p.classList.toggle('active', p.id === 'page-' + name);
  // Busy until the page's contents are those of this visit: what it showed before is replaced.
  const page = document.getElementById('page-' + name);
  page.setAttribute('aria-busy', 'true');
  Promise.resolve(pages[name]()).finally(() => page.setAttribute('aria-busy', 'false'));
}

// ---- sensors ----
const sensors = new Map();  // id -> {info, points, min, max, card}
let stream = null;
let sampleCount = 0;

function groupOfUnit(unit) {
  return unit === 'RPM' ? 'Fan speeds' : unit === 'V' ? 'Voltages' : unit.endsWith('C') ? 'Temperatures' : 'Other';
}

function format(value, unit) {
  if (value === undefined || value === null) return '--';
  const digits = unit === 'V' ? 3 : unit === 'RPM' || unit === 'x' ? 0 : 1;
  return value.toFixed(digits) + ' ' + unit;
}

function sensorCard(info) {
  const groups = document.getElementById('sensor-groups');
  const title = groupOfUnit(info.unit);
  let group = [...groups.children].find(g => g.dataset.group === title);
  if (!group) {
    group = el('div', { class: 'group', 'data-group': title }, el('h2', {}, title), el('div', { class: 'sensors' }));
    groups.append(group);
  }
  const card = el('div', { class: 'sensor', id: 'sensor-' + info.id },
    el('div', { class: 'name' }, info.name),
    el('div', { class: 'current' }, '--'),
    el('div', { class: 'extremes' }, ''),
    el('div', { class: 'limits' }, info.low !== undefined ? 'range ' + format(info.low, info.unit) + ' to ' + format(info.high, info.unit) : ''),
    el('canvas', { width: 520, height: 160 }));
  group.querySelector('.sensors').append(card);
  return card;
}

function draw(s) {
  const canvas = s.card.querySelector('canvas');
  const g = canvas.getContext('2d');
  const w = canvas.width, h = canvas.height;
  g.clearRect(0, 0, w, h);
  const now = Date.now();
  let low = s.info.low, high = s.info.high;
  if (low === undefined) { low = s.min; high = s.max; }
  // The range's limits bound the chart, widened to what was seen outside them.
  low = Math.min(low, s.min); high = Math.max(high, s.max);
  if (high <= low) high = low + 1;
  const pad = 8;
  const y = v => h - pad - (v - low) / (high - low) * (h - 2 * pad);
  // The last minutes, or since the first sample while there are fewer.
  const span = Math.min(HISTORY_MS, Math.max(30000, now - (s.points.length ? s.points[0].t : now)));
  const x = t => (t - (now - span)) / span * w;
  g.strokeStyle = '#c62828'; g.setLineDash([4, 4]); g.lineWidth = 1;
  if (s.info.low !== undefined) {
    for (const limit of [s.info.low, s.info.high]) { g.beginPath(); g.moveTo(0, y(limit)); g.lineTo(w, y(limit)); g.stroke(); }
  }
  g.setLineDash([]); g.fillStyle = '#6b7280'; g.font = '20px sans-serif';
  if (s.info.low !== undefined) {
    g.fillText(format(s.info.high, s.info.unit), 4, y(s.info.high) + 22);
    g.fillText(format(s.info.low, s.info.unit), 4, y(s.info.low) - 6);
  }
  g.fillText(Math.round(span / 1000) + ' s', w - 60, h - 12);
  g.strokeStyle = '#2563eb'; g.lineWidth = 2; g.beginPath();
  s.points.forEach((p, i) => (i ? g.lineTo(x(p.t), y(p.v)) : g.moveTo(x(p.t), y(p.v))));
  g.stroke();
}

function onSample(sample) {
  sampleCount++;
  document.getElementById('samples').textContent = sampleCount + ' samples, the last at ' + new Date(sample.time).toLocaleTimeString();
  for (const info of sample.sensors) {
    let s = sensors.get(info.id);
    if (!s) { s = { info, points: [], min: Infinity, max: -Infinity, card: sensorCard(info) }; sensors.set(info.id, s); }
    const current = s.card.querySelector('.current');
    if (info.reading === undefined) { current.textContent = '-- (' + info.error + ')'; continue; }
    const v = info.reading;
    s.points.push({ t: sample.time, v });
    while (s.points.length && s.points[0].t < sample.time - HISTORY_MS) s.points.shift();
    s.min = Math.min(s.min, v); s.max = Math.max(s.max, v);
    current.textContent = format(v, info.unit);
    s.card.querySelector('.extremes').textContent = 'min ' + format(s.min, info.unit) + ', max ' + format(s.max, info.unit);
    const alarm = info.alarm === true;  // outside the limits kestrel watch alarms at
    s.card.classList.toggle('alarm', alarm);
    if (alarm) current.textContent += ' (out of range)';
    draw(s);
  }
}

function startSensors() {
  if (stream) return;
  const interval = document.getElementById('interval').value;
  stream = new EventSource(API + '/sensors/stream?interval=' + interval);
  stream.onmessage = e => onSample(JSON.parse(e.data));
  stream.onerror = () => say('the sensor stream was interrupted; it reconnects by itself', 'error');
}

function restartSensors() {
  if (stream) stream.close();
  stream = null;
  startSensors();
}

// ---- fans ----
async function loadFans() {
  const answer = await call('GET', '/fans');
  const body = document.querySelector('#fans tbody');
  body.replaceChildren();
  for (const fan of answer.fans) {
    const control = el('select', { id: 'fan-' + fan.fanIndex + '-control' });
    for (const o of fan.controlOptions) {
      const option = el('option', { value: o.value }, o.text);
      if (o.value === fan.control) option.selected = true;
      control.append(option);
    }
    const setControl = el('button', { id: 'fan-' + fan.fanIndex + '-set', onclick: async () => {
      try {
        await call('POST', '/items/' + fan.controlItem, { value: Number(control.value), save: true, apply: true });
        say(fan.name + ': control mode set to ' + control.selectedOptions[0].textContent, 'done');
        loadFans();
      } catch (e) { say(fan.name + ': ' + e.message, 'error'); }
    } }, 'Set');
    const sources = el('td', {});
    if (fan.sourcesSettable) {
      const chosen = (fan.sources || []).map(s => s.id);
      const selects = [0, 1, 2].map(i => {
        const select = el('select', { id: 'fan-' + fan.fanIndex + '-source-' + i }, el('option', { value: '' }, i ? '(none)' : '(not set)'));
        for (const t of answer.temperatureSources) {
          const option = el('option', { value: t.id }, t.name);
          if (chosen[i] === t.id) option.selected = true;
          select.append(option);
        }
        return select;
      });
      sources.append(...selects, el('button', { onclick: async () => {
        const list = selects.map(s => s.value).filter(Boolean);
        try {
          await call('POST', '/fans/' + fan.fanIndex + '/sources', { sources: list });
          say(fan.name + ': temperature sources set', 'done');
        } catch (e) { say(fan.name + ': ' + e.message, 'error'); }
      } }, 'Set sources'));
    } else {
      sources.append('set by the firmware');
    }
    body.append(el('tr', { id: 'fan-' + fan.fanIndex },
      el('td', {}, fan.name),
      el('td', { class: 'speed' }, fan.speed !== undefined ? fan.speed + ' RPM' : '--'),
      el('td', {}, control, ' ', setControl),
      el('td', { class: 'drive' }, fan.drive || '--'),
      sources));
  }
}

// ---- settings and tuning ----
function editorOf(item) {
  if (item.kind === 'options') {
    const select = el('select', {});
    for (const o of item.options) {
      const option = el('option', { value: o.value }, o.text);
      if (o.value === item.value) option.selected = true;
      select.append(option);
    }
    return { node: select, value: () => select.value, check: () => null };
  }
  if (item.kind === 'list') {
    const inputs = (item.subSettings || []).map(sub => {
      let input;
      if (sub.options) {
        input = el('select', {});
        sub.options.forEach((text, i) => { const o = el('option', { value: text }, text); if (i === sub.value) o.selected = true; input.append(o); });
      } else {
        input = el('input', { type: 'text', value: sub.text });
        if (sub.low) input.title = sub.low + ' to ' + sub.high + (sub.zeroMeansNone ? ', or none' : '');
      }
      return { sub, input };
    });
    const node = el('span', {}, ...inputs.map(({ sub, input }) => el('label', { class: 'sub' }, sub.name + ' ', input)));
    return { node, value: () => inputs.map(({ sub, input }) => sub.name + '=' + input.value.replace(/\s+/g, '')).join(','), check: () => null };
  }
  if (item.kind === 'range' && !item.unit) {
    const input = el('input', { type: 'number', min: item.low, max: item.high, step: item.step, value: item.value ?? '' });
    return {
      node: el('span', {}, input, ' ', el('span', { class: 'note' }, item.range)),
      value: () => input.value.trim(),
      check: () => {
        const v = Number(input.value);
        if (input.value.trim() === '' || !Number.isInteger(v)) return 'a whole number is needed';
        if (v < item.low || v > item.high || (v - item.low) % item.step) return 'value ' + input.value + ' is out of range (' + item.range + ')';
        return null;
      },
    };
  }
  const input = el('input', { type: 'text', value: item.text ?? item.value ?? '' });
  const hint = item.range ? item.range : item.unit ? 'a reading in ' + item.unit + ' or a raw number' : 'a number';
  return { node: el('span', {}, input, ' ', el('span', { class: 'note' }, hint)), value: () => input.value.trim().replace(/\s+/g, ''), check: () => null };
}

function settingRow(item) {
  const editor = editorOf(item);
  const result = el('td', { class: 'result' }, (item.status & ~0x20) === 1 ? '' : item.statusText);
  const send = async (save, apply) => {
    const problem = editor.check();
    if (problem) { result.textContent = problem; result.className = 'result error'; say(item.name + ': ' + problem, 'error'); return; }
    try {
      const after = await call('POST', '/items/' + item.id, { value: editor.value(), save, apply });
      result.textContent = (after.option ?? after.text ?? after.value ?? '') + ': ' + (after.effect || (apply ? 'applied' : 'saved'));
      result.className = 'result done';
      say(item.name + ' ' + result.textContent, 'done');
    } catch (e) { result.textContent = e.message; result.className = 'result error'; say(item.name + ': ' + e.message, 'error'); }
  };
  return el('tr', { id: 'item-' + item.id },
    el('td', {}, item.name), el('td', { class: 'id' }, item.id), el('td', {}, editor.node),
    el('td', {}, el('button', { class: 'apply', onclick: () => send(false, true) }, 'Apply now'), ' ',
      el('button', { class: 'save', onclick: () => send(true, false) }, 'Save for the next start')),
    result);
}

async function loadSettings() {
  const items = await call('GET', '/items');
  const groups = document.getElementById('setting-groups');
  groups.replaceChildren();
  const byGroup = new Map();
  for (const item of items) {
    if (item.readOnly || item.readout) continue;
    if (!byGroup.has(item.group)) byGroup.set(item.group, []);
    byGroup.get(item.group).push(item);
  }
  for (const [group, list] of byGroup) {
    const body = el('tbody', {}, ...list.map(settingRow));
    groups.append(el('div', { class: 'group' }, el('h2', {}, group),
      el('table', {}, el('thead', {}, el('tr', {}, ...['Item', 'Id', 'Value', '', 'Result'].map(t => el('th', {}, t)))), body)));
  }
}

async function exportProfile() {
  try {
    const profile = await call('GET', '/profile');
    const link = el('a', { href: URL.createObjectURL(new Blob([JSON.stringify(profile, null, 2)], { type: 'application/json' })), download: 'kestrel-profile.json' });
    document.body.append(link); link.click(); link.remove();
    say('profile exported: ' + profile.items.length + ' items', 'done');
  } catch (e) { say('export: ' + e.message, 'error'); }
}

async function importProfile(file) {
  try {
    const profile = JSON.parse(await file.text());
    const save = document.getElementById('profile-save').checked ? 1 : 0, apply = document.getElementById('profile-apply').checked ? 1 : 0;
    const answer = await call('POST', '/profile?save=' + save + '&apply=' + apply, profile);
    say('profile imported: ' + answer.written.length + ' items written', 'done');
    loadSettings();
  } catch (e) { say('import: ' + e.message, 'error'); }
}

// ---- firmware ----
function showPhase(phase, failed) {
  const order = ['check', 'write', 'confirm', 'done'];
  const at = order.indexOf(phase);
  for (const li of document.querySelectorAll('#phases li')) {
    const i = order.indexOf(li.dataset.phase);
    li.className = failed && i === at ? 'failed' : i < at || phase === 'done' ? 'passed' : i === at ? 'current' : '';
  }
}

async function loadFirmware() {
  const status = await call('GET', '/firmware');
  const i = status.installed;
  document.getElementById('installed').textContent = (i.version ? 'version ' + i.version + ' of ' + i.date + ', ' + i.model : i.error) +
    (i.lowestVersion ? '; the board installs no firmware below ' + i.lowestVersion : '');
  // What the flash says, not what an update hoped to leave there.
  const state = document.getElementById('board-state');
  const s = status.state;
  state.textContent = !s ? '' : s.interrupted
    ? 'update interrupted: yes (' + s.reason + '). Choose the capsule it was installing and press Resume: the update '
      + 'is run again, and the firmware puts back the board\'s serial and NVRAM records it kept when it began.'
    : 'update interrupted: no';
  state.className = s && s.interrupted ? 'error' : '';
  document.getElementById('updater').textContent = status.updater ? status.updater : '';
  const body = document.querySelector('#history tbody');
  body.replaceChildren(...status.history.slice().reverse().map(h =>
    el('tr', {}, ...[h.time, h.from, h.to, h.installed, h.result, h.message].map(t => el('td', {}, t ?? '')))));
}

// A reinstall or a downgrade is asked for in so many words, as the updater's options do.
const CONFIRMATIONS = { 'same-version': 'allowReinstall', 'older-version': 'allowOlder' };
const CONFIRM_TEXT = {
  allowReinstall: 'install this version again',
  allowOlder: 'install this older version (a downgrade)',
};
let confirmation = null;

function showConfirmation(field) {
  confirmation = field || null;
  const box = document.getElementById('capsule-confirm');
  box.checked = false;
  document.getElementById('confirm-row').hidden = !confirmation;
  document.getElementById('confirm-text').textContent = confirmation ? CONFIRM_TEXT[confirmation] : '';
}

async function checkCapsule() {
  const file = document.getElementById('capsule').files[0];
  const out = document.getElementById('check-result');
  const update = document.getElementById('capsule-update');
  update.disabled = true;
  showConfirmation(null);
  if (!file) { say('choose a capsule file first', 'error'); return; }
  out.textContent = 'checking ' + file.name + ' ...';
  try {
    const answer = await call('POST', '/firmware/check', file, true);
    const version = answer.capsule ? 'version ' + answer.capsule.version + ' of ' + answer.capsule.date : 'no identity block';
    const installed = answer.installed ? answer.installed.version : 'unknown';
    const order = { newer: 'newer than', same: 'the same as', older: 'older than' }[answer.comparison];
    let text = file.name + ': ' + version + '. ' + answer.message + ' (' + answer.result + '). ';
    text += order ? 'It is ' + order + ' the installed ' + installed + '.' : 'It cannot be compared with the installed firmware.';
    if (answer.plan === 'resume') text += ' The update resumes the interrupted one.';
    if (answer.refusal) text += ' ' + answer.reason;
    out.textContent = text;
    out.className = answer.accepted && !answer.refusal ? 'done' : 'error';
    showConfirmation(CONFIRMATIONS[answer.refusal]);
    update.textContent = answer.plan === 'resume' ? 'Resume' : 'Update';
    // Without the confirmation the server refuses and says why.
    update.disabled = !answer.accepted || (answer.refusal && !confirmation);
  } catch (e) { out.textContent = e.message; out.className = 'error'; }
}

async function updateFirmware() {
  const file = document.getElementById('capsule').files[0];
  if (!file) return;
  const confirmed = confirmation && document.getElementById('capsule-confirm').checked ? '?' + confirmation + '=1' : '';
  document.getElementById('capsule-update').disabled = true;
  document.getElementById('capsule-check').disabled = true;
  try {
    const started = await call('POST', '/firmware/update' + confirmed, file, true);
    if (started.backup) say('the flash is saved to ' + started.backup + ' before the update', '');
  } catch (e) {
    say('update: ' + e.message, 'error');
    document.getElementById('capsule-check').disabled = false;
    document.getElementById('capsule-update').disabled = false;
    return;
  }
  showConfirmation(null);
  const progress = new EventSource(API + '/firmware/progress');
  progress.onmessage = e => {
    const p = JSON.parse(e.data);
    document.getElementById('progress-bar').style.width = p.percent + '%';
    document.getElementById('progress-text').textContent = p.percent + ' % ' + p.phase + (p.message ? ': ' + p.message : '');
    showPhase(p.phase, p.phase === 'failed');
    if (p.phase === 'done' || p.phase === 'failed') {
      progress.close();
      document.getElementById('capsule-check').disabled = false;
      say(p.phase === 'done' ? 'firmware updated' : 'the update failed: ' + p.message + ' (' + p.result + ')', p.phase === 'done' ? 'done' : 'error');
      loadFirmware();
    }
  };
}

// ---- start ----
function guard(f) { return (...a) => Promise.resolve(f(...a)).catch(e => say(e.message, 'error')); }
for (const name of Object.keys(pages)) pages[name] = guard(pages[name]);
for (const b of document.querySelectorAll('nav button')) b.addEventListener('click', () => { location.hash = b.dataset.page; });
window.addEventListener('hashchange', () => show(location.hash.slice(1)));
document.getElementById('interval').addEventListener('change', restartSensors);
document.getElementById('profile-export').addEventListener('click', exportProfile);
document.getElementById('profile-file').addEventListener('change', e => e.target.files[0] && importProfile(e.target.files[0]));
document.getElementById('capsule-check').addEventListener('click', checkCapsule);
document.getElementById('capsule-update').addEventListener('click', updateFirmware);
if (!token) say('no token in the address: the page can show the board but not change it', 'error');
show(location.hash.slice(1));
