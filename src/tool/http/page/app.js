// The daemon's page. The first state comes inside the page itself (drawn before the first
// paint); what the daemon pushes afterwards (Server-Sent Events from /events) is drawn as it
// comes. Buttons and forms post to the daemon with the session's token. Text from outside
// (aliases, log lines, events, schedule text) is only ever set as text, never as markup.
'use strict';

const token = document.querySelector('meta[name="token"]').content;
const $ = (id) => document.getElementById(id);
const LOG_LINES = 200;
const DAY_NAMES = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'];
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
let usable = false;
let current = null; // the last state drawn

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

// One way of writing a time: 24 h, local, the date only when not today.
const two = (n) => String(n).padStart(2, '0');
const clockText = (minutes) => two(Math.floor(minutes / 60)) + ':' + two(minutes % 60);
const sameDay = (a, b) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() &&
  a.getDate() === b.getDate();
const dateText = (d) => DAY_NAMES[(d.getDay() + 6) % 7] + ' ' + d.getDate() + ' ' + MONTHS[d.getMonth()];
function whenText(iso) {
  if (!iso) return '';
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return iso;
  const time = two(d.getHours()) + ':' + two(d.getMinutes());
  return sameDay(d, new Date()) ? time : dateText(d) + ' ' + time;
}

async function post(path, fields, headers) {
  const body = new URLSearchParams(Object.assign({ token }, fields));
  try {
    const answer = await fetch(path, { method: 'POST', body, credentials: 'same-origin', headers });
    let data = {};
    try { data = await answer.clone().json(); } catch (e) { data = {}; }
    if (answer.status === 409 && path.startsWith('/schedule')) return { status: 409, data, answer };
    if (answer.status === 409 || answer.status === 403 || answer.status === 401)
      notice(data.error || 'refused (' + answer.status + '): reload the page');
    return { status: answer.status, data, answer };
  } catch (e) {
    notice('the daemon cannot be reached');
    return { status: 0, data: {} };
  }
}

function notice(text) {
  const n = $('notice');
  n.textContent = text;
  n.hidden = !text;
}

// "Clear" and its kind ask first, naming what goes.
function confirmThen(question, yes, action) {
  const dialog = $('confirm');
  $('confirm-text').textContent = question;
  $('confirm-yes').textContent = yes;
  const back = document.activeElement;
  dialog.returnValue = '';
  dialog.addEventListener('close', () => {
    if (back && back.isConnected) back.focus();
    if (dialog.returnValue === 'yes') action();
  }, { once: true });
  dialog.showModal();
}

// Units: one row each, kept across updates so that a slider being moved is not redrawn.
function stateText(u) {
  if (u.state === undefined) return 'several units';
  if (u.state === 'dim') return typeof u.level === 'number' ? 'dim ' + u.level : 'dim';
  return u.state;
}

// Where a state came from, in a word: the interface's timer or front panel, or who sent the command.
const SOURCES = {
  'interface-timer': 'timer', 'interface-panel': 'panel', 'page': 'page', 'home-assistant': 'HA',
  'client': 'CLI', 'keeper': 'keeper', 'scene': 'scene', 'timer': '--for',
};
function sourceText(source) {
  return SOURCES[source] || source;
}

// The interface's level 0 is brightest: the slider's right end (15).
function sliderText(u, value) {
  if (value === null) return 'Brightness: level not known';
  return 'Brightness ' + value + ' of 15';
}

