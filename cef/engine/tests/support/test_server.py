#!/usr/bin/env python3
"""Loopback HTTP server for the engine's browser tests; prints its port, then serves until killed.

Also acts as an HTTP proxy for absolute-URL requests, asking for proxy credentials first.
"""
import base64
import http.server
import json
import sys
import threading

PAGES = {
    '/red': '<html><body style="margin:0;background:#ff0000"></body></html>',
    '/green': '<html><head><title>green</title></head><body style="margin:0;background:#00ff00"></body></html>',
    '/link': '<html><body><a id="a" href="/green">go</a><script>'
             'window.onload = () => setTimeout(() => document.getElementById("a").click(), 100);</script></body></html>',
    '/popup': '<html><body><script>window.onload = () => '
              'window.open("/green", "", "width=400,height=300");</script></body></html>',
    '/console': '<html><body><script>console.warn("hello from the page");</script></body></html>',
    '/menu': '<html><body style="margin:0;background:#0000ff;height:100vh">text</body></html>',
    '/csp': '<html><body>no eval here</body></html>',
    '/child': '<html><body>child</body></html>',
    '/empty': '<html><body></body></html>',
    '/framed-link': '<html><body><iframe src="/link"></iframe></body></html>',
    # Takes calls from native code: each function's result or error goes back with the call id.
    '/dispatch': '<html><body><script>'
                 'window.canceledCalls = [];'
                 'window.cefclientDispatch = (name, id, args) => new Promise((resolve) => resolve(window[name](...args)))'
                 '.then((value) => cefclientSendCallbackResult(id, "done", true, value),'
                 ' (error) => cefclientSendCallbackResult(id, "failed", false, error instanceof Error ? error.message : error));'
                 'window.cefclientDispatchCancel = (name, id) => canceledCalls.push([name, id]);'
                 'window.echo = (...args) => args;'
                 'window.fail = (value) => { throw value; };'
                 'window.hold = () => new Promise(() => {});'
                 'window.canceled = () => canceledCalls;'
                 'window.href = () => location.href;'
                 'window.answers = [];'
                 'window.ask = (name, args) => { cefclientSendQuery(name, args, (v) => answers.push(["ok", v]),'
                 ' (code, text) => answers.push(["failed", code, text])); return 0; };'
                 'window.answered = () => answers;'
                 'window.frame = (url) => { const f = document.createElement("iframe"); f.src = url;'
                 ' document.body.appendChild(f); return 0; };'
                 'addEventListener("message", (e) => { if (Array.isArray(e.data)) answers.push(e.data); });'
                 'window.answeredCount = () => answers.length;'
                 'window.flood = (name, count) => { for (let i = 0; i < count; ++i) ask(name, [i]); return count; };'
                 # A call of [size, a string of pad characters]; a string answer is recorded by its length.
                 'window.askSized = (name, size, pad) => { cefclientSendQuery(name, [size, "x".repeat(pad)],'
                 ' (v) => answers.push(["ok", typeof v === "string" ? v.length : v]),'
                 ' (code, text) => answers.push(["failed", code, text])); return 0; };'
                 'window.lengthOf = (text) => text.length;'
                 'window.openMany = (count, features) => { for (let i = 0; i < count; ++i) open("/green", "", features);'
                 ' return count; };'
                 'window.openManyOnClick = (count, features) => { onclick = () => openMany(count, features); return 0; };'
                 # Alerts every `ms` milliseconds, or with 0 in a loop that never yields (from 100 ms on,
                 # once the call's answer is out).
                 'window.startAlerts = (ms) => { if (ms) setInterval(() => alert("again"), ms);'
                 ' else setTimeout(() => { for (;;) alert("again"); }, 100); return 0; };'
                 '</script></body></html>',
    # Calls the operation "op" once loaded and reports the answer to its parent, as /dispatch records it.
    '/asks-op': '<html><body><script>cefclientSendQuery("op", ["frame"], (v) => parent.postMessage(["ok", v], "*"),'
                ' (code, text) => parent.postMessage(["failed", code, text], "*"));</script></body></html>',
    # A page's own script: it lists what its window holds and tells any listener that it ran.
    '/world-child': '<html><head><title>child</title><script src="/page.js"></script></head><body>child</body></html>',
    '/world-next': '<html><head><title>next</title><script src="/page.js"></script></head><body>next</body></html>',
    '/big-link': '<html><body style="margin:0"><a href="/green" '
                 'style="display:block;width:100vw;height:100vh">go</a></body></html>',
}

