// The daemon's page. The first state comes inside the page itself (drawn before the first
// paint); what the daemon pushes afterwards (Server-Sent Events from /events) is drawn as it
// comes. Buttons and forms post to the daemon with the session's token. Text from outside
// (aliases, log lines, events, schedule text) is only ever set as text, never as markup.
// The script is written in parts by job (page/app/), joined in a fixed order into the one
// app.js the page fetches: these helpers first, the start and the stream last; every part's
// names are the one script's.
'use strict';

const token = document.querySelector('meta[name="token"]').content;
const $ = (id) => document.getElementById(id);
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

// "Clear" and its kind ask first, naming what goes. A close is told as a task of its own, so
// the close of a question kept a moment ago may come once the next is showing: it is not this
// question's answer (the dialog is open again), and an earlier question's handler goes.
let confirmClosed = null;
function confirmThen(question, yes, action) {
  const dialog = $('confirm');
  $('confirm-text').textContent = question;
  $('confirm-yes').textContent = yes;
  const back = document.activeElement;
  if (confirmClosed) dialog.removeEventListener('close', confirmClosed);
  dialog.returnValue = '';
  const closed = () => {
    if (dialog.open) return;
    dialog.removeEventListener('close', closed);
    confirmClosed = null;
    if (back && back.isConnected) back.focus();
    if (dialog.returnValue === 'yes') action();
  };
  confirmClosed = closed;
  dialog.addEventListener('close', closed);
  dialog.showModal();
}