function unitRow(u) {
  const row = element('li', 'unit');
  row.dataset.name = u.name;
  const title = element('div', 'title');
  const name = element('span', 'name', u.name);
  name.id = 'unit-' + Math.random().toString(36).slice(2);
  title.append(name, element('span', 'state'));
  const buttons = element('div', 'buttons');
  for (const action of ['on', 'off']) {
    const b = element('button', action);
    b.type = 'button';
    b.append(element('span', 'sr', u.name + ' '), action === 'on' ? 'On' : 'Off');
    b.addEventListener('click', () => post('/unit', { unit: u.name, action }));
    buttons.append(b);
  }
  const address = element('div', 'address', u.units + (u.kind ? ' · ' + u.kind : ''));
  const detail = element('div', 'detail');
  // Today as a strip, midnight to midnight, in the colour of each state; its words for readers.
  const strip = element('div', 'strip');
  strip.setAttribute('aria-hidden', 'true');
  row.append(title, buttons, address, detail, strip, element('span', 'sr strip-text'));
  if (u.kind === 'lamp') {
    const label = element('label', 'slider');
    const text = element('span', 'slider-text');
    const level = element('input', 'level');
    level.type = 'range';
    level.min = '0';
    level.max = '15';
    level.step = '1';
    level.value = '15';
    level.setAttribute('aria-label', u.name + ' brightness');
    level.dataset.known = 'no';
    label.append(text, level);
    row.append(label);
    // One command when let go: a pointer's release at once, keys after a pause.
    let timer = 0;
    const send = () => {
      clearTimeout(timer);
      timer = 0;
      if (level.dataset.pending !== 'yes') return;
      level.dataset.pending = 'no';
      post('/unit', { unit: u.name, action: 'dim', level: String(15 - Number(level.value)) });
    };
    level.addEventListener('input', () => {
      level.dataset.pending = 'yes';
      level.dataset.known = 'yes';
      text.textContent = sliderText(u, Number(level.value));
      level.setAttribute('aria-valuetext', text.textContent);
    });
    level.addEventListener('change', () => {
      level.dataset.pending = 'yes';
      clearTimeout(timer);
      timer = setTimeout(send, 700);
    });
    level.addEventListener('pointerup', () => setTimeout(send, 0));
    level.addEventListener('blur', send);
  }
  return row;
}

function drawStrip(row, history) {
  const bar = row.querySelector('.strip');
  if (!bar) return;
  bar.replaceChildren();
  const now = Date.now();
  const today = new Date();
  const midnight = new Date(today.getFullYear(), today.getMonth(), today.getDate()).getTime();
  const at = (t) => Math.min(Math.max((t - midnight) / 864e5, 0), 1) * 100;
  let before = null;
  const changes = [];
  for (const h of history || []) {
    const t = new Date(h.at).getTime();
    if (Number.isNaN(t)) continue;
    if (t < midnight) before = h;
    else changes.push(Object.assign({ t }, h));
  }
  let from = midnight;
  let state = before;
  const segment = (to) => {
    if (!state || to <= from) return;
    const s = element('span', 'seg ' + state.state);
    s.style.left = at(from) + '%';
    s.style.width = (at(to) - at(from)) + '%';
    bar.append(s);
  };
  for (const c of changes) { segment(c.t); from = c.t; state = c; }
  segment(now);
  const words = changes.map((c) => {
    const d = new Date(c.t);
    return two(d.getHours()) + ':' + two(d.getMinutes()) + ' ' + stateText(c) + ' (' + sourceText(c.source) + ')';
  });
  row.querySelector('.strip-text').textContent =
    'Today: ' + (words.length ? words.join(', ') : 'no change heard');
}

function drawUnits(units) {
  const box = $('units');
  const seen = new Set();
  units.forEach((u, i) => {
    let row = box.querySelector('[data-name="' + CSS.escape(u.name) + '"]');
    if (!row) row = unitRow(u);
    if (box.children[i] !== row) box.insertBefore(row, box.children[i] || null);
    seen.add(row);
    const state = row.querySelector('.state');
    state.textContent = stateText(u);
    state.className = 'state ' + (u.state || '');
    row.querySelector('.detail').textContent =
      u.source ? 'since ' + whenText(u.at) + ', from ' + sourceText(u.source) : 'not heard yet';
    drawStrip(row, u.history);
    const level = row.querySelector('input.level');
    if (level && document.activeElement !== level) {
      let value = null;
      if (u.state === 'on') value = 15;
      else if (u.state === 'dim' && typeof u.level === 'number') value = 15 - u.level;
      if (value !== null) level.value = String(value);
      level.dataset.known = value === null ? 'no' : 'yes';
      const text = sliderText(u, value);
      row.querySelector('.slider-text').textContent = text;
      level.setAttribute('aria-valuetext', text);
    }
    for (const c of row.querySelectorAll('button, input')) c.disabled = !u.usable;
  });
  for (const row of Array.from(box.children)) if (!seen.has(row)) row.remove();
  if (units.length === 0)
    box.append(element('li', 'detail', 'No unit yet: give aliases in the config file, or switch one.'));
}