# Headers beyond the content type.
HEADERS = {
    '/csp': [('Content-Security-Policy', "script-src 'self'")],
    '/world-child': [('Content-Security-Policy', "script-src 'self'")],
    '/world-next': [('Content-Security-Policy', "script-src 'self'")],
}

# The first script of the /world pages: what the page's own world holds, then a sign that it ran.
PAGE_SCRIPT = ('window.pageGlobal = 1;'
               'document.documentElement.dataset.globals = Object.getOwnPropertyNames(window).join(",");'
               'document.dispatchEvent(new Event("page-script"));')


def world_page(port):
    """Under script-src 'self': its own script first, an inline one the policy refuses, a sub-frame of this
    origin and one of another origin."""
    return ('<html><head><title>world</title><script src="/page.js"></script>'
            '<script>document.documentElement.dataset.inline = "ran";</script></head>'
            '<body><iframe name="same" src="/world-child"></iframe>'
            f'<iframe name="cross" src="http://localhost:{port}/world-child"></iframe></body></html>')


def frames_page(port):
    """Two sub-frames: one of this origin, one of another origin (localhost is not 127.0.0.1)."""
    return ('<html><body><iframe name="same" src="/child"></iframe>'
            f'<iframe name="cross" src="http://localhost:{port}/child"></iframe></body></html>')

# How often each Proxy-Authorization value reached the proxy (none: ''); /proxy-tries reports it.
PROXY_TRIES = {}

SERVER_AUTH = 'Basic ' + base64.b64encode(b'user:secret').decode()
PROXY_AUTH = 'Basic ' + base64.b64encode(b'puser:psecret').decode()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send_page(self, status, body, headers=(), content_type='text/html'):
        data = body.encode()
        self.send_response(status)
        self.send_header('Content-Type', content_type + '; charset=utf-8')
        self.send_header('Content-Length', str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path.startswith('http://'):  # a proxied request
            offered = self.headers.get('Proxy-Authorization', '')
            PROXY_TRIES[offered] = PROXY_TRIES.get(offered, 0) + 1
            if offered != PROXY_AUTH:
                self.send_page(407, 'proxy auth', [('Proxy-Authenticate', 'Basic realm="proxy"')])
                return
            self.path = '/' + self.path.split('/', 3)[3]
        if self.path == '/auth':
            if self.headers.get('Authorization') != SERVER_AUTH:
                self.send_page(401, 'auth', [('WWW-Authenticate', 'Basic realm="server"')])
                return
            self.send_page(200, '<html><body>welcome</body></html>')
            return
        if self.path == '/silent':  # takes the request and never answers
            threading.Event().wait()
        if self.path == '/dispatch-later':  # the dispatch page, a second late
            threading.Event().wait(1)
            self.send_page(200, PAGES['/dispatch'])
            return
        if self.path == '/proxy-tries':
            self.send_page(200, json.dumps(PROXY_TRIES))
            return
        if self.path == '/loop':  # redirects to itself for ever
            self.send_page(302, 'again', [('Location', '/loop')])
            return
        if self.path == '/redirect':
            self.send_page(302, 'moved', [('Location', '/green')])
            return
        if self.path == '/frames':
            self.send_page(200, frames_page(self.server.server_address[1]))
            return
        if self.path == '/world':
            self.send_page(200, world_page(self.server.server_address[1]),
                           [('Content-Security-Policy', "script-src 'self'")])
            return
        if self.path == '/page.js':
            self.send_page(200, PAGE_SCRIPT, content_type='text/javascript')
            return
        page = PAGES.get(self.path)
        if page is None:
            self.send_page(404, 'not found')
            return
        self.send_page(200, page, HEADERS.get(self.path, ()))


def main():
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == '__main__':
    sys.exit(main())
