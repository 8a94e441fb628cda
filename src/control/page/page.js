// The page's state, and the few ways it touches the document. Every text from the program or
// from visitors goes in as text (textContent, Option), never as markup.

// Everything the page remembers; lost on reload.
export const page = {
  state: null, // the last answer of GET /api/state
  view: "tunnels",
  editing: null, // the Status being edited, or null
  wasLoggedIn: undefined, // unknown until the first render
  drawn: {}, // per list, the data it was last drawn from
  pollTimer: 0,
  noticeTimer: 0,
  polledOnce: false,
  quitting: false,
  hasDomains: false, // the domain chooser lists at least one domain

  // requests view
  selected: 0, // the id of the request in the inspector, 0 for none
  detail: null,
  side: "request",
  following: false, // a finished request's detail is being fetched again
  found: null, // the program's header search: { q, newest (the newest id then), ids (a Set) }
  searchTimer: 0,
};

export const $ = (id) => document.getElementById(id);

export function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

export function icon(name) {
  const ns = "http://www.w3.org/2000/svg";
  const svg = document.createElementNS(ns, "svg");
  svg.setAttribute("class", "icon");
  svg.setAttribute("aria-hidden", "true");
  const use = document.createElementNS(ns, "use");
  use.setAttribute("href", `#i-${name}`);
  svg.append(use);
  return svg;
}

// Writes only when the text differs, so that a selection inside it survives a poll.
export function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

// Rebuilds a list only when the data it is drawn from changed, so a poll that changes nothing
// takes away neither focus, nor a selection, nor an open chooser.
export function draw(key, data, build) {
  const text = JSON.stringify(data);
  if (page.drawn[key] === text) return;
  page.drawn[key] = text;
  build();
}

export function notice(text) {
  const box = $("notice");
  box.textContent = text;
  box.classList.add("shown");
  clearTimeout(page.noticeTimer);
  page.noticeTimer = setTimeout(() => box.classList.remove("shown"), 5000);
}

export function showView(name) {
  page.view = name;
  for (const v of ["tunnels", "requests", "settings"]) $(`view-${v}`).hidden = v !== name;
  for (const button of document.querySelectorAll(".nav[data-view]")) {
    if (button.dataset.view === name) button.setAttribute("aria-current", "page");
    else button.removeAttribute("aria-current");
  }
}