function drawInterface(i) {
  usable = i.line === 'ok';
  const line = $('line');
  line.textContent = i.line === 'ok' ? 'line ok' : i.line === 'lent' ? 'line lent to halvo' : 'line down';
  line.className = 'badge ' + i.line;
  $('line-state').textContent = i.line;
  $('clock').textContent = i.clock || 'not known';
  $('offset').textContent = offsetText(i.offset);
  $('base').textContent = i.base || 'not known';
  $('in-use').textContent = String(i.events_in_use) + ' of 128';
  $('broker').textContent = i.broker || 'not in this daemon';
  const states = $('states-saved');
  states.textContent = i.states || 'saved';
  states.classList.toggle('trouble', !!i.states && i.states !== 'saved');
  const banner = $('banner');
  banner.hidden = usable;
  banner.textContent = i.line === 'lent'
    ? 'The line is lent to halvo: the controls wait until it is back.'
    : 'The line to the interface is down: the daemon tries it again.';
  for (const c of document.querySelectorAll('#setclock, #event-form button, #events button, #scenes button'))
    c.disabled = !usable;
}

// A refused schedule file: where, why and when; the schedule in force stays.
function refusalText(r) {
  return r.where + ': ' + r.message + ' (' + whenText(r.at) + ')';
}

// The config's scenes, a button each, and those that run now.
function drawScenes(s) {
  const names = (s && s.names) || [];
  const running = (s && s.running) || [];
  $('scenes-box').hidden = names.length === 0;
  const list = $('scenes');
  list.replaceChildren();
  for (const name of names) {
    const li = element('li');
    const button = element('button', 'control', 'Start scene ' + name);
    button.type = 'button';
    button.disabled = !usable;
    button.addEventListener('click', () => post('/scene', { scene: name }));
    li.append(button);
    list.append(li);
  }
  $('scenes-running').textContent = running.length === 0
    ? 'No scene runs now.' : 'Running now: ' + running.join(', ');
}

// The interface's clock against the host's, in words.
function offsetText(offset) {
  if (offset === null || offset === undefined) return 'not known';
  if (offset === 0) return 'on time';
  const size = Math.abs(offset);
  const amount = size >= 120 ? Math.round(size / 60) + ' h' : size + ' min';
  return amount + (offset > 0 ? ' fast' : ' slow');
}

function eventWords(item) {
  return item.units + ' ' + item.function + (item.function === 'dim' ? ' ' + item.level : '');
}

function daysText(days) {
  if (days.length === 7) return 'daily';
  if (days.join() === '0,1,2,3,4') return 'Mon-Fri';
  if (days.join() === '5,6') return 'Sat,Sun';
  return days.map((d) => DAY_NAMES[d]).join(',') || 'no day';
}

// The list of events is one Tab stop: the arrow keys move between them (a roving tabindex).
let eventFocus = -1;
function drawEvents(e) {
  const list = $('events');
  const focused = list.contains(document.activeElement);
  list.replaceChildren();
  const items = e.items || [];
  items.forEach((item, i) => {
    const li = element('li', 'event');
    li.dataset.slot = String(item.slot);
    const text = element('div', 'event-text');
    text.id = 'event-' + item.slot;
    text.append(element('span', 'slot', String(item.slot)),
      element('span', 'time', clockText(item.minutes)),
      element('span', 'what', eventWords(item)),
      element('span', 'days muted', item.mode + ' · ' + daysText(item.days)));
    const clear = element('button', 'clear', 'Clear');
    clear.type = 'button';
    clear.setAttribute('aria-label', 'Clear event ' + item.slot);
    clear.setAttribute('aria-describedby', text.id);
    clear.tabIndex = -1;
    clear.disabled = !usable;
    clear.addEventListener('click', () => confirmThen(
      'Clear event ' + item.slot + ' (' + clockText(item.minutes) + ' ' + eventWords(item) + ')?',
      'Clear event ' + item.slot, () => post('/event/clear', { slot: String(item.slot) })));
    clear.addEventListener('focus', () => { eventFocus = i; roving(); });
    li.append(text, clear);
    list.append(li);
  });
  if (items.length === 0) list.append(element('li', 'muted', 'No event in the interface.'));
  if (eventFocus >= items.length) eventFocus = items.length - 1;
  roving();
  if (focused && eventFocus >= 0) list.querySelectorAll('button.clear')[eventFocus].focus();
  $('events-summary').textContent = e.summary;
  drawDays();
  drawWeekPicture(e.week);
}

