// A loopback HTTP server that records every request it gets. The app is started with it as its
// HTTP and HTTPS proxy, so any request for an outside address lands here instead of leaving the
// machine; its own address (reached directly, loopback is not proxied) stands for "some web page".
import http from 'node:http';

export async function startCatcher() {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(`${req.method} ${req.url}`);
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<!doctype html><title>outside</title><p>outside page</p>');
  });
  server.on('connect', (req, socket) => {
    requests.push(`CONNECT ${req.url}`);
    socket.end('HTTP/1.1 403 Forbidden\r\n\r\n');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    requests,
    proxyEnv: {
      http_proxy: origin, https_proxy: origin, HTTP_PROXY: origin, HTTPS_PROXY: origin,
      no_proxy: '127.0.0.1,localhost', NO_PROXY: '127.0.0.1,localhost',
    },
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}
