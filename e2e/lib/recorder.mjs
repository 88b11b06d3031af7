// A loopback HTTP server that stands for a service's API: it answers each path with a canned
// status and body and keeps every request it got, body bytes included.
import http from 'node:http';

/**
 * `routes` maps a path (without the query) to { status, body, headers }. Requests are kept as
 * { method, url, headers, body } with the body as a Buffer; unknown paths get a 404.
 */
export async function startRecorder(routes) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body: Buffer.concat(chunks) });
      const route = routes[new URL(req.url, 'http://recorder').pathname];
      if (!route) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(route.status ?? 200, { 'content-type': 'application/json', ...route.headers });
      res.end(route.body ?? '');
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}
