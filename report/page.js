// The page of --html: reads the tree's rows from the JSON block, draws the
// squarified treemap of the shown directory and the table of its children,
// and keeps the shown directory in the URL's fragment, so that Back and a
// reload keep it.
//
// Names come from the disk and are only ever set as text (textContent), never
// parsed as markup.
'use strict';

(() => {
  const data = JSON.parse(document.getElementById('tree-data').textContent);
  const rows = data.nodes;
  const count = rows.length;
  const DIR = 0, FILE = 1, GROUP = 3;

  // Row fields, see report/report_data.h.
  const parentOf = (i) => rows[i][0];
  const kindOf = (i) => rows[i][1];
  const sizeOf = (i) => Math.max(0, rows[i][3]);
  const sizeText = (i) => rows[i][4];
  const itemsOf = (i) => rows[i][5];
  // With a baseline (--compare): the change since, its text, and whether
  // the entry is new (1) or gone (2).
  const compare = data.compare || null;
  const changeOf = (i) => rows[i][6];
  const changeText = (i) => rows[i][7];
  const stateOf = (i) => rows[i][8];
  const NEW = 1, GONE = 2;

  const kids = Array.from({ length: count }, () => []);
  const depth = new Int32Array(count);
  for (let i = 1; i < count; i++) {
    kids[parentOf(i)].push(i);
    depth[i] = depth[parentOf(i)] + 1;
  }
  const bySize = (a, b) => sizeOf(b) - sizeOf(a) || a - b;
  for (const k of kids) k.sort(bySize);
  const zoomable = (i) => kids[i].length > 0;

  // What is drawn for a name: control characters as their pictures (so that
  // a line feed shows as "␊"), and characters that would change the
  // direction of the text or break its line as U+FFFD, as the terminal
  // browser draws them.
  const shown = (name) =>
    name
      .replace(/[\u0000-\u001f]/g, (c) => String.fromCharCode(0x2400 + c.charCodeAt(0)))
      .replace(/\u007f/g, '\u2421')
      .replace(/[\u0080-\u009f\u061c\u200e\u200f\u2028-\u202e\u2066-\u2069]/g, '\ufffd');
  const label = (i) => (kindOf(i) === GROUP ? rows[i][2] + ' small entries' : shown(rows[i][2]));

  // A span holding one name, isolated from the text around it.
  const nameSpan = (text) => {
    const s = document.createElement('span');
    s.className = 'n';
    s.textContent = text;
    return s;
  };

  const ancestry = (i) => {
    const chain = [];
    for (let n = i; n >= 0; n = parentOf(n)) chain.push(n);
    return chain.reverse();
  };

  // --- The fragment: "#" and the names below the top, each percent-encoded,
  // joined with "/". An unknown name stops the walk where it stands.
  const hashOf = (i) =>
    '#' + ancestry(i).slice(1).map((n) => encodeURIComponent(rows[n][2])).join('/');
  const fromHash = (hash) => {
    let at = 0;
    for (const part of hash.replace(/^#/, '').split('/')) {
      if (part === '') continue;
      let name;
      try {
        name = decodeURIComponent(part);
      } catch (e) {
        break;
      }
      const next = kids[at].find((k) => kindOf(k) !== GROUP && rows[k][2] === name && zoomable(k));
      if (next === undefined) break;
      at = next;
    }
    return at;
  };

  // --- Colours. By kind: files by the group of their extension, directories
  // grey, darker the deeper; by depth: one hue per level.
  const kinds = [
    ['image', '#e6a23c', 'png jpg jpeg gif bmp svg svgz webp ico icns tif tiff xpm xbm heic avif raw psd xcf'],
    ['video', '#d9534f', 'mp4 mkv avi mov webm mpg mpeg wmv flv m4v ogv ts'],
    ['audio', '#c678dd', 'mp3 flac ogg oga wav m4a aac opus wma mid midi'],
    ['archive', '#8d6e63', 'zip gz tgz bz2 xz zst 7z rar tar deb rpm jar war iso img lz lzma lz4 z cab apk snap squashfs'],
    ['document', '#4aa3df', 'pdf ps doc docx odt xls xlsx ods ppt pptx odp txt md rst html htm tex epub csv tsv json xml yaml yml toml ini info man gz.info'],
    ['code', '#5cb85c', 'c h cc cpp cxx hh hpp py pyc js mjs ts go rs java class rb pl pm sh bash php lua el elc cs swift kt scala m s asm cmake mk tcl'],
    ['library', '#50b5a6', 'so a o ko la bin exe dll wasm dylib'],
  ];
  const otherFile = '#b8c2cc';
  const byExtension = new Map();
  for (const [group, colour, list] of kinds) {
    for (const ext of list.split(' ')) byExtension.set(ext, { group, colour });
  }
  const extensionOf = (name) => {
    const lower = name.toLowerCase();
    if (/\.so(\.\d+)*$/.test(lower)) return 'so';
    const dot = lower.lastIndexOf('.');
    return dot > 0 ? lower.slice(dot + 1) : '';
  };
  // By growth: red for what grew, green for what shrank, the stronger the
  // larger its part of the entry (of its size now, or then); grey unchanged.
  const grown = 'hsl(0, 72%, 52%)', shrunk = 'hsl(130, 48%, 42%)', unchanged = 'hsl(220, 8%, 88%)';
  const growthColour = (i) => {
    const change = changeOf(i), now = sizeOf(i);
    if (stateOf(i) === NEW) return grown;
    if (change === 0) return unchanged;
    const part = change > 0 ? change / Math.max(now, 1) : -change / Math.max(now - change, 1);
    const light = 86 - 36 * Math.sqrt(Math.min(1, part));
    return change > 0 ? `hsl(0, 72%, ${light}%)` : `hsl(130, 48%, ${light}%)`;
  };
  const depthHue = (d) => `hsl(${(d * 47 + 200) % 360}, 55%, ${d % 2 ? 72 : 64}%)`;
  const dirGrey = (d) => `hsl(220, 10%, ${Math.max(60, 92 - d * 5)}%)`;
  let colourMode = 'kind';
  const colourOf = (i, d) => {
    if (colourMode === 'depth') return depthHue(d);
    if (colourMode === 'growth') return growthColour(i);
    switch (kindOf(i)) {
      case DIR:
        return dirGrey(d);
      case FILE: {
        const found = byExtension.get(extensionOf(rows[i][2]));
        return found ? found.colour : otherFile;
      }
      case GROUP:
        return '#9aa3ad';
      default:
        return '#d5d0c0';
    }
  };

  // --- The squarified layout: `items` (row numbers, largest first, none of
  // size 0) laid out in the rectangle so that each one's area is its share
  // of the whole, in rows along the shorter side whose rectangles are as
  // close to squares as the greedy choice allows.
  const squarify = (items, x, y, w, h) => {
    const out = [];
    let total = 0;
    for (const i of items) total += sizeOf(i);
    if (total <= 0 || w <= 0 || h <= 0) return out;
    const scale = (w * h) / total;
    const area = (i) => sizeOf(i) * scale;
    // The worst aspect ratio in a row of summed area `sum` whose largest and
    // smallest areas are `big` and `small`, laid along a side of `side`.
    const worst = (sum, big, small, side) => {
      const s2 = sum * sum, side2 = side * side;
      return Math.max((side2 * big) / s2, s2 / (side2 * small));
    };
    let start = 0;
    while (start < items.length) {
      const side = Math.min(w, h);
      let sum = area(items[start]);
      let ratio = worst(sum, sum, sum, side);
      let end = start + 1;
      while (end < items.length) {
        const a = area(items[end]);
        const next = worst(sum + a, area(items[start]), a, side);
        if (next > ratio) break;
        sum += a;
        ratio = next;
        end++;
      }
      const last = end === items.length;
      // The row takes a strip of the rectangle; the last one takes what is
      // left, so that rounding leaves no gap.
      const thick = last ? (w >= h ? w : h) : sum / side;
      let along = 0;
      for (let k = start; k < end; k++) {
        const i = items[k];
        const share = k === end - 1 ? side - along : (area(i) / sum) * side;
        if (w >= h) out.push([i, x, y + along, thick, share]);
        else out.push([i, x + along, y, share, thick]);
        along += share;
      }
      if (w >= h) {
        x += thick;
        w -= thick;
      } else {
        y += thick;
        h -= thick;
      }
      start = end;
    }
    return out;
  };

  // --- Drawing. Every rectangle is a child of #map placed in its
  // coordinates, parents before children; a directory with room keeps a
  // header strip with its name and lays its children out below it.
  const map = document.getElementById('map');
  const header = 16; // px of a directory's header strip
  const pad = 2; // px around a directory's children
  const minSide = 3; // px: smaller rectangles are not drawn
  let current = 0;

  const drawMap = () => {
    // Fractions of a pixel count: clientWidth would round them.
    const { width, height } = map.getBoundingClientRect();
    const frag = document.createDocumentFragment();
    const todo = [[current, 0, 0, width, height]];
    while (todo.length > 0) {
      const [n, x, y, w, h] = todo.pop();
      const items = kids[n].filter((k) => sizeOf(k) > 0);
      for (const [i, cx, cy, cw, ch] of squarify(items, x, y, w, h)) {
        if (cw < minSide && ch < minSide) continue;
        const cell = document.createElement('div');
        const d = depth[i] - depth[current];
        cell.className = 'cell' + (kindOf(i) === DIR ? ' dir' : '') + (kindOf(i) === GROUP ? ' group' : '');
        if (!zoomable(i) && parentOf(i) === current) cell.classList.add('leaf');
        cell.dataset.node = i;
        cell.style.left = cx + 'px';
        cell.style.top = cy + 'px';
        cell.style.width = cw + 'px';
        cell.style.height = ch + 'px';
        cell.style.background = colourOf(i, d);
        const roomy = cw > 30 && ch > 2 * header;
        if (cw > 36 && ch > 13) {
          const text = document.createElement('span');
          text.className = 'h';
          text.append(nameSpan(label(i)));
          if (cw > 110) {
            const s = document.createElement('span');
            s.className = 's';
            s.textContent = ' ' + sizeText(i);
            text.append(s);
          }
          cell.append(text);
        }
        frag.append(cell);
        if (zoomable(i) && cw > 2 * pad + minSide && ch > 2 * pad + minSide) {
          const top = roomy ? header : pad;
          todo.push([i, cx + pad, cy + top, cw - 2 * pad, ch - top - pad]);
        }
      }
    }
    map.replaceChildren(frag);
  };

  // --- The path above the map: the top and each directory down to the
  // shown one, each a link to its fragment.
  const crumbs = document.getElementById('crumbs');
  const drawCrumbs = () => {
    crumbs.replaceChildren();
    const chain = ancestry(current);
    chain.forEach((n, k) => {
      if (k > 0) {
        const sep = document.createElement('span');
        sep.className = 'sep';
        sep.textContent = '/';
        crumbs.append(sep);
      }
      if (n === current) {
        const here = nameSpan(label(n));
        here.classList.add('here');
        crumbs.append(here);
      } else {
        const a = document.createElement('a');
        a.href = hashOf(n);
        a.append(nameSpan(label(n)));
        crumbs.append(a);
      }
    });
  };

  const percent = (part, whole) => (whole > 0 ? ((100 * part) / whole).toFixed(1) + ' %' : '');
  const itemsText = (i) =>
    (kindOf(i) === DIR || kindOf(i) === GROUP) && !(compare && stateOf(i) === GONE) ? String(itemsOf(i)) : '';
  const measure = data.measure === 'disk' ? 'Disk Usage' : 'Total Size';

  const two = (n) => String(n).padStart(2, '0');
  const dateText = (seconds) => {
    const t = new Date(seconds * 1000);
    return `${t.getFullYear()}-${two(t.getMonth() + 1)}-${two(t.getDate())} ${two(t.getHours())}:${two(t.getMinutes())}`;
  };
  // What the change column shows, as the terminal browser does.
  const changeCell = (i) => (stateOf(i) === NEW ? 'new' : stateOf(i) === GONE ? 'gone' : changeText(i));
  const drawSummary = () => {
    let text = `${measure} = ${sizeText(current)} Items = ${itemsOf(current)}`;
    if (compare) {
      text += ` Change = ${changeText(current) || '0.0 B'} since ${dateText(compare.date)} (${shown(compare.file)})`;
    }
    document.getElementById('summary').textContent = text;
  };

  // --- The table of the shown directory's children, sortable by any column.
  const tbody = document.querySelector('#table tbody');
  if (compare) {
    const th = document.createElement('th');
    th.dataset.key = 'change';
    th.className = 'num';
    th.textContent = 'Change';
    document.querySelector('#table th[data-key=size]').after(th);
  }
  const heads = [...document.querySelectorAll('#table th')];
  let sortKey = 'size';
  let sortDescending = true;
  const keyOf = {
    name: (i) => label(i),
    size: (i) => sizeOf(i),
    share: (i) => sizeOf(i),
    items: (i) => (itemsText(i) === '' ? -1 : itemsOf(i)),
    change: (i) => changeOf(i),
  };
  const drawTable = () => {
    const key = keyOf[sortKey];
    const list = kids[current].slice().sort((a, b) => {
      const ka = key(a), kb = key(b);
      const c = ka < kb ? -1 : ka > kb ? 1 : 0;
      return (sortDescending ? -c : c) || bySize(a, b);
    });
    const whole = sizeOf(current);
    const frag = document.createDocumentFragment();
    for (const i of list) {
      const tr = document.createElement('tr');
      tr.dataset.node = i;
      if (zoomable(i)) tr.className = 'zoom';
      if (compare && stateOf(i) === GONE) tr.className = 'gone';
      const name = document.createElement('td');
      name.className = 'name';
      const sw = document.createElement('span');
      sw.className = 'sw';
      sw.style.background = colourOf(i, 1);
      name.append(sw, nameSpan(label(i)));
      const figures = [sizeText(i), percent(sizeOf(i), whole), itemsText(i)];
      if (compare) figures.splice(1, 0, changeCell(i));
      const cells = figures.map((t) => {
        const td = document.createElement('td');
        td.className = 'num';
        td.textContent = t;
        return td;
      });
      tr.append(name, ...cells);
      frag.append(tr);
    }
    tbody.replaceChildren(frag);
    for (const th of heads) {
      if (th.dataset.key === sortKey) th.setAttribute('aria-sort', sortDescending ? 'descending' : 'ascending');
      else th.removeAttribute('aria-sort');
    }
  };
  for (const th of heads) {
    th.addEventListener('click', () => {
      if (sortKey === th.dataset.key) {
        sortDescending = !sortDescending;
      } else {
        sortKey = th.dataset.key;
        sortDescending = sortKey !== 'name';
      }
      drawTable();
    });
  }

  const drawLegend = () => {
    const legend = document.getElementById('legend');
    legend.replaceChildren();
    if (colourMode === 'depth') return;
    const entries =
      colourMode === 'growth'
        ? [['grown or new', grown], ['shrunk', shrunk], ['unchanged', unchanged]]
        : [['directory', dirGrey(1)], ...kinds.map(([g, c]) => [g, c]), ['other file', otherFile], ['small entries', '#9aa3ad']];
    for (const [name, colour] of entries) {
      const item = document.createElement('span');
      const sw = document.createElement('span');
      sw.className = 'sw';
      sw.style.background = colour;
      item.append(sw, name);
      legend.append(item);
    }
  };

  const draw = () => {
    drawCrumbs();
    drawSummary();
    drawMap();
    drawTable();
    drawLegend();
    document.title = label(current) + ' \u2014 tarvex';
    document.documentElement.dataset.shown = current;
  };

  // --- Moving: a click zooms into the directory under the pointer (for a
  // file, the directory that holds it); the fragment changes, and its
  // change redraws, so that Back and Forward move too.
  const go = (i) => {
    if (i === current) return;
    location.hash = hashOf(i);
  };
  const nodeAt = (target) => {
    const el = target.closest('[data-node]');
    return el ? Number(el.dataset.node) : -1;
  };
  map.addEventListener('click', (e) => {
    let i = nodeAt(e.target);
    if (i < 0) return;
    while (i !== current && !zoomable(i)) i = parentOf(i);
    go(i);
  });
  tbody.addEventListener('click', (e) => {
    const i = nodeAt(e.target);
    if (i >= 0 && zoomable(i)) go(i);
  });
  window.addEventListener('hashchange', () => {
    current = fromHash(location.hash);
    draw();
  });

  // --- Hover: the entry's path, size, share of its parent and items, and
  // the same entry lit in the map and the table.
  const tip = document.getElementById('tip');
  let lit = [];
  const light = (i) => {
    for (const el of lit) el.classList.remove('hot');
    lit = i < 0 ? [] : [...document.querySelectorAll(`[data-node="${i}"]`)];
    for (const el of lit) el.classList.add('hot');
  };
  const showTip = (i, e) => {
    tip.replaceChildren();
    const path = document.createElement('div');
    path.className = 'p';
    ancestry(i).forEach((n, k) => {
      if (k > 0) path.append('/');
      path.append(nameSpan(label(n)));
    });
    const parent = parentOf(i);
    const lines = [sizeText(i)];
    if (parent >= 0) lines.push(percent(sizeOf(i), sizeOf(parent)) + ' of ' + label(parent));
    if (itemsText(i) !== '') lines.push(itemsText(i) + ' items');
    if (compare) {
      const since = ' since ' + dateText(compare.date);
      if (stateOf(i) === NEW) lines.push('new' + since);
      else if (stateOf(i) === GONE) lines.push('gone' + since + ': ' + changeText(i));
      else lines.push((changeText(i) || 'unchanged') + since);
    }
    const figures = document.createElement('div');
    figures.textContent = lines.join(' \u00b7 ');
    tip.append(path, figures);
    tip.hidden = false;
    const x = Math.min(e.clientX + 14, window.innerWidth - tip.offsetWidth - 4);
    const y = e.clientY + 18 + tip.offsetHeight > window.innerHeight ? e.clientY - tip.offsetHeight - 8 : e.clientY + 18;
    tip.style.left = Math.max(0, x) + 'px';
    tip.style.top = Math.max(0, y) + 'px';
  };
  const hover = (e) => {
    const i = nodeAt(e.target);
    if (i < 0) {
      tip.hidden = true;
      light(-1);
      return;
    }
    showTip(i, e);
    if (lit.length === 0 || lit[0].dataset.node !== String(i)) light(i);
  };
  const leave = () => {
    tip.hidden = true;
    light(-1);
  };
  for (const el of [map, tbody]) {
    el.addEventListener('mousemove', hover);
    el.addEventListener('mouseleave', leave);
  }

  const colourChoice = document.getElementById('colour');
  if (compare) {
    const growth = document.createElement('option');
    growth.value = 'growth';
    growth.textContent = 'by growth';
    colourChoice.prepend(growth);
    colourChoice.value = 'growth';
  }
  colourChoice.addEventListener('change', () => {
    colourMode = colourChoice.value;
    draw();
  });
  // A reload may keep the choice made before it.
  colourMode = colourChoice.value;
  let pending = false;
  window.addEventListener('resize', () => {
    if (pending) return;
    pending = true;
    requestAnimationFrame(() => {
      pending = false;
      drawMap();
    });
  });

  const fraction = Number(data.detail);
  document.getElementById('note').textContent =
    fraction > 0
      ? `Entries smaller than ${+(fraction * 100).toPrecision(6)} % of the top are grouped into one rectangle per directory. Made by tarvex.`
      : 'Every entry is shown. Made by tarvex.';
  current = fromHash(location.hash);
  draw();
})();