function roving() {
  const buttons = $('events').querySelectorAll('button.clear');
  buttons.forEach((b, i) => { b.tabIndex = i === Math.max(eventFocus, 0) ? 0 : -1; });
}

$('events').addEventListener('keydown', (ev) => {
  const buttons = Array.from($('events').querySelectorAll('button.clear'));
  if (buttons.length === 0) return;
  let at = buttons.indexOf(document.activeElement);
  if (at < 0) return;
  if (ev.key === 'ArrowDown' || ev.key === 'ArrowRight') at = Math.min(at + 1, buttons.length - 1);
  else if (ev.key === 'ArrowUp' || ev.key === 'ArrowLeft') at = Math.max(at - 1, 0);
  else if (ev.key === 'Home') at = 0;
  else if (ev.key === 'End') at = buttons.length - 1;
  else return;
  ev.preventDefault();
  eventFocus = at;
  roving();
  buttons[at].focus();
});

// Which events run on a day (0 Monday), in time order.
function eventsOn(day) {
  const items = (current && current.events.items) || [];
  return items.filter((i) => i.days.includes(day)).sort((a, b) => a.minutes - b.minutes || a.slot - b.slot);
}

function nowMinutes(d) { return d.getHours() * 60 + d.getMinutes(); }

// What fires next today.
function drawNext() {
  const now = new Date();
  const coming = eventsOn((now.getDay() + 6) % 7).filter((i) => i.minutes > nowMinutes(now));
  const list = $('next');
  list.replaceChildren();
  for (const item of coming.slice(0, 4)) {
    const li = element('li');
    li.append(element('span', 'time', clockText(item.minutes)), element('span', 'what', eventWords(item)));
    list.append(li);
  }
  if (coming.length === 0) list.append(element('li', 'muted', 'Nothing more today.'));
  else if (coming.length > 4) list.append(element('li', 'muted', 'and ' + (coming.length - 4) + ' more'));
}

// The day view: two days as timelines, moved through a day at a time.
let dayOffset = 0;
function drawDays() {
  const box = $('days');
  box.replaceChildren();
  const now = new Date();
  for (const step of [0, 1]) {
    const date = new Date(now.getFullYear(), now.getMonth(), now.getDate() + dayOffset + step);
    const day = (date.getDay() + 6) % 7;
    const shift = dayOffset + step;
    const name = shift === 0 ? 'Today' : shift === 1 ? 'Tomorrow' : shift === -1 ? 'Yesterday' : '';
    const part = element('div', 'day');
    part.append(element('h3', '', (name ? name + ', ' : '') + dateText(date)));
    const line = element('ol', 'timeline');
    const items = eventsOn(day);
    for (const item of items) {
      const li = element('li', 'mark ' + item.function);
      if (shift === 0 && item.minutes <= nowMinutes(now)) li.classList.add('past');
      li.append(element('span', 'time', clockText(item.minutes)), element('span', 'what', eventWords(item)));
      if (item.mode === 'security') li.append(element('span', 'muted', ' (varies within the hour)'));
      line.append(li);
    }
    if (items.length === 0) line.append(element('li', 'muted', 'No event.'));
    part.append(line);
    box.append(part);
  }
}
$('day-back').addEventListener('click', () => { dayOffset -= 1; drawDays(); });
$('day-on').addEventListener('click', () => { dayOffset += 1; drawDays(); });

// The week's picture, fetched only where it is shown (720 px and wider) and once a version.
const wide = window.matchMedia('(min-width: 720px)');
let weekShown = '';
function drawWeekPicture(week) {
  const img = $('week');
  if (week && week.width) {
    img.width = week.width;
    img.height = week.height;
  }
  if (!wide.matches || !week || weekShown === week.v) return;
  weekShown = week.v;
  img.src = '/week.svg?v=' + encodeURIComponent(week.v);
}
wide.addEventListener('change', () => current && drawWeekPicture(current.events.week));

