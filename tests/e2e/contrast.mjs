// Contrast of the page's controls, measured inside the page: for every visible button, input,
// chooser and button-like label, the ratio of its text's colour to the colour right behind it.
// Runs in the browser through page.evaluate(readableControls).

// Returns one entry per visible, enabled control: { what, text, ratio, need }.
export function readableControls() {
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 1;
  const paint = canvas.getContext("2d", { willReadFrequently: true });

  // Any CSS colour as [r, g, b, a] with channels 0..255 and alpha 0..1.
  const rgba = (css) => {
    paint.clearRect(0, 0, 1, 1);
    paint.fillStyle = "#000";
    paint.fillStyle = css;
    paint.fillRect(0, 0, 1, 1);
    const [r, g, b, a] = paint.getImageData(0, 0, 1, 1).data;
    return [r, g, b, a / 255];
  };
  const over = ([r, g, b, a], [R, G, B]) => [r * a + R * (1 - a), g * a + G * (1 - a), b * a + B * (1 - a), 1];
  const luminance = ([r, g, b]) => {
    const lin = (c) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  // The colour stops of the topmost gradient of a background-image.
  const topStops = (image) => {
    let depth = 0;
    let end = image.length;
    for (let i = 0; i < image.length && end === image.length; i++) {
      if (image[i] === "(") depth++;
      else if (image[i] === ")") depth--;
      else if (image[i] === "," && depth === 0) end = i;
    }
    return (image.slice(0, end).match(/(rgba?|color)\([^)]*\)/g) || []).map(rgba);
  };

  // The colours that can stand behind an element: its own background and those of its
  // ancestors, layered until an opaque one; a gradient of opaque stops counts as each stop.
  const backgrounds = (node) => {
    const layers = [];
    const under = (bottom) => layers.reduceRight((below, layer) => over(layer, below), bottom);
    for (let e = node; e; e = e.parentElement) {
      const style = getComputedStyle(e);
      const image = topStops(style.backgroundImage);
      if (image.length && image.every((c) => c[3] === 1)) return image.map(under);
      const color = rgba(style.backgroundColor);
      if (color[3] === 1) return [under(color)];
      if (color[3] > 0) layers.push(color);
    }
    return [under([255, 255, 255, 1])];
  };
  const opacity = (node) => {
    let o = 1;
    for (let e = node; e; e = e.parentElement) o *= Number(getComputedStyle(e).opacity);
    return o;
  };

  const controls = document.querySelectorAll(
    "button, input, select, summary, label.toggle, .kind span",
  );
  const out = [];
  for (const node of controls) {
    if (node.disabled || node.closest("[hidden]")) continue;
    if (!node.checkVisibility({ opacityProperty: true, visibilityProperty: true })) continue;
    const box = node.getBoundingClientRect();
    if (box.width < 4 || box.height < 4) continue;
    if (node.matches("input[type=checkbox], input[type=radio]")) continue;
    const style = getComputedStyle(node);
    const field = node.matches("input");
    const shown = field ? node.value || node.placeholder : node.textContent.trim();
    let color = rgba(style.color);
    if (field && !node.value) {
      const placeholder = getComputedStyle(node, "::placeholder");
      color = rgba(placeholder.color);
      color[3] *= Number(placeholder.opacity);
    }
    const icon = !shown && node.querySelector("svg");
    if (!shown && !icon) continue;
    const alpha = color[3] * opacity(node);
    const size = parseFloat(style.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
    const worst = Math.min(...backgrounds(node).map((bg) => ratio(over([...color.slice(0, 3), alpha], bg), bg)));
    out.push({
      what: `${node.tagName.toLowerCase()}${node.id ? `#${node.id}` : ""}.${[...node.classList].join(".")}`,
      text: shown || "(icon)",
      ratio: Math.round(worst * 100) / 100,
      need: icon || large ? 3 : 4.5,
    });
  }
  return out;
}
