// The interface's events: the list (one Tab stop, Clear on each) and the form that sets or
// clears a slot.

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