// The schedule the daemon keeps, as text (never markup).
function drawSchedule(s) {
  $('schedule-file').textContent = s.file ?? 'none';
  $('schedule-applied').textContent = s.applied ? whenText(s.applied) : 'never';
  $('schedule-next').textContent = s.next_resolve ? whenText(s.next_resolve) : 'none';
  for (const id of ['schedule-refused', 'status-refused']) {
    const dd = $(id);
    dd.textContent = s.refused ? refusalText(s.refused) : id === 'schedule-refused' ? 'no' : 'not refused';
    dd.classList.toggle('trouble', !!s.refused);
  }
  editor.kept(s);
}

function drawLog(lines) {
  const log = $('log');
  log.textContent = lines.join('\n');
  log.scrollTop = log.scrollHeight;
}

function addLog(line) {
  const log = $('log');
  const lines = log.textContent ? log.textContent.split('\n') : [];
  lines.push(line);
  drawLog(lines.slice(-LOG_LINES));
}

// The event form: the daemon checks each field as `cp290 event set` does.
function formFields() {
  const form = $('event-form');
  const fields = {};
  for (const name of ['slot', 'mode', 'days', 'time', 'units', 'function', 'level'])
    fields[name] = form.elements[name].value;
  return fields;
}

function showErrors(errors) {
  for (const span of document.querySelectorAll('#event-form .error'))
    span.textContent = (errors && errors[span.dataset.for]) || '';
}

$('event-form').addEventListener('submit', async (ev) => {
  ev.preventDefault();
  const answer = await post('/event', formFields());
  showErrors(answer.data.errors);
  $('event-result').textContent = answer.status === 202 ? 'Sent to the interface.' : '';
});

$('event-clear').addEventListener('click', () => {
  const slot = $('event-form').elements.slot.value.trim();
  const clear = async () => {
    const answer = await post('/event/clear', { slot });
    showErrors(answer.data.errors);
    $('event-result').textContent = answer.status === 202 ? 'Slot ' + slot + ' cleared.' : '';
  };
  if (slot === '') return showErrors({ slot: 'give the slot to clear (0 to 127)' });
  confirmThen('Clear event ' + slot + '?', 'Clear event ' + slot, clear);
});

$('setclock').addEventListener('click', () => post('/clock', {}));

