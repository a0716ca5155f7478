// The interface: the line's badge and banner, its clock, base housecode and use, and the
// button that sets its clock.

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

// The interface's clock against the host's, in words.
function offsetText(offset) {
  if (offset === null || offset === undefined) return 'not known';
  if (offset === 0) return 'on time';
  const size = Math.abs(offset);
  const amount = size >= 120 ? Math.round(size / 60) + ' h' : size + ' min';
  return amount + (offset > 0 ? ' fast' : ' slow');
}

$('setclock').addEventListener('click', () => post('/clock', {}));
