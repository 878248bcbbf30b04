"use strict";
(function () {
  var data = JSON.parse(document.getElementById("listing").textContent);
  var KINDS = [["document", "Document"], ["spreadsheet", "Spreadsheet"], ["presentation", "Presentation"]];
  // A picture as a data URI, made when a card is given it. The thumbnails
  // are WebP files (they start "RIFF"); the pictures that were small enough
  // already are the folder's own PNG files.
  function pictureUri(i) {
    var p = data.pictures[i];
    return (p.lastIndexOf("UklGR", 0) === 0 ? "data:image/webp;base64," : "data:image/png;base64,") + p;
  }
  var tree = document.getElementById("tree");
  var search = document.getElementById("search");
  var matchesLine = document.getElementById("matches");
  var noMatch = document.getElementById("nomatch");
  var locationLine = document.getElementById("location");
  document.getElementById("where").textContent =
    [data.folder, data.written ? "written " + data.written : ""].filter(Boolean).join(", ");
  var state = { words: [], kind: -1, sort: "name" };
  var nodes = [];
  var openBeforeSearch = null;

  // Text as searched: lower case, without accents (plain ASCII, the most
  // of it, needs only the first).
  function fold(text) {
    if (/^[\x20-\x7e]*$/.test(text)) return text.toLowerCase();
    return text.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase();
  }
  function element(tag, className) {
    var e = document.createElement(tag);
    if (className) e.className = className;
    return e;
  }
  function named(e, text, missing) {
    if (text) { e.textContent = text; } else { var i = element("i"); i.textContent = missing; e.appendChild(i); }
    return e;
  }
  var collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
  function byName(a, b) {
    return collator.compare(a.name, b.name) || a.order - b.order;
  }
  function byTitle(a, b) {
    return collator.compare(a.title, b.title) || a.order - b.order;
  }

  var lazy = "IntersectionObserver" in window ? new IntersectionObserver(function (entries) {
    entries.forEach(function (entry) {
      if (!entry.isIntersecting) return;
      entry.target.src = pictureUri(entry.target.dataset.picture);
      lazy.unobserve(entry.target);
    });
  }, { rootMargin: "600px 0px" }) : null;

  // The category `raw` of the data and those below it, as nodes with their
  // sections (not in the page yet: the root's go into `holder`), the
  // sub-sections in the order of the sort.
  function makeNode(raw, parent, order, holder) {
    var node = { name: raw[0], parent: parent, order: order, depth: parent ? parent.depth + 1 : 0,
                 templates: [], children: [], own: 0, shown: null, byTitle: null, rows: -1, from: 0, to: 0 };
    node.key = parent && parent.parent ? parent.key + " / " + fold(raw[0]) : parent ? fold(raw[0]) : "";
    node.index = nodes.length;
    nodes.push(node);
    node.folder = raw[1];
    raw[2].forEach(function (t, i) {
      node.templates.push({ title: t[0], rest: t[1], node: node, kind: t[2], picture: t[3], broken: t[4],
                            order: i, key: null });
    });
    node.cards = element("div", "cards");
    if (parent) {
      node.section = element("details", "category");
      var summary = element("summary");
      // The heading of a section inside another names the sections around
      // it (the nearest three), so that where it sits shows when it stays at
      // the top of the window.
      node.trail = (parent.parent ? parent.trail : []).concat(raw[0] || "(no name)");
      if (node.trail.length > 4) node.trail = ["\u2026"].concat(node.trail.slice(-4));
      node.summary = summary;
      summary.appendChild(named(element("span", "name"), raw[0], "(no name)"));
      summary.appendChild(document.createTextNode(" "));
      node.count = summary.appendChild(element("span", "count"));
      node.section.appendChild(summary);
      node.section.appendChild(node.cards);
      node.open = node.section.open = !data.fold;
      node.section.node = node;
    }
    raw[3].forEach(function (child, i) { node.children.push(makeNode(child, node, i)); });
    if (parent) holder = node.section;
    if (!parent) holder.appendChild(node.cards);
    node.inPage = node.children.slice();
    if (state.sort === "name") node.inPage.sort(byName);
    node.sortedBy = state.sort;
    node.inPage.forEach(function (child) { holder.appendChild(child.section); });
    return node;
  }

  function fileUrl(path) { return "file://" + path.split("/").map(encodeURIComponent).join("/"); }

  // A card made since the last search, filter or sort is taken again when
  // its row comes back into view; those of before are made anew, so that
  // the cards given pictures are those that were near the window.
  var generation = 0;
  function card(t) {
    if (t.card && t.made === generation) return t.card;
    // The card is a link to the file, so that a click opens it.
    var link = element("a", "card " + KINDS[t.kind][0]);
    var path = t.node.folder + t.rest;
    link.href = fileUrl(path);
    link.title = path;
    var figure = link.appendChild(element("figure"));
    var thumb = figure.appendChild(element("div", "thumb"));
    var picture = t.picture >= 0 ? t.picture : data.defaults[t.kind];
    if (picture >= 0) {
      var img = thumb.appendChild(element("img", t.picture >= 0 ? "preview" : "preview default"));
      img.alt = "";
      img.dataset.picture = picture;
      if (lazy) { lazy.observe(img); } else { img.src = pictureUri(picture); }
    } else {
      thumb.appendChild(element("div", "preview none"));
    }
    // The default pictures of the kinds often look alike: the file's ending
    // on it tells a spreadsheet from a letter.
    var ending = path.slice(-4);
    if (t.picture < 0 && /^[a-z]{4}$/i.test(ending)) {
      thumb.appendChild(element("span", "ending")).textContent = ending.toUpperCase();
    }
    figure.appendChild(named(element("figcaption", "title"), t.title, "(no title)"));
    figure.appendChild(element("span", "badge")).textContent = KINDS[t.kind][1];
    // What "vetra-host check" finds wrong with the file.
    if (t.broken !== undefined) {
      link.classList.add("broken");
      var flag = figure.appendChild(element("span", "flag"));
      flag.textContent = "Broken";
      flag.title = t.broken;
    }
    t.card = link;
    t.made = generation;
    return link;
  }

  // The cards of a category stand in a grid of rows of one height, and only
  // the rows in or near the window are built: the grid keeps the height of
  // all its rows (its top padding stands for the rows above those built), so
  // that a folder of any size scrolls as one page while the page holds a few
  // hundred cards at most. A page that shows few cards builds them all.
  var BUILD_ALL = 300;
  var metrics = null;

  // The height of a row (a card whose title fills its two lines), the gap
  // between rows, the grid's paddings, a section's heading, border and
  // margin, and the cards in a row at each depth of the tree (the grids of a
  // depth all have one width), measured at once on a hidden chain of
  // sections as deep as the tree.
  function measure() {
    var depth = nodes.reduce(function (d, node) { return Math.max(d, node.depth); }, 1);
    var grids = [element("div", "cards")];
    var holder = tree;
    var chain = [];
    for (var d = 1; d <= depth; ++d) {
      var section = holder.appendChild(element("details", "category"));
      section.open = true;
      section.style.contentVisibility = "visible";
      var summary = section.appendChild(element("summary"));
      summary.appendChild(element("span", "name")).textContent = "W";
      summary.appendChild(document.createTextNode(" "));
      summary.appendChild(element("span", "count")).textContent = "1";
      chain.push(section);
      grids.push(section.appendChild(element("div", "cards")));
      holder = section;
    }
    tree.appendChild(grids[0]);
    chain[0].style.visibility = "hidden";
    tree.appendChild(chain[0]);
    grids[0].style.visibility = "hidden";
    var sample = { title: new Array(60).join("W "), rest: "", node: nodes[0], kind: 0, picture: -1 };
    var figure = grids[0].appendChild(card(sample));
    var style = getComputedStyle(grids[0]);
    var sectionStyle = getComputedStyle(chain[0]);
    var box = tree.getBoundingClientRect();
    metrics = { row: figure.offsetHeight, gap: parseFloat(style.rowGap) || 0,
                top: parseFloat(style.paddingTop) || 0, bottom: parseFloat(style.paddingBottom) || 0,
                heading: chain[0].firstChild.offsetHeight,
                border: (parseFloat(sectionStyle.borderTopWidth) || 0) + (parseFloat(sectionStyle.borderBottomWidth) || 0),
                margin: parseFloat(sectionStyle.marginTop) || 0,
                origin: box.top + scrollY + (parseFloat(getComputedStyle(tree).paddingTop) || 0),
                columns: grids.map(function (grid) {
                  return getComputedStyle(grid).gridTemplateColumns.split(" ").length || 1;
                }) };
    tree.removeChild(grids[0]);
    tree.removeChild(chain[0]);
    tree.style.setProperty("--row", metrics.row + "px");
    tree.style.setProperty("--header", document.querySelector("header").offsetHeight + "px");
  }

  // Whether a section is open in the page's own state, which a search, or
  // "Expand all", changes first; apply() brings the section in the page,
  // its count and its grid to that state.
  function isOpen(node) { return !node.section || (node.open && !node.section.hidden); }
  function apply(node) {
    if (node.section) {
      if (node.section.open !== node.open) node.section.open = node.open;
      if (node.counted !== node.matches) node.count.textContent = node.counted = node.matches;
    }
    if (!node.sized) sizeGrid(node);
  }
  // The same for `node` and, while open, what it holds (what a closed
  // section holds is not laid out, and follows when it opens).
  function applyTree(node) {
    if (node.rows < 0) size(node);
    apply(node);
    if (isOpen(node)) node.children.forEach(applyTree);
  }

  // The rows of a grid, from its matches (the grid in the page follows in
  // sizeGrid()).
  function size(node) {
    node.columns = metrics.columns[node.depth];
    node.rows = Math.ceil(node.own / node.columns);
    node.sized = false;
  }

  // Gives a grid in the page the height of all its rows, none of them built.
  function sizeGrid(node) {
    node.sized = true;
    node.cards.classList.toggle("none", node.own === 0);
    node.from = node.to = 0;
    if (node.cards.firstChild) {
      if (lazy) node.cards.querySelectorAll("img:not([src])").forEach(function (img) { lazy.unobserve(img); });
      node.cards.textContent = "";
    }
    if (!node.own) return;
    node.cards.style.paddingTop = metrics.top + "px";
    node.cards.style.height = node.rows * (metrics.row + metrics.gap) - metrics.gap + "px";
  }

  // The height of what `node`'s section holds, worked out from the sizes
  // measured: a section far from the window is not laid out (the style
  // skips it) and stands in the page at this height, so that the page
  // keeps its length and every section its place.
  function holds(node) {
    var height = node.section ? metrics.heading : 0;
    if (isOpen(node)) height += inside(node);
    if (node.section && node.held !== height) {
      node.held = height;
      node.section.style.setProperty("contain-intrinsic-block-size", height + "px");
    }
    return height;
  }
  // The height below the heading of an open section.
  function inside(node) {
    var height = 0;
    if (node.rows < 0) size(node);
    if (node.own) height += metrics.top + node.rows * (metrics.row + metrics.gap) - metrics.gap + metrics.bottom;
    var shownChildren = 0;
    node.inPage.forEach(function (child) {
      if (child.section.hidden) return;
      ++shownChildren;
      height += metrics.border + holds(child);
    });
    if (shownChildren) height += (shownChildren + 1) * metrics.margin;
    return height;
  }

  // Builds the rows of cards in or near the window, from half a window's
  // height above it to half a height below. The heights of all sections are
  // set first; then the positions of the sections at the top level are
  // read, in one layout of the page, and those of what they hold worked out
  // from the heights; then the grids near the window are changed.
  function render() {
    rendering = 0;
    if (!metrics) measure();
    holds(nodes[0]);
    var all = nodes[0].matches <= BUILD_ALL;
    if (tree.classList.contains("virtual") === all) tree.classList.toggle("virtual", !all);
    var near = [];
    var step = metrics.row + metrics.gap;
    var above = -innerHeight / 2, below = 1.5 * innerHeight;
    var topLevel = nodes[0].inPage.filter(function (node) { return !node.section.hidden; });
    // Closed sections at the top level hold nothing to build: their places
    // are not needed (and the page need not be laid out for them).
    var tops = all || !topLevel.some(isOpen) ? null
      : topLevel.map(function (node) { return node.section.getBoundingClientRect().top; });
    // `top`: where the section's border box starts (in the window).
    function place(node, top) {
      apply(node);
      // The names of the sections around, made when the heading comes near.
      if (node.section && node.parent.parent && !node.trailShown) {
        node.trailShown = true;
        node.summary.insertBefore(element("span", "trail"), node.summary.firstChild).textContent =
          node.trail.slice(0, -1).join(" / ") + " / ";
      }
      if (!isOpen(node)) return;
      var y = top + (node.section ? metrics.border / 2 + metrics.heading : 0);
      if (node.own) {
        near.push([node, y + metrics.top]);
        y += metrics.top + node.rows * step - metrics.gap + metrics.bottom;
      }
      node.inPage.forEach(function (child) {
        if (child.section.hidden) return;
        y += metrics.margin;
        var height = metrics.border + child.held;
        if (all || (y + height >= above && y <= below)) place(child, y);
        y += height;
      });
    }
    if (all) {
      place(nodes[0], 0);
    } else {
      // The templates at the top come first in the tree.
      if (nodes[0].own) near.push([nodes[0], metrics.origin - scrollY + metrics.top]);
      if (tops) {
        topLevel.forEach(function (node, i) {
          if (tops[i] + metrics.border + node.held >= above && tops[i] <= below) place(node, tops[i]);
        });
      }
    }
    var kept = {};
    near.forEach(function (entry) {
      var node = entry[0], top = entry[1];
      var from = 0, to = node.rows;
      if (!all) {
        from = Math.min(node.rows, Math.max(0, Math.floor((above - top) / step)));
        to = Math.min(node.rows, Math.max(from, Math.ceil((below - top) / step)));
      }
      kept[node.index] = true;
      build(node, from, to);
    });
    // The grids far from the window keep no cards.
    built.forEach(function (node) { if (!kept[node.index]) build(node, 0, 0); });
    built = near.map(function (entry) { return entry[0]; }).filter(function (node) { return node.to > node.from; });
  }

  // The grids that hold cards.
  var built = [];

  // Builds rows [from, to) of `node`'s grid, the rows above standing in its
  // top padding.
  function build(node, from, to) {
    if (!node.sized) sizeGrid(node);
    if (from === node.from && to === node.to) return;
    var step = metrics.row + metrics.gap;
    node.from = from;
    node.to = to;
    var cards = document.createDocumentFragment();
    if (to > from) {
      var templates = shown(node);
      var end = Math.min(templates.length, to * node.columns);
      for (var k = from * node.columns; k < end; ++k) cards.appendChild(card(templates[k]));
    }
    node.cards.textContent = "";
    node.cards.appendChild(cards);
    node.cards.style.paddingTop = metrics.top + from * step + "px";
    node.cards.style.height = Math.max(0, (node.rows - from) * step - metrics.gap) + "px";
  }

  var rendering = 0;
  function schedule() {
    if (!rendering) rendering = requestAnimationFrame(render);
  }

  // A template's title as searched, made when first searched for or while
  // the page is idle.
  function searchKey(t) {
    if (t.key === null) t.key = fold(t.title);
    return t.key;
  }

  // Whether template `t` matches the kind and every word of `words` (those
  // that its category's own names do not already hold).
  function matches(t, words) {
    if (state.kind >= 0 && t.kind !== state.kind) return false;
    for (var i = 0; i < words.length; ++i) {
      if (searchKey(t).indexOf(words[i]) < 0) return false;
    }
    return true;
  }
  function wordsLeft(node) {
    return state.words.filter(function (w) { return node.key.indexOf(w) < 0; });
  }

  // The matches below `node`, counted; which they are is settled only for the
  // rows that are built (see shown()).
  function count(node) {
    var words = wordsLeft(node);
    var own = 0;
    for (var i = 0; i < node.templates.length; ++i) {
      if (matches(node.templates[i], words)) ++own;
    }
    node.own = own;
    node.shown = null;
    node.rows = -1;
    var n = own;
    node.children.forEach(function (child) { n += count(child); });
    node.matches = n;
    return n;
  }

  // The matching templates of `node` in the order of the sort; its order by
  // title is made once, when first needed or while the page is idle.
  function shown(node) {
    if (node.shown) return node.shown;
    var order = node.templates;
    if (state.sort === "name") {
      if (!node.byTitle) node.byTitle = node.templates.slice().sort(byTitle);
      order = node.byTitle;
    }
    var words = wordsLeft(node);
    node.shown = node.own === order.length ? order : order.filter(function (t) { return matches(t, words); });
    return node.shown;
  }

  function update() {
    ++generation;
    if (!metrics) measure();
    var filtering = state.words.length > 0 || state.kind >= 0;
    var found = count(nodes[0]);
    nodes.forEach(function (node) {
      if (node.section) {
        var hidden = filtering && node.matches === 0;
        if (node.section.hidden !== hidden) node.section.hidden = hidden;
        if (state.words.length) node.open = node.matches > 0;
        // A hidden section follows at once, as nothing it holds is shown.
        if (hidden) apply(node);
      }

      if (node.sortedBy !== state.sort) {
        node.sortedBy = state.sort;
        var order = node.children.slice();
        if (state.sort === "name") order.sort(byName);
        var holder = node.section || tree;
        order.forEach(function (child) { holder.appendChild(child.section); });
        node.inPage = order;
      }
    });
    applyTree(nodes[0]);
    render();
    matchesLine.textContent = filtering ? found + (found === 1 ? " match" : " matches") : "";
    noMatch.hidden = !(filtering && found === 0);
  }

  function onSearch() {
    var words = fold(search.value).split(/\s+/).filter(Boolean);
    if (words.length && !state.words.length) {
      openBeforeSearch = nodes.map(function (node) { return node.section ? node.open : true; });
    }
    state.words = words;
    if (!words.length && openBeforeSearch) {
      nodes.forEach(function (node, i) { if (node.section) node.open = openBeforeSearch[i]; });
      openBeforeSearch = null;
    }
    update();
  }

  search.addEventListener("input", onSearch);
  document.getElementById("kinds").addEventListener("click", function (event) {
    var button = event.target.closest("button");
    if (!button) return;
    state.kind = Number(button.dataset.kind);
    this.querySelectorAll("button").forEach(function (b) { b.setAttribute("aria-pressed", String(b === button)); });
    update();
  });
  document.getElementById("sort").addEventListener("change", function () { state.sort = this.value; update(); });
  function openAll(open) {
    nodes.forEach(function (node) { if (node.section && !node.section.hidden) node.open = open; });
    applyTree(nodes[0]);
    render();
  }
  document.getElementById("expand").addEventListener("click", function () { openAll(true); });
  document.getElementById("collapse").addEventListener("click", function () { openAll(false); });

  document.addEventListener("keydown", function (event) {
    var active = document.activeElement;
    var typing = active && /^(INPUT|SELECT|TEXTAREA)$/.test(active.tagName);
    if (event.key === "/" && !typing && !event.ctrlKey && !event.metaKey && !event.altKey) {
      event.preventDefault();
      search.focus();
      search.select();
    } else if (event.key === "Escape" && active === search && search.value) {
      search.value = "";
      onSearch();
    }
  });

  // The location of the card under the pointer, else of the card with the focus.
  function showLocation() {
    var pointed = tree.querySelector(".card:hover") || (document.activeElement && document.activeElement.closest &&
                                                         document.activeElement.closest(".card"));
    locationLine.textContent = pointed ? pointed.title : "";
    locationLine.hidden = !pointed;
  }
  ["focusin", "focusout", "mouseover", "mouseout"].forEach(function (type) {
    tree.addEventListener(type, function () { setTimeout(showLocation, 0); });
  });

  // Another width of the page (a window resized, a scroll bar come or gone)
  // can change the number of cards in a row.
  var width = -1;
  if ("ResizeObserver" in window) {
    new ResizeObserver(function (entries) {
      var now = entries[entries.length - 1].contentRect.width;
      if (now === width) return;
      if (width >= 0 && metrics) {
        metrics = null;
        nodes.forEach(function (node) { node.rows = -1; });
        schedule();
      }
      width = now;
    }).observe(tree);
  }
  // A section that the reader opens or closes is laid out at the next frame
  // (those that the page opens or closes are laid out at once).
  tree.addEventListener("toggle", function (event) {
    var node = event.target.node;
    if (!node || node.section.open === node.open) return;
    node.open = node.section.open;
    applyTree(node);
    schedule();
  }, true);
  window.addEventListener("scroll", schedule, { passive: true });
  window.addEventListener("resize", schedule);
  var prepared = 0;
  function prepare(deadline) {
    while (prepared < nodes.length && deadline.timeRemaining() > 1) {
      var node = nodes[prepared++];
      node.templates.forEach(searchKey);
      if (!node.byTitle) node.byTitle = node.templates.slice().sort(byTitle);
    }
    if (prepared < nodes.length) requestIdleCallback(prepare);
  }

  // The sections are built apart from the page, measured beside it while it
  // is still empty, and put in at once.
  var sections = document.createDocumentFragment();
  makeNode(data.root, null, 0, sections);
  measure();
  tree.appendChild(sections);
  update();
  if ("requestIdleCallback" in window) requestIdleCallback(prepare);
})();
