#!/usr/bin/env python3
"""The providers' stand-in for the tests: HTTP and HTTPS servers on 127.0.0.1.

    fake_provider.py --workdir DIR --exec PROGRAM [ARGS...]
        Makes a test CA and certificates in DIR, starts the servers, runs
        PROGRAM with their addresses in its environment, and exits with its
        exit status (128 + signal when a signal ended it).

    fake_provider.py --workdir DIR --serve
        Starts the servers, prints one JSON line with their addresses and the
        environment a program would get, then serves until stdin closes or
        SIGTERM arrives.

Everything listens on 127.0.0.1 only and nothing here looks up a name.
Routes are the ROUTES table below: add a function with @route(...).
"""

import argparse
import base64
import hashlib
import hmac
import http.server
import itertools
import json
import os
import re
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

LOOPBACK = "127.0.0.1"
# A test run that outlives this is stuck; ctest's own limit is 600 s.
DEFAULT_LIMIT_SECONDS = 540
# Bodies this fake reads; far above anything the library sends.
MAX_REQUEST_BODY = 64 * 1024 * 1024
# Idle keep-alive connections end after this.
CONNECTION_TIMEOUT_SECONDS = 60


# ---------------------------------------------------------------- certificates

def _openssl(args, cwd):
    subprocess.run(["openssl"] + args, cwd=cwd, check=True, timeout=60,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _new_key(cwd, name):
    _openssl(["genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
              "-out", name], cwd)


def make_certificates(workdir):
    """A test CA, a server certificate it signs for 127.0.0.1/localhost, one it
    signs for a name no test uses, and a self-signed certificate no one trusts.
    Made afresh on every run so that none is ever stale."""
    _new_key(workdir, "ca.key")
    _openssl(["req", "-x509", "-new", "-key", "ca.key", "-out", "ca.pem", "-days", "3650",
              "-subj", "/CN=kova fake provider test CA",
              "-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign"], workdir)

    def signed(name, alt_names):
        _new_key(workdir, name + ".key")
        _openssl(["req", "-new", "-key", name + ".key", "-out", name + ".csr",
                  "-subj", "/CN=" + name], workdir)
        with open(os.path.join(workdir, name + ".ext"), "w") as ext:
            ext.write("basicConstraints=critical,CA:FALSE\n"
                      "keyUsage=critical,digitalSignature\n"
                      "extendedKeyUsage=serverAuth\n"
                      "subjectAltName=%s\n" % alt_names)
        _openssl(["x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                  "-set_serial", str(int.from_bytes(os.urandom(8), "big")),
                  "-days", "3650", "-extfile", name + ".ext", "-out", name + ".pem"], workdir)

    signed("server", "IP:127.0.0.1,DNS:localhost")
    signed("wrongname", "DNS:wrong-name.invalid")

    _new_key(workdir, "untrusted.key")
    _openssl(["req", "-x509", "-new", "-key", "untrusted.key", "-out", "untrusted.pem",
              "-days", "3650", "-subj", "/CN=127.0.0.1",
              "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"], workdir)


def server_context(workdir, name):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(workdir, name + ".pem"),
                            os.path.join(workdir, name + ".key"))
    return context


# ---------------------------------------------------------------- recorder

class Recorder:
    """Every request the routes saw, in arrival order, control requests aside."""

    def __init__(self):
        self._lock = threading.Lock()
        self._requests = []

    def add(self, record):
        with self._lock:
            self._requests.append(record)

    def snapshot(self):
        with self._lock:
            return list(self._requests)

    def clear(self):
        with self._lock:
            count = len(self._requests)
            self._requests.clear()
            return count


RECORDER = Recorder()
_connection_ids = itertools.count(1)
_connection_ids_lock = threading.Lock()


def next_connection_id():
    with _connection_ids_lock:
        return next(_connection_ids)


class Request:
    """One parsed request, as a route sees it and as the recorder keeps it."""

    def __init__(self, method, target, headers, body, connection, scheme):
        parts = urllib.parse.urlsplit(target)
        self.method = method
        self.path = parts.path
        self.query = parts.query
        self.headers = headers          # lower-case name -> value
        self.body = body                # bytes
        self.connection = connection
        self.scheme = scheme
        self.form = {}
        content_type = headers.get("content-type", "").lower()
        if content_type.startswith("application/x-www-form-urlencoded"):
            for name, value in urllib.parse.parse_qsl(
                    body.decode("utf-8", "replace"), keep_blank_values=True,
                    encoding="utf-8", errors="replace"):
                self.form[name] = value

    def params(self):
        """Query and form fields together, form last."""
        merged = dict(urllib.parse.parse_qsl(self.query, keep_blank_values=True))
        merged.update(self.form)
        return merged

    def record(self):
        return {
            "method": self.method,
            "path": self.path,
            "query": self.query,
            "headers": dict(self.headers),
            "body": self.body.decode("utf-8", "replace"),
            "form": dict(self.form),
            "connection": self.connection,
            "scheme": self.scheme,
        }


# ---------------------------------------------------------------- routes

ROUTES = []  # (compiled pattern, methods or None for any, function)


def route(pattern, methods=None):
    """Registers fn(h, req, match) for paths matching `pattern` whole. The
    function answers through h.send_json / h.send_bytes / h.send_chunked."""
    def register(fn):
        ROUTES.append((re.compile(pattern + r"\Z"), methods, fn))
        return fn
    return register


FACEBOOK_OAUTH_ERROR = {"error": {"message": "Invalid OAuth access token.",
                                  "type": "OAuthException", "code": 190}}


