"""What the sections of the main job share: a work folder, the children to end
with it, free loopback ports and waiting for a condition."""
import shutil
import socket
import sys
import tempfile
import time


class Job:
    def __init__(self, prefix, wait_seconds=30):
        self.work = tempfile.mkdtemp(prefix=prefix)
        self.children = []
        self.wait_seconds = wait_seconds

    @staticmethod
    def free_port():
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            return s.getsockname()[1]

    def finish(self, code):
        for child in self.children:
            if child.poll() is None:
                child.kill()
                child.wait()
        shutil.rmtree(self.work, ignore_errors=True)
        sys.exit(code)

    def wait_for(self, what, predicate, seconds=None):
        deadline = time.time() + (seconds or self.wait_seconds)
        while time.time() < deadline:
            value = predicate()
            if value:
                return value
            time.sleep(0.1)
        print("  timed out waiting for " + what)
        self.finish(1)
