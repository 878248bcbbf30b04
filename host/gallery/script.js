"use strict";
(function () {
  var data = JSON.parse(document.getElementById("listing").textContent);
  var KINDS = [["document", "Document"], ["spreadsheet", "Spreadsheet"], ["presentation", "Presentation"]];
  var pictures = data.pictures.map(function (p) { return "data:image/png;base64," + p; });
  var tree = document.getElementById("tree");
  var search = document.getElementById("search");
  var matchesLine = document.getElementById("matches");
  var noMatch = document.getElementById("nomatch");
  var locationLine = document.getElementById("location");
  var state = { words: [], kind: -1, sort: "name" };
  var nodes = [];
  var total = 0;
  var openBeforeSearch = null;

  function fold(text) { return text.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase(); }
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
      entry.target.src = pictures[entry.target.dataset.picture];
      lazy.unobserve(entry.target);
    });
  }, { rootMargin: "600px 0px" }) : null;

  function makeNode(raw, parent, order) {
    var node = { name: raw[0], parent: parent, order: order, templates: [], children: [], built: false };
    node.key = parent && parent.parent ? parent.key + " / " + fold(raw[0]) : parent ? fold(raw[0]) : "";
    nodes.push(node);
    raw[2].forEach(function (t, i) {
      node.templates.push({ title: t[0], path: raw[1] + t[1], kind: t[2], picture: t[3], order: i, key: fold(t[0]) });
    });
    total += raw[2].length;
    node.cards = element("div", "cards");
    if (parent) {
      node.section = element("details", "category");
      var summary = element("summary");
      summary.appendChild(named(element("span", "name"), raw[0], "(no name)"));
      summary.appendChild(document.createTextNode(" "));
      node.count = summary.appendChild(element("span", "count"));
      node.section.appendChild(summary);
      node.section.appendChild(node.cards);
      node.section.open = !data.fold;
      node.section.addEventListener("toggle", function () { if (node.section.open) build(node); });
    }
    raw[3].forEach(function (child, i) { node.children.push(makeNode(child, node, i)); });
    var holder = parent ? node.section : tree;
    if (!parent) holder.appendChild(node.cards);
    node.children.forEach(function (child) { holder.appendChild(child.section); });
    return node;
  }

  function card(t) {
    var figure = element("figure", "card " + KINDS[t.kind][0]);
    figure.tabIndex = 0;
    figure.title = t.path;
    var thumb = figure.appendChild(element("div", "thumb"));
    var picture = t.picture >= 0 ? t.picture : data.defaults[t.kind];
    if (picture >= 0) {
      var img = thumb.appendChild(element("img", t.picture >= 0 ? "preview" : "preview default"));
      img.alt = "";
      img.dataset.picture = picture;
      if (lazy) { lazy.observe(img); } else { img.src = pictures[picture]; }
    } else {
      thumb.appendChild(element("div", "preview none"));
    }
    // The default pictures of the kinds often look alike: the file's ending
    // on it tells a spreadsheet from a letter.
    var ending = t.path.slice(-4);
    if (t.picture < 0 && /^[a-z]{4}$/i.test(ending)) {
      thumb.appendChild(element("span", "ending")).textContent = ending.toUpperCase();
    }
    figure.appendChild(named(element("figcaption", "title"), t.title, "(no title)"));
    figure.appendChild(element("span", "badge")).textContent = KINDS[t.kind][1];
    return figure;
  }

  function build(node) {
    if (node.built) return;
    node.built = true;
    if (lazy) node.cards.querySelectorAll("img:not([src])").forEach(function (img) { lazy.unobserve(img); });
    var cards = document.createDocumentFragment();
    if (state.sort === "name") node.shown.sort(byTitle);
    node.shown.forEach(function (t) { cards.appendChild(card(t)); });
    node.cards.textContent = "";
    node.cards.appendChild(cards);
  }

  function matches(t, node) {
    if (state.kind >= 0 && t.kind !== state.kind) return false;
    return state.words.every(function (w) { return t.key.indexOf(w) >= 0 || node.key.indexOf(w) >= 0; });
  }

  function count(node) {
    node.shown = node.templates.filter(function (t) { return matches(t, node); });
    var n = node.shown.length;
    node.children.forEach(function (child) { n += count(child); });
    node.matches = n;
    return n;
  }

  function update() {
    var filtering = state.words.length > 0 || state.kind >= 0;
    var found = count(nodes[0]);
    nodes.forEach(function (node) {
      node.built = false;
      if (node.section) {
        node.section.hidden = filtering && node.matches === 0;
        node.count.textContent = node.matches;
        if (state.words.length) node.section.open = node.matches > 0;
      }
      var order = node.children.slice();
      if (state.sort === "name") order.sort(byName);
      var holder = node.section || tree;
      order.forEach(function (child) { holder.appendChild(child.section); });
      if (!node.section || node.section.open) build(node);
    });
    matchesLine.textContent = filtering ? found + (found === 1 ? " match" : " matches") : "";
    noMatch.hidden = !(filtering && found === 0);
  }

  function onSearch() {
    var words = fold(search.value).split(/\s+/).filter(Boolean);
    if (words.length && !state.words.length) {
      openBeforeSearch = nodes.map(function (node) { return node.section ? node.section.open : true; });
    }
    state.words = words;
    if (!words.length && openBeforeSearch) {
      nodes.forEach(function (node, i) { if (node.section) node.section.open = openBeforeSearch[i]; });
      openBeforeSearch = null;
    }
    update();
  }

  var pending = 0;
  search.addEventListener("input", function () {
    clearTimeout(pending);
    if (total > 2000) { pending = setTimeout(onSearch, 120); } else { onSearch(); }
  });
  document.getElementById("kinds").addEventListener("click", function (event) {
    var button = event.target.closest("button");
    if (!button) return;
    state.kind = Number(button.dataset.kind);
    this.querySelectorAll("button").forEach(function (b) { b.setAttribute("aria-pressed", String(b === button)); });
    update();
  });
  document.getElementById("sort").addEventListener("change", function () { state.sort = this.value; update(); });
  function openAll(open) {
    nodes.forEach(function (node) { if (node.section && !node.section.hidden) node.section.open = open; });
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
    var shown = tree.querySelector(".card:hover") || (document.activeElement && document.activeElement.closest &&
                                                       document.activeElement.closest(".card"));
    locationLine.textContent = shown ? shown.title : "";
    locationLine.hidden = !shown;
  }
  ["focusin", "focusout", "mouseover", "mouseout"].forEach(function (type) {
    tree.addEventListener(type, function () { setTimeout(showLocation, 0); });
  });

  makeNode(data.root, null, 0);
  update();
})();
