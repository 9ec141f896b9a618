"""What the yat_web sections of the main job share: the host's callback
listener, the simulated desktop's control channel and waiting."""
import json
import socket
import threading
import time


class NoticeListener:
    """The host's callback listener: one JSON line per notice, kept in order."""

    def __init__(self):
        self.notices = []
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(16)
        self.port = self.socket.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            conn, _ = self.socket.accept()
            with conn:
                data = b""
                while chunk := conn.recv(4096):
                    data += chunk
            for line in data.decode().splitlines():
                self.notices.append(json.loads(line))


def wait_for(what, predicate, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise RuntimeError("timed out waiting for " + what)
