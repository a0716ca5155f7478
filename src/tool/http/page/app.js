// The daemon's page: what the daemon pushes (Server-Sent Events from /events) is drawn as it
// comes; buttons and the event form post to the daemon with the session's token. Text from
// outside (aliases, log lines, events) is only ever set as text, never as markup.
'use strict';

const token = document.querySelector('meta[name="token"]').content;
const $ = (id) => document.getElementById(id);
let usable = false;
const LOG_LINES = 200;

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

async function post(path, fields) {
  const body = new URLSearchParams(Object.assign({ token }, fields));
  try {
    const answer = await fetch(path, { method: 'POST', body, credentials: 'same-origin' });
    let data = {};
    try { data = await answer.json(); } catch (e) { data = {}; }
    if (answer.status === 409 || answer.status === 403 || answer.status === 401)
      notice(data.error || 'refused (' + answer.status + '): reload the page');
    return { status: answer.status, data };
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

// Units: one card each, kept across updates so that a slider being moved is not redrawn.
function stateText(u) {
  if (u.state === undefined) return '';
  if (u.state === 'dim') return u.level === null || u.level === undefined ? 'dim' : 'dim ' + u.level;
  return u.state;
}

function unitCard(u) {
  const card = element('div', 'unit');
  card.dataset.name = u.name;
  const title = element('div', 'title');
  title.append(element('span', 'name', u.name), element('span', 'state'));
  const address = element('div', 'address', u.units + (u.kind ? ' · ' + u.kind : ''));
  const detail = element('div', 'detail');
  const buttons = element('div', 'buttons');
  const on = element('button', 'on', 'On');
  const off = element('button', 'off', 'Off');
  on.addEventListener('click', () => post('/unit', { unit: u.name, action: 'on' }));
  off.addEventListener('click', () => post('/unit', { unit: u.name, action: 'off' }));
  buttons.append(on, off);
  card.append(title, address, detail, buttons);
  if (u.kind === 'lamp') {
    const label = element('label', 'detail', 'Brightness');
    const level = element('input', 'level');
    level.type = 'range';
    level.min = '0';
    level.max = '15';
    level.step = '1';
    level.value = '15';
    level.setAttribute('aria-label', 'Brightness of ' + u.name);
    // Right is brightest: the slider's 15 is the interface's level 0.
    level.addEventListener('change', () =>
      post('/unit', { unit: u.name, action: 'dim', level: String(15 - Number(level.value)) }));
    label.append(level);
    card.append(label);
  }
  return card;
}

function drawUnits(units) {
  const box = $('units');
  const seen = new Set();
  units.forEach((u, i) => {
    let card = box.querySelector('[data-name="' + CSS.escape(u.name) + '"]');
    if (!card) card = unitCard(u);
    if (box.children[i] !== card) box.insertBefore(card, box.children[i] || null);
    seen.add(card);
    const state = card.querySelector('.state');
    state.textContent = stateText(u);
    state.className = 'state ' + (u.state || '');
    card.querySelector('.detail').textContent =
      u.source ? u.source + ', ' + new Date(u.at).toLocaleString() : '';
    const level = card.querySelector('input.level');
    if (level && document.activeElement !== level) {
      if (u.state === 'on') level.value = '15';
      else if (u.state === 'dim' && typeof u.level === 'number') level.value = String(15 - u.level);
    }
    for (const c of card.querySelectorAll('button, input')) c.disabled = !u.usable;
  });
  for (const card of Array.from(box.children)) if (!seen.has(card)) card.remove();
  if (units.length === 0)
    box.append(element('p', 'detail', 'No unit yet: give aliases in the config file, or switch one.'));
}

function drawInterface(i) {
  usable = i.line === 'ok';
  const line = $('line');
  line.textContent = i.line === 'ok' ? 'line ok' : i.line === 'lent' ? 'line lent to halvo' : 'line down';
  line.className = 'badge ' + i.line;
  $('line-state').textContent = i.line;
  $('clock').textContent = i.clock || 'not known';
  $('offset').textContent = i.offset === null || i.offset === undefined ? 'not known'
    : (i.offset > 0 ? '+' : '') + i.offset + ' min';
  $('base').textContent = i.base || 'not known';
  $('in-use').textContent = String(i.events_in_use) + ' of 128';
  $('broker').textContent = i.broker || 'not in this daemon';
  const banner = $('banner');
  banner.hidden = usable;
  banner.textContent = i.line === 'lent'
    ? 'The line is lent to halvo: the controls wait until it is back.'
    : 'The line to the interface is down: the daemon tries it again.';
  for (const c of document.querySelectorAll('#setclock, #event-form button, #events button'))
    c.disabled = !usable;
}

let week = -1;
function drawEvents(e) {
  $('events-header').textContent = e.header.join('\n');
  const list = $('events');
  list.replaceChildren();
  for (const item of e.list) {
    const li = element('li');
    li.dataset.slot = String(item.slot);
    const clear = element('button', 'clear', 'Clear');
    clear.disabled = !usable;
    clear.addEventListener('click', () => post('/event/clear', { slot: String(item.slot) }));
    li.append(element('code', '', item.line), clear);
    list.append(li);
  }
  $('events-summary').textContent = e.summary;
  if (e.week !== week) {
    week = e.week;
    $('week').src = '/week.svg?v=' + week;
  }
}

// The schedule the daemon keeps, as text (never markup).
function drawSchedule(s) {
  $('schedule-file').textContent = s.file ?? 'none';
  $('schedule-applied').textContent = s.applied ?? 'never';
  $('schedule-next').textContent = s.next_resolve ?? 'none';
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

$('event-clear').addEventListener('click', async () => {
  const answer = await post('/event/clear', { slot: $('event-form').elements.slot.value });
  showErrors(answer.data.errors);
  $('event-result').textContent = answer.status === 202 ? 'Slot cleared.' : '';
});

$('setclock').addEventListener('click', () => post('/clock', {}));

const stream = new EventSource('/events');
stream.addEventListener('state', (e) => {
  const s = JSON.parse(e.data);
  drawInterface(s.interface);
  drawUnits(s.units);
  drawEvents(s.events);
  drawSchedule(s.schedule);
  drawLog(s.log);
  notice('');
});
stream.addEventListener('units', (e) => drawUnits(JSON.parse(e.data)));
stream.addEventListener('interface', (e) => drawInterface(JSON.parse(e.data)));
stream.addEventListener('events', (e) => drawEvents(JSON.parse(e.data)));
stream.addEventListener('schedule', (e) => drawSchedule(JSON.parse(e.data)));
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
