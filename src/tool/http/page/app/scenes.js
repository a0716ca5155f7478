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
