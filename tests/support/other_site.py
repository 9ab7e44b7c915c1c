"""Another web site on loopback, for tests of what a page elsewhere makes a
browser do to the server's pages: it answers every GET with one page, on a
port of its own (bound to 0 and kept while it serves)."""

import http.server
import threading


class OtherSite:
    def __init__(self, test, page):
        """Serves `page` (HTML, bytes) at `url` until `test` ends."""

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        test.addCleanup(self.stop)

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()