// The schedule's editor: checked as you type, the week as it will run beside it.
const editor = (() => {
  const text = $('editor-text');
  let etag = null;
  let file = undefined;
  let timer = 0;
  let asked = 0;
  let loaded = false;

  async function load() {
    loaded = true;
    // No kept file: nothing to ask for but the interface's table as a start.
    const answer = file ? await fetch('/schedule', { credentials: 'same-origin' }) : null;
    if (answer && answer.ok) {
      etag = answer.headers.get('ETag');
      text.value = await answer.text();
      $('editor-start').hidden = true;
    } else {
      etag = null;
      const start = await fetch('/schedule/start', { credentials: 'same-origin' });
      const body = start.ok ? await start.json() : { text: '', config_line: '' };
      text.value = body.text;
      $('editor-config-line').textContent = body.config_line;
      $('editor-start').hidden = false;
    }
    $('editor-conflict').hidden = true;
    check();
  }

  async function check() {
    const mine = ++asked;
    const fields = { text: text.value };
    if ($('editor-date').value) fields.date = $('editor-date').value;
    const answer = await post('/schedule/check', fields);
    if (mine !== asked || answer.status !== 200) return;
    show(answer.data);
  }

  // The errors marked in the text itself: a copy of it behind the (transparent) text area, laid
  // out alike, where each error's character and the rest of its line are underlined.
  let marked = [];
  function marks(errors) {
    if (errors) marked = errors;
    const back = $('editor-marks');
    back.replaceChildren();
    const lines = text.value.split('\n');
    const at = new Map();
    for (const e of marked) if (!at.has(e.line)) at.set(e.line, e);
    lines.forEach((line, i) => {
      const e = at.get(i + 1);
      if (!e) { back.append(line + '\n'); return; }
      const column = Math.min(Math.max(e.column - 1, 0), line.length);
      const mark = element('mark', e.message.startsWith('warning') ? 'warning' : 'error',
        line.slice(column) || ' ');
      back.append(line.slice(0, column), mark, '\n');
    });
    back.scrollTop = text.scrollTop;
  }

  function place(line, column) {
    const lines = text.value.split('\n');
    let at = 0;
    for (let i = 0; i < line - 1 && i < lines.length; ++i) at += lines[i].length + 1;
    at += Math.max(column - 1, 0);
    text.focus();
    text.setSelectionRange(at, at + 1);
  }

  function show(data) {
    const errors = $('editor-errors');
    errors.replaceChildren();
    for (const e of data.errors) {
      const li = element('li');
      const b = element('button', 'link', 'Line ' + e.line + ', column ' + e.column);
      b.type = 'button';
      b.addEventListener('click', () => place(e.line, e.column));
      li.append(b, element('span', e.message.startsWith('warning') ? 'warning' : 'error', ' ' + e.message));
      errors.append(li);
    }
    marks(data.errors);
    const bad = data.errors.some((e) => !e.message.startsWith('warning'));
    text.setAttribute('aria-invalid', bad ? 'true' : 'false');
    if (data.errors.length === 0) errors.append(element('li', 'muted', 'None.'));
    const changes = $('editor-changes');
    changes.replaceChildren();
    for (const c of data.changes) {
      const li = element('li', 'change ' + c.action);
      li.append(element('span', 'slot', 'Slot ' + c.slot + ': ' + c.action));
      if (c.from) li.append(element('span', 'from', 'from ' + c.from));
      if (c.to) li.append(element('span', 'to', 'to ' + c.to));
      changes.append(li);
    }
    if (bad) changes.append(element('li', 'muted', 'Not known while the text has errors.'));
    else if (data.changes.length === 0) changes.append(element('li', 'muted', 'Nothing: the interface holds it.'));
    $('editor-wire').textContent = data.changes.length === 0 ? ''
      : 'About ' + Math.ceil(data.wire_seconds) + ' s on the line to send.';
    const week = $('editor-week');
    week.replaceChildren();
    lines = data.lines || [];
    grid = data.week_grid || null;
    if (data.week_svg) {
      const svg = new DOMParser().parseFromString(data.week_svg, 'image/svg+xml').documentElement;
      if (svg.nodeName === 'svg') {
        for (const s of svg.querySelectorAll('script, foreignObject')) s.remove();
        svg.setAttribute('aria-hidden', 'true');
        week.append(document.importNode(svg, true));
      }
    }
    if (!lines.some((l) => l.slot === chosen)) chosen = lines.length ? lines[0].slot : null;
    mark();
    $('editor-save').disabled = bad;
  }

  async function save() {
    const headers = etag ? { 'If-Match': etag } : {};
    const answer = await post('/schedule', { text: text.value }, headers);
    const result = $('editor-result');
    $('editor-conflict').hidden = true;
    if (answer.status === 200) {
      etag = answer.answer.headers.get('ETag');
      result.textContent = 'Saved: the daemon applies it now.';
    } else if (answer.status === 412) {
      const theirs = await fetch('/schedule', { credentials: 'same-origin' });
      $('editor-theirs').textContent = await theirs.text();
      $('editor-conflict').hidden = false;
      result.textContent = 'Not saved: the file changed since you opened it. Load it again, or merge by hand.';
    } else if (answer.status === 422) {
      show(Object.assign({ changes: [], wire_seconds: 0, week_svg: '' }, answer.data));
      result.textContent = 'Not saved: the schedule has errors.';
    } else if (answer.status === 409) {
      result.textContent = 'Not saved: ' + (answer.data.error || 'no schedule file is kept');
    } else {
      result.textContent = 'Not saved (' + answer.status + ').';
    }
  }

  // Moving an event on the week: its time (a sun time by its offset) and its days change in the
  // text, which is then checked again.
  let lines = [];
  let grid = null;
  let chosen = null;
  const lineOf = (slot) => lines.find((l) => l.slot === slot);

  function mark() {
    for (const g of $('editor-week').querySelectorAll('g.event'))
      g.classList.toggle('chosen', Number(g.dataset.slot) === chosen);
  }

  // The word that starts at `column` of `line` (both from 1), and where it ends.
  function wordAt(all, line, column) {
    const l = all[line - 1] || '';
    let end = column - 1;
    while (end < l.length && !/\s/.test(l[end])) ++end;
    return { start: column - 1, end };
  }

  function movedTime(l, minutes) {
    if (l.sun) {
      const m = /^(sunrise|sunset)(?:([+-])(\d+):(\d\d))?$/.exec(l.time);
      if (!m) return null;
      const offset = (m[2] === '-' ? -1 : 1) * (Number(m[3] || 0) * 60 + Number(m[4] || 0)) + minutes;
      if (offset === 0) return m[1];
      const size = Math.abs(offset);
      return m[1] + (offset < 0 ? '-' : '+') + Math.floor(size / 60) + ':' + two(size % 60);
    }
    return clockText(Math.min(Math.max(l.minutes + minutes, 0), 23 * 60 + 55));
  }

  function daysWord(bits) {
    if (bits === 0x7f) return 'daily';
    const on = [0, 1, 2, 3, 4, 5, 6].filter((d) => bits & (1 << d));
    const first = on[0], last = on[on.length - 1];
    if (on.length >= 3 && last - first + 1 === on.length) return DAY_NAMES[first] + '-' + DAY_NAMES[last];
    return on.map((d) => DAY_NAMES[d]).join(',');
  }

  function move(slot, minutes, days) {
    const l = lineOf(slot);
    if (!l) return;
    const all = text.value.split('\n');
    const row = all[l.line - 1];
    let edited = row;
    const timeAt = wordAt(all, l.line, l.time_column);
    let said = '';
    if (minutes) {
      const word = movedTime(l, minutes);
      if (word === null) return;
      edited = edited.slice(0, timeAt.start) + word + edited.slice(timeAt.end);
      said = word;
    }
    if (days && l.days !== null) {
      // The days are the word just before the time.
      let end = timeAt.start;
      while (end > 0 && /\s/.test(row[end - 1])) --end;
      let start = end;
      while (start > 0 && !/\s/.test(row[start - 1])) --start;
      let bits = l.days;
      for (let i = 0; i < Math.abs(days); ++i)
        bits = days > 0 ? ((bits << 1) | (bits >> 6)) & 0x7f : ((bits >> 1) | ((bits & 1) << 6)) & 0x7f;
      const word = daysWord(bits);
      edited = edited.slice(0, start) + word + edited.slice(end);
      said = (said ? said + ', ' : '') + word;
    }
    if (edited === row) return;
    all[l.line - 1] = edited;
    text.value = all.join('\n');
    $('editor-moved').textContent = 'Slot ' + slot + ' now ' + said + '.';
    check();
  }

  $('editor-week').addEventListener('keydown', (ev) => {
    if (chosen === null) return;
    const at = lines.findIndex((l) => l.slot === chosen);
    const step = ev.shiftKey ? 60 : 5;
    if (ev.key === 'ArrowLeft' || ev.key === 'ArrowRight') {
      const next = lines[Math.min(Math.max(at + (ev.key === 'ArrowLeft' ? -1 : 1), 0), lines.length - 1)];
      chosen = next.slot;
      mark();
      $('editor-moved').textContent = 'Slot ' + next.slot + ' at ' + next.time + '.';
    } else if (ev.key === 'ArrowUp') move(chosen, -step, 0);
    else if (ev.key === 'ArrowDown') move(chosen, step, 0);
    else if (ev.key === 'PageUp') move(chosen, 0, -1);
    else if (ev.key === 'PageDown') move(chosen, 0, 1);
    else return;
    ev.preventDefault();
  });

  let drag = null;
  function point(svg, ev) {
    const p = svg.createSVGPoint();
    p.x = ev.clientX;
    p.y = ev.clientY;
    return p.matrixTransform(svg.getScreenCTM().inverse());
  }
  $('editor-week').addEventListener('pointerdown', (ev) => {
    const g = ev.target.closest && ev.target.closest('g.event');
    const svg = $('editor-week').querySelector('svg');
    if (!g || !svg || !grid || !lineOf(Number(g.dataset.slot))) return;
    chosen = Number(g.dataset.slot);
    mark();
    drag = { slot: chosen, from: point(svg, ev), svg };
    $('editor-week').setPointerCapture(ev.pointerId);
    ev.preventDefault();
  });
  const dragged = (ev) => {
    const p = point(drag.svg, ev);
    return { minutes: Math.round((p.y - drag.from.y) / grid.hour * 12) * 5,
             days: Math.round((p.x - drag.from.x) / grid.column) };
  };
  $('editor-week').addEventListener('pointermove', (ev) => {
    if (!drag) return;
    const d = dragged(ev);
    const l = lineOf(drag.slot);
    $('editor-moved').textContent = 'Slot ' + drag.slot + ' to ' + (movedTime(l, d.minutes) || l.time) +
      (d.days ? ', ' + (d.days > 0 ? '+' : '') + d.days + ' day' + (Math.abs(d.days) === 1 ? '' : 's') : '');
  });
  $('editor-week').addEventListener('pointerup', (ev) => {
    if (!drag) return;
    const d = dragged(ev);
    const slot = drag.slot;
    drag = null;
    move(slot, d.minutes, d.days);
  });
  $('editor-week').addEventListener('pointercancel', () => { drag = null; });

  text.addEventListener('input', () => {
    marks();
    clearTimeout(timer);
    timer = setTimeout(check, 300);
  });
  text.addEventListener('scroll', () => { $('editor-marks').scrollTop = text.scrollTop; });
  $('editor-date').addEventListener('change', check);
  $('editor-save').addEventListener('click', save);
  $('editor-reload').addEventListener('click', load);

  // Nothing is asked for the editor until it is shown.
  let shown = false;
  new IntersectionObserver((seen, observer) => {
    if (!seen.some((e) => e.isIntersecting)) return;
    observer.disconnect();
    shown = true;
    if (file !== undefined && !loaded) load();
  }).observe($('editor-section'));

  return {
    // The kept file as the daemon tells it: loaded once the editor is shown, again when the
    // daemon keeps another file.
    kept(s) {
      if (s.file === file && (loaded || !shown)) return;
      file = s.file;
      $('editor-file').textContent = s.file ? '(' + s.file + ')' : '(none kept)';
      if (shown) load();
    },
  };
})();