@route(r"/echo")
def echo(h, req, m):
    h.send_json(200, {"method": req.method, "path": req.path, "query": req.query,
                      "headers": req.headers, "body": req.body.decode("utf-8", "replace")})


@route(r"/status/(\d{3})")
def status(h, req, m):
    code = int(m.group(1))
    if code < 200 or code > 599:
        h.send_json(400, {"status": code, "message": "no body can carry that status"})
    elif code in (204, 304):
        h.send_bytes(code, b"", content_type=None)
    else:
        extra = {"Location": "/echo"} if 300 <= code <= 399 else None
        h.send_json(code, {"status": code}, extra_headers=extra)


@route(r"/oauth-error/(\d{3})")
def oauth_error(h, req, m):
    h.send_json(int(m.group(1)), FACEBOOK_OAUTH_ERROR)


_BLOCK = b"0123456789abcdef" * 4096  # 64 KiB


def _blocks(n):
    while n > 0:
        piece = _BLOCK if n >= len(_BLOCK) else _BLOCK[:n]
        n -= len(piece)
        yield piece


@route(r"/bytes/(\d+)")
def sized_bytes(h, req, m):
    n = int(m.group(1))
    h.send_stream(200, n, _blocks(n))


@route(r"/chunked/(\d+)")
def chunked_bytes(h, req, m):
    h.send_chunked(200, _blocks(int(m.group(1))))


@route(r"/slow/(\d+)")
def slow(h, req, m):
    ms = min(int(m.group(1)), 120000)
    time.sleep(ms / 1000.0)
    h.send_json(200, {"slept_ms": ms})


@route(r"/cut")
def cut(h, req, m):
    h.send_response(200)
    h.send_header("Content-Type", "application/octet-stream")
    h.send_header("Content-Length", "1000")
    h.end_headers()
    h.wfile.write(b"0123456789")
    h.wfile.flush()
    h.close_connection = True


@route(r"/_fake/requests", methods=("GET",))
def list_requests(h, req, m):
    h.send_json(200, RECORDER.snapshot())


@route(r"/_fake/requests", methods=("DELETE",))
def clear_requests(h, req, m):
    h.send_json(200, {"cleared": RECORDER.clear()})



# ---------------------------------------------------------------- scripted answers

class Script:
    """Answers a test has asked for, per path, taken before a route's own
    behaviour: {"path", "status", "body" (text, or JSON to send as JSON),
    "delay_ms", "times" (0: until cleared), "headers" (extra answer headers),
    "after_headers"}. "after_headers"
    is "stall" (the status line and headers go out, then nothing for
    "stall_ms", default 10 s, before the body) or "cut" (half the body goes
    out, then the connection closes): an answer that never arrives whole."""

    def __init__(self):
        self._lock = threading.Lock()
        self._answers = {}

    def add(self, answer):
        with self._lock:
            self._answers.setdefault(answer["path"], []).append(dict(answer))

    def take(self, path):
        with self._lock:
            queue = self._answers.get(path)
            if not queue:
                return None
            answer = queue[0]
            times = int(answer.get("times", 1))
            if times == 1:
                queue.pop(0)
            elif times > 1:
                answer["times"] = times - 1
            return answer

    def clear(self):
        with self._lock:
            self._answers.clear()


SCRIPT = Script()


