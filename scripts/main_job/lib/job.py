"""What the sections of the main job share: a work folder, the children to end
with it, free loopback ports and waiting for a condition."""
import random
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

    _handed_out = set()

    @classmethod
    def free_port(cls):
        """A free port below the kernel's ephemeral range, where no other
        process's bind to port 0 or outgoing connection takes it before the
        program binds it."""
        try:
            with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
                low = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            low = 32768
        first = 10000 if low > 11000 else 1024
        for _ in range(1000):
            port = random.randrange(first, low)
            if port in cls._handed_out:
                continue
            with socket.socket() as s:
                try:
                    s.bind(("0.0.0.0", port))
                except OSError:
                    continue
            cls._handed_out.add(port)
            return port
        raise RuntimeError("no free port found")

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