function drawState(s) {
  current = s;
  drawInterface(s.interface);
  drawUnits(s.units);
  drawEvents(s.events);
  drawNext();
  drawSchedule(s.schedule);
  drawScenes(s.scenes);
  drawLog(s.log);
}

// The state the page came with, before the first paint (marked for the benchmark's timings).
drawState(JSON.parse($('initial').textContent));
performance.mark('halvo-data');
setInterval(() => { drawNext(); if (dayOffset === 0) drawDays(); }, 60000);

let stream = null;
function listen() {
  stream = new EventSource('/events');
  stream.addEventListener('state', (e) => {
    drawState(JSON.parse(e.data));
    notice('');
    if (!performance.getEntriesByName('halvo-stream').length) performance.mark('halvo-stream');
  });
  stream.addEventListener('units', (e) => { current.units = JSON.parse(e.data); drawUnits(current.units); });
  stream.addEventListener('interface', (e) => { current.interface = JSON.parse(e.data); drawInterface(current.interface); });
  stream.addEventListener('events', (e) => { current.events = JSON.parse(e.data); drawEvents(current.events); drawNext(); });
  stream.addEventListener('schedule', (e) => { current.schedule = JSON.parse(e.data); drawSchedule(current.schedule); });
  stream.addEventListener('scenes', (e) => { current.scenes = JSON.parse(e.data); drawScenes(current.scenes); });
  stream.addEventListener('log', (e) => addLog(JSON.parse(e.data)));
  stream.addEventListener('notice', (e) => {
    const n = JSON.parse(e.data);
    notice(n.command + ' failed: ' + n.error);
  });
  stream.addEventListener('error', () => {
    const line = $('line');
    line.textContent = 'daemon not reached';
    line.className = 'badge down';
    // A stream refused for good (the session is gone) is not retried by the browser.
    if (stream.readyState === EventSource.CLOSED) setTimeout(() => location.reload(), 3000);
  });
}
listen();
// Kept in the back/forward cache: the stream closes when the page is put away and opens again
// (with the whole state first) when it comes back.
window.addEventListener('pagehide', () => { if (stream) stream.close(); stream = null; });
window.addEventListener('pageshow', (e) => { if (e.persisted && !stream) listen(); });
