// "Export HAR": the rows in view as an HTTP Archive file, saved through a link to a blob.

import { tr, trError } from "./i18n.js";

export const HAR_NAME = "zarnik.har";

export function harRoute(ids) {
  return `/api/requests/har?ids=${ids.join(",")}`;
}

export async function downloadHAR(ids) {
  let res;
  try {
    res = await fetch(harRoute(ids), { cache: "no-store" });
  } catch {
    throw new Error(tr("Dastur bilan aloqa yo'q"));
  }
  if (!res.ok) {
    let message = tr("xato {0}", res.status);
    try {
      const data = await res.json();
      if (data && typeof data.error === "string") message = trError(data.error, data.code, data.args);
    } catch {
      // not JSON: the status says enough
    }
    throw new Error(message);
  }
  const url = URL.createObjectURL(await res.blob());
  const link = document.createElement("a");
  link.href = url;
  link.download = HAR_NAME;
  document.body.append(link);
  link.click();
  link.remove();
  // the download reads the blob after this turn; a minute is plenty
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}