def scripted(h, req):
    answer = SCRIPT.take(req.path)
    if answer is None:
        return False
    delay = min(int(answer.get("delay_ms", 0)), 120000)
    if delay:
        time.sleep(delay / 1000.0)
    body = answer.get("body", "")
    status = int(answer.get("status", 200))
    after_headers = answer.get("after_headers")
    if after_headers in ("stall", "cut"):
        if isinstance(body, str):
            data, content_type = body.encode("utf-8"), "text/plain; charset=utf-8"
        else:
            data = json.dumps(body).encode("utf-8")
            content_type = "application/json; charset=utf-8"
        h._start(status, content_type, len(data), None)
        h.wfile.flush()
        if after_headers == "stall":
            time.sleep(min(int(answer.get("stall_ms", 10000)), 120000) / 1000.0)
            h.wfile.write(data)
        else:
            h.wfile.write(data[:len(data) // 2])
            h.wfile.flush()
            h.close_connection = True
        return True
    headers = answer.get("headers") or None
    if isinstance(body, str):
        h.send_bytes(status, body.encode("utf-8"), "text/plain; charset=utf-8", headers)
    else:
        h.send_json(status, body, headers)
    return True


@route(r"/_fake/script", methods=("POST",))
def add_script(h, req, m):
    try:
        answer = json.loads(req.body.decode("utf-8"))
        answer["path"]
    except (ValueError, KeyError, TypeError):
        h.send_json(400, {"message": "an answer needs at least a path"})
        return
    SCRIPT.add(answer)
    h.send_json(200, {"scripted": answer["path"]})


@route(r"/_fake/script", methods=("DELETE",))
def clear_script(h, req, m):
    SCRIPT.clear()
    h.send_json(200, {"cleared": True})


# ---------------------------------------------------------------- the providers
#
# Without a script the routes answer as the real APIs do, keyed by the token:
# a token holding "expired" or "revoked" is refused, any other accepted
# (Facebook: "EAAB...", Google: "ya29...", refresh tokens "1//...").

CLIENT_ID = "123456789012-fakeclientid.apps.googleusercontent.com"
CLIENT_SECRET = "fake_client_secret_24chr"

FACEBOOK_QUERY = ("SELECT uid, name, pic FROM user WHERE uid IN "
                  "(SELECT uid2 FROM friend WHERE uid1 = me()) ORDER BY name")
FACEBOOK_FRIENDS = [
    {"uid": "100001", "name": "Ann Archer", "pic": "https://fbcdn.example/100001_q.jpg"},
    {"uid": "100002", "name": "Bo Baker", "pic": "https://fbcdn.example/100002_q.jpg"},
    {"uid": "100003", "name": "Cy Cooper", "pic": "https://fbcdn.example/100003_q.jpg"},
]
GOOGLE_PEOPLE = [
    {"kind": "plus#person", "id": "1100000000000000000%02d" % i,
     "displayName": name, "objectType": "person",
     "image": {"url": "https://lh3.googleusercontent.example/p%d/photo.jpg?sz=50" % i}}
    for i, name in enumerate(["Dee Dunn", "Eli Ezra", "Fay Fox", "Gus Gray", "Hal Hunt"])
]
# Google may answer with fewer people than maxResults asks for; two a page
# shows the paging in a few lines.
GOOGLE_PAGE = 2
_renewals = itertools.count(1)


def accepted(token, prefix):
    return token.startswith(prefix) and "expired" not in token and "revoked" not in token


def facebook_refusal(h):
    h.send_json(400, FACEBOOK_OAUTH_ERROR)


def google_refusal(h):
    h.send_json(401, {"error": {"errors": [{"domain": "global", "reason": "authError",
                                            "message": "Invalid Credentials",
                                            "locationType": "header",
                                            "location": "Authorization"}],
                                "code": 401, "message": "Invalid Credentials"}})


def query_param(req, name):
    values = urllib.parse.parse_qs(req.query, keep_blank_values=True).get(name)
    return values[0] if values else None


@route(r"/facebook/me", methods=("GET",))
def facebook_me(h, req, m):
    if scripted(h, req):
        return
    if not accepted(query_param(req, "access_token") or "", "EAAB"):
        facebook_refusal(h)
        return
    h.send_json(200, {"id": "100004321", "name": "Ann Example"})


@route(r"/facebook/fql", methods=("GET",))
def facebook_fql(h, req, m):
    if scripted(h, req):
        return
    if not accepted(query_param(req, "access_token") or "", "EAAB"):
        facebook_refusal(h)
        return
    if query_param(req, "q") != FACEBOOK_QUERY:
        h.send_json(400, {"error": {"message": "(#601) Parser error: unexpected query",
                                    "type": "OAuthException", "code": 601}})
        return
    h.send_json(200, {"data": FACEBOOK_FRIENDS})


@route(r"/google/plus/v1/people/me", methods=("GET",))
def google_me(h, req, m):
    if scripted(h, req):
        return
    if not accepted(query_param(req, "access_token") or "", "ya29."):
        google_refusal(h)
        return
    h.send_json(200, {"kind": "plus#person", "id": "108234567890123456789",
                      "displayName": "Ann Example", "objectType": "person",
                      "image": {"url": "https://lh3.googleusercontent.example/ann/photo.jpg?sz=50",
                                "isDefault": False}})


@route(r"/google/plus/v1/people/me/people/visible", methods=("GET",))
def google_visible(h, req, m):
    if scripted(h, req):
        return
    authorization = req.headers.get("authorization", "")
    if not authorization.startswith("Bearer ") or not accepted(authorization[7:], "ya29."):
        google_refusal(h)
        return
    page_token = query_param(req, "pageToken") or ""
    start = 0
    if page_token:
        if not page_token.startswith("page-") or not page_token[5:].isdigit():
            h.send_json(400, {"error": {"code": 400, "message": "Invalid pageToken"}})
            return
        start = int(page_token[5:])
    page = GOOGLE_PEOPLE[start:start + GOOGLE_PAGE]
    answer = {"kind": "plus#peopleFeed", "title": "Google+ List of Visible People",
              "totalItems": len(GOOGLE_PEOPLE), "items": page}
    if start + GOOGLE_PAGE < len(GOOGLE_PEOPLE):
        answer["nextPageToken"] = "page-%d" % (start + GOOGLE_PAGE)
    h.send_json(200, answer)


@route(r"/google/o/oauth2/token", methods=("POST",))
def google_token(h, req, m):
    """Google's answers to the refresh-token grant: a form without a client id
    or secret is an invalid_request, a client it does not know invalid_client,
    a refresh token holding "expired" or "revoked" invalid_grant. A refresh
    token holding "rotate" is rotated: the answer carries a new one."""
    if scripted(h, req):
        return
    form = req.form
    if not form.get("client_id"):
        h.send_json(400, {"error": "invalid_request",
                          "error_description": "Could not determine client ID from request."})
        return
    if not form.get("client_secret"):
        h.send_json(400, {"error": "invalid_request",
                          "error_description": "client_secret is missing."})
        return
    if form.get("client_id") != CLIENT_ID or form.get("client_secret") != CLIENT_SECRET:
        h.send_json(401, {"error": "invalid_client", "error_description": "Unauthorized"})
        return
    if form.get("grant_type") == "authorization_code":
        google_code_grant(h, form)
        return
    if form.get("grant_type") != "refresh_token":
        h.send_json(400, {"error": "unsupported_grant_type"})
        return
    refresh_token = form.get("refresh_token", "")
    if not accepted(refresh_token, "1//"):
        h.send_json(400, {"error": "invalid_grant",
                          "error_description": "Token has been expired or revoked."})
        return
    renewal = next(_renewals)
    answer = {"access_token": "ya29.renewed-%d" % renewal,
              "expires_in": 3599, "token_type": "Bearer",
              "scope": "https://www.googleapis.com/auth/plus.login"}
    if "rotate" in refresh_token:
        answer["refresh_token"] = "1//rotated-%d" % renewal
    h.send_json(200, answer)


# ---------------------------------------------------------------- today's APIs
#
# The Graph API (versioned paths, cursor paging, appsecret_proof) and the
# People API (the token in the Authorization header only), in the shapes of
# their public reference. Tokens are judged as above.

FACEBOOK_APP_SECRET = "fake-facebook-app-secret"
GRAPH_PAGE = 2
GRAPH_FRIENDS = [
    {"id": "10000000000000%d" % (i + 1), "name": name,
     "picture": {"data": {"height": 50, "is_silhouette": False,
                          "url": "https://platform-lookaside.fbsbx.example/%d/picture" % (i + 1),
                          "width": 50}}}
    for i, name in enumerate(["Ann Archer", "Bo Baker", "Cy Cooper", "Di Dale", "Ed Eve"])
]
# Friends who do not use the app are counted but never listed.
GRAPH_TOTAL_COUNT = 12
PEOPLE_PAGE = 2


def graph_cursor(index):
    # Graph's cursors are opaque base64; "=" padding shows their encoding.
    return base64.b64encode(("cursor:%d" % index).encode()).decode()


def graph_refusal(h):
    h.send_json(400, {"error": {"message": "Error validating access token: Session has expired.",
                                "type": "OAuthException", "code": 190, "error_subcode": 463,
                                "fbtrace_id": "AbCdEfGhIjK"}})


def graph_accepts(h, req):
    """The token and, when the app requires it, its appsecret_proof."""
    token = query_param(req, "access_token") or ""
    if not accepted(token, "EAAB"):
        graph_refusal(h)
        return False
    secret = os.environ.get("KOVA_SOCIAL_FACEBOOK_APP_SECRET", FACEBOOK_APP_SECRET)
    if secret:
        proof = query_param(req, "appsecret_proof")
        expected = hmac.new(secret.encode(), token.encode(), hashlib.sha256).hexdigest()
        if proof is None:
            h.send_json(400, {"error": {"message": "API calls from the server require an "
                                                   "appsecret_proof argument",
                                        "type": "GraphMethodException", "code": 100}})
            return False
        if proof != expected:
            h.send_json(400, {"error": {"message": "Invalid appsecret_proof provided in the API "
                                                   "argument",
                                        "type": "GraphMethodException", "code": 100}})
            return False
    return True


@route(r"/facebook/v\d+\.\d+/me", methods=("GET",))
def graph_me(h, req, m):
    if scripted(h, req) or not graph_accepts(h, req):
        return
    fields = (query_param(req, "fields") or "id").split(",")
    person = {"id": "100004321", "name": "Ann Example"}
    h.send_json(200, {k: v for k, v in person.items() if k in fields})


@route(r"/facebook/v\d+\.\d+/me/friends", methods=("GET",))
def graph_friends(h, req, m):
    if scripted(h, req) or not graph_accepts(h, req):
        return
    start = 0
    after = query_param(req, "after")
    if after is not None:
        try:
            start = int(base64.b64decode(after, validate=True).decode().split(":")[1]) + 1
        except (ValueError, IndexError, UnicodeDecodeError):
            h.send_json(400, {"error": {"message": "(#100) Invalid after cursor",
                                        "type": "OAuthException", "code": 100}})
            return
    limit = min(int(query_param(req, "limit") or "25"), GRAPH_PAGE)
    page = GRAPH_FRIENDS[start:start + limit]
    answer = {"data": page, "summary": {"total_count": GRAPH_TOTAL_COUNT}}
    if page:
        last = start + len(page) - 1
        answer["paging"] = {"cursors": {"before": graph_cursor(start), "after": graph_cursor(last)}}
        if last + 1 < len(GRAPH_FRIENDS):
            # Graph's "next" is a whole URL, token and all.
            answer["paging"]["next"] = ("https://graph.facebook.example%s?access_token=%s"
                                        "&limit=%d&after=%s" % (req.path,
                                                                query_param(req, "access_token"),
                                                                limit, graph_cursor(last)))
    h.send_json(200, answer)


# ---------------------------------------------------------------- linking and unlinking
#
# debug_token and the fb_exchange_token exchange (Graph), tokeninfo and revoke
# (Google's OAuth endpoints), and the Graph DELETE of a user's permissions.
# Besides "expired"/"revoked", a token holding "otherapp" was issued to
# another app (or client id), and one holding "page" is a page token.

FACEBOOK_APP_ID = "1234567890123456"
FACEBOOK_USER_ID = "100004321"
GOOGLE_SUBJECT = "108234567890123456789"
# How long the fake's tokens live: Facebook Login's short-lived token, the
# exchanged long-lived one, and Google's access tokens.
SHORT_LIVED_SECONDS = 5400
LONG_LIVED_SECONDS = 5183944
GOOGLE_TOKEN_SECONDS = 3599
_exchanges = itertools.count(1)


def app_credentials():
    app_id = os.environ.get("KOVA_SOCIAL_FACEBOOK_APP_ID", FACEBOOK_APP_ID)
    secret = os.environ.get("KOVA_SOCIAL_FACEBOOK_APP_SECRET", FACEBOOK_APP_SECRET)
    return app_id, secret


@route(r"/facebook/v\d+\.\d+/debug_token", methods=("GET",))
def graph_debug_token(h, req, m):
    if scripted(h, req):
        return
    app_id, secret = app_credentials()
    app_token = query_param(req, "access_token") or ""
    expected_proof = hmac.new(secret.encode(), app_token.encode(), hashlib.sha256).hexdigest()
    if app_token != app_id + "|" + secret or query_param(req, "appsecret_proof") != expected_proof:
        h.send_json(400, {"error": {"message": "Invalid OAuth access token signature.",
                                    "type": "OAuthException", "code": 190}})
        return
    token = query_param(req, "input_token") or ""
    now = int(time.time())
    data = {"app_id": "999999999999999" if "otherapp" in token else app_id,
            "type": "PAGE" if "page" in token else "USER",
            "application": "Kova File Manager", "data_access_expires_at": now + 7776000,
            "expires_at": now + SHORT_LIVED_SECONDS, "issued_at": now - 60,
            "is_valid": accepted(token, "EAAB"), "scopes": ["public_profile", "user_friends"],
            "user_id": FACEBOOK_USER_ID}
    if not data["is_valid"]:
        data["error"] = {"code": 190, "message": "Error validating access token: Session has "
                                                 "expired.", "subcode": 463}
    h.send_json(200, {"data": data})


@route(r"/facebook/v\d+\.\d+/oauth/access_token", methods=("GET",))
def graph_exchange(h, req, m):
    if scripted(h, req):
        return
    app_id, secret = app_credentials()
    if query_param(req, "client_id") != app_id or query_param(req, "client_secret") != secret:
        h.send_json(400, {"error": {"message": "Error validating client secret.",
                                    "type": "OAuthException", "code": 1}})
        return
    if query_param(req, "code") is not None:
        graph_code_grant(h, req)
        return
    token = query_param(req, "fb_exchange_token") or ""
    if query_param(req, "grant_type") != "fb_exchange_token" or not accepted(token, "EAAB"):
        graph_refusal(h)
        return
    h.send_json(200, {"access_token": "EAAB-long-lived-%d" % next(_exchanges),
                      "token_type": "bearer", "expires_in": LONG_LIVED_SECONDS})


@route(r"/facebook/v\d+\.\d+/me/permissions", methods=("DELETE",))
def graph_revoke(h, req, m):
    if scripted(h, req) or not graph_accepts(h, req):
        return
    h.send_json(200, {"success": True})


@route(r"/google/tokeninfo", methods=("POST",))
def google_tokeninfo(h, req, m):
    if scripted(h, req):
        return
    token = req.form.get("access_token", "")
    if "access_token" in req.query or not accepted(token, "ya29."):
        h.send_json(400, {"error": "invalid_token", "error_description": "Invalid Value"})
        return
    client = "999999999999-otherclient.apps.googleusercontent.com" if "otherapp" in token \
        else CLIENT_ID
    now = int(time.time())
    # tokeninfo writes its numbers as text.
    h.send_json(200, {"azp": client, "aud": client, "sub": GOOGLE_SUBJECT,
                      "scope": "openid https://www.googleapis.com/auth/contacts.readonly",
                      "exp": str(now + GOOGLE_TOKEN_SECONDS),
                      "expires_in": str(GOOGLE_TOKEN_SECONDS), "access_type": "offline"})


@route(r"/google/revoke", methods=("POST",))
def google_revoke(h, req, m):
    if scripted(h, req):
        return
    token = req.form.get("token", "")
    if "token" in req.query or not (accepted(token, "ya29.") or accepted(token, "1//")):
        h.send_json(400, {"error": "invalid_token", "error_description": "Token expired or revoked"})
        return
    h.send_json(200, {})


# ---------------------------------------------------------------- the code flow
#
# The consent screens answer at once, as if the user had agreed: a redirect
# to redirect_uri with a code bound to the request's PKCE challenge, and the
# state. The token endpoints give tokens for a code once, only with the
# verifier whose S256 challenge it is bound to, and only for the same client
# and redirect_uri; otherwise they refuse as the providers do (Google: 400
# invalid_grant; Graph: 400 with an OAuthException object).

CODES = {}
_CODES_LOCK = threading.Lock()
_codes = itertools.count(1)


def s256(verifier):
    digest = hashlib.sha256(verifier.encode("ascii", "replace")).digest()
    return base64.urlsafe_b64encode(digest).decode().rstrip("=")


def consent(h, req, provider, client_id):
    params = urllib.parse.parse_qs(req.query, keep_blank_values=True)
    one = {name: values[0] for name, values in params.items() if len(values) == 1}
    redirect_uri = one.get("redirect_uri", "")
    if (one.get("client_id") != client_id or not redirect_uri
            or one.get("response_type") != "code"
            or one.get("code_challenge_method") != "S256" or not one.get("code_challenge")):
        h.send_json(400, {"error": "invalid_request", "error_description": "Bad request."})
        return
    code = "%s-code-%d" % (provider, next(_codes))
    with _CODES_LOCK:
        CODES[code] = {"provider": provider, "challenge": one["code_challenge"],
                       "redirect_uri": redirect_uri, "client_id": client_id,
                       "scope": one.get("scope", "")}
    location = redirect_uri + ("&" if "?" in redirect_uri else "?") + urllib.parse.urlencode(
        {"code": code, "state": one.get("state", "")})
    h.send_bytes(302, b"", content_type=None, extra_headers={"Location": location})


def redeem(provider, code, verifier, redirect_uri, client_id):
    """The code's grant when everything matches; the code is spent either way."""
    with _CODES_LOCK:
        grant = CODES.pop(code or "", None)
    if (grant is None or grant["provider"] != provider or grant["client_id"] != client_id
            or grant["redirect_uri"] != redirect_uri or not verifier
            or s256(verifier) != grant["challenge"]):
        return None
    return grant


@route(r"/google/o/oauth2/v2/auth", methods=("GET",))
def google_consent(h, req, m):
    if scripted(h, req):
        return
    consent(h, req, "google", CLIENT_ID)


def google_code_grant(h, form):
    grant = redeem("google", form.get("code"), form.get("code_verifier"),
                   form.get("redirect_uri"), form.get("client_id"))
    if grant is None:
        h.send_json(400, {"error": "invalid_grant", "error_description": "Bad Request"})
        return
    n = next(_renewals)
    h.send_json(200, {"access_token": "ya29.code-%d" % n, "expires_in": GOOGLE_TOKEN_SECONDS,
                      "refresh_token": "1//code-%d" % n, "scope": grant["scope"],
                      "token_type": "Bearer", "id_token": "eyJhbGciOiJub25lIn0.e30."})


@route(r"/facebook/v\d+\.\d+/dialog/oauth", methods=("GET",))
def facebook_consent(h, req, m):
    if scripted(h, req):
        return
    consent(h, req, "facebook", app_credentials()[0])


def graph_code_grant(h, req):
    grant = redeem("facebook", query_param(req, "code"), query_param(req, "code_verifier"),
                   query_param(req, "redirect_uri"), query_param(req, "client_id"))
    if grant is None:
        h.send_json(400, {"error": {"message": "Invalid verification code format.",
                                    "type": "OAuthException", "code": 100,
                                    "fbtrace_id": "AbCdEfGhIjK"}})
        return
    h.send_json(200, {"access_token": "EAAB-code-%d" % next(_exchanges),
                      "token_type": "bearer", "expires_in": SHORT_LIVED_SECONDS})


def people_refusal(h):
    h.send_json(401, {"error": {
        "code": 401,
        "message": "Request had invalid authentication credentials. Expected OAuth 2 access "
                   "token, login cookie or other valid authentication credential.",
        "status": "UNAUTHENTICATED",
        "details": [{"@type": "type.googleapis.com/google.rpc.ErrorInfo",
                     "reason": "ACCESS_TOKEN_TYPE_UNSUPPORTED",
                     "domain": "googleapis.com"}]}})


def people_token(h, req):
    authorization = req.headers.get("authorization", "")
    token = authorization[7:] if authorization.startswith("Bearer ") else ""
    if not accepted(token, "ya29.") or "access_token" in req.query:
        people_refusal(h)
        return None
    return token


def person(resource, names, photos):
    return {"resourceName": resource, "etag": "%EgUBAi4DNy4aBAECBQc=",
            "names": [{"metadata": {"primary": primary, "source": {"type": "PROFILE",
                                                                     "id": resource[7:]}},
                       "displayName": name, "givenName": name.split()[0]}
                      for name, primary in names],
            "photos": [dict({"metadata": {"primary": primary}, "url": url},
                            **({"default": True} if "default" in url else {}))
                       for url, primary in photos]}


PEOPLE_ME = person("people/108234567890123456789",
                   [("Ann E. (work)", False), ("Ann Example", True)],
                   [("https://lh3.googleusercontent.example/a/default-user=s100", False),
                    ("https://lh3.googleusercontent.example/a/ann-photo=s100", True)])
PEOPLE_CONNECTIONS = [
    person("people/c100%d" % i, names, photos)
    for i, (names, photos) in enumerate([
        ([("Dee Dunn", True)], [("https://lh3.googleusercontent.example/cm/dee=s100", True)]),
        ([("E. Ezra", False), ("Eli Ezra", True)],
         [("https://lh3.googleusercontent.example/cm/eli-old", False),
          ("https://lh3.googleusercontent.example/cm/eli=s100", True)]),
        ([("Fay Fox", False)], []),
        ([("Gus Gray", True)], [("https://lh3.googleusercontent.example/cm/default=s100", False)]),
        ([("Hal Hunt", True)], [("https://lh3.googleusercontent.example/cm/hal=s100", True)]),
    ])
]


@route(r"/people/v1/people/me", methods=("GET",))
def people_me(h, req, m):
    if scripted(h, req):
        return
    if people_token(h, req) is None:
        return
    fields = (query_param(req, "personFields") or "").split(",")
    answer = {"resourceName": PEOPLE_ME["resourceName"], "etag": PEOPLE_ME["etag"]}
    for field in fields:
        if field in PEOPLE_ME:
            answer[field] = PEOPLE_ME[field]
    h.send_json(200, answer)


@route(r"/people/v1/people/me/connections", methods=("GET",))
def people_connections(h, req, m):
    if scripted(h, req):
        return
    token = people_token(h, req)
    if token is None:
        return
    if "lonely" in token:
        # No connections: the API leaves "connections" out altogether.
        h.send_json(200, {})
        return
    page_token = query_param(req, "pageToken") or ""
    start = 0
    if page_token:
        try:
            start = int(base64.urlsafe_b64decode(page_token).decode().split("/")[1])
        except (ValueError, IndexError, UnicodeDecodeError):
            h.send_json(400, {"error": {"code": 400, "message": "Page token is not valid.",
                                        "status": "INVALID_ARGUMENT"}})
            return
    size = min(int(query_param(req, "pageSize") or "100"), PEOPLE_PAGE)
    answer = {"connections": PEOPLE_CONNECTIONS[start:start + size],
              "totalPeople": len(PEOPLE_CONNECTIONS), "totalItems": len(PEOPLE_CONNECTIONS)}
    if start + size < len(PEOPLE_CONNECTIONS):
        answer["nextPageToken"] = base64.urlsafe_b64encode(
            ("pg/%d" % (start + size)).encode()).decode()  # "cGcvMg==": padded
    h.send_json(200, answer)


CONTROL_PREFIX = "/_fake/"


# ---------------------------------------------------------------- servers

class QuietErrors:
    """A client that gives up (a refused certificate, a capped body, a
    time-out) is what the tests provoke: not worth a traceback."""

    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        if isinstance(error, (OSError, ssl.SSLError)):
            return
        super().handle_error(request, client_address)


class LoopbackHTTPServer(QuietErrors, http.server.ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True
    scheme = "http"

    def server_bind(self):
        # HTTPServer.server_bind asks the resolver for the host's name.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]


class LoopbackHTTPSServer(LoopbackHTTPServer):
    scheme = "https"

    def __init__(self, address, handler, context):
        self.context = context
        super().__init__(address, handler)

    def get_request(self):
        sock, address = self.socket.accept()
        # The handshake runs in the connection's own thread (Handler.setup):
        # a client that stalls in it cannot hold up accept().
        return self.context.wrap_socket(sock, server_side=True,
                                        do_handshake_on_connect=False), address


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "kova-fake-provider"
    sys_version = ""
    timeout = CONNECTION_TIMEOUT_SECONDS
    disable_nagle_algorithm = True
    verbose = False

    def setup(self):
        self.connection_id = next_connection_id()
        if isinstance(self.request, ssl.SSLSocket):
            self.request.settimeout(self.timeout)
            self.request.do_handshake()
        super().setup()

    def log_message(self, format, *args):
        if Handler.verbose:
            sys.stderr.write("fake_provider: %s\n" % (format % args))

    def _read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            body = bytearray()
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(body)
                if len(body) + size > MAX_REQUEST_BODY:
                    raise ValueError("request body too large")
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        if length < 0 or length > MAX_REQUEST_BODY:
            raise ValueError("bad request body length")
        return self.rfile.read(length)

    def _dispatch(self):
        try:
            body = self._read_body()
        except ValueError:
            self.close_connection = True
            self.send_json(400, {"message": "bad request body"})
            return
        headers = {}
        for name, value in self.headers.items():
            # http.server reads header bytes as Latin-1; give UTF-8 back.
            value = value.encode("latin-1", "replace").decode("utf-8", "replace")
            name = name.lower()
            headers[name] = headers[name] + ", " + value if name in headers else value
        req = Request(self.command, self.path, headers, body, self.connection_id,
                      self.server.scheme)
        if not req.path.startswith(CONTROL_PREFIX):
            RECORDER.add(req.record())
        path_matched = False
        for pattern, methods, fn in ROUTES:
            m = pattern.match(req.path)
            if not m:
                continue
            path_matched = True
            if methods is None or req.method in methods:
                fn(self, req, m)
                return
        if path_matched:
            self.send_json(405, {"message": "method not allowed"})
        else:
            self.send_json(404, {"message": "no such route"})

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = _dispatch

    # -- answers; every one carries Content-Length or is chunked, so the
    #    connection stays usable for the next request.

    def _start(self, status, content_type, length, extra_headers):
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        if length is not None:
            self.send_header("Content-Length", str(length))
        for name, value in (extra_headers or {}).items():
            self.send_header(name, value)
        self.end_headers()

    def send_bytes(self, status, data, content_type="application/octet-stream",
                   extra_headers=None):
        no_body = status in (204, 304)
        self._start(status, content_type, None if no_body else len(data), extra_headers)
        if data and not no_body and self.command != "HEAD":
            self.wfile.write(data)

    def send_json(self, status, value, extra_headers=None):
        data = json.dumps(value, ensure_ascii=False).encode("utf-8")
        self.send_bytes(status, data, "application/json; charset=utf-8", extra_headers)

    def send_stream(self, status, length, pieces, content_type="application/octet-stream"):
        self._start(status, content_type, length, None)
        if self.command != "HEAD":
            for piece in pieces:
                self.wfile.write(piece)

    def send_chunked(self, status, pieces, content_type="application/octet-stream"):
        self._start(status, content_type, None, {"Transfer-Encoding": "chunked"})
        if self.command == "HEAD":
            return
        for piece in pieces:
            if piece:
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
        self.wfile.write(b"0\r\n\r\n")


class SilentListener:
    """Accepts connections and never answers; holds them until stop()."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind((LOOPBACK, 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self._held = []
        self._stopped = threading.Event()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self._stopped.is_set():
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self._held.append(conn)

    def stop(self):
        self._stopped.set()
        for s in [self.sock] + self._held:
            try:
                s.close()
            except OSError:
                pass


class ClosedPort:
    """A port where nothing listens. The socket stays bound, not listening,
    so connections are refused and no other program can take the port."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind((LOOPBACK, 0))
        self.port = self.sock.getsockname()[1]

    def stop(self):
        self.sock.close()


class Provider:
    def __init__(self, workdir):
        self.workdir = os.path.abspath(workdir)
        os.makedirs(self.workdir, exist_ok=True)
        make_certificates(self.workdir)
        self.servers = {
            "http": LoopbackHTTPServer((LOOPBACK, 0), Handler),
            "https": LoopbackHTTPSServer((LOOPBACK, 0), Handler,
                                         server_context(self.workdir, "server")),
            "untrusted": LoopbackHTTPSServer((LOOPBACK, 0), Handler,
                                             server_context(self.workdir, "untrusted")),
            "wrong_name": LoopbackHTTPSServer((LOOPBACK, 0), Handler,
                                              server_context(self.workdir, "wrongname")),
        }
        for server in self.servers.values():
            threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1},
                             daemon=True).start()
        self.silent = SilentListener()
        self.closed = ClosedPort()

    def urls(self):
        urls = {name: "%s://%s:%d" % (server.scheme, LOOPBACK, server.server_address[1])
                for name, server in self.servers.items()}
        urls["silent"] = "http://%s:%d" % (LOOPBACK, self.silent.port)
        urls["closed"] = "http://%s:%d" % (LOOPBACK, self.closed.port)
        return urls

    def environment(self):
        urls = self.urls()
        https = urls["https"]
        env = {
            "KOVA_FAKE_HTTP": urls["http"],
            "KOVA_FAKE_HTTPS": https,
            "KOVA_FAKE_UNTRUSTED": urls["untrusted"],
            "KOVA_FAKE_WRONG_NAME": urls["wrong_name"],
            "KOVA_FAKE_SILENT": urls["silent"],
            "KOVA_FAKE_CLOSED": urls["closed"],
            "KOVA_SOCIAL_CA_FILE": os.path.join(self.workdir, "ca.pem"),
            "KOVA_SOCIAL_FACEBOOK_API_URL": https + "/facebook/",
            "KOVA_SOCIAL_GOOGLE_API_URL": https + "/google/",
            "KOVA_SOCIAL_GOOGLE_TOKEN_URL": https + "/google/o/oauth2/token",
            "KOVA_SOCIAL_GOOGLE_CLIENT_ID": CLIENT_ID,
            "KOVA_SOCIAL_GOOGLE_CLIENT_SECRET": CLIENT_SECRET,
            "KOVA_SOCIAL_GOOGLE_PEOPLE_URL": https + "/people/",
            "KOVA_SOCIAL_FACEBOOK_APP_SECRET": FACEBOOK_APP_SECRET,
            "KOVA_SOCIAL_FACEBOOK_APP_ID": FACEBOOK_APP_ID,
            "KOVA_SOCIAL_GOOGLE_TOKENINFO_URL": https + "/google/tokeninfo",
            "KOVA_SOCIAL_GOOGLE_REVOKE_URL": https + "/google/revoke",
            "KOVA_SOCIAL_GOOGLE_AUTH_URL": https + "/google/o/oauth2/v2/auth",
            "KOVA_SOCIAL_FACEBOOK_DIALOG_URL": https + "/facebook/",
            "KOVA_SOCIAL_TIMEOUT_SECONDS": "3",
        }
        # A setting the caller gave already wins: that is how a test run
        # points the library at an address it must refuse, or, through
        # "{closed}" or "{silent}", at one of this run's dead ends.
        for name in env:
            if name.startswith("KOVA_SOCIAL_") and name in os.environ:
                env[name] = (os.environ[name].replace("{closed}", urls["closed"])
                             .replace("{silent}", urls["silent"]))
        return env

    def stop(self):
        # shutdown() waits for serve_forever to notice; do it aside with a
        # bound so that nothing here can keep the process alive.
        def stop_all():
            for server in self.servers.values():
                server.shutdown()
                server.server_close()
        stopper = threading.Thread(target=stop_all, daemon=True)
        stopper.start()
        stopper.join(5)
        self.silent.stop()
        self.closed.stop()


# ---------------------------------------------------------------- modes

def run_program(provider, command, limit):
    env = dict(os.environ)
    env.update(provider.environment())
    try:
        child = subprocess.Popen(command, env=env)
    except OSError as error:
        sys.stderr.write("fake_provider: cannot run %s: %s\n" % (command[0], error))
        return 127

    def forward(signum, frame):
        try:
            child.send_signal(signum)
        except OSError:
            pass
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, forward)

    try:
        code = child.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        sys.stderr.write("fake_provider: %s ran longer than %d s; killed\n" % (command[0], limit))
        child.kill()
        code = child.wait()
    return 128 - code if code < 0 else code


