// A tunnel's requests per minute as a small line, drawn from the state's counts.

import { tr } from "./i18n.js";

const WIDTH = 64;
const HEIGHT = 20;
const PAD = 2; // keeps the stroke inside the box at the top and bottom

// The line's points, oldest minute at the left, the busiest minute at the top and an empty one
// on the bottom edge.
export function sparkPoints(counts, width = WIDTH, height = HEIGHT) {
  const values = counts.map((n) => Math.max(0, Number(n) || 0));
  if (values.length === 0) return [];
  const top = Math.max(1, ...values);
  const step = values.length > 1 ? width / (values.length - 1) : 0;
  const round = (v) => Math.round(v * 10) / 10;
  return values.map((v, i) => [round(i * step), round(PAD + (height - 2 * PAD) * (1 - v / top))]);
}

export function sparkTotal(counts) {
  return counts.reduce((sum, n) => sum + Math.max(0, Number(n) || 0), 0);
}

export function sparkline(counts) {
  const ns = "http://www.w3.org/2000/svg";
  const svg = document.createElementNS(ns, "svg");
  svg.setAttribute("class", "spark");
  svg.setAttribute("viewBox", `0 0 ${WIDTH} ${HEIGHT}`);
  svg.setAttribute("width", String(WIDTH));
  svg.setAttribute("height", String(HEIGHT));
  svg.setAttribute("role", "img");
  const label = tr("So'nggi 15 daqiqada {0} so'rov", sparkTotal(counts));
  svg.setAttribute("aria-label", label);
  const title = document.createElementNS(ns, "title");
  title.textContent = label;
  const points = sparkPoints(counts);
  const line = points.map(([x, y]) => `${x},${y}`).join(" ");
  const area = document.createElementNS(ns, "polygon");
  area.setAttribute("class", "spark-area");
  area.setAttribute("points", `0,${HEIGHT} ${line} ${WIDTH},${HEIGHT}`);
  const stroke = document.createElementNS(ns, "polyline");
  stroke.setAttribute("class", "spark-line");
  stroke.setAttribute("points", line);
  svg.append(title, area, stroke);
  // the current minute, where new requests show up
  const last = points.at(-1);
  if (last) {
    const dot = document.createElementNS(ns, "circle");
    dot.setAttribute("class", "spark-dot");
    dot.setAttribute("cx", String(last[0]));
    dot.setAttribute("cy", String(last[1]));
    dot.setAttribute("r", "2.2");
    svg.append(dot);
  }
  return svg;
}
