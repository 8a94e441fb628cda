// The border between the request table and the inspector: dragged or moved with the arrow keys,
// and kept in the page's storage so that the next start opens with the same share.

const KEY = "split";
const LEAST = 0.25;
const MOST = 0.75;
const STEP = 0.05;
// The table and the inspector share the width 1 : 1.15 until the user moves the border.
const FIRST = 1 / 2.15;

function stored() {
  const share = Number(localStorage.getItem(KEY));
  return share >= LEAST && share <= MOST ? share : FIRST;
}

function apply(split, handle, share) {
  split.style.setProperty("--list-share", `${share}fr`);
  split.style.setProperty("--detail-share", `${1 - share}fr`);
  handle.setAttribute("aria-valuenow", String(Math.round(share * 100)));
}

function keep(split, handle, share) {
  const bounded = Math.min(MOST, Math.max(LEAST, share));
  apply(split, handle, bounded);
  localStorage.setItem(KEY, String(bounded));
  return bounded;
}

export function startSplit(split, handle) {
  let share = stored();
  apply(split, handle, share);
  handle.addEventListener("pointerdown", (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    handle.setPointerCapture(event.pointerId);
    split.classList.add("dragging");
  });
  handle.addEventListener("pointermove", (event) => {
    if (!handle.hasPointerCapture(event.pointerId)) return;
    const box = split.getBoundingClientRect();
    share = keep(split, handle, (event.clientX - box.left) / box.width);
  });
  const release = () => split.classList.remove("dragging");
  handle.addEventListener("lostpointercapture", release);
  handle.addEventListener("keydown", (event) => {
    const by = { ArrowLeft: -STEP, ArrowRight: STEP }[event.key];
    if (by === undefined) return;
    event.preventDefault();
    share = keep(split, handle, share + by);
  });
}
