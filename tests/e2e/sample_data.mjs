// A believable set of tunnels and captured requests for screenshots and by-hand checks.

export function sampleData(mock) {
  const shop = mock.addTunnel({ kind: "http", target: "3000", name: "shop", auth: "demo:k7m2p9x4q8wz", auto: true });
  const docs = mock.addTunnel({ kind: "folder", target: "/home/aziz/Hujjatlar/hisobotlar", name: "" });
  const ssh = mock.addTunnel({ kind: "tcp", target: "22", port: 20022 });
  mock.addTunnel({ kind: "http", target: "127.0.0.1:8080", domain: "app.example.org" });
  const at = (s) => new Date(Date.now() - s * 1000).toISOString();
  mock.visit(shop, { method: "GET", path: "/", status: 200, ms: 18, responseBody: "<!doctype html><title>Shop</title>", time: at(95) });
  mock.visit(shop, {
    method: "POST",
    path: "/api/orders?draft=1",
    status: 201,
    ms: 42,
    time: at(70),
    requestHeaders: [["Host", "localhost:3000"], ["Content-Type", "application/json"], ["X-Forwarded-For", "203.0.113.7"]],
    requestBody: '{"items":[{"sku":"A-17","qty":2},{"sku":"B-3","qty":1}],"note":"eshik oldiga","total":12345678901234567890}',
    responseHeaders: [["Content-Type", "application/json"], ["Location", "/api/orders/981"]],
    responseBody: '{"id":981,"status":"created","eta":"2024-06-01T10:00:00Z"}',
  });
  mock.visit(shop, { method: "GET", path: "/static/app.3f9a1c.js", status: 304, ms: 3, time: at(60) });
  mock.visit(shop, { method: "DELETE", path: "/api/orders/977", status: 404, ms: 9, responseBody: "not found", time: at(40) });
  mock.visit(shop, { method: "PUT", path: "/api/profile", status: 500, ms: 120, responseBody: "Internal error", time: at(20) });
  mock.visit(docs, { method: "GET", path: "/hisobot-2024.pdf", status: 200, ms: 35, size: 482113, responseNote: "matn emas (application/pdf)", time: at(10) });
  mock.visit(shop, { method: "GET", path: "/events", status: 0, done: false, ms: 900, time: at(2) });
  return { online: [shop, docs, ssh] };
}