def serve(provider):
    stop = threading.Event()

    def watch_stdin():
        # Raw reads: a daemon thread inside the buffered reader would hold
        # its lock when the interpreter shuts down.
        try:
            while os.read(0, 4096):
                pass
        except OSError:
            pass
        stop.set()
    threading.Thread(target=watch_stdin, daemon=True).start()
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda s, f: stop.set())

    info = dict(provider.urls())
    info["ca_file"] = os.path.join(provider.workdir, "ca.pem")
    info["env"] = provider.environment()
    sys.stdout.write(json.dumps(info) + "\n")
    sys.stdout.flush()
    while not stop.wait(0.5):
        pass
    return 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--limit", type=int, default=DEFAULT_LIMIT_SECONDS,
                        help="seconds the program may run (--exec)")
    parser.add_argument("--verbose", action="store_true", help="log every request")
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--serve", action="store_true")
    mode.add_argument("--exec", dest="command", nargs=argparse.REMAINDER)
    args = parser.parse_args(argv)
    if args.command is not None and not args.command:
        parser.error("--exec needs a program")
    Handler.verbose = args.verbose

    try:
        provider = Provider(args.workdir)
    except (OSError, subprocess.SubprocessError) as error:
        detail = getattr(error, "stderr", b"") or b""
        sys.stderr.write("fake_provider: cannot start: %s %s\n"
                         % (error, detail.decode("utf-8", "replace")))
        return 2
    try:
        if args.serve:
            return serve(provider)
        return run_program(provider, args.command, args.limit)
    finally:
        provider.stop()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
